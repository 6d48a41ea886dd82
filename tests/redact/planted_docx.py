"""Word documents with personal data planted in every text-bearing part, for the redaction tests.

make <path>: writes the document (python-docx for the body, a header, a table and the core
properties; a footnote, a comment, a tracked deletion and a text box added as raw XML).
check <source> <redacted> <planted...>: exits non-zero, naming the fault, when a planted text
is left in any part of the redacted package, when python-docx cannot open it, or when other
text or a layout part was lost.
"""
import sys
import zipfile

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
    for name in ("word/styles.xml", "word/settings.xml", "word/theme/theme1.xml"):
        if name in before and before[name] != after.get(name):
            faults.append(f"layout part {name} changed")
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


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4:]))
