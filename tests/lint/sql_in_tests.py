#!/usr/bin/python3
"""Finds SQL written in tests outside tests/support and tests/db, and in the benchmarks.

Tests and benchmarks seed and read the library through tests/support/library_builder.hpp; only the
tests of the database layer itself (tests/db) write statements of their own. Each argument is a
folder to scan (tests/, bench/); its support and db subfolders are skipped. Exit status 1 lists
every line found.
"""
import pathlib
import re
import sys

SQL = re.compile(
    r"INSERT INTO|UPDATE |DELETE FROM|SELECT |CREATE TABLE|PRAGMA |sqlite3_exec|sqlite3_prepare")
ALLOWED = ("support", "db")
SOURCES = {".cpp", ".hpp", ".h", ".py", ".cjs", ".js", ".mjs", ".ts", ".sh"}


def offenders(tests):
    me = pathlib.Path(__file__).resolve()
    for path in sorted(tests.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCES or path.resolve() == me:
            continue
        if path.relative_to(tests).parts[0] in ALLOWED:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            if SQL.search(line):
                yield f"{path.relative_to(tests.parent)}:{number}: {line.strip()}"


def main(folders):
    found = [line for folder in folders for line in offenders(pathlib.Path(folder))]
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} lines of SQL outside tests/support and tests/db; seed and read "
              "through the builder", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
