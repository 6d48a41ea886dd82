#!/usr/bin/python3
"""Runs error_text_branches.py on planted fixtures: every line marked `// found` is reported and
nothing else; the clean fixture passes. Usage: error_text_branches_test.py FIXTURES."""
import contextlib
import io
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import error_text_branches as lint  # noqa: E402


def marked(root):
    lines = set()
    for path in sorted(pathlib.Path(root).rglob("*")):
        if not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if line.rstrip().endswith("// found"):
                lines.add((rel, number))
    return lines


def fixture_problems(planted, clean, find, run):
    """What a lint's self-test finds wrong: every line the planted fixture marks is reported and
    nothing else, the clean fixture reports nothing, and the lint exits 0 on the clean fixture and
    1 on the planted one. `find(root)` lists a fixture's (path, line, what); `run(root)` is the
    lint's exit status on it, its printing silenced."""
    problems = []
    want = marked(planted)
    if not want:
        problems.append("the planted fixture marks no line")
    got = {(rel, n) for rel, n, _ in find(planted)}
    for rel, n in sorted(want - got):
        problems.append(f"planted {rel}:{n}: not found")
    for rel, n in sorted(got - want):
        problems.append(f"planted {rel}:{n}: reported but not planted")
    for rel, n, what in find(clean):
        problems.append(f"clean {rel}:{n}: reported: {what}")
    with contextlib.redirect_stdout(io.StringIO()):
        clean_status = run(clean)
        planted_status = run(planted)
    if clean_status != 0:
        problems.append("the lint fails on the clean fixture")
    if planted_status != 1:
        problems.append("the lint passes the planted fixture")
    return problems


def main(fixtures):
    problems = fixture_problems(
        pathlib.Path(fixtures) / "planted", pathlib.Path(fixtures) / "clean",
        lambda root: lint.find_all(root / "src", root / "ui" / "src"),
        lambda root: lint.main(str(root / "src"), str(root / "ui" / "src"), known=set()))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
