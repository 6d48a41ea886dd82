"""What of the window's visible text was written for a developer rather than for its user: a
module's name in front of a sentence, a file path, a digest, a loopback server's address or an
internal label (a snake_case identifier, a model's file name). The checks read the rendered text
of the whole page (innerText), so a closed "Details" and a tooltip hold what they like."""
import os
import re

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
MODULES = sorted(name for name in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, name)))



def progress_stages():
    """The stage names the backend sends with its progress events, read from its sources."""
    call = re.compile(r'(?:emit_progress\([^"\n]*|\.progress\(|emit\(services, )"([a-z_-]+)"')
    stages = set()
    for folder, _, files in os.walk(SRC):
        for name in files:
            if name.endswith(".cpp"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    stages.update(call.findall(f.read()))
    return sorted(stages)


STAGES = progress_stages()
# A line may begin with the Activity panel's time of day or a log level before its text.
LINE_START = r"(?m)^[ \t]*(?:\d\d:\d\d:\d\d[ \t]+)?(?:\[[a-z]+\][ \t]+)?"
PATTERNS = [
    ("module prefix", re.compile(LINE_START + r"(?:%s)(?:[ _-][a-z_]+)*: " % "|".join(MODULES))),
    ("log level", re.compile(LINE_START + r"\[(?:info|notice|warn|error|debug)\] ")),
    ("path", re.compile(r"(?<![\w.:/])(?:~|\.{1,2}|…)?/(?:[\w.@+-]+/)+[\w.@+-]*")),
    ("digest", re.compile(r"\b(?:sha1|sha256|md5)\b|\b[0-9a-f]{16,}\b|\b0x[0-9a-f]{6,}\b", re.I)),
    ("loopback address",
     re.compile(r"\b(?:https?|wss?)://(?:localhost|127(?:\.\d+){3}|\[::1\])|\b127\.0\.0\.1\b", re.I)),
    ("model file", re.compile(r"\b[\w.-]+\.(?:onnx|gguf|ggml|safetensors|bin)\b", re.I)),
    # A stage's own name where its label belongs: alone on its line or before its percentage.
    ("stage name", re.compile(r"(?m)^[ \t]*(?:%s)(?:[ \t]+\d+(?:\.\d+)?%%)?[ \t]*$" % "|".join(
        re.escape(s) for s in STAGES))),
    ("label", re.compile(r"\b[a-z][a-z0-9]*_[a-z0-9_]+\b|\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b")),
]

PAGE_TEXT = "return document.body.innerText;"


def developer_texts(text, own=()):
    """Each (kind, line) of `text` that a user should not read; `own` are the user's own words
    (file names, paths of files they chose), which count as theirs wherever they show."""
    for words in sorted(own, key=len, reverse=True):
        text = text.replace(words, "«own»")
        # A long path may show cut at its front ("…ings/talk.wav"): its tail is the user's too.
        for start in range(1, max(1, len(words) - 11)):
            if words[start:] in text:
                text = text.replace(words[start:], "«own»")
                break
    found = []
    for kind, pattern in PATTERNS:
        for match in pattern.finditer(text):
            start = text.rfind("\n", 0, match.start()) + 1
            end = text.find("\n", match.end())
            line = text[start:end if end >= 0 else len(text)].strip()
            found.append((kind, line[:160]))
    return found


def check_page(driver, step, own=()):
    """Fails with every developer's text the page shows at this step."""
    found = developer_texts(driver.execute_script(PAGE_TEXT), own)
    if found:
        lines = "\n".join(f"  {kind}: {line!r}" for kind, line in found)
        raise AssertionError(f"{step}: the window shows a developer's text:\n{lines}")


# What a developer's figures look like in a line of the Activity list: timings in ms, the
# engine's own words and numbers, internal step names, and the line that says nothing.
ACTIVITY_PATTERNS = [
    ("timing", re.compile(r"\b\d+(?:\.\d+)?\s?ms\b")),
    ("engine figure", re.compile(r"\bRTF\b|\bp=|\|amp\||\bwarm=|\bpeak\b", re.I)),
    ("internal step", re.compile(r"\b(?:VAD|ASR|chunker|pipeline|parallel arms)\b", re.I)),
    ("seconds with decimals", re.compile(r"\b\d+\.\d+s\b")),
    ("vague line", re.compile(r"A background step finished")),
    ("job id", re.compile(r"\bjob [0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b")),
    ("file kind mark", re.compile(r"\((?:\.[A-Za-z0-9]+|no extension)\)")),
]

ACTIVITY_LINES = """
return [...document.querySelectorAll('[data-testid="activity-log"] [data-activity-line]')]
  .map((line) => line.textContent.trim().replace(/^\\d\\d:\\d\\d:\\d\\d\\s+/, ""));
"""


def activity_texts(driver):
    """The Activity list's lines, without their time of day."""
    return driver.execute_script(ACTIVITY_LINES)


def check_activity(driver, step, own=()):
    """Fails with every line of the Activity list a user should not read: the general checks of
    the page, and a developer's figures."""
    lines = activity_texts(driver)
    found = developer_texts("\n".join(lines), own)
    for line in lines:
        found += [(kind, line[:160]) for kind, pattern in ACTIVITY_PATTERNS if pattern.search(line)]
    if found:
        shown = "\n".join(f"  {kind}: {line!r}" for kind, line in found)
        raise AssertionError(f"{step}: the Activity list shows a developer's text:\n{shown}")
    return lines
