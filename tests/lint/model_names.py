#!/usr/bin/python3
"""Finds model ids and model file names written out in the code instead of read from their home.

The catalogue's header (src/models/catalogue.hpp) names every entry once: `ModelName x{"id",
"file"}`. Every file of src/ but the catalogue's own two reads `models::names`, and the interface reads its one table,
MODEL_IDS in ui/src/lib/modelNames.ts, beside the names the interface gives the models. The names are taken from the header, so the lint keeps no list
of its own. The interface's tests may write ids out: a fixture reads plainer with them.
Usage: model_names.py SRC UI_SRC. Exit status 1 lists every place found.
"""
import pathlib
import re
import sys

CATALOGUE = pathlib.PurePosixPath("models/catalogue.hpp")
CATALOGUE_SOURCES = {CATALOGUE, CATALOGUE.with_suffix(".cpp")}
UI_TABLE = pathlib.PurePosixPath("lib/modelNames.ts")
NAME = re.compile(r"\bModelName\s+\w+\s*\{\s*\"([^\"]+)\"\s*,\s*\"([^\"]+)\"\s*\}")
CPP = {".cpp", ".hpp", ".h", ".cc"}
TS = {".ts", ".tsx"}
# Comments and string literals, in one pass so that neither hides inside the other.
CPP_TOKEN = re.compile(r"//[^\n]*|/\*.*?\*/|\"((?:\\.|[^\"\\\n])*)\"", re.S)
TS_TOKEN = re.compile(
    r"//[^\n]*|/\*.*?\*/|\"((?:\\.|[^\"\\\n])*)\"|'((?:\\.|[^'\\\n])*)'|`((?:\\.|[^`\\])*)`",
    re.S)


def catalogue_names(src):
    """{written name: what it is} from the catalogue's header; empty when it names none."""
    header = pathlib.Path(src) / CATALOGUE
    text = header.read_text(encoding="utf-8") if header.is_file() else ""
    names = {}
    for model_id, file in NAME.findall(text):
        names[model_id] = "model id"
        names[file] = "model file name"
    return names


def is_ui_test(rel):
    return rel.parts[0] == "test" or re.search(r"\.test\.tsx?$", rel.name) is not None


def literals(text, token):
    """(line, text) of each string literal outside comments."""
    for match in token.finditer(text):
        if match.group(0).startswith("/"):
            continue
        value = next(g for g in match.groups() if g is not None)
        yield text.count("\n", 0, match.start()) + 1, value


def find_in(root, prefix, suffixes, token, skip, names):
    root = pathlib.Path(root)
    for path in sorted(p for p in root.rglob("*") if p.suffix in suffixes and p.is_file()):
        rel = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        if skip(rel):
            continue
        for line, value in literals(path.read_text(encoding="utf-8", errors="replace"), token):
            if value in names:
                yield prefix + rel.as_posix(), line, f'the {names[value]} "{value}"'


def find_all(src, ui_src, names=None):
    """(file, line, what) of every name written out; files as "src/..." and "ui/src/..."."""
    names = catalogue_names(src) if names is None else names
    found = list(
        find_in(src, "src/", CPP, CPP_TOKEN, lambda rel: rel in CATALOGUE_SOURCES, names))
    found += find_in(ui_src, "ui/src/", TS, TS_TOKEN,
                     lambda rel: rel == UI_TABLE or is_ui_test(rel), names)
    return found


def main(src, ui_src):
    names = catalogue_names(src)
    if not names:
        print(f"{pathlib.Path(src) / CATALOGUE} names no model (ModelName x{{\"id\", \"file\"}})")
        return 1
    found = find_all(src, ui_src, names)
    for rel, line, what in found:
        print(f"{rel}:{line}: {what} is written out; read it from models::names "
              f"(src/{CATALOGUE}) or, in the interface, from MODEL_IDS (ui/src/{UI_TABLE})")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
