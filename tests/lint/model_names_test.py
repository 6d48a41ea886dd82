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
from error_text_branches_test import fixture_problems  # noqa: E402


def quiet_main(root):
    with contextlib.redirect_stdout(io.StringIO()):
        return lint.main(str(root / "src"), str(root / "ui" / "src"))


def main(fixtures):
    problems = fixture_problems(
        pathlib.Path(fixtures) / "planted", pathlib.Path(fixtures) / "clean",
        lambda root: lint.find_all(root / "src", root / "ui" / "src"), quiet_main)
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
