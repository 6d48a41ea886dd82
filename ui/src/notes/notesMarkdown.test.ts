import { describe, expect, it } from "vitest";
import {
  docToMarkdown,
  docToPm,
  markdownToDoc,
  parseInline,
  pmToDoc,
  type Block,
  type PmNode,
} from "./notesMarkdown";

describe("notes Markdown", () => {
  it("reads each kind of line", () => {
    const cases: [string, unknown][] = [
      ["### Small", { type: "heading", level: 3, runs: [{ text: "Small" }] }],
      ["- [X] Done", { type: "todo", checked: true, runs: [{ text: "Done" }] }],
      ["* [ ] Open", { type: "todo", checked: false, runs: [{ text: "Open" }] }],
      ["> Said", { type: "quote", runs: [{ text: "Said" }] }],
      ["  ---  ", { type: "divider", runs: [] }],
      ["12. Twelfth", { type: "list-item", ordered: true, runs: [{ text: "Twelfth" }], start: 12 }],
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

  it("brings typed text back as typed, whatever markup characters it holds", () => {
    const texts = [
      "rate 2*3*4 per hour",
      "see [draft](v2) later",
      "**not bold** and *not italic*",
      "C:\\temp\\*.txt and a \\ alone",
      "[ ] not a box",
    ];
    for (const text of texts) {
      for (const block of [
        { type: "paragraph" as const, runs: [{ text }] },
        { type: "list-item" as const, ordered: false, runs: [{ text }] },
        { type: "heading" as const, level: 2 as const, runs: [{ text }] },
      ]) {
        const markdown = docToMarkdown([block]);
        expect(markdownToDoc(markdown), markdown).toEqual([block]);
        expect(docToMarkdown(pmToDoc(docToPm(markdownToDoc(markdown))))).toBe(markdown);
      }
    }
    const rule = [{ type: "paragraph" as const, runs: [{ text: "  --- " }] }];
    expect(markdownToDoc(docToMarkdown(rule))).toEqual(rule);
    // Marked runs keep their own markup characters too.
    const marked = [
      { type: "paragraph" as const, runs: [{ text: "a*b]", bold: true, link: "https://x.y/z" }] },
    ];
    expect(docToMarkdown(marked)).toBe("[**a\\*b\\]**](https://x.y/z)");
    expect(markdownToDoc(docToMarkdown(marked))).toEqual(marked);
  });

  it("reads escapes an assistant or an older copy wrote", () => {
    expect(parseInline("2\\*3\\*4 \\[x\\](y) \\q")).toEqual([{ text: "2*3*4 [x](y) \\q" }]);
    expect(markdownToDoc("\\\\- kept")[0]).toEqual({
      type: "paragraph",
      runs: [{ text: "\\- kept" }],
    });
  });
});

describe("notes Markdown through the editor", () => {
  it("writes numbered items as 1. and a capital X as x", () => {
    const doc = markdownToDoc("1. one\n2. two\n3. three\n- [X] ticked");
    expect(docToMarkdown(doc)).toBe("1. one\n1. two\n1. three\n- [x] ticked");
    expect(markdownToDoc(docToMarkdown(doc))).toEqual(doc);
  });

  it("keeps a numbered list's start, nested lists and escapes through the editor and back", () => {
    expect(docToMarkdown(markdownToDoc("3. c\n4. d\n5. e"))).toBe("3. c\n3. d\n3. e");
    const cases = [
      "3. third\n3. fourth\n3. fifth",
      "a\\_b\\_c and \\`code\\` \\~x\\~ \\<b>",
      "- one\n  - two\n    - three\n  - two again\n- one again",
      "2. top\n   1. inner\n      - deepest\n   1. inner two\n2. top two",
      "- a\n  7. seven\n  7. eight\n- b\n  1. again from one",
      "| Name | Role |\n| --- | --- |\n| Ann | Chair |\nafter the table",
      "| not a header |\n| Name |\n| --- |\n| Ann |\n| --- |\n| Bo |\n| Cy |",
      Array.from({ length: 3000 }, (_, i) => `line ${i}`).join("\n") + "\n| A |\n| --- |\n| b |",
    ];
    for (const markdown of cases) {
      const doc = markdownToDoc(markdown);
      expect(docToMarkdown(doc), markdown).toBe(markdown);
      expect(docToMarkdown(pmToDoc(docToPm(doc))), markdown).toBe(markdown);
    }
    const typed = [{ type: "paragraph" as const, runs: [{ text: "a_b_c `x` ~y~ <i>" }] }];
    expect(docToMarkdown(typed)).toBe("a\\_b\\_c \\`x\\` \\~y\\~ \\<i>");
    // The editor holds the lists nested, and the numbered list with its start.
    const pm = docToPm(markdownToDoc(cases[3]!));
    const top = pm.content![0]!;
    expect(top).toMatchObject({ type: "orderedList", attrs: { start: 2 } });
    const inner = top.content![0]!.content![1]!;
    expect(inner.type).toBe("orderedList");
    expect(inner.content![0]!.content![1]!.type).toBe("bulletList");
    // A line that only looks like an indented item stays a paragraph.
    const paragraph = [{ type: "paragraph" as const, runs: [{ text: "  - not nested" }] }];
    expect(markdownToDoc(docToMarkdown(paragraph))).toEqual(paragraph);
  });

  it("keeps the text of a link to anything but a web or mail address, without the link", () => {
    expect(
      parseInline("[run](javascript:alert) [img](data:text/html,x) [f](file:///etc/passwd)"),
    ).toEqual([{ text: "run" }, { text: " " }, { text: "img" }, { text: " " }, { text: "f" }]);
    expect(parseInline("[mail](mailto:a@b.org) [web](HTTPS://x.org)")).toEqual([
      { text: "mail", link: "mailto:a@b.org" },
      { text: " " },
      { text: "web", link: "HTTPS://x.org" },
    ]);
    const pm: PmNode = {
      type: "doc",
      content: [
        {
          type: "paragraph",
          content: [
            { type: "text", text: "x", marks: [{ type: "link", attrs: { href: "javascript:1" } }] },
          ],
        },
      ],
    };
    expect(docToMarkdown(pmToDoc(pm))).toBe("x");
    expect(docToMarkdown([{ type: "paragraph", runs: [{ text: "y", link: "file:///a" }] }])).toBe(
      "y",
    );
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

const p = (text: string, within?: number): Block =>
  within
    ? { type: "paragraph", runs: [{ text }], within }
    : { type: "paragraph", runs: [{ text }] };
const li = (text: string, depth = 0, ordered = false): Block =>
  depth
    ? { type: "list-item", ordered, runs: [{ text }], depth }
    : { type: "list-item", ordered, runs: [{ text }] };
const quote = (text: string, within?: number): Block =>
  within ? { type: "quote", runs: [{ text }], within } : { type: "quote", runs: [{ text }] };
const todo = (text: string, checked = false): Block => ({
  type: "todo",
  checked,
  runs: [{ text }],
});

// Blocks as the editor shows them: each row is written as Markdown and read back, and put into
// the editor's document and read back, and must come back as the same blocks both ways.
const SHAPES: [string, Block[]][] = [
  [
    "every kind of block at the top",
    [
      { type: "heading", level: 1, runs: [{ text: "Title" }] },
      { type: "heading", level: 3, runs: [{ text: "Small", bold: true }] },
      p("plain"),
      quote("said"),
      todo("open"),
      todo("done", true),
      { type: "divider", runs: [] },
      li("one", 0, true),
      li("two", 0, true),
      li("bullet"),
      p(""),
    ],
  ],
  ["an item of two paragraphs", [li("first"), p("its second paragraph", 1), li("next")]],
  [
    "numbered items of three paragraphs each",
    [li("a", 0, true), p("a2", 1), p("a3", 1), li("b", 0, true), p("b2", 1), p("b3", 1)],
  ],
  [
    "nested lists with paragraphs at each level",
    [li("top"), li("inner", 1, true), p("inner's second", 2), p("top's second", 1), li("again")],
  ],
  [
    "three levels, out to the top",
    [li("1"), li("2", 1), li("3", 2), p("3b", 3), li("2 again", 1), li("1 again")],
  ],
  ["a quote in a list item", [li("item"), quote("quoted in it", 1), quote("and on", 1), li("x")]],
  ["a quote in a nested item", [li("a"), li("b", 1), quote("in b", 2), p("a's text", 1)]],
  ["a checklist item of two paragraphs", [todo("task", true), p("why", 1), todo("other")]],
  [
    "text that looks like code or markup in items",
    [
      li("run `npm test` first"),
      p("```", 1),
      p("const x = 1;", 1),
      p("```", 1),
      li("    x"),
      quote("  spaced"),
      { type: "heading", level: 2, runs: [{ text: " h" }] },
    ],
  ],
  [
    "an item's paragraph that starts like a block",
    [li("a"), p("- not an item", 1), p("> not a quote", 1), p("3. not numbered", 1), p("", 1)],
  ],
  [
    "top-level blocks right after an item",
    [li("a"), p("  indented paragraph"), li("b"), quote("quote"), li("c"), p("&#32; typed")],
  ],
  ["a list, a paragraph, then a list", [li("a"), p("between"), li("b", 0, true)]],
];

describe("notes blocks through Markdown and the editor's document", () => {
  it.each(SHAPES)("%s come back the same", (_name, blocks) => {
    const markdown = docToMarkdown(blocks);
    expect(markdownToDoc(markdown), markdown).toEqual(blocks);
    expect(pmToDoc(docToPm(blocks)), markdown).toEqual(blocks);
    expect(docToMarkdown(pmToDoc(docToPm(markdownToDoc(markdown))))).toBe(markdown);
  });

  it("holds each further paragraph of an item in that item in the editor", () => {
    const pm = docToPm([li("a"), p("a2", 1), quote("q", 1), li("b")]);
    expect(pm.content).toHaveLength(1);
    const [first, second] = pm.content![0]!.content!;
    expect(first!.content!.map((node) => node.type)).toEqual([
      "paragraph",
      "paragraph",
      "blockquote",
    ]);
    expect(second!.content!.map((node) => node.type)).toEqual(["paragraph"]);
  });

  it("reads the lines an assistant writes under an item as that item's", () => {
    expect(markdownToDoc("- a\n  more of a\n- b\n\nafter")).toEqual([
      li("a"),
      p("more of a", 1),
      li("b"),
      p(""),
      p("after"),
    ]);
    expect(markdownToDoc("1. a\n   > said\n 2. short indent")).toEqual([
      li("a", 0, true),
      quote("said", 1),
      li("short indent", 0, true),
    ]);
  });
});
