"""Word files with a name, an e-mail address and a phone number planted in one of the places a
reader does not see as running text, for the redaction tests.

make <place> <path>: writes the file for one place (see PLACES), and beside it <path>.names,
the planted names one a line, for the test to hand its stand-in model.
check <path> <place>: exits non-zero, naming each fault, when a planted form is left in any entry
or entry name of the copy (embedded packages opened; XML references and %-escapes decoded twice;
letter case folded), when a word that merely holds a name, or a link's other escapes, did not
survive, or when python-docx cannot open the copy.
"""
import html
import io
import re
import sys
import urllib.parse
import zipfile

import docx

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = R_NS + "/"
NS = (f'xmlns:w="{W_NS}" xmlns:r="{R_NS}" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office"')
WML = "application/vnd.openxmlformats-officedocument.wordprocessingml."

# Per place: the person, then the address and phone made from the index.
PEOPLE = {
    "chart": "Maja Holm", "embedded-docx": "Olle Dahl", "embedded-xlsx": "Pia Falk",
    "custom-xml": "Rune Ek", "media-name": "Siv Mark", "bookmark": "Tove Sund",
    "watermark": "Ulla Wik", "glossary": "Vera Lund", "header-by-relationship": "Arvid Moss",
    "tracked-deletion": "Berit Alm", "field-instruction": "Cecilia Rask",
    "alt-text": "Dag Strand", "properties-only": "Elin Frost", "text-box": "Eva Sjö",
    "bidi": "Anna Berg", "links": "Lars Vik",
}
PLACES = list(PEOPLE)


def forms(place):
    name = PEOPLE[place]
    first, last = name.split()
    index = PLACES.index(place)
    return {
        "name": name, "first": first, "last": last,
        "email": f"{first.lower()}.{last.lower()}@example.org".replace("ö", "o"),
        "phone": f"555-{210 + index}-{1000 + index}",
    }


def p(text):
    return f'<w:p><w:r><w:t xml:space="preserve">{html.escape(text, quote=False)}</w:t></w:r></w:p>'


def document(inner, sect=""):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {NS}><w:body>'
            f'{inner}<w:sectPr>{sect}</w:sectPr></w:body></w:document>')


def rels(items):
    out = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
           'openxmlformats.org/package/2006/relationships">')
    for rid, kind, target, external in items:
        mode = ' TargetMode="External"' if external else ""
        out += f'<Relationship Id="{rid}" Type="{REL}{kind}" Target="{html.escape(target)}"{mode}/>'
    return out + "</Relationships>"


def types(overrides, defaults=()):
    out = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org'
           '/package/2006/content-types"><Default Extension="rels" ContentType="application/'
           'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" '
           'ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>')
    for ext, content in defaults:
        out += f'<Default Extension="{ext}" ContentType="{content}"/>'
    out += f'<Override PartName="/word/document.xml" ContentType="{WML}document.main+xml"/>'
    for part, content in overrides:
        out += f'<Override PartName="{html.escape(part)}" ContentType="{content}"/>'
    return out + "</Types>"


def package(body, doc_rels=(), parts=(), overrides=(), package_rels=(), defaults=()):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types(overrides, defaults))
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml", False),
                                        *package_rels]))
        z.writestr("word/_rels/document.xml.rels", rels(doc_rels))
        z.writestr("word/document.xml", body)
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def workbook(f):
    sheet = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
             '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>'
             f'{f["phone"]}</t></is></c><c r="C1"><v>42</v></c></row></sheetData></worksheet>')
    strings = ('<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2">'
               f'<si><r><t>{f["first"][:2]}</t></r><r><t>{f["first"][2:]} {f["last"]}</t></r></si>'
               f'<si><t>{f["email"]}</t></si></sst>')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types([]))
        z.writestr("xl/workbook.xml", '<workbook xmlns="http://schemas.openxmlformats.org/'
                   'spreadsheetml/2006/main"><sheets><sheet name="Sheet1" sheetId="1"/></sheets>'
                   '</workbook>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", strings)
    return out.getvalue()


def make(place):
    f = forms(place)
    name, email, phone = f["name"], f["email"], f["phone"]
    intro = p("Quarterly review; nothing personal here.")
    if place == "chart":
        chart = ('<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
                 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title>'
                 f'<c:tx><c:rich><a:p><a:r><a:t>Calls by {name}</a:t></a:r></a:p></c:rich></c:tx>'
                 '</c:title><c:plotArea><c:barChart><c:ser><c:cat><c:strRef><c:strCache>'
                 f'<c:pt idx="0"><c:v>{email}</c:v></c:pt><c:pt idx="1"><c:v>{phone}</c:v></c:pt>'
                 '</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx="0">'
                 '<c:v>12.5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart>'
                 '</c:plotArea></c:chart></c:chartSpace>')
        return package(document(intro), [("rIdC", "chart", "charts/chart1.xml", False)],
                       [("word/charts/chart1.xml", chart)],
                       [("/word/charts/chart1.xml", "application/vnd.openxmlformats-"
                         "officedocument.drawingml.chart+xml")])
    if place == "embedded-docx":
        inner = package(document(p(f"Inner note by {name}, {email}, {phone}.")),
                        parts=[("docProps/core.xml", core(name, ""))])
        ole = b"\xd0\xcf\x11\xe0 object of " + name.encode()
        body = intro + ('<w:p><w:r><w:object><o:OLEObject Type="Embed" ProgID="Word.Document.12" '
                        'r:id="rIdE"/></w:object></w:r><w:r><w:object><o:OLEObject Type="Embed" '
                        'ProgID="Package" r:id="rIdB"/></w:object></w:r></w:p>')
        return package(document(body), [
            ("rIdE", "package", "embeddings/Microsoft_Word_Document.docx", False),
            ("rIdB", "oleObject", "embeddings/oleObject1.bin", False)],
            [("word/embeddings/Microsoft_Word_Document.docx", inner),
             ("word/embeddings/oleObject1.bin", ole)],
            [("/word/embeddings/oleObject1.bin", "application/vnd.openxmlformats-"
              "officedocument.oleObject")],
            defaults=[("docx", WML + "document")])
    if place == "embedded-xlsx":
        body = intro + ('<w:p><w:r><w:object><o:OLEObject Type="Embed" ProgID="Excel.Sheet.12" '
                        'r:id="rIdX"/></w:object></w:r></w:p>')
        return package(document(body),
                       [("rIdX", "package", "embeddings/Microsoft_Excel_Worksheet.xlsx", False)],
                       [("word/embeddings/Microsoft_Excel_Worksheet.xlsx", workbook(f))],
                       defaults=[("xlsx", "application/vnd.openxmlformats-officedocument."
                                  "spreadsheetml.sheet")])
    if place == "custom-xml":
        item = (f'<contact xmlns="urn:example:contact"><who>{name}</who><mail>{email}</mail>'
                f'<tel>{phone}</tel></contact>')
        props = ('<ds:datastoreItem ds:itemID="{11111111-2222-3333-4444-555555555555}" '
                 'xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml"/>')
        body = intro + ('<w:sdt><w:sdtPr><w:dataBinding w:xpath="/contact/who" '
                        'w:storeItemID="{11111111-2222-3333-4444-555555555555}"/></w:sdtPr>'
                        f'<w:sdtContent>{p("Bound: " + name)}</w:sdtContent></w:sdt>')
        return package(document(body), [("rIdX", "customXml", "../customXml/item1.xml", False)],
                       [("customXml/item1.xml", item), ("customXml/itemProps1.xml", props),
                        ("customXml/_rels/item1.xml.rels",
                         rels([("rId1", "customXmlProps", "itemProps1.xml", False)]))])
    if place == "media-name":
        files = [name.replace(" ", "_") + ".png", email + ".png", phone + ".png"]
        body = intro
        doc_rels = []
        parts = []
        for k, file in enumerate(files):
            body += ('<w:p><w:r><w:drawing><wp:inline><wp:docPr id="%d" name="%s"/><a:graphic>'
                     '<a:graphicData><a:blip r:embed="rIdM%d"/></a:graphicData></a:graphic>'
                     '</wp:inline></w:drawing></w:r></w:p>' % (k + 1, html.escape(file), k))
            doc_rels.append((f"rIdM{k}", "image", "media/" + urllib.parse.quote(file), False))
            # Item names are part names, %-escaped as the relationships give them.
            parts.append(("word/media/" + urllib.parse.quote(file), b"\x89PNG\r\n\x1a\n picture"))
        return package(document(body), doc_rels, parts,
                       [("/word/media/" + urllib.parse.quote(files[0]), "image/png")])
    if place == "bookmark":
        mark = name.replace(" ", "_")
        body = intro + (f'<w:p><w:bookmarkStart w:id="0" w:name="{mark}"/>'
                        '<w:r><w:t>The appendix</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>'
                        '<w:p><w:r><w:t xml:space="preserve">See page </w:t></w:r>'
                        '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText '
                        f'xml:space="preserve"> PAGEREF {mark} \\h </w:instrText></w:r>'
                        '<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>2</w:t></w:r>'
                        '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
                        f'<w:hyperlink w:anchor="{mark}"><w:r><w:t>back</w:t></w:r></w:hyperlink>'
                        f'</w:p>{p("Write to " + email + " or call " + phone + ".")}')
        return package(document(body))
    if place == "watermark":
        shapes = "".join(
            f'<w:r><w:pict><v:shape id="W{k}" type="#_x0000_t136"><v:textpath '
            f'style="font-family:Calibri" string="{html.escape(text)}"/></v:shape></w:pict></w:r>'
            for k, text in enumerate([f"Draft for {name}", email, phone]))
        header = f'<w:hdr {NS}><w:p>{shapes}</w:p></w:hdr>'
        sect = '<w:headerReference w:type="default" r:id="rIdH"/>'
        return package(document(intro, sect), [("rIdH", "header", "header1.xml", False)],
                       [("word/header1.xml", header)],
                       [("/word/header1.xml", WML + "header+xml")])
    if place == "glossary":
        glossary = (f'<w:glossaryDocument {NS}><w:docParts><w:docPart><w:docPartPr>'
                    '<w:name w:val="Signature"/></w:docPartPr><w:docPartBody>'
                    f'{p("Regards, " + name)}{p(email + " " + phone)}</w:docPartBody></w:docPart>'
                    '</w:docParts></w:glossaryDocument>')
        return package(document(intro),
                       [("rIdG", "glossaryDocument", "glossary/document.xml", False)],
                       [("word/glossary/document.xml", glossary)],
                       [("/word/glossary/document.xml", WML + "document.glossary+xml")])
    if place == "header-by-relationship":
        header = f'<w:hdr {NS}>{p("Prepared by " + name)}{p(email + ", " + phone)}</w:hdr>'
        sect = '<w:headerReference w:type="default" r:id="rIdH"/>'
        return package(document(intro, sect), [("rIdH", "header", "pagetop.xml", False)],
                       [("word/pagetop.xml", header)],
                       [("/word/pagetop.xml", WML + "header+xml")])
    if place == "tracked-deletion":
        body = intro + ('<w:p><w:r><w:t xml:space="preserve">Kept text. </w:t></w:r>'
                        '<w:del w:id="1" w:author="Reviewer" w:date="2024-01-01T00:00:00Z"><w:r>'
                        f'<w:delText xml:space="preserve">{name[:3]}</w:delText></w:r><w:r>'
                        f'<w:delText xml:space="preserve">{name[3:]}, {email}, {phone}</w:delText>'
                        '</w:r></w:del></w:p>')
        return package(document(body))
    if place == "field-instruction":
        body = intro + ('<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText '
                        f'xml:space="preserve"> HYPERLINK "mailto:{email}" \\o "{name}" '
                        '</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>'
                        '<w:r><w:t>write</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>'
                        f'<w:fldSimple w:instr="HYPERLINK &quot;tel:{phone}&quot; \\o &quot;'
                        f'Call {name}&quot;"><w:r><w:t>call</w:t></w:r></w:fldSimple></w:p>')
        return package(document(body))
    if place == "alt-text":
        body = intro + ('<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="Picture 1" '
                        f'descr="Photo of {name}" title="{email} {phone}"/></wp:inline>'
                        '</w:drawing></w:r></w:p>')
        return package(document(body))
    if place == "properties-only":
        custom = ('<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
                  'custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/'
                  '2006/docPropsVTypes"><property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" '
                  f'pid="2" name="Reach"><vt:lpwstr>{phone}</vt:lpwstr></property></Properties>')
        return package(document(intro), parts=[("docProps/core.xml", core(name, email)),
                                              ("docProps/custom.xml", custom)],
                       package_rels=[("rIdP", "metadata/core-properties", "docProps/core.xml",
                                      False)])
    if place == "text-box":
        box = ('<w:r><w:pict><v:shape><v:textbox><w:txbxContent>'
               f'{p("Box: " + email + ", " + phone)}</w:txbxContent></v:textbox></v:shape>'
               '</w:pict></w:r>')
        body = intro + ('<w:p><w:r><w:t xml:space="preserve">Before the box Eva Sjö spoke; </w:t>'
                        f'</w:r>{box}<w:r><w:t xml:space="preserve">after it Ulf Stenberg agreed.'
                        '</w:t></w:r></w:p>')
        return package(document(body))
    if place == "bidi":
        body = intro + p(f"\u200fדוד כהן\u200f said so, and {name}\u200e agreed.") + p(
            f"Mail \u200e{email}\u200e or call {phone}\u200e.")
        return package(document(body))
    if place == "links":
        wrapped = ("https://safelinks.example.net/?url=https%3A%2F%2Fexample.org%2Fpeople%2F"
                   "Lars%2520Vik&next=%2Fhome%3Fa%3D1")
        body = intro + (f'<w:p><w:hyperlink r:id="rIdW"><w:r><w:t>{name}</w:t></w:r></w:hyperlink>'
                        f'<w:r><w:t xml:space="preserve"> writes from {email}, </w:t></w:r>'
                        '<w:hyperlink r:id="rIdU"><w:r><w:t>mail</w:t></w:r></w:hyperlink>'
                        f'<w:r><w:t xml:space="preserve"> or {phone}. Bergen and Annaberg stay; '
                        'Berg left.</w:t></w:r></w:p>')
        return package(document(body), [
            ("rIdW", "hyperlink", wrapped, True),
            ("rIdU", "hyperlink", "mailto:Lars.Vik@Example.ORG", True)])
    raise SystemExit(f"unknown place {place}")


def core(name, email):
    return ('<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/'
            'core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:dcterms="http://purl.org/dc/terms/">'
            f'<dc:title>Notes for {name}</dc:title><dc:subject>{email}</dc:subject>'
            f'<dc:creator>{name}</dc:creator><dcterms:created>2024-01-01T00:00:00Z</dcterms:created>'
            '</cp:coreProperties>')


def decoded(text):
    for _ in range(2):  # "&amp;#65;" and "%2541" hide one level more
        text = urllib.parse.unquote(html.unescape(text))
    return text.casefold()


def entries(data, label=""):
    """Every entry of a package and of the packages inside it, as (name, bytes)."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for name in z.namelist():
            content = z.read(name)
            yield label + name, content
            if content[:2] == b"PK":
                yield from entries(content, label + name + "!")


def leaks(form, text):
    """Whether `form` stands in `text` as words of its own ("Berg" not in "Bergen")."""
    pattern = r"(?<![^\W_])" + re.escape(form.casefold()) + r"(?![^\W_])"
    return re.search(pattern, text) is not None


def check(path, place):
    f = forms(place)
    planted = [f["name"], f["first"], f["last"], f["email"], f["email"].split("@")[0], f["phone"]]
    planted += {"bidi": ["דוד", "כהן"], "text-box": ["Ulf Stenberg"]}.get(place, [])
    faults = []
    every = ""
    raw = ""
    for name, content in entries(open(path, "rb").read()):
        text = decoded(name) + "\n" + decoded(content.decode("utf-8", "replace"))
        every += text
        raw += content.decode("utf-8", "replace")
        for form in planted:
            if leaks(form, text):
                faults.append(f"{form!r} left in {name}")
    if place == "links":
        for kept in ("bergen", "annaberg"):
            if kept not in every:
                faults.append(f"the word {kept!r} did not survive")
        if "next=%2Fhome%3Fa%3D1" not in raw:
            faults.append("the link's other escapes were not kept as written")
    try:
        docx.Document(path)  # the copy must still open
    except Exception as error:
        faults.append(f"python-docx cannot open the copy: {error}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        place = sys.argv[2]
        open(sys.argv[3], "wb").write(make(place))
        f = forms(place)
        names = [f["name"]] + (["דוד כהן"] if place == "bidi" else []) + (
            ["Ulf Stenberg"] if place == "text-box" else []) + (["Berg"] if place == "links" else [])
        open(sys.argv[3] + ".names", "w", encoding="utf-8").write("\n".join(names) + "\n")
        sys.exit(0)
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    raise SystemExit(f"unknown command {sys.argv[1]}")
