"""Word documents with personal data planted in every text-bearing part, for the redaction tests.

make <path>: writes the document (python-docx for the body, a header, a table and the core
properties; a footnote, a comment, a tracked deletion and a text box added as raw XML).
check <source> <redacted> <planted...>: exits non-zero, naming the fault, when a planted text
is left in any part of the redacted package, when python-docx cannot open it, or when other
text or a layout part was lost.
make-every-part <path>: one name, e-mail address, phone number and card number in every part a
Word file can hold them (body split across runs, hyperlinks plain and percent-encoded, table,
header, footer, footnote, endnote, comment text and author, field instruction, core and custom
properties).
check-every-part <redacted> [--no-open]: every part unzipped, its XML references and %-escapes
decoded, and searched for each planted text.
hostile <kind> <path> [name]: a Word file made to break a reader (see HOSTILE).
"""
import html
import re
import sys
import urllib.parse
import zipfile
import zlib

import docx

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
KEPT = ["Quarterly review", "Confidential header", "Table heading", "Footnote text about",
        "Comment on", "Box says"]


def make(path):
    document = docx.Document()
    document.core_properties.author = "Anna Berg"
    document.core_properties.last_modified_by = "Anna Berg"
    document.sections[0].header.paragraphs[0].text = "Confidential header, phone 555-123-4567"
    document.add_paragraph("Quarterly review with Anna Berg.")
    split = document.add_paragraph("Mail ")
    split.add_run("anna.berg@exa")
    split.add_run("mple.com")
    split.add_run(" soon.")
    table = document.add_table(rows=2, cols=1)
    table.cell(0, 0).text = "Table heading"
    table.cell(1, 0).text = "Card 4111111111111111"
    document.add_paragraph("Note FOOTNOTE_HERE and COMMENT_HERE and DELETED_HERE end.")
    document.add_paragraph("Box says TEXTBOX_HERE.")
    document.save(path)

    with zipfile.ZipFile(path) as source:
        parts = {name: source.read(name) for name in source.namelist()}
    body = parts["word/document.xml"].decode()
    body = body.replace(
        "<w:t>Note FOOTNOTE_HERE and COMMENT_HERE and DELETED_HERE end.</w:t>",
        '<w:t xml:space="preserve">Note </w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r>'
        '<w:commentRangeStart w:id="0"/><w:r><w:t xml:space="preserve"> and Berglund</w:t></w:r>'
        '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>'
        '<w:del w:id="5" w:author="Reviewer Name" w:date="2024-01-01T00:00:00Z"><w:r>'
        '<w:delText xml:space="preserve"> Old Svensson</w:delText></w:r></w:del>'
        '<w:r><w:t xml:space="preserve"> end.</w:t>')
    body = body.replace(
        "<w:t>Box says TEXTBOX_HERE.</w:t>",
        '<w:t xml:space="preserve">Box says </w:t></w:r><w:r><w:pict>'
        '<v:shape xmlns:v="urn:schemas-microsoft-com:vml" style="width:200pt;height:40pt">'
        '<v:textbox><w:txbxContent><w:p><w:r><w:t>Birgit Lind</w:t></w:r></w:p>'
        '</w:txbxContent></v:textbox></v:shape></w:pict></w:r><w:r><w:t>.</w:t>')
    assert "FOOTNOTE_HERE" not in body and "TEXTBOX_HERE" not in body
    parts["word/document.xml"] = body.encode()
    parts["word/footnotes.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<w:footnotes {W}>'
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/>'
        '</w:r></w:p></w:footnote>'
        '<w:footnote w:id="1"><w:p><w:r><w:t xml:space="preserve">Footnote text about Karl Svensson'
        '</w:t></w:r></w:p></w:footnote></w:footnotes>').encode()
    parts["word/comments.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<w:comments {W}><w:comment w:id="0" w:author="Reviewer Name" w:initials="RN" '
        'w:date="2024-01-01T00:00:00Z"><w:p><w:r><w:t xml:space="preserve">Comment on '
        'Berglund: call 555-123-4567</w:t></w:r></w:p></w:comment></w:comments>').encode()
    rels = parts["word/_rels/document.xml.rels"].decode()
    rels = rels.replace(
        "</Relationships>",
        '<Relationship Id="rIdFoot" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/footnotes" Target="footnotes.xml"/>'
        '<Relationship Id="rIdComm" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/comments" Target="comments.xml"/>'
        '<Relationship Id="rIdMail" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/hyperlink" Target="mailto:anna.berg@example.com" TargetMode="External"/>'
        "</Relationships>")
    parts["word/_rels/document.xml.rels"] = rels.encode()
    # A thumbnail of the first page, as Word saves one; its "pixels" spell a planted name.
    parts["docProps/thumbnail.jpeg"] = b"\xff\xd8\xff\xe0 thumbnail of Anna Berg \xff\xd9"
    package_rels = parts["_rels/.rels"].decode()
    parts["_rels/.rels"] = package_rels.replace(
        "</Relationships>",
        '<Relationship Id="rIdThumb" Type="http://schemas.openxmlformats.org/package/2006/'
        'relationships/metadata/thumbnail" Target="docProps/thumbnail.jpeg"/></Relationships>'
    ).encode()
    types = parts["[Content_Types].xml"].decode()
    types = types.replace(
        "</Types>",
        '<Override PartName="/docProps/thumbnail.jpeg" ContentType="image/jpeg"/></Types>')
    types = types.replace(
        "</Types>",
        '<Override PartName="/word/footnotes.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
        '<Override PartName="/word/comments.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>')
    parts["[Content_Types].xml"] = types.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts.items():
            out.writestr(name, data)


def check(source_path, redacted_path, planted):
    faults = []
    with zipfile.ZipFile(source_path) as source, zipfile.ZipFile(redacted_path) as redacted:
        if redacted.testzip() is not None:
            faults.append("damaged entry " + redacted.testzip())
        before = {name: source.read(name) for name in source.namelist()}
        after = {name: redacted.read(name) for name in redacted.namelist()}
    kept_parts = sorted(name for name in before if not name.startswith("docProps/thumbnail"))
    if sorted(after) != kept_parts:
        faults.append(f"entries differ: {kept_parts} vs {sorted(after)}")
    for name in ("_rels/.rels", "[Content_Types].xml"):
        if "thumbnail" in after.get(name, b"").decode("utf-8", "replace"):
            faults.append(f"{name} still names the dropped thumbnail")
    for name, data in after.items():
        text = data.decode("utf-8", "replace")
        for item in planted:
            if item in text:
                faults.append(f"{item!r} left in {name}")
        for author in ("Reviewer Name", "Anna Berg"):
            if author in text:
                faults.append(f"author {author!r} left in {name}")
    # Layout parts stay, their values of closed forms as they were.
    for name in ("word/styles.xml", "word/settings.xml", "word/theme/theme1.xml"):
        if name in before and name not in after:
            faults.append(f"layout part {name} lost")
    every = "\n".join(data.decode("utf-8", "replace") for data in after.values())
    for kept in KEPT:
        if kept not in every:
            faults.append(f"other text {kept!r} lost")
    try:
        document = docx.Document(redacted_path)
        texts = [p.text for p in document.paragraphs]
        texts += [c.text for t in document.tables for row in t.rows for c in row.cells]
        texts += [p.text for p in document.sections[0].header.paragraphs]
        if not any("Quarterly review" in t for t in texts):
            faults.append("python-docx does not see the body text")
        if not any("\u2588" in t or "[REDACTED" in t for t in texts):
            faults.append("python-docx sees no marker")
    except Exception as error:  # the copy must open
        faults.append(f"python-docx cannot open the copy: {error}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0



NAME = "Anna Berg"
EMAIL = "anna.berg@example.com"
PHONE = "555-123-4567"
CARD = "4111111111111111"
EVERY = [NAME, "Anna", "Berg", EMAIL, "anna.berg", PHONE, CARD]
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
WML = "application/vnd.openxmlformats-officedocument.wordprocessingml."


def add_parts(parts, rels, types):
    """Adds raw parts with the relationship and content type each needs."""
    rel_text = parts["word/_rels/document.xml.rels"].decode()
    for rid, kind, target, external in rels:
        mode = ' TargetMode="External"' if external else ""
        rel_text = rel_text.replace(
            "</Relationships>",
            f'<Relationship Id="{rid}" Type="{REL}{kind}" Target="{target}"{mode}/></Relationships>')
    parts["word/_rels/document.xml.rels"] = rel_text.encode()
    type_text = parts["[Content_Types].xml"].decode()
    for part, content in types:
        type_text = type_text.replace(
            "</Types>", f'<Override PartName="{part}" ContentType="{content}"/></Types>')
    parts["[Content_Types].xml"] = type_text.encode()


def notes(kind, text):
    tag = kind[:-1]
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:{kind} {W}>'
            f'<w:{tag} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:{tag}>'
            f'<w:{tag} w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/>'
            f'</w:r></w:p></w:{tag}><w:{tag} w:id="1"><w:p><w:r><w:t xml:space="preserve">{text}'
            f'</w:t></w:r></w:p></w:{tag}></w:{kind}>').encode()


def make_every_part(path):
    document = docx.Document()
    core = document.core_properties
    core.author = NAME
    core.last_modified_by = NAME
    core.title = f"Notes on {NAME}"
    core.subject = EMAIL
    core.keywords = PHONE
    core.comments = f"card {CARD}"
    section = document.sections[0]
    section.header.paragraphs[0].text = f"Confidential: {NAME}, {PHONE}"
    section.footer.paragraphs[0].text = f"Contact {EMAIL}"
    split = document.add_paragraph("Quarterly review with ")
    for piece in ("An", "na B", "erg"):
        split.add_run(piece)
    split.add_run(" today.")
    document.add_paragraph(f"Mail {EMAIL}, phone {PHONE}, card {CARD}.")
    document.add_paragraph("LINKS_HERE")
    document.add_paragraph("NOTES_HERE")
    document.add_paragraph("FIELD_HERE")
    table = document.add_table(rows=2, cols=1)
    table.cell(0, 0).text = "Card holder"
    table.cell(1, 0).text = f"{NAME}, {CARD}"
    document.save(path)

    with zipfile.ZipFile(path) as source:
        parts = {name: source.read(name) for name in source.namelist()}
    body = parts["word/document.xml"].decode()
    body = body.replace(
        "<w:t>LINKS_HERE</w:t></w:r>",
        f'<w:t xml:space="preserve">Profile: </w:t></w:r><w:hyperlink {R} r:id="rIdPlain">'
        f'<w:r><w:t>{NAME}</w:t></w:r></w:hyperlink><w:r><w:t xml:space="preserve"> and </w:t>'
        f'</w:r><w:hyperlink {R} r:id="rIdCoded"><w:r><w:t>her page {NAME}</w:t></w:r>'
        '</w:hyperlink>')
    body = body.replace(
        "<w:t>NOTES_HERE</w:t></w:r>",
        '<w:t xml:space="preserve">See notes</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r>'
        '<w:r><w:endnoteReference w:id="1"/></w:r><w:commentRangeStart w:id="0"/>'
        '<w:r><w:t xml:space="preserve"> here</w:t></w:r><w:commentRangeEnd w:id="0"/>'
        '<w:r><w:commentReference w:id="0"/></w:r>')
    body = body.replace(
        "<w:t>FIELD_HERE</w:t></w:r>",
        '<w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> '
        f'HYPERLINK "mailto:{EMAIL}" \\o "{NAME}" </w:instrText></w:r><w:r>'
        f'<w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>write to {NAME}</w:t></w:r>'
        '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
    assert "_HERE" not in body
    parts["word/document.xml"] = body.encode()
    parts["word/footnotes.xml"] = notes("footnotes", f"Footnote on {NAME}, card {CARD}")
    parts["word/endnotes.xml"] = notes("endnotes", f"Endnote for {NAME}, call {PHONE}")
    parts["word/comments.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:comments {W}>'
        f'<w:comment w:id="0" w:author="{NAME}" w:initials="AB" w:date="2024-01-01T00:00:00Z">'
        f'<w:p><w:r><w:t xml:space="preserve">Ask {NAME}: {EMAIL}</w:t></w:r></w:p>'
        '</w:comment></w:comments>').encode()
    parts["docProps/custom.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Properties '
        'xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
        'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
        '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Client">'
        f'<vt:lpwstr>{NAME}</vt:lpwstr></property>'
        '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="Reach">'
        f'<vt:lpwstr>{EMAIL} {PHONE}</vt:lpwstr></property></Properties>').encode()
    add_parts(parts, [
        ("rIdPlain", "hyperlink", f"mailto:{EMAIL}", True),
        ("rIdCoded", "hyperlink", "https://example.org/people/" + urllib.parse.quote(NAME), True),
        ("rIdFoot", "footnotes", "footnotes.xml", False),
        ("rIdEnd", "endnotes", "endnotes.xml", False),
        ("rIdComm", "comments", "comments.xml", False),
    ], [
        ("/word/footnotes.xml", WML + "footnotes+xml"),
        ("/word/endnotes.xml", WML + "endnotes+xml"),
        ("/word/comments.xml", WML + "comments+xml"),
        ("/docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"),
    ])
    package = parts["_rels/.rels"].decode()
    parts["_rels/.rels"] = package.replace(
        "</Relationships>",
        '<Relationship Id="rIdCustom" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        'relationships/custom-properties" Target="docProps/custom.xml"/></Relationships>').encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in parts.items():
            out.writestr(name, data)


def decoded(data):
    """A part's text with XML references and %-escapes ("+" for a blank) written out, as a
    reader would see it."""
    text = data.decode("utf-8", "replace")
    for _ in range(2):  # "&amp;#65;" and "%2541" hide one level more
        text = urllib.parse.unquote_plus(html.unescape(text))
    return text


def check_every_part(redacted_path, open_it=True):
    faults = []
    with zipfile.ZipFile(redacted_path) as redacted:
        if redacted.testzip() is not None:
            faults.append("damaged entry " + redacted.testzip())
        for name in redacted.namelist():
            text = decoded(redacted.read(name))
            for item in EVERY:
                if item in text:
                    faults.append(f"{item!r} left in {name}")
    if open_it:
        try:
            document = docx.Document(redacted_path)
            texts = [p.text for p in document.paragraphs]
            if not any("Quarterly review" in t for t in texts):
                faults.append("python-docx does not see the body text")
        except Exception as error:  # the copy must open
            faults.append(f"python-docx cannot open the copy: {error}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def body_document(inner):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W}>'
            f'<w:body>{inner}</w:body></w:document>')


def minimal_package(path, document_xml, extra=(), link=None):
    types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org'
             '/package/2006/content-types"><Default Extension="rels" ContentType="application/'
             'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" '
             'ContentType="application/xml"/><Override PartName="/word/document.xml" '
             f'ContentType="{WML}document.main+xml"/></Types>')
    package = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
               'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" '
               f'Type="{REL}officeDocument" Target="word/document.xml"/></Relationships>')
    doc_rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
                'openxmlformats.org/package/2006/relationships">')
    if link:
        doc_rels += (f'<Relationship Id="rIdL" Type="{REL}hyperlink" Target="{link}" '
                     'TargetMode="External"/>')
    doc_rels += "</Relationships>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        out.writestr("[Content_Types].xml", types)
        out.writestr("_rels/.rels", package)
        out.writestr("word/_rels/document.xml.rels", doc_rels)
        out.writestr("word/document.xml", document_xml)
        for name, data in extra:
            out.writestr(name, data)


def nested_controls(depth):
    open_tags = "<w:sdt><w:sdtContent>" * depth
    close_tags = "</w:sdtContent></w:sdt>" * depth
    return body_document(f'<w:p>{open_tags}<w:r><w:t>Deep {NAME}</w:t></w:r>{close_tags}</w:p>'
                         f'<w:p><w:r><w:t>Plain {NAME}</w:t></w:r></w:p>')


def set_declared_size(path, entry, declared):
    """Rewrites the uncompressed size the local and central headers give for `entry`."""
    data = bytearray(open(path, "rb").read())
    name = entry.encode()
    local = data.find(b"PK\x03\x04" + b"\x00" * 0)  # first local header
    while local >= 0:
        length = int.from_bytes(data[local + 26:local + 28], "little")
        if data[local + 30:local + 30 + length] == name:
            data[local + 22:local + 26] = declared.to_bytes(4, "little")
        local = data.find(b"PK\x03\x04", local + 4)
    central = data.find(b"PK\x01\x02")
    while central >= 0:
        length = int.from_bytes(data[central + 28:central + 30], "little")
        if data[central + 46:central + 46 + length] == name:
            data[central + 24:central + 28] = declared.to_bytes(4, "little")
        central = data.find(b"PK\x01\x02", central + 4)
    open(path, "wb").write(bytes(data))


def inflating_header(path, size):
    minimal_package(path, body_document(f'<w:p><w:r><w:t>Body {NAME}</w:t></w:r></w:p>'))
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as out:
        info = zipfile.ZipInfo("word/header1.xml")
        info.compress_type = zipfile.ZIP_DEFLATED
        with out.open(info, "w", force_zip64=True) as header:
            header.write(f'<w:hdr {W}><w:p><w:r><w:t>'.encode())
            chunk = b" " * (1 << 20)
            for _ in range(size >> 20):
                header.write(chunk)
            header.write(b"</w:t></w:r></w:p></w:hdr>")


HOSTILE = {
    "nested-30000": lambda path: minimal_package(path, nested_controls(30000)),
    "nested-100000": lambda path: minimal_package(path, nested_controls(100000)),
    # The body says it holds 40 bytes fewer than it does, then 40 bytes more.
    "declares-fewer": lambda path: (
        minimal_package(path, body_document(f'<w:p><w:r><w:t>Short {NAME}</w:t></w:r></w:p>')),
        set_declared_size(path, "word/document.xml",
                          len(body_document(f'<w:p><w:r><w:t>Short {NAME}</w:t></w:r></w:p>')) - 40)),
    "declares-more": lambda path: (
        minimal_package(path, body_document(f'<w:p><w:r><w:t>Long {NAME}</w:t></w:r></w:p>')),
        set_declared_size(path, "word/document.xml",
                          len(body_document(f'<w:p><w:r><w:t>Long {NAME}</w:t></w:r></w:p>')) + 40)),
    "inflating-header": lambda path: inflating_header(path, 1 << 30),
    "name-in-link": lambda path: minimal_package(
        path, body_document(f'<w:p><w:hyperlink {R} r:id="rIdL"><w:r><w:t>{NAME}</w:t></w:r>'
                            '</w:hyperlink></w:p>'),
        link="https://example.org/people/Anna%20Berg?who=Anna+Berg"),
}

if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "make-every-part":
        make_every_part(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "check-every-part":
        sys.exit(check_every_part(sys.argv[2], "--no-open" not in sys.argv))
    if sys.argv[1] == "hostile":
        HOSTILE[sys.argv[2]](sys.argv[3])
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4:]))
