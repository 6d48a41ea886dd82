#!/usr/bin/python3
"""Finds failures whose step is written into their text by hand instead of with `within`.

A failure is made from a code and words of its own, or passed on with `error.within("step")`
(util/result.hpp), which keeps the error's code and kind. A text built from a failure's text
(`fmt::format("step: {}", r.error())`, `"step: " + r.error().text()`) and made into a new failure
has lost the cause's code: given alone it is an internal failure, and under a code named at the
call (`fail(ErrorCode::io, "step: " + r.error().text())`) it has the call's code in place of the
cause's. The check reads the single argument of `fail(..)`, `std::unexpected(..)` and `Error(..)`,
and the text beside a code named as `ErrorCode::..` (a text under the cause's own code,
`Error(failure.code, ..)`, keeps it). A head given to `prefixed(..)` that ends in ": " is a step
too; one call that makes a module's own failure record from a text is that module's business.
Usage: error_steps.py ROOT... Exit status 1 lists every place found.
"""
import pathlib
import re
import sys

# Comments and literals in one pass, so that neither is read inside the other.
TOKEN = re.compile(
    r"(//[^\n]*|/\*.*?\*/)|R\"(\w*)\(.*?\)\2\"|\"(?:\\.|[^\"\\\n])*\"|(?<![\w'])'(?:\\.|[^'\\\n])*'",
    re.S,
)
WRAPPER = re.compile(r"(?<![\w.:>])(?:tolvanmere::)?(?:fail|std::unexpected|Error)\s*\(")
# The object a failure is read from: a name, a member, a dereference, `std::move(x)`.
OBJECT = r"(?:std::move\(\s*[\w.\->*]+\s*\)|[\w.\->*\[\]]+?)"
END = r"(?!\s*(?:\.|->|\(|\[))"
# A read of a failure: a result's error or its text. An error bound to a name is followed
# through the names the file declares as an `Error` (see `error_names`); a module's own failure
# record, which has a text() too, is not one of them.
READ = OBJECT + r"\.\s*error\(\)(?:\s*\.\s*text\(\))?" + END
# Its text only: text added after an error itself (`r.error() + " (..)"`) keeps the code.
READ_TEXT = OBJECT + r"\.\s*error\(\)\s*\.\s*text\(\)" + END
JOINED = re.compile(r"\+\s*" + READ + r"|(?<![\w.])" + READ_TEXT + r"\s*\+")
FORMAT = re.compile(r"\bfmt::format\s*\(")
# A format argument that is a failure, alone or as a branch of a choice.
FORMAT_ARGUMENT = re.compile(r"(?:^|[?:]\s)\s*" + READ + r"\s*$", re.S)
# An argument that is one call of its own (a module's failure record, `Error::internal(..)`):
# what that call makes of its arguments is its own business.
ONE_CALL = re.compile(r"\s*(?!fmt::format\b)[\w:]+\s*[({]")
# prefixed() is for heads that are not a step; a literal head ending in ": " is one.
PREFIXED_STEP = re.compile(r"\.\s*prefixed\(\s*\"(?:\\.|[^\"\\\n])*: \"\s*\)")


# Names a file binds to an error: `const Error& failure = ..`, `Error error(..)`, a parameter
# `const Error& cause`, and `auto& e = r.error();`.
ERROR_DECLARED = re.compile(
    r"(?<![\w:])(?:const\s+)?(?:tolvanmere::)?Error\s*(?:&&?\s*|\s+)(\w+)\s*[=;,)({]")
ERROR_BOUND = re.compile(r"\bauto\s*(?:&&?\s*|\s+)(\w+)\s*=\s*[^;]*?\.\s*error\(\)\s*;")
# Names a file binds to a failure's text: `std::string why = r.error().text();`. A failure made
# from such a name has lost the code as surely as one made from the read itself.
TEXT_BOUND = re.compile(
    r"(?<![\w:])(?:const\s+)?(?:std::string|auto)\s*(?:&&?\s*|\s+)(\w+)\s*=\s*"
    r"[^;]*?\.\s*error\(\)\s*\.\s*text\(\)\s*;")


def error_names(shape):
    return sorted({m[1] for m in ERROR_DECLARED.finditer(shape)}
                  | {m[1] for m in ERROR_BOUND.finditer(shape)})


def texts_bound(shape):
    """A use of a name bound to a failure's text, anywhere in an argument."""
    names = sorted({m[1] for m in TEXT_BOUND.finditer(shape)})
    if not names:
        return None
    return re.compile(r"(?<![\w.>])(?:" + "|".join(map(re.escape, names)) + r")\b(?!\s*\()")


def text_of_named(names):
    """A read of the text of an error bound to one of `names`, anywhere in an argument."""
    if not names:
        return None
    return re.compile(r"(?<![\w.>])(?:" + "|".join(map(re.escape, names))
                      + r")\s*\.\s*text\(\)")


def blank(text):
    """Comments dropped and the inside of every literal blanked, lines kept."""

    def shape(m):
        if m[1]:
            return re.sub(r"[^\n]", " ", m[0])
        return '"' + re.sub(r"[^\n]", " ", m[0][2:]) + '"'

    return TOKEN.sub(shape, text)


def uncommented(text):
    """Comments dropped, literals kept, lines kept."""
    return TOKEN.sub(lambda m: re.sub(r"[^\n]", " ", m[0]) if m[1] else m[0], text)


def closing(shape, open_):
    depth = 0
    for i in range(open_, len(shape)):
        if shape[i] in "([{":
            depth += 1
        elif shape[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return len(shape)


def arguments(shape, open_, end):
    """The top-level arguments of the call whose parenthesis opens at `open_`."""
    parts = []
    depth = 0
    start = open_ + 1
    for i in range(open_ + 1, end):
        if shape[i] in "([{":
            depth += 1
        elif shape[i] in ")]}":
            depth -= 1
        elif shape[i] == "," and depth == 0:
            parts.append(shape[start:i])
            start = i + 1
    parts.append(shape[start:end])
    return parts


# The text of a result's error read anywhere inside a new failure's text: the code is lost, whether
# the text is joined, formatted or passed through a function first.
TEXT_INSIDE = re.compile(r"\.\s*error\(\)\s*\.\s*text\(\)")


def hand_built(argument, named=None, bound=None, record_calls=True):
    """Whether a failure's text is formatted or joined into the argument. With `record_calls`,
    an argument that is one call (a module's failure record) is left to that call."""
    if bound is not None and bound.search(argument):
        return True
    call = ONE_CALL.match(argument)
    if record_calls and call and closing(argument, call.end() - 1) == len(argument.rstrip()) - 1:
        return False
    if JOINED.search(argument) or TEXT_INSIDE.search(argument):
        return True
    if named is not None and named.search(argument):
        return True
    for call in FORMAT.finditer(argument):
        end = closing(argument, call.end() - 1)
        if any(FORMAT_ARGUMENT.search(a) for a in arguments(argument, call.end() - 1, end)[1:]):
            return True
    return False


def sources(root):
    """Each C++ file below `root` (the lints' own fixtures left out): its path relative to
    `root`, its text and its shape (see `blank`)."""
    root = pathlib.Path(root)
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".hpp") or not path.is_file():
            continue
        if "fixtures" in path.relative_to(root).parts:
            continue  # the planted texts of the lints' own checks
        text = path.read_text(encoding="utf-8")
        yield path.relative_to(root).as_posix(), text, blank(text)


def single_failures(shape):
    """Each `fail(..)`, `std::unexpected(..)` or `Error(..)` of one argument: the call's match,
    where its parenthesis opens and closes, and its argument in the shape."""
    for call in WRAPPER.finditer(shape):
        open_ = call.end() - 1
        end = closing(shape, open_)
        given = arguments(shape, open_, end)
        if len(given) == 1:
            yield call, open_, end, given[0]


# A code named at the call, not read from the cause.
NEW_CODE = re.compile(r"\s*(?:tolvanmere::)?ErrorCode::\w+\s*$")


def recoded_failures(shape):
    """Each `fail(ErrorCode::x, text)` or `Error(ErrorCode::x, text)`: the call's match and its
    text argument in the shape."""
    for call in WRAPPER.finditer(shape):
        open_ = call.end() - 1
        given = arguments(shape, open_, closing(shape, open_))
        if len(given) == 2 and NEW_CODE.match(given[0]):
            yield call, given[1]


def scan(root):
    found = []
    for rel, text, shape in sources(root):
        lines = text.splitlines()
        marked = set()
        named = text_of_named(error_names(shape))
        bound = texts_bound(uncommented(text))
        for call, _, _, argument in single_failures(shape):
            if hand_built(argument, named, bound):
                marked.add(shape.count("\n", 0, call.start()) + 1)
        for call, text_argument in recoded_failures(shape):
            if hand_built(text_argument, named, bound, record_calls=False):
                marked.add(shape.count("\n", 0, call.start()) + 1)
        code = uncommented(text)
        for head in PREFIXED_STEP.finditer(code):
            marked.add(code.count("\n", 0, head.start()) + 1)
        for number in sorted(marked):
            found.append((rel, number, lines[number - 1].strip()))
    return found


def main(roots):
    problems = []
    for root in roots:
        for rel, number, line in scan(root):
            problems.append(
                f"{pathlib.Path(root).name}/{rel}:{number}: step written by hand, use within(): "
                f"{line}"
            )
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
