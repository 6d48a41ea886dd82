#!/usr/bin/python3
"""Reads a Word document with python-docx and prints its paragraphs as JSON: one list per
paragraph (tables flattened after it in document order), each run as [text, bold, italic]."""
import json
import sys

import docx


def runs(paragraph):
    return [[r.text, bool(r.bold), bool(r.italic)] for r in paragraph.runs]


def main():
    document = docx.Document(sys.argv[1])
    out = {"paragraphs": [runs(p) for p in document.paragraphs],
           "tables": [[[c.text for c in row.cells] for row in t.rows] for t in document.tables]}
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
