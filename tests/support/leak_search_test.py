"""The leak searcher finds a planted name in every form a reader decodes, and nothing in text
that only looks alike."""
import base64
import io
import os
import sys
import unicodedata
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leak_search  # noqa: E402

NAME = "Åse Lund"


def zipped(name, data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr(name, data)
    return out.getvalue()


def png_with_text(text):
    chunk = b"tEXt" + b"Author\0" + text.encode("latin-1")
    crc = zlib.crc32(chunk).to_bytes(4, "big")
    return b"\x89PNG\r\n\x1a\n" + len(chunk[4:]).to_bytes(4, "big") + chunk + crc


def pdf_with(text):
    stream = zlib.compress(f"BT ({text}) Tj ET".encode("utf-8"))
    return b"%PDF-1.4\n1 0 obj<</Filter/FlateDecode>>stream\n" + stream + b"\nendstream\n"


FOUND = [
    ("plain", NAME.encode()),
    ("upper case", NAME.upper().encode()),
    ("NFD", unicodedata.normalize("NFD", NAME).encode()),
    ("UTF-16", ("x" + NAME).encode("utf-16-le")),
    ("Base64", base64.b64encode(f"note: {NAME} here".encode())),
    ("data URI", b"![p](data:image/png;base64," + base64.b64encode(png_with_text("Åse Lund")) + b")"),
    ("percent", b"mailto:%C3%85se%20Lund"),
    ("named reference", b"&Aring;se Lund"),
    ("numeric reference", b"&#197;se&#x20;Lund"),
    ("reference escaped twice", b"&amp;#197;se Lund"),
    ("zero-width space", "Å\u200bse Lu\u200dnd".encode()),
    ("soft hyphen", "Åse Lu\u00adnd".encode()),
    ("zip entry", zipped("word/styles.xml", f'<w:style w:val="{NAME}"/>'.encode())),
    ("zip entry name", zipped(f"{NAME}.xml", b"<x/>")),
    ("PDF stream", pdf_with(NAME)),
    ("genitive", "Åse Lunds notes".encode()),
    ("typographic genitive", "Åse Lund\u2019s notes".encode()),
]

CLEAN = [
    ("other name", b"Asa Lundby, Lundsberg and Lundberg"),
    ("marker", "[PERSON_1] \u2588\u2588\u2588".encode()),
    ("empty", b""),
]

NUMBERS = [
    ("spaced", b"call 412 34 567 now", "41234567"),
    ("dashed card", b"4111-1111-1111-1111", "4111111111111111"),
    ("plain card", b"4111111111111111", "4111 1111 1111 1111"),
]


def main():
    faults = []
    for label, data in FOUND:
        if not leak_search.leaks(data, [NAME]):
            faults.append(f"not found: {label}")
    for label, data in CLEAN:
        found = leak_search.leaks(data, [NAME, "Lund"])
        if found:
            faults.append(f"found in {label}: {found}")
    for label, data, planted in NUMBERS:
        if not leak_search.leaks(data, [planted]):
            faults.append(f"number not found: {label}")
    if leak_search.leaks(b"41234567890", ["41234567"]):
        faults.append("a number found inside a longer run of digits")
    if not leak_search.leaks("Åse".encode(), [NAME], words=True):
        faults.append("a word of the name not found with words=True")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
