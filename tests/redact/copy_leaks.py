#!/usr/bin/python3
"""Reads back every copy a table test wrote, each with a reader of its own kind, and searches the
bytes and what the reader decoded for every planted text.

copy_leaks.py MANIFEST SENTINEL PLANTED...: MANIFEST holds one "row<TAB>column<TAB>path" line per
copy. Word files are read by LibreOffice (headless, in a private profile), PDF files by pdftotext,
CSV and JSON files by Python's own parsers, subtitles, Markdown and plain text as text with their
tags and character references taken apart by Python's HTML parser. A copy is clean when neither
its bytes nor its decoded text hold any form of a planted text, and the decoded text holds
SENTINEL (so that a copy no reader could open never passes for clean). Prints one line per copy
and exits 1 when any copy is not clean.
"""
import csv
import html.parser
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import leak_search  # noqa: E402


class TextAndAttributes(html.parser.HTMLParser):
    """The character data and every attribute value of a text with tags in it."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)

    def handle_starttag(self, tag, attrs):
        self.parts.extend(value for _, value in attrs if value)

    def handle_comment(self, data):
        self.parts.append(data)


def tagged_text(raw):
    text = raw.decode("utf-8")
    parser = TextAndAttributes()
    parser.feed(text)
    parser.close()
    return text + "\n" + "".join(parser.parts)


def json_strings(value):
    if isinstance(value, dict):
        for key, inner in value.items():
            yield key
            yield from json_strings(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from json_strings(inner)
    elif isinstance(value, str):
        yield value
        # A field may hold JSON of its own (the words of a segment).
        if value[:1] in "[{":
            try:
                yield from json_strings(json.loads(value))
            except ValueError:
                pass
    elif value is not None:
        yield str(value)


def read_csv(raw):
    rows = csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline=""))
    return "\n".join("\t".join(row) for row in rows)


def read_json(raw):
    return "\n".join(json_strings(json.loads(raw.decode("utf-8"))))


def read_pdf(path):
    done = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True,
                          check=True, timeout=120)
    return done.stdout.decode("utf-8")


def read_word_files(paths, folder):
    """LibreOffice's plain text of each Word file, converted in one run."""
    if not paths:
        return {}
    staged = os.path.join(folder, "word")
    out = os.path.join(folder, "converted")
    os.makedirs(staged)
    names = {}
    for i, path in enumerate(paths):
        name = f"copy{i}.docx"
        shutil.copyfile(path, os.path.join(staged, name))
        names[path] = os.path.join(out, f"copy{i}.txt")
    profile = os.path.join(folder, "libreoffice-profile")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--norestore", "--convert-to", "txt:Text", "--outdir", out,
                    *sorted(os.path.join(staged, n) for n in os.listdir(staged))],
                   check=True, capture_output=True, timeout=900)
    texts = {}
    for path, converted in names.items():
        if os.path.exists(converted):
            with open(converted, encoding="utf-8-sig") as file:
                texts[path] = file.read()
    return texts


READERS = {
    ".csv": read_csv,
    ".json": read_json,
    ".txt": tagged_text,
    ".md": tagged_text,
    ".srt": tagged_text,
    ".vtt": tagged_text,
}


def decoded(path, word_texts):
    extension = os.path.splitext(path)[1].lower()
    if extension == ".docx":
        return word_texts.get(path)
    if extension == ".pdf":
        return read_pdf(path)
    with open(path, "rb") as file:
        return READERS[extension](file.read())


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    manifest, sentinel, planted = argv[0], argv[1], argv[2:]
    with open(manifest, encoding="utf-8") as file:
        cells = [line.rstrip("\n").split("\t") for line in file if line.strip()]
    faults = 0
    with tempfile.TemporaryDirectory() as folder:
        word_texts = read_word_files(
            [path for _, _, path in cells if path.lower().endswith(".docx")], folder)
        for row, column, path in cells:
            with open(path, "rb") as file:
                raw = file.read()
            try:
                text = decoded(path, word_texts)
            except (ValueError, subprocess.CalledProcessError, UnicodeDecodeError) as error:
                text = None
                reason = f"unreadable: {error}"
            else:
                reason = "no reader could open it"
            if text is None:
                verdict = reason
            elif sentinel.casefold() not in text.casefold():
                verdict = f"reader shows no {sentinel!r}"
            else:
                found = leak_search.leaks(raw, planted) + [
                    f"{line} (as read)" for line in leak_search.leaks(text.encode("utf-8"), planted)]
                verdict = "; ".join(found) if found else "clean"
            if verdict != "clean":
                faults += 1
            print(f"{row:8} {column:22} {verdict}")
    print(f"{len(cells) - faults} clean, {faults} not")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
