"""Word files with a person's name, and for some an e-mail address, planted in a place a copier
that does not read every byte would carry over: picture metadata, a vector picture's text, a
thumbnail under its own name, a legacy shape's encoded copy, XML comments, a document variable,
a link target only, a decomposed link, a body nested 30,000 content controls deep
(around a paragraph, inside paragraphs around paragraphs, and around a run).

make <place> <path>: writes the file for one place (see PLACES), and beside it <path>.names,
the planted names one a line, for the test to hand its stand-in model.
check <path> <place>: exits non-zero, naming each fault, when a planted form is left anywhere in
the copy. Every entry is searched as UTF-8 and as UTF-16 of both byte orders, with packages
opened, Base64 runs decoded, PNG's compressed chunks inflated, XML references and %-escapes
written out twice, in composed and decomposed form, letter case folded. Pictures kept in the copy
must still decode (ffmpeg), and python-docx must open it.
convert <folder> <copy>...: LibreOffice (headless, a private profile in <folder>) converts each
copy to text; exits non-zero when one gives no text or lacks the body's first paragraph.
"""
import base64
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata
import urllib.parse
import zipfile
import zlib

import docx

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hidden_places_docx import NS, document, p, package, rels  # noqa: E402
import leak_search  # noqa: E402

INTRO = "Quarterly review; nothing personal here."
PEOPLE = {
    "png-metadata": ("Hedda Brun", "hedda.brun@example.org"),
    "jpeg-metadata": ("Ivar Skog", "ivar.skog@example.org"),
    "gif-comment": ("Jonas Vold", "jonas.vold@example.org"),
    "emf-text": ("Kari Nes", None),
    "thumbnail": ("Liv Haug", None),
    "vml-gfxdata": ("Mona Dal", "mona.dal@example.org"),
    "xml-comments": ("Nils Aas", "nils.aas@example.org"),
    "settings-docvar": ("Odd Myhre", None),
    "link-email": ("Siri Bakke", "sbakke84@example.org"),
    "nfd-link": ("Åse Lund", None),
    "nested-blocks": ("Per Lie", None),
    "nested-paragraphs": ("Rolf Eik", None),
    "nested-runs": ("Stig Ur", None),
}
PLACES = list(PEOPLE)
IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"


def blip(rid, k):
    return ('<w:p><w:r><w:drawing><wp:inline><wp:extent cx="95250" cy="95250"/>'
            f'<wp:docPr id="{k}" name="Picture {k}"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic '
            'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:nvPicPr>'
            f'<pic:cNvPr id="{k}" name="Picture {k}"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>'
            f'<a:blip r:embed="{rid}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>'
            '<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="95250" cy="95250"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>'
            '</a:graphic></wp:inline></w:drawing></w:r></w:p>')


def pictured(name, pictures, defaults):
    """A body naming the person, then each picture, linked by an image relationship."""
    body = p(INTRO) + p(f"Photo taken by {name}.")
    doc_rels = []
    parts = []
    for k, (file, data) in enumerate(pictures):
        body += blip(f"rIdP{k}", k + 1)
        doc_rels.append((f"rIdP{k}", "image", "media/" + file, False))
        parts.append(("word/media/" + file, data))
    return package(document(body), doc_rels, parts, defaults=defaults)


# ---- Pictures ----

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def exif(name):
    """A little-endian TIFF block with the artist in ASCII and the author in UTF-16."""
    artist = name.encode() + b"\0"
    author = name.encode("utf-16-le") + b"\0\0"
    entries = [(0x013B, 2, artist), (0x9C9D, 1, author)]
    offset = 8 + 2 + 12 * len(entries) + 4
    ifd = struct.pack("<H", len(entries))
    data = b""
    for tag, kind, value in entries:
        ifd += struct.pack("<HHII", tag, kind, len(value), offset + len(data))
        data += value
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + data


def xmp(name, email):
    return (f'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description><dc:creator>{name}'
            f'</dc:creator><dc:rights>{email}</dc:rights></rdf:Description></rdf:RDF>'
            '</x:xmpmeta>').encode()


def png_with_metadata(name, email):
    rows = b"".join(b"\0" + b"\xff\x00\x00\x00\x00\xff" for _ in range(2))
    latin = name.encode("latin-1")
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + png_chunk(b"tEXt", b"Author\0" + latin)
            + png_chunk(b"zTXt", b"Comment\0\0" + zlib.compress(email.encode()))
            + png_chunk(b"iTXt", b"Description\0\0\0\0\0" + f"Portrait of {name}".encode())
            + png_chunk(b"iTXt", b"XML:com.adobe.xmp\0\1\0\0\0" + zlib.compress(xmp(name, email)))
            + png_chunk(b"eXIf", exif(name))
            + png_chunk(b"tIME", b"\x07\xe8\x01\x01\x00\x00\x00")
            + png_chunk(b"IDAT", zlib.compress(rows))
            + png_chunk(b"IEND", b"")
            + f"trailing note on {name}".encode())


def ffmpeg_picture(extension):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "picture." + extension)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=red:s=8x8", "-frames:v", "1", out], check=True)
        return open(out, "rb").read()


def jpeg_segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_with_metadata(name, email):
    jpeg = ffmpeg_picture("jpg")
    assert jpeg[:4] == b"\xff\xd8\xff\xe0"
    app0_end = 4 + struct.unpack(">H", jpeg[4:6])[0]
    extra = (jpeg_segment(0xE1, b"Exif\0\0" + exif(name))
             + jpeg_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp(name, email))
             + jpeg_segment(0xED, b"Photoshop 3.0\08BIM\x04\x04\0\0\0\0\0\x20" + b"\x1c\x02\x50"
                            + struct.pack(">H", len(name)) + name.encode())
             + jpeg_segment(0xE2, b"ICC_PROFILE\0\1\1" + f"desc {name}".encode())
             + jpeg_segment(0xFE, f"Taken for {email}".encode()))
    return jpeg[:app0_end] + extra + jpeg[app0_end:] + f"after the end {name}".encode()


def gif_sub_blocks(data):
    out = b""
    for at in range(0, len(data), 255):
        piece = data[at:at + 255]
        out += bytes([len(piece)]) + piece
    return out + b"\0"


def gif_with_comment(name, email):
    gif = ffmpeg_picture("gif")
    flags = gif[10]
    start = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    extra = (b"\x21\xfe" + gif_sub_blocks(f"Comment: {name}, {email}".encode())
             + b"\x21\xff\x0bXMP DataXMP" + gif_sub_blocks(xmp(name, email))
             + b"\x21\x01\x0c" + b"\0" * 12 + gif_sub_blocks(name.encode()))
    return gif[:start] + extra + gif[start:]


def emf(records, description=""):
    """An EMF file: its header (with `description` in UTF-16), `records`, the end record."""
    text = description.encode("utf-16-le")
    header_size = 88 + (len(text) + 3) // 4 * 4
    body = b"".join(records)
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    total = header_size + len(body) + len(eof)
    header = struct.pack("<II4i4iIIIIHHIII2i2i", 1, header_size, 0, 0, 100, 100, 0, 0, 2000, 2000,
                         0x464D4520, 0x10000, total, len(records) + 2, 1, 0,
                         len(description), 88 if description else 0, 0, 1024, 768, 320, 240)
    header += text + b"\0" * (header_size - 88 - len(text))
    return header + body + eof


def emf_text(text):
    chars = text.encode("utf-16-le")
    string_at = 76
    dx_at = string_at + (len(chars) + 3) // 4 * 4
    size = dx_at + 4 * len(text)
    record = struct.pack("<II4iIff", 84, size, 0, 0, 100, 20, 1, 1.0, 1.0)
    record += struct.pack("<2iIII4iI", 10, 10, len(text), string_at, 0, 0, 0, 100, 20, dx_at)
    record += chars + b"\0" * (dx_at - string_at - len(chars)) + struct.pack(f"<{len(text)}I",
                                                                             *[8] * len(text))
    assert len(record) == size
    return record


def emf_rectangle():
    return struct.pack("<II4i", 43, 24, 10, 10, 90, 90)


# ---- Places ----

REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def rewritten(data, entry, old, new):
    """The package with `old` replaced by `new` in one entry."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for name in source.namelist():
            content = source.read(name)
            if name == entry:
                assert old.encode() in content
                content = content.replace(old.encode(), new.encode())
            target.writestr(name, content)
    return out.getvalue()

def make(place):
    name, email = PEOPLE[place]
    intro = p(INTRO)
    if place == "png-metadata":
        return pictured(name, [("image1.png", png_with_metadata(name, email))], [])
    if place == "jpeg-metadata":
        return pictured(name, [("image1.jpeg", jpeg_with_metadata(name, email))],
                        [("jpeg", "image/jpeg")])
    if place == "gif-comment":
        return pictured(name, [("image1.gif", gif_with_comment(name, email))],
                        [("gif", "image/gif")])
    if place == "emf-text":
        return pictured(name, [("image1.emf", emf([emf_rectangle(), emf_text(f"Chart by {name}")])),
                               ("image2.emf", emf([emf_rectangle()], f"Drawn\0{name}\0\0"))],
                        [("emf", "image/x-emf")])
    if place == "thumbnail":
        thumb = png_with_metadata("Quarterly", "review@example.org")
        data = package(document(intro + p(f"Cover page for {name}.")), parts=[
            ("Thumbnails/forside.png", thumb)], package_rels=[
            ("rIdT", "thumbnail", "Thumbnails/forside.png", False)])
        # The thumbnail's relationship type is the packaging's own, not the document's.
        return rewritten(data, "_rels/.rels", REL_BASE + "thumbnail",
                         "http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                         "thumbnail")
    if place == "vml-gfxdata":
        copy = io.BytesIO()
        with zipfile.ZipFile(copy, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("drawing1.xml", '<a:t xmlns:a="http://schemas.openxmlformats.org/'
                       f'drawingml/2006/main">Call {name} at {email}</a:t>')
        encoded = base64.encodebytes(copy.getvalue()).decode().replace("\n", "&#xA;")
        shape = ('<w:r><w:pict><v:shape id="Box1" style="width:200pt;height:40pt" '
                 f'o:gfxdata="{encoded}"><v:textbox><w:txbxContent>{p("Shape text")}'
                 '</w:txbxContent></v:textbox></v:shape></w:pict></w:r>')
        return package(document(intro + p(f"Drawn for {name}.") + f"<w:p>{shape}</w:p>"))
    if place == "xml-comments":
        body = document(intro + p(f"Met {name} today.")).replace(
            "<w:body>", f"<w:body><!-- informant: {name}, {email} --><?informant {name}?>")
        body = body.replace("</w:document>", f"</w:document><!-- by {email} -->")
        styles = (f'<?xml version="1.0"?><!-- styles for {name} --><!DOCTYPE w:styles '
                  f'[<!ENTITY who "{name}">]><w:styles {NS}><?note {email}?></w:styles>')
        return package(body, [("rIdS", "styles", "styles.xml", False)],
                       [("word/styles.xml", styles)],
                       [("/word/styles.xml", "application/vnd.openxmlformats-officedocument."
                         "wordprocessingml.styles+xml")])
    if place == "settings-docvar":
        settings = (f'<?xml version="1.0"?><w:settings {NS}><w:zoom w:percent="100"/><w:docVars>'
                    f'<w:docVar w:name="Interviewee" w:val="{name}"/></w:docVars></w:settings>')
        return package(document(intro), [("rIdS", "settings", "settings.xml", False)],
                       [("word/settings.xml", settings)],
                       [("/word/settings.xml", "application/vnd.openxmlformats-officedocument."
                         "wordprocessingml.settings+xml")])
    if place == "link-email":
        body = intro + p(f"{name} leads the group.") + (
            '<w:p><w:r><w:t xml:space="preserve">Questions: </w:t></w:r><w:hyperlink r:id="rIdM">'
            '<w:r><w:t>skriv til meg</w:t></w:r></w:hyperlink></w:p>')
        return package(document(body), [("rIdM", "hyperlink", f"mailto:{email}", True)])
    if place == "nfd-link":
        decomposed = urllib.parse.quote(unicodedata.normalize("NFD", name))
        assert decomposed == "A%CC%8Ase%20Lund"
        body = intro + p(f"{name} was asked first.") + (
            '<w:p><w:hyperlink r:id="rIdN"><w:r><w:t>profile</w:t></w:r></w:hyperlink></w:p>')
        return package(document(body), [("rIdN", "hyperlink",
                                         f"file:///Users/x/Intervju%20{decomposed}.m4a", True)])
    if place == "nested-blocks":
        depth = 30000
        deep = "<w:sdt><w:sdtContent>" * depth + p(f"Deep {name}") + "</w:sdtContent></w:sdt>" * depth
        return package(document(intro + deep))
    if place == "nested-paragraphs":
        depth = 30000
        deep = ('<w:p><w:sdt><w:sdtContent>' * depth + p(f"Deep {name}")
                + "</w:sdtContent></w:sdt></w:p>" * depth)
        return package(document(intro + deep))
    if place == "nested-runs":
        depth = 30000
        deep = ("<w:p>" + "<w:sdt><w:sdtContent>" * depth + f"<w:r><w:t>Deep {name}</w:t></w:r>"
                + "</w:sdtContent></w:sdt>" * depth + "</w:p>")
        return package(document(intro + deep))
    raise SystemExit(f"unknown place {place}")


# ---- Reading a copy back ----

def leaks(form, text):
    pattern = r"(?<![^\W_])" + re.escape(form) + r"(?![^\W_])"
    return re.search(pattern, text) is not None


def planted_forms(place):
    name, email = PEOPLE[place]
    forms = [name, *name.split()]
    if email:
        forms += [email, email.split("@")[0]]
    out = set()
    for form in forms:
        for normal in ("NFC", "NFD"):
            out.add(unicodedata.normalize(normal, form).casefold())
    return out


def decodes(data):
    """Whether ffmpeg decodes the picture."""
    with tempfile.NamedTemporaryFile() as file:
        file.write(data)
        file.flush()
        result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", file.name, "-f", "null",
                                 "-"], capture_output=True)
        return result.returncode == 0 and not result.stderr


def check(path, place):
    forms = planted_forms(place)
    faults = []
    with zipfile.ZipFile(path) as copy:
        names = copy.namelist()
        for name in names:
            data = copy.read(name)
            for view in [name] + [text for _, text in leak_search.views(data, name)]:
                for text in leak_search.folded(view):
                    for form in sorted(forms):
                        if leaks(form, text):
                            faults.append(f"{form!r} left in {name}")
            if name.startswith("word/media/") and name.rsplit(".", 1)[-1] in ("png", "jpeg", "gif"):
                if not decodes(data):
                    faults.append(f"the picture {name} no longer decodes")
        if place in ("png-metadata", "jpeg-metadata", "gif-comment"):
            if not any(n.startswith("word/media/image1.") for n in names):
                faults.append("the picture was not kept")
        if place == "emf-text":
            if "word/media/image1.emf" in names:
                faults.append("the EMF that draws text was kept")
            if "word/media/image2.emf" not in names:
                faults.append("the EMF without text was not kept")
        if place == "thumbnail":
            package_rels = copy.read("_rels/.rels").decode()
            if "Thumbnails/forside.png" in names or "forside" in package_rels:
                faults.append("the thumbnail or its relationship was kept")
    # python-docx refuses XML nested deeper than 256 levels, the source as much as the copy;
    # LibreOffice opens it (convert).
    try:
        if not place.startswith("nested-"):
            docx.Document(path)
    except Exception as error:
        faults.append(f"python-docx cannot open the copy: {error}")
    for fault in sorted(set(faults)):
        print(fault)
    return 1 if faults else 0


def convert(folder, copies):
    profile = os.path.join(folder, "libreoffice-profile")
    out = os.path.join(folder, "converted")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--norestore", "--convert-to", "txt:Text", "--outdir", out, *copies],
                   check=True, capture_output=True, timeout=600)
    faults = []
    for copy in copies:
        text_path = os.path.join(out, os.path.splitext(os.path.basename(copy))[0] + ".txt")
        if not os.path.exists(text_path):
            faults.append(f"LibreOffice did not convert {copy}")
        elif INTRO not in open(text_path, encoding="utf-8-sig").read():
            faults.append(f"LibreOffice does not see the body of {copy}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        place = sys.argv[2]
        open(sys.argv[3], "wb").write(make(place))
        open(sys.argv[3] + ".names", "w", encoding="utf-8").write(PEOPLE[place][0] + "\n")
        sys.exit(0)
    if command == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if command == "convert":
        sys.exit(convert(sys.argv[2], sys.argv[3:]))
    raise SystemExit(f"unknown command {command}")
