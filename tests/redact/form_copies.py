#!/usr/bin/python3
"""Reads back every copy, export and request body a forms-table test wrote, each with a reader of
its own kind (copy_leaks.py's readers: LibreOffice for Word, pdftotext, Python's CSV, JSON and
HTML parsers), and holds each to every row of the forms table.

form_copies.py MANIFEST TABLE: MANIFEST holds one "project<TAB>path kind<TAB>file" line per
output. In what a reader decoded, every code (P1), run of full blocks and "[REDACTED ...]" marker
reads as one mark; a row passes when its coded text (its text with each coded form as one mark)
stands there, so a form that one path codes and another keeps, or codes only in part, fails.
Prints one line per output and the rows coded, kept and held per path; exits 1 on any fault.
"""
import collections
import json
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import copy_leaks  # noqa: E402

MARK = "\u25a0"
MARKS = re.compile(r"P\d+|\u2588+|\[REDACTED[^\]]*\]")


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    with open(argv[0], encoding="utf-8") as file:
        cells = [line.rstrip("\n").split("\t") for line in file if line.strip()]
    with open(argv[1], encoding="utf-8") as file:
        rows = json.load(file)["forms"]["rows"]
    faults = 0
    tally = collections.OrderedDict()
    with tempfile.TemporaryDirectory() as folder:
        word_texts = copy_leaks.read_word_files(
            [path for _, _, path in cells if path.lower().endswith(".docx")], folder)
        for project, column, path in cells:
            text = copy_leaks.decoded(path, word_texts)
            if text is None:
                print(f"{project:10} {column:24} no reader could open it")
                faults += 1
                continue
            marked = MARKS.sub(MARK, text)
            counts = tally.setdefault(column, collections.Counter())
            missing = []
            for row in rows:
                if row["coded"] not in marked:
                    missing.append(f"{row['language']}: {row['form']} (want {row['coded']!r})")
                    continue
                counts["held" if "held" in row else "coded" if row["coded"] != row["text"]
                       else "kept"] += 1
            verdict = "; ".join(missing) if missing else "every row as coded"
            faults += 1 if missing else 0
            print(f"{project:10} {column:24} {verdict}")
    for column, counts in tally.items():
        print(f"{column:24} coded {counts['coded']}, kept {counts['kept']}, "
              f"held {counts['held']}")
    print(f"{len(cells) - faults} outputs as coded, {faults} not")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
