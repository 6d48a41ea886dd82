#!/usr/bin/python3
"""Finds code that decides on the text of an error instead of its code.

Failures carry a code (util/result.hpp; a rejected command's `code` in the interface); their text
is for people and logs and may be reworded at any time. Usage: error_text_branches.py SRC UI_SRC.
Exit status 1 lists every place found.
"""
import pathlib
import re
import sys

CPP = [
    re.compile(r"\.error\(\)\s*\.\s*(find|rfind|starts_with|ends_with|contains|compare)\s*\("),
    re.compile(r"\.error\(\)\s*[!=]=\s*(\"|k[A-Z]\w*)"),
    re.compile(r"\b(error|failure|cause)\s*[!=]=\s*(\"|k[A-Z]\w*)"),
    re.compile(r"\.what\(\)\)?\s*\.\s*(find|rfind|starts_with|ends_with|contains)\s*\("),
    re.compile(r"\.what\(\)\s*[!=]=\s*\""),
    re.compile(r"\"no such table"),
    # A failure's text searched after changing its case: the words decide whatever their case.
    re.compile(r"\b(to_)?lower\w*\([^;]*?\)\s*\.\s*(find|rfind|contains|starts_with|ends_with)\s*\("),
    # The text member of a failure record (LlmError's message, AudioFailure's text, ...).
    re.compile(
        r"\b(error\(\)|error|failure|cause|err)\s*\.\s*(message|text|detail|reason|display\(\))"
        r"\s*\.\s*(find|rfind|contains|starts_with|ends_with|compare)\s*\("
    ),
]
# Across lines: one condition that reads a failure's kind or flag and also searches a text, so
# the words can still decide beside the field.
CPP_CONDITIONS = [
    re.compile(
        r"(\.kind\s*[!=]=|\.access\b|\.unavailable\b|\.object_found\b)[^;{}]*?"
        r"\.\s*(find|rfind|contains|starts_with|ends_with)\s*\(",
        re.S,
    ),
]
TS = [
    re.compile(r"\b(error|err|message|reason|failure)\w*\s*\.\s*(includes|startsWith|endsWith|match)\s*\("),
    re.compile(r"errorMessage\([^)]*\)\s*\.\s*(includes|startsWith|endsWith|match|indexOf)\s*\("),
    re.compile(r"/[^/\n]+/[a-z]*\.test\(\s*[\w.]*(error|message|err|reason)\w*\s*\)", re.I),
    # A failure pattern tried on a message: `MEDIA_FAILURE.test(raw)`, `/refused/.exec(error)`.
    re.compile(
        r"\b[A-Z][A-Z0-9_]*\s*\.\s*(test|exec)\(\s*[\w.]*?\b(?i:raw|error|message|err|reason|failure)\w*\s*\)"
    ),
    re.compile(r"/[^/\n]+/[a-z]*\.exec\(\s*[\w.]*?\b(error|message|err|reason|failure)\w*\s*\)", re.I),
]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)

# Known places, each with why it stays. A line listed here that no longer matches is reported too,
# so the list cannot outlive its entries.
KNOWN = set()


def strip_comments(text):
    return COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def scan(root, suffixes, patterns, skip_tests, conditions=()):
    found = []
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.suffix not in suffixes or not path.is_file():
            continue
        if skip_tests and ".test." in path.name:
            continue
        text = strip_comments(path.read_text(encoding="utf-8"))
        lines = text.splitlines()
        rel = path.relative_to(root).as_posix()
        marked = set()
        for number, line in enumerate(lines, 1):
            if any(p.search(line) for p in patterns):
                marked.add(number)
        for condition in conditions:
            for match in condition.finditer(text):
                marked.add(text.count("\n", 0, match.start()) + 1)
        for number in sorted(marked):
            found.append((rel, number, lines[number - 1].strip()))
    return found


def main(src, ui_src):
    found = scan(src, {".cpp", ".hpp"}, CPP, False, CPP_CONDITIONS)
    found += scan(ui_src, {".ts", ".tsx"}, TS, True)
    problems = []
    used = set()
    for rel, number, line in found:
        known = next((k for k in KNOWN if k[0] == rel and k[1] in line), None)
        if known:
            used.add(known)
        else:
            problems.append(f"{rel}:{number}: decides on an error's text: {line}")
    for rel, text in sorted(KNOWN - used):
        problems.append(f"{rel}: the listed exception no longer matches: {text}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
