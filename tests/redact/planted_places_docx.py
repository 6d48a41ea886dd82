"""Word files with a name or an e-mail address planted in every text node and every attribute value
of every part, for the generated redaction test.

make <folder>: writes the base files (two that LibreOffice makes from files written here, in a
profile of its own, and one made by hand with styles, numbering, settings, fonts, web settings,
headers, footers, notes, comments, a chart, custom XML, a glossary, fields, bookmarks, content
controls, alternative content and a theme with fonts for the scripts), then one planted copy per place kind: a part, an element and
one of its attributes (or its text), the planted form written into every occurrence. The forms
turn: the name, its genitive, the address, a link to it, the name split by a zero-width space or
a soft hyphen, the name written with a character reference, and decomposed. Writes
<folder>/manifest.json.
check <folder> <results.json>: each copy the test made from a planted file (redacted and coded)
is searched with tests/support/leak_search.py in every decoded form; the redacted copies are
converted to text by LibreOffice, which must see the body. Prints the number of places planted
and how many were found clean, dropped with a warning, or refused; exits non-zero, naming each
leak, when any form of a planted text is left.
"""
import io
import json
import os
import subprocess
import sys
import xml.dom.minidom
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leak_search  # noqa: E402
from hidden_places_docx import NS, REL, WML, package, rels  # noqa: E402

NAME = "\u00c5se Lund"
GENITIVE = "\u00c5se Lunds"
EMAIL = "ase.lund@example.org"
PLANTED = [NAME, EMAIL]
BODY = "Intervju med " + NAME + " om arbeidet."
# Each form as it is written into the XML; "&" forms are written raw, as a reference.
FORMS = [NAME, GENITIVE, EMAIL, "mailto:" + EMAIL, "\u00c5\u200bse Lund", "\u00c5se Lu\u00adnd",
         "&#197;se Lund", "A\u030ase Lund"]
CHAR_REF = "\ue000"  # stands for "&#197;" until the part is written


def soffice(profile, args, timeout=300):
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--norestore", *args], check=True, capture_output=True, timeout=timeout)


HTML = f"""<html><head><meta charset="utf-8"><title>Intervju</title></head><body>
<h1>Intervju</h1><p>{BODY}</p>
<p>Skriv til <a href="https://example.org/kontakt">kontaktsiden</a>.</p>
<ol><li>Første punkt</li><li>Andre punkt</li></ol>
<table border="1"><tr><td>Rolle</td><td>Leder</td></tr></table>
<p><img alt="Et bilde" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="></p>
</body></html>"""

FODT = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Samtale</dc:title><meta:keyword>intervju</meta:keyword></office:meta>
<office:styles><style:style style:name="Standard" style:family="paragraph"/></office:styles>
<office:automatic-styles><style:page-layout style:name="pm1"/></office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">
<style:header><text:p>Topptekst</text:p></style:header>
<style:footer><text:p>Bunntekst</text:p></style:footer></style:master-page></office:master-styles>
<office:body><office:text>
<text:p>{BODY}</text:p>
<text:p><text:bookmark text:name="Merke"/>Et merke og en note<text:note text:id="ftn1"
 text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body>
<text:p>Fotnotetekst.</text:p></text:note-body></text:note> og en sluttnote<text:note
 text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation>
<text:note-body><text:p>Sluttnotetekst.</text:p></text:note-body></text:note>.</text:p>
<text:p><office:annotation><dc:creator>Leser</dc:creator><text:p>Kommentar.</text:p>
</office:annotation>Kommentert avsnitt.</text:p>
<text:p>Se <text:bookmark-ref text:reference-format="text" text:ref-name="Merke">Merke</text:bookmark-ref>
 og <text:a xlink:type="simple" xlink:href="https://example.org/side">siden</text:a>.</text:p>
<text:p><draw:frame draw:name="Ramme" text:anchor-type="paragraph" svg:width="5cm"
 svg:height="2cm"><draw:text-box><text:p>Tekst i boksen.</text:p></draw:text-box></draw:frame>Etter boksen.</text:p>
</office:text></office:body></office:document>"""

M = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
WPS = 'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"'
C = 'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"'


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def para(*runs, ppr=""):
    return f"<w:p>{ppr}{''.join(runs)}</w:p>"


def by_hand():
    """A Word file with a part of every kind, each holding text of its own."""
    body = (
        para(run(BODY), ppr='<w:pPr><w:pStyle w:val="Egen"/></w:pPr>')
        + para(run("Punkt"), ppr='<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/>'
               '</w:numPr></w:pPr>')
        + para('<w:bookmarkStart w:id="0" w:name="Merke"/>', run("Merket tekst"),
               '<w:bookmarkEnd w:id="0"/>')
        + para('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">'
               ' REF Merke \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>',
               run("Merket tekst"), '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
        + para('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">'
               ' HYPERLINK "https://example.org/" </w:instrText></w:r>'
               '<w:r><w:fldChar w:fldCharType="separate"/></w:r>', run("lenke"),
               '<w:r><w:fldChar w:fldCharType="end"/></w:r>')
        + para('<w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple>')
        + para('<w:hyperlink w:anchor="Merke" w:tooltip="Til merket">', run("Til merket"),
               '</w:hyperlink>')
        + '<w:sdt><w:sdtPr><w:alias w:val="Felt"/><w:tag w:val="felt1"/><w:id w:val="7"/>'
        '<w:dataBinding w:xpath="/root[1]/navn[1]" w:storeItemID="{11111111-2222-3333-4444-'
        '555555555555}"/></w:sdtPr><w:sdtContent>' + para(run("Innhold i feltet"))
        + "</w:sdtContent></w:sdt>"
        + para(run("Merknad"), '<w:r><w:footnoteReference w:id="1"/></w:r>',
               '<w:r><w:endnoteReference w:id="1"/></w:r>', '<w:commentRangeStart w:id="0"/>',
               run(" kommentert"), '<w:commentRangeEnd w:id="0"/>',
               '<w:r><w:commentReference w:id="0"/></w:r>')
        + para('<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:inline>'
               '<wp:extent cx="914400" cy="457200"/><wp:docPr id="1" name="Boks" descr="En boks"/>'
               '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/'
               'wordprocessingShape"><wps:wsp><wps:txbx><w:txbxContent>' + para(run("I boksen"))
               + '</w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic>'
               '</wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape '
               'style="width:72pt;height:36pt"><v:textbox><w:txbxContent>' + para(run("I boksen"))
               + '</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>'
               '</mc:AlternateContent></w:r>')
        + para('<w:r><w:drawing><wp:inline><wp:extent cx="914400" cy="457200"/>'
               '<wp:docPr id="2" name="Diagram"/><a:graphic><a:graphicData uri="http://schemas.'
               'openxmlformats.org/drawingml/2006/chart"><c:chart r:id="rIdChart"/>'
               '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>')
    )
    sect = ('<w:headerReference w:type="default" r:id="rIdHead"/>'
            '<w:footerReference w:type="default" r:id="rIdFoot"/>')
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {NS} {M} '
                f'{WPS} {C} mc:Ignorable="wps"><w:body>{body}<w:sectPr>{sect}</w:sectPr>'
                '</w:body></w:document>')
    head = f'<?xml version="1.0" encoding="UTF-8"?><w:hdr {NS}>{para(run("Topptekst"))}</w:hdr>'
    foot = f'<?xml version="1.0" encoding="UTF-8"?><w:ftr {NS}>{para(run("Bunntekst"))}</w:ftr>'
    notes = lambda kind, text: (  # noqa: E731
        f'<?xml version="1.0" encoding="UTF-8"?><w:{kind}s {NS}><w:{kind} w:id="1">'
        f'{para(run(text))}</w:{kind}></w:{kind}s>')
    comments = (f'<?xml version="1.0" encoding="UTF-8"?><w:comments {NS}><w:comment w:id="0" '
                'w:author="Leser" w:initials="L" w:date="2024-01-01T00:00:00Z">'
                f'{para(run("Kommentar"))}</w:comment></w:comments>')
    styles = (f'<?xml version="1.0" encoding="UTF-8"?><w:styles {NS}><w:docDefaults><w:rPrDefault>'
              '<w:rPr><w:rFonts w:ascii="Liberation Serif" w:hAnsi="Liberation Serif" '
              'w:eastAsia="\uff2d\uff33 \u660e\u671d"/>'
              '<w:sz w:val="24"/><w:lang w:val="nb-NO"/></w:rPr></w:rPrDefault></w:docDefaults>'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>'
              '</w:style><w:style w:type="paragraph" w:styleId="Egen"><w:name w:val="Egen stil"/>'
              '<w:aliases w:val="Min stil"/><w:basedOn w:val="Normal"/><w:rPr><w:color '
              'w:val="1F3864"/></w:rPr></w:style></w:styles>')
    numbering = (f'<?xml version="1.0" encoding="UTF-8"?><w:numbering {NS}><w:abstractNum '
                 'w:abstractNumId="0"><w:nsid w:val="1A2B3C4D"/><w:name w:val="Liste"/><w:lvl '
                 'w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText '
                 'w:val="Punkt %1."/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" '
                 'w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="1">'
                 '<w:abstractNumId w:val="0"/></w:num></w:numbering>')
    settings = (f'<?xml version="1.0" encoding="UTF-8"?><w:settings {NS}><w:zoom w:percent="100"/>'
                '<w:attachedTemplate r:id="rIdTemplate"/><w:defaultTabStop w:val="708"/>'
                '<w:docVars><w:docVar w:name="Kunde" w:val="Kunden"/></w:docVars>'
                '<w:rsids><w:rsidRoot w:val="00A1B2C3"/></w:rsids></w:settings>')
    fonts = (f'<?xml version="1.0" encoding="UTF-8"?><w:fonts {NS}><w:font w:name="Liberation Serif">'
             '<w:altName w:val="Times New Roman"/><w:panose1 w:val="02020603050405020304"/>'
             '<w:charset w:val="00"/><w:family w:val="roman"/><w:pitch w:val="variable"/>'
             '</w:font><w:font w:name="\uff2d\uff33 \u660e\u671d"><w:altName w:val="MS Mincho"/>'
             '<w:charset w:val="80"/><w:family w:val="roman"/></w:font></w:fonts>')
    # The fonts Word's own theme names for the scripts, CJK among them.
    scripts = "".join(f'<a:font script="{script}" typeface="{face}"/>' for script, face in [
        ("Jpan", "\u6e38\u30b4\u30b7\u30c3\u30af Light"), ("Hang", "\ub9d1\uc740 \uace0\ub515"),
        ("Hans", "\u7b49\u7ebf Light"), ("Hant", "\u65b0\u7d30\u660e\u9ad4"),
        ("Arab", "Times New Roman"), ("Thai", "Angsana New"), ("Yiii", "Microsoft Yi Baiti")])
    theme = ('<?xml version="1.0" encoding="UTF-8"?><a:theme xmlns:a="http://schemas.openxmlformats.'
             'org/drawingml/2006/main" name="Office Theme"><a:themeElements><a:fontScheme '
             'name="Office"><a:majorFont><a:latin typeface="Calibri Light" '
             f'panose="020F0302020204030204"/><a:ea typeface=""/><a:cs typeface=""/>{scripts}'
             '</a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/>'
             '<a:cs typeface=""/><a:font script="Jpan" typeface="\u6e38\u660e\u671d"/>'
             '</a:minorFont></a:fontScheme></a:themeElements></a:theme>')
    web = (f'<?xml version="1.0" encoding="UTF-8"?><w:webSettings {NS}><w:frameset><w:frame>'
           '<w:name w:val="Ramme"/><w:sourceFileName r:id="rIdFrame"/></w:frame></w:frameset>'
           '<w:optimizeForBrowser/></w:webSettings>')
    web_rels = rels([("rIdFrame", "frame", "https://example.org/ramme.html", True)])
    settings_rels = rels([("rIdTemplate", "attachedTemplate", "file:///maler/Normal.dotm", True)])
    chart = (f'<?xml version="1.0" encoding="UTF-8"?><c:chartSpace {C} '
             'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:title>'
             '<c:tx><c:rich><a:p><a:r><a:t>Salg</a:t></a:r></a:p></c:rich></c:tx></c:title>'
             '<c:plotArea><c:barChart><c:barDir val="col"/><c:ser><c:idx val="0"/><c:tx>'
             '<c:strRef><c:f>Ark1!$B$1</c:f><c:strCache><c:ptCount val="1"/><c:pt idx="0">'
             '<c:v>Serie</c:v></c:pt></c:strCache></c:strRef></c:tx></c:ser></c:barChart>'
             '</c:plotArea></c:chart></c:chartSpace>')
    custom = '<?xml version="1.0" encoding="UTF-8"?><root><navn kind="person">Navn</navn></root>'
    item_props = ('<?xml version="1.0" encoding="UTF-8"?><ds:datastoreItem ds:itemID="{11111111-'
                  '2222-3333-4444-555555555555}" xmlns:ds="http://schemas.openxmlformats.org/'
                  'officeDocument/2006/customXml"><ds:schemaRefs/></ds:datastoreItem>')
    glossary = (f'<?xml version="1.0" encoding="UTF-8"?><w:glossaryDocument {NS}><w:docParts>'
                '<w:docPart><w:docPartPr><w:name w:val="Byggeblokk"/><w:category><w:name '
                'w:val="Generelt"/><w:gallery w:val="placeholder"/></w:category></w:docPartPr>'
                f'<w:docPartBody>{para(run("Blokktekst"))}</w:docPartBody></w:docPart></w:docParts>'
                '</w:glossaryDocument>')
    core = ('<?xml version="1.0" encoding="UTF-8"?><cp:coreProperties xmlns:cp="http://schemas.'
            'openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/'
            'elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/'
            '2001/XMLSchema-instance"><dc:title>Samtale</dc:title><dc:creator>Leser</dc:creator>'
            '<dcterms:created xsi:type="dcterms:W3CDTF">2024-01-01T00:00:00Z</dcterms:created>'
            '</cp:coreProperties>')
    app = ('<?xml version="1.0" encoding="UTF-8"?><Properties xmlns="http://schemas.openxmlformats.'
           'org/officeDocument/2006/extended-properties"><Application>Skriver</Application>'
           '<Company>Firma</Company><Pages>1</Pages></Properties>')
    doc_rels = [("rIdHead", "header", "header1.xml", False), ("rIdFoot", "footer", "footer1.xml", False),
                ("rIdNotes", "footnotes", "footnotes.xml", False),
                ("rIdEnd", "endnotes", "endnotes.xml", False),
                ("rIdComm", "comments", "comments.xml", False),
                ("rIdStyles", "styles", "styles.xml", False),
                ("rIdNum", "numbering", "numbering.xml", False),
                ("rIdSet", "settings", "settings.xml", False),
                ("rIdFonts", "fontTable", "fontTable.xml", False),
                ("rIdWeb", "webSettings", "webSettings.xml", False),
                ("rIdTheme", "theme", "theme/theme1.xml", False),
                ("rIdChart", "chart", "charts/chart1.xml", False),
                ("rIdGloss", "glossaryDocument", "glossary/document.xml", False),
                ("rIdCustom", "customXml", "../customXml/item1.xml", False)]
    parts = [("word/header1.xml", head), ("word/footer1.xml", foot),
             ("word/footnotes.xml", notes("footnote", "Fotnote")),
             ("word/endnotes.xml", notes("endnote", "Sluttnote")),
             ("word/comments.xml", comments), ("word/styles.xml", styles),
             ("word/numbering.xml", numbering), ("word/settings.xml", settings),
             ("word/_rels/settings.xml.rels", settings_rels), ("word/fontTable.xml", fonts),
             ("word/webSettings.xml", web), ("word/_rels/webSettings.xml.rels", web_rels),
             ("word/theme/theme1.xml", theme),
             ("word/charts/chart1.xml", chart), ("word/glossary/document.xml", glossary),
             ("customXml/item1.xml", custom), ("customXml/itemProps1.xml", item_props),
             ("customXml/_rels/item1.xml.rels",
              rels([("rId1", "customXmlProps", "itemProps1.xml", False)])),
             ("docProps/core.xml", core), ("docProps/app.xml", app)]
    kinds = {"header1": "header", "footer1": "footer", "footnotes": "footnotes",
             "endnotes": "endnotes", "comments": "comments", "styles": "styles",
             "numbering": "numbering", "settings": "settings", "fontTable": "fontTable",
             "webSettings": "webSettings", "chart1": "drawingml.chart"}
    overrides = []
    for name, _ in parts:
        stem = name.rsplit("/", 1)[-1][:-4]
        if stem in kinds and name.endswith(".xml"):
            kind = kinds[stem]
            content = ("application/vnd.openxmlformats-officedocument." + kind + "+xml"
                       if kind.startswith("drawingml") else f"{WML}{kind}+xml")
            overrides.append(("/" + name, content))
    overrides += [("/word/glossary/document.xml", f"{WML}document.glossary+xml"),
                  ("/word/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
                  ("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"),
                  ("/docProps/app.xml",
                   "application/vnd.openxmlformats-officedocument.extended-properties+xml")]
    package_rels = [("rIdCore", "metadata/core-properties", "docProps/core.xml", False),
                    ("rIdApp", "extended-properties", "docProps/app.xml", False)]
    data = package(document, doc_rels, parts, overrides, package_rels)
    # The package relationships of core properties live under another namespace.
    with zipfile.ZipFile(io.BytesIO(data)) as source:
        entries = {name: source.read(name) for name in source.namelist()}
    entries["_rels/.rels"] = entries["_rels/.rels"].replace(
        (REL + "metadata/core-properties").encode(),
        b"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties")
    return entries


def read_entries(path):
    with zipfile.ZipFile(path) as source:
        return {name: source.read(name) for name in source.namelist()}


def write_entries(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in entries.items():
            out.writestr(name, data)


def places_of(document):
    """(element, attribute or "#text", node) for every attribute value and text node."""
    out = []
    stack = [document.documentElement]
    while stack:
        node = stack.pop()
        if node.nodeType == node.ELEMENT_NODE:
            for name, _ in node.attributes.items():
                if name != "xmlns" and not name.startswith("xmlns:"):
                    out.append((node.tagName, name, node))
            stack.extend(reversed(node.childNodes))
        elif node.nodeType == node.TEXT_NODE and node.data.strip():
            out.append((node.parentNode.tagName, "#text", node))
    return out


def planted_part(data, key, form):
    """The part with `form` in every place of the kind `key`; the number of places."""
    document = xml.dom.minidom.parseString(data)
    value = form.replace("&#197;", CHAR_REF)
    count = 0
    for element, attribute, node in places_of(document):
        if (element, attribute) != key:
            continue
        if attribute == "#text":
            node.data = value
        else:
            node.setAttribute(attribute, value)
        count += 1
    text = document.toxml(encoding="UTF-8").decode("utf-8")
    return text.replace(CHAR_REF, "&#197;").encode("utf-8"), count


def make(folder):
    os.makedirs(folder, exist_ok=True)
    profile = os.path.join(folder, "libreoffice-profile")
    sources = os.path.join(folder, "sources")
    os.makedirs(sources, exist_ok=True)
    with open(os.path.join(sources, "nettside.html"), "w", encoding="utf-8") as out:
        out.write(HTML)
    with open(os.path.join(sources, "samtale.fodt"), "w", encoding="utf-8") as out:
        out.write(FODT)
    soffice(profile, ["--convert-to", "docx:MS Word 2007 XML", "--outdir", sources,
                      os.path.join(sources, "nettside.html"), os.path.join(sources, "samtale.fodt")])
    bases = {"libreoffice-html": read_entries(os.path.join(sources, "nettside.docx")),
             "libreoffice-odt": read_entries(os.path.join(sources, "samtale.docx")),
             "by-hand": by_hand()}
    manifest = []
    copies = os.path.join(folder, "planted")
    os.makedirs(copies, exist_ok=True)
    turn = 0
    for base, entries in bases.items():
        plain = os.path.join(copies, f"{base}.docx")
        write_entries(plain, entries)
        manifest.append({"id": f"{base}-plain", "path": plain, "base": base, "part": "",
                         "place": "", "form": "", "count": 0})
        for name, data in entries.items():
            if not (name.endswith(".xml") or name.endswith(".rels")):
                continue
            keys = []
            for element, attribute, _ in places_of(xml.dom.minidom.parseString(data)):
                if (element, attribute) not in keys:
                    keys.append((element, attribute))
            for key in keys:
                form = FORMS[turn % len(FORMS)]
                turn += 1
                planted, count = planted_part(data, key, form)
                copy_id = f"{base}-{len(manifest)}"
                path = os.path.join(copies, copy_id + ".docx")
                write_entries(path, {**entries, name: planted})
                manifest.append({"id": copy_id, "path": path, "base": base, "part": name,
                                 "place": f"{key[0]}@{key[1]}", "form": form, "count": count})
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as out:
        json.dump(manifest, out, ensure_ascii=False, indent=1)
    return 0


def outcome(result, baseline):
    if result.get("refused"):
        return "refused"
    return "clean" if result["warnings"] == baseline else "dropped with a warning"


def text_of(folder, into, path):
    return os.path.join(folder, into, os.path.splitext(os.path.basename(path))[0] + ".txt")


def unopened(folder, paths, into):
    """The files LibreOffice does not convert to text."""
    profile = os.path.join(folder, "libreoffice-profile")
    out = os.path.join(folder, into)
    shown = lambda path: os.path.exists(text_of(folder, into, path))  # noqa: E731
    for start in range(0, len(paths), 100):
        try:
            soffice(profile, ["--convert-to", "txt:Text", "--outdir", out,
                              *paths[start:start + 100]], timeout=900)
        except subprocess.CalledProcessError:
            pass  # it gives up on a batch at the first file it cannot read
    missing = []
    for path in paths:
        if not shown(path):
            try:
                soffice(profile, ["--convert-to", "txt:Text", "--outdir", out, path])
            except subprocess.CalledProcessError:
                pass
            if not shown(path):
                missing.append(path)
    return missing


def check(folder, results_path):
    manifest = {m["id"]: m for m in json.load(open(os.path.join(folder, "manifest.json")))}
    results = json.load(open(results_path, encoding="utf-8"))
    faults = []
    counts = {"clean": 0, "dropped with a warning": 0, "refused": 0}
    planted = 0
    redacted = []
    baselines = {m["base"]: results[m["id"]]["warnings"] for m in manifest.values()
                 if not m["part"] and m["id"] in results}
    for copy_id, result in results.items():
        entry = manifest[copy_id]
        if result.get("refused") and not result.get("reason"):
            faults.append(f"{copy_id} refused without a reason")
        for path in result.get("outputs", []):
            with open(path, "rb") as file:
                found = leak_search.leaks(file.read(), PLANTED)
            for line in found:
                faults.append(f"{entry['base']} {entry['part']} {entry['place']} "
                              f"({entry['form']!r}): {line} of {os.path.basename(path)}")
        redacted += result.get("redacted", [])
        if entry["part"]:
            planted += entry["count"]
            counts[outcome(result, baselines.get(entry["base"]))] += entry["count"]
    sources = {path: manifest[copy_id]["path"] for copy_id, result in results.items()
               for path in result.get("redacted", [])}
    for path in unopened(folder, redacted, "converted"):
        # A copy of a planted file LibreOffice cannot open either is no fault of the copy.
        if not unopened(folder, [sources[path]], "sources-converted"):
            faults.append(f"LibreOffice cannot open {path}, though it opens its source")
    for copy_id, result in results.items():
        for path in result.get("redacted", []) if not manifest[copy_id]["part"] else []:
            text = text_of(folder, "converted", path)
            if os.path.exists(text) and "om arbeidet" not in open(text, encoding="utf-8-sig").read():
                faults.append(f"LibreOffice does not show the body of {path}")
    print(f"places planted: {planted}; clean: {counts['clean']}; dropped with a warning: "
          f"{counts['dropped with a warning']}; refused: {counts['refused']}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        sys.exit(make(sys.argv[2]))
    if command == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    raise SystemExit(f"unknown command {command}")
