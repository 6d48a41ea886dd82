#!/usr/bin/python3
"""Runs write_failures.py on planted fixtures: every line marked `// found` is reported and
nothing else; the clean fixture passes. Usage: write_failures_test.py FIXTURES."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import write_failures as lint  # noqa: E402
from error_text_branches_test import fixture_problems  # noqa: E402


def main(fixtures):
    problems = fixture_problems(pathlib.Path(fixtures) / "planted",
                                pathlib.Path(fixtures) / "clean",
                                lint.scan, lambda root: lint.main([str(root)]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
