#!/usr/bin/python3
"""Runs model_names.py on planted fixtures: every line marked `// found` is reported and nothing
else; the clean fixture passes, and a catalogue that names no model fails the lint.
Usage: model_names_test.py FIXTURES."""
import contextlib
import io
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import model_names as lint  # noqa: E402
from error_text_branches_test import marked  # noqa: E402  (the lines a fixture marks `// found`)


def quiet_main(root):
    with contextlib.redirect_stdout(io.StringIO()):
        return lint.main(str(root / "src"), str(root / "ui" / "src"))


def main(fixtures):
    problems = []
    planted = pathlib.Path(fixtures) / "planted"
    clean = pathlib.Path(fixtures) / "clean"
    want = marked(planted)
    if not want:
        problems.append("the planted fixture marks no line")
    got = {(rel, n) for rel, n, _ in lint.find_all(planted / "src", planted / "ui" / "src")}
    for rel, n in sorted(want - got):
        problems.append(f"planted {rel}:{n}: not found")
    for rel, n in sorted(got - want):
        problems.append(f"planted {rel}:{n}: reported but not planted")
    for rel, n, what in lint.find_all(clean / "src", clean / "ui" / "src"):
        problems.append(f"clean {rel}:{n}: reported: {what}")
    if quiet_main(clean) != 0:
        problems.append("the lint fails on the clean fixture")
    if quiet_main(planted) != 1:
        problems.append("the lint passes the planted fixture")
    with tempfile.TemporaryDirectory() as empty:
        (pathlib.Path(empty) / "src" / "models").mkdir(parents=True)
        (pathlib.Path(empty) / "src" / "models" / "catalogue.hpp").write_text("#pragma once\n")
        if quiet_main(pathlib.Path(empty)) != 1:
            problems.append("the lint passes a catalogue that names no model")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
