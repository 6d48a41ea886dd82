#!/usr/bin/python3
"""Writes a Word file as a word processor does, with python-docx: word_source.py OUT PARAGRAPH...
gives one paragraph per argument."""
import sys

import docx

document = docx.Document()
for paragraph in sys.argv[2:]:
    document.add_paragraph(paragraph)
document.save(sys.argv[1])
