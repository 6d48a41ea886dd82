#!/usr/bin/python3
"""Finds SQL written outside src/db/: statement texts in string literals, calls of the SQLite C API
and statements prepared on a connection. Every read and write of the library goes through the
typed functions of src/db/ instead, and benchmarks seed through the tests' builder. Each argument
is a folder to scan (src/, bench/); its db subfolder is skipped. Exit status 1 lists every place
found.
"""
import pathlib
import re
import sys

# Comments go first, so that a comment quoting a statement is no finding.
CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\((.*?)\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'',
    re.S)
STATEMENT = re.compile(
    r"\b(SELECT\s|INSERT\s+(OR\s+\w+\s+)?INTO\s|UPDATE\s+\w+\s+SET\s|DELETE\s+FROM\s|"
    r"CREATE\s+(TEMP\s+|VIRTUAL\s+)?(TABLE|INDEX|TRIGGER|VIEW)\s|DROP\s+(TABLE|INDEX)\s|"
    r"ALTER\s+TABLE\s|PRAGMA\s|WITH\s+RECURSIVE\s|ON\s+CONFLICT\b|BEGIN\s+(IMMEDIATE|DEFERRED)\b)")
CALL = re.compile(r"\bsqlite3_\w+|(\.|->)\s*(prepare|exec)\s*\(\s*(\"|fmt::format|sql\b|k[A-Z]\w*)")


def literals(text):
    """Yields (offset, text) for each run of adjacent string literals, joined as C++ joins them."""
    run_start, run, end = None, [], None
    for m in CODE.finditer(text):
        token = m.group(0)
        if token.startswith(("//", "/*", "'")):
            continue
        body = m.group(2) if token.startswith("R") else token[1:-1]
        if run and text[end:m.start()].strip() == "":
            run.append(body)
        else:
            if run:
                yield run_start, "".join(run)
            run_start, run = m.start(), [body]
        end = m.end()
    if run:
        yield run_start, "".join(run)


def strip_comments(text):
    def blank(m):
        token = m.group(0)
        return re.sub(r"[^\n]", " ", token) if token.startswith(("//", "/*")) else token
    return CODE.sub(blank, text)


def findings(path):
    text = strip_comments(path.read_text())
    line = lambda offset: text.count("\n", 0, offset) + 1
    for offset, body in literals(text):
        found = STATEMENT.search(body.replace("\\n", "\n"))
        if found:
            yield line(offset), "SQL text " + repr(found.group(0).strip())
    for m in CALL.finditer(text):
        yield line(m.start()), "call " + m.group(0).split("(")[0].strip(". ->")


def main(folders):
    problems = []
    for root in map(pathlib.Path, folders):
        for path in sorted(root.rglob("*.[ch]pp")):
            if path.relative_to(root).parts[0] == "db":
                continue
            seen = set()
            for line, what in findings(path):
                if line not in seen:
                    seen.add(line)
                    problems.append(f"{path.relative_to(root.parent)}:{line}: {what}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} places write SQL outside src/db/; add a typed function there "
              "(benchmarks: use tests/support/library_builder.hpp)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
