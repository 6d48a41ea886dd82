#!/usr/bin/python3
"""Finds code that decides on the text of an error instead of its code.

Failures carry a code (util/result.hpp; a rejected command's `code` in the interface); their text
is for people and logs and may be reworded at any time. Usage: error_text_branches.py SRC UI_SRC.
Exit status 1 lists every place found.
"""
import pathlib
import re
import sys

CPP = [
    re.compile(r"\.error\(\)\s*\.\s*(find|rfind|starts_with|ends_with|contains|compare)\s*\("),
    re.compile(r"\.error\(\)\s*[!=]=\s*(\"|k[A-Z]\w*)"),
    re.compile(r"\b(error|failure|cause)\s*[!=]=\s*(\"|k[A-Z]\w*)"),
    re.compile(r"\.what\(\)\)?\s*\.\s*(find|rfind|starts_with|ends_with|contains)\s*\("),
    re.compile(r"\.what\(\)\s*[!=]=\s*\""),
    re.compile(r"\"no such table"),
    # A failure's text searched after changing its case: the words decide whatever their case.
    re.compile(r"\b(to_)?lower\w*\([^;]*?\)\s*\.\s*(find|rfind|contains|starts_with|ends_with)\s*\("),
    # The text member of a failure record (a reply's message, a parser's reason, ...).
    re.compile(
        r"\b(error\(\)|error|failure|cause|err)\s*\.\s*(message|text|detail|reason|display\(\))"
        r"\s*\.\s*(find|rfind|contains|starts_with|ends_with|compare)\s*\("
    ),
]
# Across lines: one condition that reads a failure's kind or flag and also searches a text, so
# the words can still decide beside the field.
CPP_CONDITIONS = [
    re.compile(
        r"(\.kind\s*[!=]=|\.access\b|\.unavailable\b|\.object_found\b)[^;{}]*?"
        r"\.\s*(find|rfind|contains|starts_with|ends_with)\s*\(",
        re.S,
    ),
]
TS = [
    re.compile(r"\b(error|err|message|reason|failure)\w*\s*\.\s*(includes|startsWith|endsWith|match)\s*\("),
    re.compile(r"errorMessage\([^)]*\)\s*\.\s*(includes|startsWith|endsWith|match|indexOf)\s*\("),
    re.compile(r"/[^/\n]+/[a-z]*\.test\(\s*[\w.]*(error|message|err|reason)\w*\s*\)", re.I),
    # A failure pattern tried on a message: `MEDIA_FAILURE.test(raw)`, `/refused/.exec(error)`.
    re.compile(
        r"\b[A-Z][A-Z0-9_]*\s*\.\s*(test|exec)\(\s*[\w.]*?\b(?i:raw|error|message|err|reason|failure)\w*\s*\)"
    ),
    re.compile(r"/[^/\n]+/[a-z]*\.exec\(\s*[\w.]*?\b(error|message|err|reason|failure)\w*\s*\)", re.I),
]
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r"\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'|`(?:\\.|[^`\\])*`", re.S)

# A failure's text followed through the names it is bound to. An expression that reads a failure
# (its `.error()`, an exception's `.what()`, an error's `.text()`; in the interface a `.message`,
# `errorMessage(..)` or `String(err)`) binds the declared name; so does any declaration whose
# initialiser names an already bound one (a lower-cased copy, a view of it). A string operation on
# a bound name, in the braces it was declared in, decides on the text.
ERROR_NAME = r"(?:\w*[eE]rror|\w*[eE]rr|\w*[fF]ailure|cause|why|problem|failed|lost|e)"
CPP_SOURCE = re.compile(
    r"\.error\(\)|\.what\(\)|\b" + ERROR_NAME + r"\s*\.\s*(?:text\(\)|message\b)"
)
CPP_BINDING = re.compile(
    r"\b(?:auto|(?:std::)?string(?:_view)?)\s*(?:const\s*)?&{0,2}\s*(\w+)\s*(?:=(?!=)|\{|\()"
    r"(?=([^;]*))"
)
# A parameter or local of the error type itself.
CPP_ERROR_DECLARATION = re.compile(
    r"(?<![\w:])(?:tolvanmere::)?Error\s*(?:const\s*)?&{0,2}\s+(\w+)\b"
)
# A text parameter named for a failure (`std::string_view error`) holds one.
CPP_TEXT_PARAMETER = re.compile(
    r"(?<=[(,])\s*(?:const\s+)?(?:std::)?string(?:_view)?\s*(?:const\s*)?&{0,2}\s*(" + ERROR_NAME
    + r")\s*(?=[,)=])"
)
CPP_SEARCH = r"(?:find|rfind|starts_with|ends_with|contains|compare|find_first_of|find_last_of)"
CPP_CASE = r"\b\w*(?:lower|upper|fold)\w*(?<!_bound)\("
TS_SOURCE = re.compile(
    r"\.message\b|\berrorMessage\(|\bString\(\s*" + ERROR_NAME + r"\b|\b" + ERROR_NAME
    + r"\s*\.\s*toString\(\)"
)
TS_BINDING = re.compile(r"\b(?:const|let|var)\s+(\w+)\s*(?::[^=;]+?)?=(?!=)(?=([^;]*))")
TS_CASE = (
    r"(?:\s*\.\s*(?:toLowerCase|toUpperCase|toLocaleLowerCase|toLocaleUpperCase|trim|trimStart"
    r"|trimEnd|normalize)\(\))*"
)
TS_SEARCH = r"(?:includes|startsWith|endsWith|match|matchAll|indexOf|lastIndexOf|search)"


def cpp_uses(name):
    n = re.escape(name)
    return [
        re.compile(r"\b" + n + r"(?:\s*\.\s*text\(\))?\s*\.\s*" + CPP_SEARCH + r"\s*\("),
        re.compile(r"\b" + n + r"(?:\s*\.\s*text\(\))?\s*[!=]=\s*(?:\"|k[A-Z])"),
        re.compile(r"(?:\"|\bk[A-Z]\w*)\s*[!=]=\s*" + n + r"\b(?!\s*\.\s*code)"),
        re.compile(CPP_CASE + r"[^;]*?\b" + n + r"\b[^;]*?\)\s*\.\s*" + CPP_SEARCH + r"\s*\("),
        re.compile(r"\bregex_(?:search|match)\(\s*" + n + r"\b"),
    ]


def ts_uses(name):
    n = re.escape(name)
    return [
        re.compile(r"\b" + n + TS_CASE + r"\s*\.\s*" + TS_SEARCH + r"\s*\("),
        re.compile(r"\.\s*(?:test|exec)\(\s*" + n + TS_CASE + r"\s*\)"),
        re.compile(r"\b" + n + r"\s*[!=]==?\s*[\"'`]"),
        re.compile(r"[\"'`]\s*[!=]==?\s*" + n + r"\b"),
    ]


# The failure read and searched in one expression, without a name between.
CPP_DIRECT = [
    re.compile(
        r"(?:" + CPP_SOURCE.pattern + r")(?:\s*\.\s*text\(\))?\s*\.\s*" + CPP_SEARCH + r"\s*\("
    ),
    re.compile(
        r"\b(?:std::)?string(?:_view)?\(\s*[^;()]*(?:" + CPP_SOURCE.pattern + r")[^;]*?\)\s*\.\s*"
        + CPP_SEARCH + r"\s*\("
    ),
]
TS_DIRECT = [
    re.compile(
        r"(?:\.message|\berrorMessage\([^()]*\)|\bString\(\s*" + ERROR_NAME + r"[\w.]*\s*\))"
        + TS_CASE + r"\s*\.\s*" + TS_SEARCH + r"\s*\("
    ),
    re.compile(r"\.\s*(?:test|exec)\(\s*[\w.]*\.message" + TS_CASE + r"\s*\)"),
]


# A bound name passes its text on when it is copied, re-cased, trimmed or cut, not when one of its
# other members is read (`state.running`).
PASSED_ON = (
    r"\b(?!\s*:)(?!\s*\.\s*(?!(?:toLowerCase|toUpperCase|toLocaleLowerCase|toLocaleUpperCase"
    r"|trim\w*|normalize|text|slice|substring|substr|replace\w*|toString|message|c_str|data)\b)\w)"
)


def blank_strings(text):
    """The text with every string literal's inside blanked, so braces in texts do not count."""
    return STRING.sub(lambda m: m[0][0] + re.sub(r"[^\n]", " ", m[0][1:-1]) + m[0][-1], text)


def scope_end(shape, at):
    """Where the braces around `at` close (the end of the text if none do)."""
    depth = 0
    for i in range(at, len(shape)):
        if shape[i] == "{":
            depth += 1
        elif shape[i] == "}":
            depth -= 1
            if depth < 0:
                return i
    return len(shape)


def parameter_scope(shape, at):
    """The body of the function whose parameter list `at` is in (empty for a prototype)."""
    depth = 0
    for i in range(at, len(shape)):
        if shape[i] == "(":
            depth += 1
        elif shape[i] == ")":
            depth -= 1
        elif shape[i] in "{;" and depth < 0:
            return (i, scope_end(shape, i + 1)) if shape[i] == "{" else (i, i)
    return (at, at)


def live_span(shape, match):
    """Where a declared name can be read: a parameter in its function, a local in its braces."""
    after = shape[match.end(1) :].lstrip()
    if after[:1] in (",", ")") or after.startswith("= ") and match.re is CPP_TEXT_PARAMETER:
        return parameter_scope(shape, match.end(1))
    return (match.end(1), scope_end(shape, match.end()))


def bound_names(text, shape, source, bindings, declarations=()):
    """Each name bound to a failure's text, with the span of text it lives in."""
    bound = []
    for match in sorted(
        [m for b in bindings for m in b.finditer(shape)], key=lambda m: m.start()
    ):
        name = match.group(1)
        initial = text[match.start(2) : match.end(2)] if match.lastindex >= 2 else ""
        live = [n for n, start, end in bound if start <= match.start() < end]
        if initial.lstrip().startswith(("{", "[")):
            continue  # a record or list that holds a text among other fields
        if match.re in declarations or source.search(initial) or any(
            re.search(r"(?<![\w.])" + re.escape(n) + PASSED_ON, initial) for n in live
        ):
            bound.append((name, *live_span(shape, match)))
    return bound


def traced(text, cpp):
    """Line numbers where a failure's text, bound to a name or read directly, is searched."""
    shape = blank_strings(text)
    if cpp:
        declared = [CPP_ERROR_DECLARATION, CPP_TEXT_PARAMETER]
        names = bound_names(text, shape, CPP_SOURCE, [CPP_BINDING, *declared], declared)
    else:
        names = bound_names(text, shape, TS_SOURCE, [TS_BINDING])
    lines = set()
    for name, start, end in names:
        for use in cpp_uses(name) if cpp else ts_uses(name):
            for match in use.finditer(text, start, end):
                lines.add(text.count("\n", 0, match.start()) + 1)
    for direct in CPP_DIRECT if cpp else TS_DIRECT:
        for match in direct.finditer(text):
            lines.add(text.count("\n", 0, match.start()) + 1)
    return lines


# Known places, each with why it stays: (file, a text of the line). A line listed here that no
# longer matches is reported too, so the list cannot outlive its entries.
# The code that writes a failure's text: a library's exception message reworded where the failure
# is made, before any code sees it.
WRITERS = {
    ("src/commands/command_args.cpp", 'what.starts_with("[json.exception.")'),
    ("src/commands/command_args.cpp", 'what.find("] ")'),
    ("src/util/json_strict.cpp", 'text.find("] ")'),
    ("src/util/json_strict.cpp", 'text.starts_with("parse error")'),
    ("src/util/json_strict.cpp", 'text.find(": ")'),
}
KNOWN = WRITERS


def strip_comments(text):
    return COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def scan(root, suffixes, patterns, skip_tests, conditions=(), cpp=True):
    found = []
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.suffix not in suffixes or not path.is_file():
            continue
        if skip_tests and ".test." in path.name:
            continue
        text = strip_comments(path.read_text(encoding="utf-8"))
        lines = text.splitlines()
        rel = path.relative_to(root).as_posix()
        marked = traced(text, cpp)
        for number, line in enumerate(lines, 1):
            if any(p.search(line) for p in patterns):
                marked.add(number)
        for condition in conditions:
            for match in condition.finditer(text):
                marked.add(text.count("\n", 0, match.start()) + 1)
        for number in sorted(marked):
            found.append((rel, number, lines[number - 1].strip()))
    return found


def find_all(src, ui_src):
    """Every place in the backend's sources and the interface's that decides on a text."""
    backend = scan(src, {".cpp", ".hpp"}, CPP, False, CPP_CONDITIONS)
    interface = scan(ui_src, {".ts", ".tsx"}, TS, True, cpp=False)
    return [("src/" + rel, n, line) for rel, n, line in backend] + [
        ("ui/src/" + rel, n, line) for rel, n, line in interface
    ]


def main(src, ui_src, known=KNOWN):
    found = find_all(src, ui_src)
    problems = []
    used = set()
    for rel, number, line in found:
        listed = next((k for k in known if k[0] == rel and k[1] in line), None)
        if listed:
            used.add(listed)
        else:
            problems.append(f"{rel}:{number}: decides on an error's text: {line}")
    for rel, text in sorted(known - used):
        problems.append(f"{rel}: the listed exception no longer matches: {text}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
