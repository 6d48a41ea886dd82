import { describe, expect, it } from "vitest";
import { Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { installMockBridge, settle } from "../test/mockBridge";
import { linkTarget, linkTitle, NotesLinks } from "./autolink";
import { docToMarkdown, docToPm, markdownToDoc, pmToDoc, type PmNode } from "./notesMarkdown";

describe("links typed into the notes", () => {
  it.each([
    ["www.example.com.", { length: 15, href: "https://www.example.com" }],
    ["HTTPS://Example.org/a?b=1),", { length: 25, href: "HTTPS://Example.org/a?b=1" }],
    ["http://x.io!'\"", { length: 11, href: "http://x.io" }],
    ["WWW.shop.de", { length: 11, href: "https://WWW.shop.de" }],
    ["www.", null],
    ["example.com", null],
    ["ftp://files.example.com", null],
    ["see", null],
  ])("%s", (word, target) => {
    expect(linkTarget(word)).toEqual(target);
  });

  it("titles a link with how to open it", () => {
    expect(linkTitle("https://www.example.com")).toBe(
      "https://www.example.com (Ctrl-click to open)",
    );
  });
});

describe("the notes editor's links", () => {
  function editorWith(markdown: string) {
    return new Editor({
      extensions: [
        StarterKit.configure({ link: { openOnClick: false, autolink: false, linkOnPaste: false } }),
        NotesLinks,
      ],
      content: docToPm(markdownToDoc(markdown)),
    });
  }
  const endOfText = (editor: Editor) => editor.state.doc.content.size - 1;

  it("links the address before typed whitespace and keeps the whitespace outside the link", () => {
    installMockBridge("main");
    const editor = editorWith("see www.example.com.");
    const at = endOfText(editor);
    const handled = editor.view.someProp("handleTextInput", (f) =>
      f(editor.view, at, at, " ", () => editor.state.tr),
    );
    expect(handled).toBe(true);
    editor.commands.insertContentAt(endOfText(editor), "now");
    expect(docToMarkdown(pmToDoc(editor.getJSON() as PmNode))).toBe(
      "see [www.example.com](https://www.example.com). now",
    );
    expect(editor.getHTML()).toContain('title="https://www.example.com (Ctrl-click to open)"');
    editor.destroy();
  });

  it("opens a link only on a Ctrl-click, through the opener", async () => {
    const mock = installMockBridge("main");
    const editor = editorWith("[site](https://example.org) here");
    const inside = 3;
    const plain = editor.view.someProp("handleClick", (f) =>
      f(editor.view, inside, new MouseEvent("click")),
    );
    expect(plain).toBeFalsy();
    const ctrl = editor.view.someProp("handleClick", (f) =>
      f(editor.view, inside, new MouseEvent("click", { ctrlKey: true })),
    );
    expect(ctrl).toBe(true);
    await settle();
    expect(mock.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.org" }]);
    editor.destroy();
  });
});
