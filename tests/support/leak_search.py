"""Searches a file for every decoded form of texts that must not be in it.

A copy that is meant to hide a name can still carry it in a form a reader decodes: inside a
package entry or its name, as UTF-16, in a Base64 run (a data: URI, an embedded part), in a
PNG's text chunks, in a compressed PDF stream, behind %-escapes or XML and HTML character
references, split by zero-width characters or soft hyphens, in another normal form or letter
case, or a number written with other separators. Every such view of the bytes is searched.

As a module: leaks(data, planted, words=False) -> list of "form in where" lines.
As a command: leak_search.py [--words] FILE TEXT... exits 1, printing each leak, when any
planted text (or, with --words, any word of three or more letters of it) is found.
"""
import base64
import html
import io
import re
import sys
import unicodedata
import urllib.parse
import zipfile
import zlib

# Characters a reader does not see: they split a word without showing.
INVISIBLE = re.compile("[\u00ad\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufeff]")
BASE64_RUN = re.compile(rb"[A-Za-z0-9+/_-][A-Za-z0-9+/_\-\s]{14,}={0,2}")
PDF_STREAM = re.compile(rb"stream\r?\n(.*?)\r?\nendstream", re.S)
DIGIT_GAP = re.compile(r"(?<=\d)[\s\-./()\u00a0\u2009\u202f\u2010-\u2015]+(?=\d)")


def _utf16_views(data):
    for encoding in ("utf-16-le", "utf-16-be"):
        for start in (0, 1):
            piece = data[start:]
            yield piece[: len(piece) // 2 * 2].decode(encoding, "replace")


def _png_chunks(data):
    at = 8
    while at + 12 <= len(data):
        length = int.from_bytes(data[at : at + 4], "big")
        kind = data[at + 4 : at + 8]
        payload = data[at + 8 : at + 8 + length]
        at += 12 + length
        if kind == b"tEXt":
            yield payload
        elif kind in (b"zTXt", b"iTXt", b"iCCP"):
            yield payload
            for start in range(len(payload)):
                try:
                    yield zlib.decompress(payload[start:])
                    break
                except zlib.error:
                    continue


def _inflate(data):
    for wbits in (15, -15, 31):
        try:
            return zlib.decompress(data, wbits)
        except zlib.error:
            continue
    return None


def views(data, where="file", depth=0):
    """(where, text) for every text view of the bytes and of what they hold."""
    yield where, data.decode("utf-8", "replace")
    yield where, data.decode("latin-1")
    for view in _utf16_views(data):
        yield where + " as UTF-16", view
    if depth > 4:
        return
    if data[:4] == b"PK\x03\x04":
        try:
            with zipfile.ZipFile(io.BytesIO(data)) as package:
                for name in package.namelist():
                    inner = f"{where}!{name}"
                    yield inner + " (entry name)", name
                    yield from views(package.read(name), inner, depth + 1)
        except zipfile.BadZipFile:
            pass
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        for chunk in _png_chunks(data):
            yield from views(chunk, where + " PNG text", depth + 1)
    if data[:5] == b"%PDF-":
        for stream in PDF_STREAM.finditer(data):
            inflated = _inflate(stream.group(1))
            if inflated is not None:
                yield from views(inflated, where + " PDF stream", depth + 1)
    unescaped = _unescaped(data.decode("utf-8", "replace")).encode("utf-8", "replace")
    for run in BASE64_RUN.finditer(unescaped):
        compact = re.sub(rb"\s", b"", run.group(0))
        for alphabet in (None, b"-_"):
            try:
                decoded = base64.b64decode(compact + b"=" * (-len(compact) % 4), altchars=alphabet)
            except ValueError:
                continue
            if decoded:
                yield from views(decoded, where + " Base64", depth + 1)


def _unescaped(text):
    for _ in range(3):  # "&amp;#65;" and "%2541" hide one level more
        text = urllib.parse.unquote(html.unescape(text))
    return text


def folded(text):
    """The text as a reader takes it, in both normal forms, case folded, invisibles removed."""
    text = INVISIBLE.sub("", _unescaped(text))
    for form in ("NFC", "NFD"):
        normal = unicodedata.normalize(form, text).casefold()
        yield normal
        yield DIGIT_GAP.sub("", normal)


def forms_of(planted, words=False):
    """The folded forms searched for a planted text."""
    pieces = [planted]
    if words:
        pieces += [w for w in re.findall(r"[^\W_]+", planted) if len(w) >= 3 and not w.isdigit()]
    out = set()
    for piece in pieces:
        for form in ("NFC", "NFD"):
            out.add(unicodedata.normalize(form, INVISIBLE.sub("", piece)).casefold())
        if re.fullmatch(r"[\d\s\-./()+]+", piece):
            out.add(re.sub(r"\D", "", piece))
    return out


def _stands(form, text):
    """Whether `form` stands in `text` as words of its own ("Lund" not in "Lundby"), a genitive
    ending allowed ("Lunds", "Lund's")."""
    if form.isdigit():
        pattern = r"(?<!\d)" + re.escape(form) + r"(?!\d)"
    else:
        pattern = r"(?<![^\W_])" + re.escape(form) + r"(?:s|['\u2019]s?)?(?![^\W\d_])"
    return re.search(pattern, text) is not None


def leaks(data, planted, words=False):
    """One line for each planted form found in a view of `data`."""
    forms = set()
    for text in planted:
        forms |= forms_of(text, words)
    found = []
    for where, view in views(data):
        for text in folded(view):
            for form in sorted(forms):
                line = f"{form!r} in {where}"
                if line not in found and _stands(form, text):
                    found.append(line)
    return found


def main(argv):
    words = "--words" in argv
    args = [a for a in argv if a != "--words"]
    if len(args) < 2:
        print(__doc__)
        return 2
    with open(args[0], "rb") as file:
        data = file.read()
    found = leaks(data, args[1:], words)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
