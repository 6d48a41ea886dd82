"""Text, Markdown, SubRip and WebVTT files with a name or an e-mail address planted in every
construct the formats have, for the redaction tests.

make <folder>: writes one file per planted place and <folder>/places.tsv listing them
(file, place, planted text) in the order written.
check <kind> <source> <copy>: exits non-zero, naming the fault, when the copy of a subtitle file
no longer reads as one (its cues and their times are those of the source), or when a copy of a
Markdown or plain-text file lost the words planted beside the name.
"""
import base64
import re
import struct
import sys
import unicodedata
import zlib

NAME = "\u00c5se Lund"
NFD = unicodedata.normalize("NFD", NAME)
EMAIL = "ase.lund@example.org"
KEPT = "Bollards were discussed"
# Forms no detection takes for the name on their own (joined into a file name, in capitals,
# broken over a line): their files name the person in running text too, as real files do.
JOINED = {"capitals", "file-name", "image-file", "across-lines", "emphasis"}
MENTION = f"Minutes by {NAME}."


def png_with_text():
    """A 1x1 picture whose tEXt, iTXt and zTXt chunks name the person."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    pixels = zlib.compress(b"\x00\x00")
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"tEXt", b"Author\x00" + NAME.encode("latin-1"))
            + chunk(b"iTXt", b"Title\x00\x00\x00\x00\x00" + NAME.encode("utf-8"))
            + chunk(b"zTXt", b"Comment\x00\x00" + zlib.compress(EMAIL.encode()))
            + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


DATA_URI = "data:image/png;base64," + base64.b64encode(png_with_text()).decode()

# The forms a name takes in running text of any format.
RUNNING = {
    "plain": NAME,
    "nfd": NFD,
    "capitals": NAME.upper(),
    "named-reference": "&Aring;se Lund",
    "numeric-reference": "&#197;se Lund",
    "hex-reference": "&#xC5;se L&#x75;nd",
    "zero-width-space": "\u00c5\u200bse Lund",
    "soft-hyphen": "\u00c5se Lu\u00adnd",
    "word-joiner": "\u00c5se\u2060 Lund",
    "file-name": "\u00c5se_Lund.jpg",
}
EMAILS = {
    "email": EMAIL,
    "email-reference": "ase.lund&#64;example.org",
    "email-percent": "mailto:ase.lund%40example.org",
}


def text_cases():
    cases = {}
    for place, form in list(RUNNING.items()) + list(EMAILS.items()):
        cases[place] = f"{KEPT} on Monday.\n\nThe notes name {form} twice: {form}.\n"
    cases["across-lines"] = f"{KEPT}.\n\nA call from \u00c5se\nLund came.\n"
    cases["percent-link"] = f"{KEPT}.\n\nSee https://example.net/%C3%85se%20Lund for more.\n"
    cases["data-uri"] = f"{KEPT}.\n\nThe picture: {DATA_URI}\n"
    return {f"txt-{k}.txt": v for k, v in cases.items()}


def markdown_cases():
    body = f"# Notes\n\n{KEPT} at length.\n\n"
    cases = {
        "heading": f"# Meeting with {NAME}\n\n{KEPT}.\n",
        "setext-heading": f"{NAME}\n=====\n\n{KEPT}.\n",
        "emphasis": body + f"Said by **\u00c5se** _Lund_ today.\n",
        "link-text": body + f"See [{NAME}](https://example.net/page).\n",
        "link-target": body + "See [her page](https://example.net/%C3%85se%20Lund).\n",
        "link-title": body + f'See [her page](https://example.net/p "{NAME}").\n',
        "reference-definition": body + f'See [her page][p].\n\n[p]: https://example.net/p "{NAME}"\n',
        "reference-only": body + f"[unused]: https://example.net/q '{NAME}'\n",
        "reference-email": body + f"Write [to her][m].\n\n[m]: mailto:{EMAIL}\n",
        "autolink": body + f"Mail <{EMAIL}> or <mailto:{EMAIL}>.\n",
        "image-alt": body + f"![{NAME}](photo.png)\n",
        "image-file": body + "![photo](img/\u00c5se_Lund.jpg)\n",
        "code-span": body + f"Run `greet {NAME}` now.\n",
        "code-block": body + f"```\nuser = \"{NAME}\"\n```\n",
        "inline-html": body + f'A <span title="{NAME}">note</span> here.\n',
        "html-block": body + f'<div title="{NAME}" data-mail="{EMAIL}">\nA block.\n</div>\n',
        "html-comment-block": body + f"<!-- written by {NAME} -->\n\nAfter.\n",
        "html-comment-inline": body + f"Words <!-- {NAME} --> more words.\n",
        "unknown-html-tag": body + "<div>\n<ase-lund>A block.</ase-lund>\n</div>\n",
        "script-block": body + f'<script>var who = "{NAME}";</script>\n\nAfter.\n',
        "style-block": body + f"<style>/* {NAME} */ p {{}}</style>\n\nAfter.\n",
        "front-matter": f"---\nauthor: {NAME}\nmail: {EMAIL}\n---\n\n{KEPT}.\n",
        "table": body + f"| who | what |\n|---|---|\n| {NAME} | {EMAIL} |\n",
        "block-quote": body + f"> {NAME} said so.\n",
        "list-item": body + f"- first\n- {NAME}\n",
        "footnote": body + f"A claim.[^1]\n\n[^1]: Told by {NAME}.\n",
        "data-uri-image": body + f"![picture]({DATA_URI})\n",
        "data-uri-html": body + f'<p><img src="{DATA_URI}"></p>\n',
        "crlf": body.replace("\n", "\r\n") + f"Said by {NAME}.\r\n",
    }
    for place, form in list(RUNNING.items()) + list(EMAILS.items()):
        cases["running-" + place] = body + f"Said by {form} today.\n"
    return {f"md-{k}.md": v for k, v in cases.items()}


def vtt_cue(text, ident=None, settings=""):
    head = f"{ident}\n" if ident else ""
    return f"{head}00:00:01.000 --> 00:00:03.000{settings}\n{text}\n"


def vtt_cases():
    second = f"\n00:00:04.000 --> 00:00:06.000\n{KEPT}.\n"
    cases = {
        "header": f"WEBVTT - Interview with {NAME}\n\n" + vtt_cue("Hello.") + second,
        "header-metadata": f"WEBVTT\nKind: captions\nAuthor: {NAME}\n\n" + vtt_cue("Hello.") + second,
        "note": f"WEBVTT\n\nNOTE asked by {NAME}\n{EMAIL}\n\n" + vtt_cue("Hello.") + second,
        "style": f"WEBVTT\n\nSTYLE\n::cue {{ color: red }} /* {NAME} */\n\n" + vtt_cue("Hi.") + second,
        "region": "WEBVTT\n\nREGION\nid:\u00c5se_Lund width:40%\n\n"
                  + vtt_cue("Hi.", settings=" region:\u00c5se_Lund") + second,
        "identifier": "WEBVTT\n\n" + vtt_cue("Hello.", ident=f"{NAME} intro") + second,
        "cue-setting": "WEBVTT\n\n" + vtt_cue("Hello.", settings=" align:start x:\u00c5se_Lund") + second,
        "voice": "WEBVTT\n\n" + vtt_cue(f"<v {NAME}>Hello there.</v>") + second,
        "voice-class": "WEBVTT\n\n" + vtt_cue(f"<v.loud {NAME}>Hello there.") + second,
        "voice-reference": "WEBVTT\n\n" + vtt_cue("<v &#197;se Lund>Hello there.") + second,
        "class": "WEBVTT\n\n" + vtt_cue("<c.\u00c5se_Lund>Hello</c> there.") + second,
        "lang": "WEBVTT\n\n" + vtt_cue("<lang \u00c5se-Lund>Hello</lang> there.") + second,
        "ruby": "WEBVTT\n\n" + vtt_cue(f"<ruby>Hi<rt>{NAME}</rt></ruby> there.") + second,
        "unknown-tag": "WEBVTT\n\n" + vtt_cue(f"<x {NAME}>Hello there.") + second,
        "end-tag": "WEBVTT\n\n" + vtt_cue("Hello</Lund> there.") + second,
        "markup-split": "WEBVTT\n\n" + vtt_cue("<i>\u00c5se</i> <b>Lund</b> spoke.") + second,
        "timestamp-tag": "WEBVTT\n\n" + vtt_cue(f"Hello <00:00:02.000>{NAME}.") + second,
        "outside-cue": f"WEBVTT\n\n{NAME} wrote this block\n\n" + vtt_cue("Hello.") + second,
        "data-uri": "WEBVTT\n\n" + vtt_cue(f"Hello {DATA_URI} there.") + second,
        "two-lines": "WEBVTT\n\n" + vtt_cue(f"Hello from\n{NAME}.") + second,
    }
    for place, form in list(RUNNING.items()) + list(EMAILS.items()):
        cases["cue-" + place] = "WEBVTT\n\n" + vtt_cue(f"Said by {form} today.") + second
    return {f"vtt-{k}.vtt": v for k, v in cases.items()}


def srt_cue(number, text, timing="00:00:01,000 --> 00:00:03,000"):
    return f"{number}\n{timing}\n{text}\n"


def srt_cases():
    second = "\n" + srt_cue(2, f"{KEPT}.", "00:00:04,000 --> 00:00:06,000")
    cases = {
        "style-tags": srt_cue(1, "<i>\u00c5se</i> <b>Lund</b> <u>spoke</u>.") + second,
        "font-face": srt_cue(1, f'<font face="{NAME}" color="red">Hello</font>.') + second,
        "other-tag": srt_cue(1, f'<span title="{NAME}">Hello</span>.') + second,
        "after-timing": srt_cue(1, "Hello.", f"00:00:01,000 --> 00:00:03,000 X1:{NAME}") + second,
        "outside-cue": f"{NAME} wrote this\n\n" + srt_cue(1, "Hello.") + second,
        "number-only": srt_cue(1, "Hello.") + f"\n7\n\n{NAME}\n" + second,
        "speaker-names": srt_cue(1, f"{NAME}: Hello.") + "\n"
                         + srt_cue(2, f"Bo: {KEPT}.", "00:00:04,000 --> 00:00:06,000"),
        "override": srt_cue(1, f"{{\\an8}}{NAME} spoke.") + second,
        "data-uri": srt_cue(1, f"Hello {DATA_URI}.") + second,
        "two-lines": srt_cue(1, f"Hello from\n{NAME}.") + second,
    }
    for place, form in list(RUNNING.items()) + list(EMAILS.items()):
        cases["cue-" + place] = srt_cue(1, f"Said by {form} today.") + second
    return {f"srt-{k}.srt": v for k, v in cases.items()}


def with_mention(name, content):
    """The content with the running mention added where the format has running text."""
    if not any(name.endswith(f"-{place}.{name.split('.')[-1]}") for place in JOINED):
        return content
    if name.endswith((".srt", ".vtt")):
        return content.replace(f"{KEPT}.", f"{KEPT}. {MENTION}")
    return content + f"\n{MENTION}\n"


def make(folder):
    rows = []
    for cases in (text_cases(), markdown_cases(), vtt_cases(), srt_cases()):
        for name, content in cases.items():
            content = with_mention(name, content)
            with open(f"{folder}/{name}", "w", encoding="utf-8", newline="") as out:
                out.write(content)
            planted = EMAIL if "email" in name or "autolink" in name else NAME
            rows.append(f"{name}\t{name.split('.')[0]}\t{planted}\n")
    with open(f"{folder}/places.tsv", "w", encoding="utf-8") as out:
        out.writelines(rows)


TIME = re.compile(r"^(?:(\d+):)?(\d{2}):(\d{2})[.,](\d{3})$")


def seconds(text):
    match = TIME.match(text)
    if not match:
        raise ValueError(f"no time: {text!r}")
    hours, minutes, secs, millis = match.groups()
    return int(hours or 0) * 3600 + int(minutes) * 60 + int(secs) + int(millis) / 1000


def cues(text, vtt):
    """(start, end) of every cue, read as a strict reader of the format reads the file."""
    text = text.replace("\r\n", "\n")
    blocks = [b for b in re.split(r"\n{2,}", text.strip("\n")) if b.strip()]
    if vtt:
        if not re.match(r"WEBVTT(?:[ \t\n]|$)", blocks[0]):
            raise ValueError("the file does not start with WEBVTT")
        blocks = blocks[1:]
    found = []
    for block in blocks:
        lines = block.split("\n")
        timing = next((i for i, line in enumerate(lines) if "-->" in line), None)
        if timing is None:
            if vtt and re.match(r"(NOTE|STYLE|REGION)\b", lines[0]):
                continue
            raise ValueError(f"a block without times: {block!r}")
        numbered = not vtt and timing == 1 and lines[0].strip().isdigit()
        if timing > 1 or (timing == 1 and not vtt and not numbered):
            raise ValueError(f"lines before the timing line: {block!r}")
        start, _, rest = lines[timing].partition("-->")
        end = rest.split()[0] if rest.split() else ""
        found.append((seconds(start.strip()), seconds(end)))
        if vtt:
            for setting in rest.split()[1:]:
                if not re.match(r"(align|position|line|size|vertical|region):\S+$", setting):
                    raise ValueError(f"an unknown cue setting: {setting!r}")
    return found


def check(kind, source, copy):
    with open(source, encoding="utf-8", newline="") as f:
        original = f.read()
    with open(copy, encoding="utf-8", newline="") as f:
        redacted = f.read()
    if kind in ("srt", "vtt"):
        try:
            want = [c for c in cues(original, kind == "vtt")]
        except ValueError:
            want = None  # the source itself is no clean file: the copy must still read
        got = cues(redacted, kind == "vtt")
        if want is not None and got != want:
            raise SystemExit(f"{copy}: cues {got} differ from the source's {want}")
    if KEPT in original and KEPT not in redacted:
        raise SystemExit(f"{copy}: lost the words {KEPT!r}:\n{redacted}")


def main(argv):
    if argv[1] == "make":
        make(argv[2])
    elif argv[1] == "check":
        try:
            check(argv[2], argv[3], argv[4])
        except ValueError as fault:
            raise SystemExit(f"{argv[4]}: {fault}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
