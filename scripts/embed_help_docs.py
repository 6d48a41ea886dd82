#!/usr/bin/python3
"""Writes the built-in help documents into a C++ source file, in the order of the list given.

usage: embed_help_docs.py <out.cpp> <doc.md>...
Each document becomes one entry: its slug (the file name without ".md") and its bytes.
"""
import os
import sys


def literal(data):
    # Hexadecimal escapes keep every byte exact, line endings included.
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


def main(out, paths):
    entries = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        slug = os.path.splitext(os.path.basename(path))[0]
        entries.append('    {"%s", std::string_view(%s, %d)},' % (slug, literal(data), len(data)))
    with open(out, "w", encoding="ascii") as f:
        f.write('#include "search/help_docs.hpp"\n\n')
        f.write("namespace tolvanmere::search {\n\n")
        f.write("std::span<const BuiltInDoc> built_in_docs() {\n")
        f.write("  static const BuiltInDoc kDocs[] = {\n")
        f.write("\n".join(entries) + "\n")
        f.write("  };\n  return kDocs;\n}\n\n}  // namespace tolvanmere::search\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
