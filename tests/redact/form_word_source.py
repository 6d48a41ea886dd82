#!/usr/bin/python3
"""Writes the forms table's rows as a Word file, as a word processor does (python-docx):
form_word_source.py TABLE OUT. One paragraph per row; a run ends after every full stop that a
letter follows ("Åse Lund." then "Dypt ..."), as typing on after a stop in another style gives;
a row with ruby text carries it over its base (w:ruby, w:rt, w:rubyBase)."""
import json
import re
import sys

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn


def add_ruby(paragraph, base, reading):
    run = OxmlElement("w:r")
    ruby = OxmlElement("w:ruby")
    properties = OxmlElement("w:rubyPr")
    for name, value in (("w:rubyAlign", "distributeSpace"), ("w:hps", "10"),
                        ("w:hpsRaise", "18"), ("w:hpsBaseText", "20"), ("w:lid", "ja-JP")):
        element = OxmlElement(name)
        element.set(qn("w:val"), value)
        properties.append(element)
    ruby.append(properties)
    for holder, text in (("w:rt", reading), ("w:rubyBase", base)):
        part = OxmlElement(holder)
        inner = OxmlElement("w:r")
        t = OxmlElement("w:t")
        t.text = text
        inner.append(t)
        part.append(inner)
        ruby.append(part)
    run.append(ruby)
    paragraph._p.append(run)


def main(table_path, out):
    with open(table_path, encoding="utf-8") as file:
        rows = json.load(file)["forms"]["rows"]
    document = docx.Document()
    for row in rows:
        paragraph = document.add_paragraph()
        text = row["text"]
        ruby = row.get("ruby")
        if ruby:
            before, after = text.split(ruby["base"], 1)
            paragraph.add_run(before)
            add_ruby(paragraph, ruby["base"], ruby["text"])
            paragraph.add_run(after)
            continue
        for piece in re.split(r"(?<=\.)(?=\w)", text):
            paragraph.add_run(piece)
    document.save(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
