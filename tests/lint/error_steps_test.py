#!/usr/bin/python3
"""Runs error_steps.py on planted fixtures: every line marked `// found` is reported and nothing
else; the clean fixture passes. Usage: error_steps_test.py FIXTURES."""
import contextlib
import io
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import error_steps as lint  # noqa: E402
from error_text_branches_test import marked  # noqa: E402  (the lines a fixture marks `// found`)


def main(fixtures):
    problems = []
    planted = pathlib.Path(fixtures) / "planted"
    clean = pathlib.Path(fixtures) / "clean"
    want = marked(planted)
    if not want:
        problems.append("the planted fixture marks no line")
    got = {(rel, n) for rel, n, _ in lint.scan(planted)}
    for rel, n in sorted(want - got):
        problems.append(f"planted {rel}:{n}: not found")
    for rel, n in sorted(got - want):
        problems.append(f"planted {rel}:{n}: reported but not planted")
    for rel, n, line in lint.scan(clean):
        problems.append(f"clean {rel}:{n}: reported: {line}")
    if lint.main([str(clean)]) != 0:
        problems.append("the lint fails on the clean fixture")
    with contextlib.redirect_stdout(io.StringIO()):
        planted_status = lint.main([str(planted)])
    if planted_status != 1:
        problems.append("the lint passes the planted fixture")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
