#!/usr/bin/python3
"""Finds lambdas with captures by value written inside a co_await expression.

GCC 12 destroys such a closure twice, which frees what it captured twice. Name the lambda before
the co_await and move it in instead. Captures by reference, `this` and empty captures are fine.
Exit status 1 lists every place found.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"\[([^\[\]]*)\]\s*(\(|\{|mutable|->)")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def co_await_expressions(text):
    for found in re.finditer(r"\bco_await\b", text):
        depth, i = 0, found.end()
        while i < len(text):
            c = text[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif c == ";" and depth == 0:
                break
            i += 1
        yield found.start(), text[found.start():i]


def by_value(capture):
    capture = capture.strip()
    return capture and capture not in ("&", "this", "*this") and not capture.startswith("&")


def main(roots):
    problems = []
    for root in roots:
        for path in sorted(pathlib.Path(root).rglob("*.[ch]pp")):
            text = COMMENT.sub(lambda m: " " * len(m.group(0)), path.read_text())
            for start, expr in co_await_expressions(text):
                for lam in LAMBDA.finditer(expr):
                    captures = [c for c in lam.group(1).split(",") if by_value(c)]
                    if captures:
                        line = text.count("\n", 0, start) + 1
                        problems.append(f"{path}:{line}: lambda capturing {', '.join(captures)}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
