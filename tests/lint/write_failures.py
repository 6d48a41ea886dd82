#!/usr/bin/python3
"""Finds failed file writes whose failure is worded by hand instead of with `write_failure`.

A write that fails says why in the program's words and with its code (util/fd_io.hpp):
`write_failure(step, errno)` gives "step: the disk is full" with `disk_full` for ENOSPC and
EDQUOT, and `io` for any other cause, which the window decides on. A failure made from the
system's own description (`std::strerror(..)`, an error_code's `message()`) is an internal one
whatever the cause: the user is told the program failed when the disk is full. The check reads
the single argument of `fail(..)`, `std::unexpected(..)` and `Error(..)` that holds such a
description, or a text of its own that speaks of a write, and reports it when the lines before it in the same function write a file (a
write, a rename, a sync, a truncation, a stream opened for writing). A call that names its code
chose it on purpose and is left alone, and so is a module's own failure maker and a plain text
sent down a channel of texts (`std::unexpected(std::string(..))`). Usage: write_failures.py ROOT... Exit status 1 lists
every place found.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from error_steps import ONE_CALL, closing, single_failures, sources, uncommented  # noqa: E402

# The system's own description of a failure.
DESCRIBED = re.compile(r"\b(?:sf_)?strerror\s*\(|\.\s*message\s*\(\s*\)")
# A text of its own that speaks of a failed write ("write activity: short write").
SPOKEN = re.compile(r"\"[^\"\n]*\b(?:write|written|wrote|flush|rename|fsync)\b[^\"\n]*\"", re.I)
# Steps that write a file or its name.
WRITES = re.compile(
    r"::write\s*\(|\bwrite_all\s*\(|::pwrite\s*\(|\bfwrite\s*\(|::rename\s*\(|"
    r"(?:fs|std::filesystem)::(?:rename|copy_file|resize_file)\s*\(|::fsync\s*\(|"
    r"::fdatasync\s*\(|::ftruncate\s*\(|\bofstream\b|\bsf_write\w*\s*\(|"
    # A bare write(2) on a descriptor, as a loop of partial writes calls it.
    r"(?<![\w.:>])write\s*\(\s*(?:\w*fd\w*|\w+\.get\(\)|STD(?:OUT|ERR)_FILENO)\s*,")
# How far back a write is looked for: the body of one function, as far as a line can tell.
WINDOW_LINES = 25


def function_start(shape, at):
    """Where the function around `at` begins: after the last line that opens a body at the
    start of a line (a definition's brace in the file's own layout), or the file's start."""
    start = 0
    for m in re.finditer(r"^\S[^\n]*\{[ \t]*$", shape[:at], re.M):
        start = m.start()
    return start


def scan(root):
    found = []
    for rel, text, shape in sources(root):
        code = uncommented(text)
        lines = text.splitlines()
        for call, open_, end, argument in single_failures(shape):
            worded = code[open_ + 1:end]
            if "write_failure" in worded or ".error()" in worded or "within(" in worded:
                continue
            # A module's own failure maker words it (and says which code); a plain text sent
            # down a channel of texts (`std::unexpected(std::string(..))`) is not a failure.
            one = ONE_CALL.match(argument)
            whole = one and closing(argument, one.end() - 1) == len(argument.rstrip()) - 1
            callee = one[0].strip().rstrip("({").strip() if one else ""
            if whole and callee not in ("strerror", "std::strerror", "sf_strerror", "std::string"):
                continue
            if whole and callee == "std::string" and call[0].lstrip().startswith("std::unexpected"):
                continue
            if not DESCRIBED.search(argument) and not SPOKEN.search(worded):
                continue
            line = shape.count("\n", 0, call.start()) + 1
            first = max(function_start(shape, call.start()),
                        sum(len(s) + 1 for s in shape.split("\n")[:max(0, line - WINDOW_LINES)]))
            if WRITES.search(shape[first:call.start()]):
                found.append((rel, line, lines[line - 1].strip()))
    return found


def main(roots):
    problems = []
    for root in roots:
        for rel, number, line in scan(root):
            problems.append(
                f"{pathlib.Path(root).name}/{rel}:{number}: a failed write worded by hand, use "
                f"write_failure(): {line}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
