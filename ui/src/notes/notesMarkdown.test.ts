import { describe, expect, it } from "vitest";
import { docToMarkdown, docToPm, markdownToDoc, parseInline, pmToDoc } from "./notesMarkdown";

describe("notes Markdown", () => {
  it("reads each kind of line", () => {
    const cases: [string, unknown][] = [
      ["### Small", { type: "heading", level: 3, runs: [{ text: "Small" }] }],
      ["- [X] Done", { type: "todo", checked: true, runs: [{ text: "Done" }] }],
      ["* [ ] Open", { type: "todo", checked: false, runs: [{ text: "Open" }] }],
      ["> Said", { type: "quote", runs: [{ text: "Said" }] }],
      ["  ---  ", { type: "divider", runs: [] }],
      ["12. Twelfth", { type: "list-item", ordered: true, runs: [{ text: "Twelfth" }] }],
      ["* Bullet", { type: "list-item", ordered: false, runs: [{ text: "Bullet" }] }],
      ["#### Four", { type: "paragraph", runs: [{ text: "#### Four" }] }],
      ["", { type: "paragraph", runs: [{ text: "" }] }],
    ];
    for (const [line, block] of cases) expect(markdownToDoc(`${line}\nx`)[0]).toEqual(block);
    expect(markdownToDoc(" \n\t")).toEqual([{ type: "paragraph", runs: [{ text: "" }] }]);
  });

  it("reads inline marks and links, never an asterisk inside emphasis", () => {
    expect(parseInline("[**Deck**](https://ex.am/ple) and ***both*** *it*")).toEqual([
      { text: "Deck", bold: true, link: "https://ex.am/ple" },
      { text: " and " },
      { text: "both", bold: true, italic: true },
      { text: " " },
      { text: "it", italic: true },
    ]);
    expect(parseInline("**a*b**")).not.toContainEqual({ text: "a*b", bold: true });
  });

  it("keeps a plain paragraph that starts like another block a paragraph", () => {
    const paragraphs = [
      "- after",
      "* star",
      "# not a heading",
      "> not a quote",
      "---",
      "3. not numbered",
      "\\- a backslash first",
      "- [ ] not a task",
    ];
    for (const text of paragraphs) {
      const doc = [
        { type: "paragraph" as const, runs: [{ text }] },
        { type: "paragraph" as const, runs: [{ text: "x" }] },
      ];
      const markdown = docToMarkdown(doc);
      expect(markdown.split("\n")[0]).not.toBe(text);
      expect(markdownToDoc(markdown)).toEqual(doc);
    }
    // Ordinary paragraphs are written as they are, and real blocks stay blocks.
    expect(docToMarkdown(markdownToDoc("-dash\n#tag\n- item"))).toBe("-dash\n#tag\n- item");
    expect(docToMarkdown([{ type: "paragraph", runs: [{ text: "3. x" }] }])).toBe("3\\. x");
  });

  it("writes numbered items as 1. and a capital X as x", () => {
    const doc = markdownToDoc("1. one\n2. two\n3. three\n- [X] ticked");
    expect(docToMarkdown(doc)).toBe("1. one\n1. two\n1. three\n- [x] ticked");
    expect(markdownToDoc(docToMarkdown(doc))).toEqual(doc);
  });

  it("keeps the text through the editor's document and back", () => {
    const markdown = [
      "# Board review",
      "Opening with [**the deck**](https://example.com/d) and *context*.",
      "- first",
      "- second",
      "1. step",
      "- [ ] send notes",
      "- [x] book room",
      "> a quote",
      "---",
      "## Decisions",
      "",
      "plain end",
    ].join("\n");
    const doc = markdownToDoc(markdown);
    expect(docToMarkdown(pmToDoc(docToPm(doc)))).toBe(markdown);
    const pm = docToPm(doc);
    expect(pm.content?.map((node) => node.type)).toEqual([
      "heading",
      "paragraph",
      "bulletList",
      "orderedList",
      "taskList",
      "blockquote",
      "horizontalRule",
      "heading",
      "paragraph",
      "paragraph",
    ]);
  });
});
