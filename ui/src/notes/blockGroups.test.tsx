import { act, render, within } from "@testing-library/react";
import { closeHistory } from "@tiptap/pm/history";
import { Selection, TextSelection } from "@tiptap/pm/state";
import { Editor } from "@tiptap/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  blockCount,
  flatBlocks,
  GROUP_FROM,
  GROUP_MOST,
  GROUP_SIZE,
  isGroup,
  isGrouped,
  UNGROUP_BELOW,
} from "./blockGroups";
import { editorMarkdown, NotesEditor, notesExtensions } from "./NotesEditor";
import { docToPm, markdownToDoc } from "./notesMarkdown";
import { slashAt } from "./slashMenu";

class TestClipboardEvent extends Event {
  clipboardData: DataTransfer | null = null;
}
globalThis.ClipboardEvent ??= TestClipboardEvent;

const lines = (count: number, from = 0) =>
  Array.from({ length: count }, (_, i) => `line ${from + i}`);

let open: (() => void)[] = [];
const closeAll = () => {
  open.forEach((unmount) => unmount());
  open = [];
};
afterEach(closeAll);

async function opened(markdown: string) {
  const view = render(<NotesEditor initialMarkdown={markdown} />);
  const box = (await within(view.container).findByRole("textbox")) as HTMLElement & {
    editor?: Editor;
  };
  open.push(() => view.unmount());
  return { editor: box.editor! };
}

/** Where block `index` (counted over all blocks) starts, and its first and last caret places. */
function block(editor: Editor, index: number) {
  const { doc } = editor.state;
  let seen = 0;
  let found: { pos: number; start: number; end: number } | null = null;
  doc.descendants((node, pos) => {
    if (found || isGroup(node)) return !found;
    if (seen++ === index) {
      found = {
        pos,
        start: Selection.findFrom(doc.resolve(pos), 1, true)!.from,
        end: Selection.findFrom(doc.resolve(pos + node.nodeSize), -1, true)!.to,
      };
    }
    return false;
  });
  return found!;
}

function key(editor: Editor, init: KeyboardEventInit) {
  act(() => void editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", init)));
}

function caret(editor: Editor, pos: number, head = pos) {
  act(() => {
    const { doc } = editor.state;
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(doc, pos, head)));
  });
}

function paste(editor: Editor, text: string) {
  const event = new ClipboardEvent("paste");
  Object.assign(event, {
    clipboardData: { getData: (t: string) => (t === "text/plain" ? text : "") },
  });
  act(() => void editor.view.pasteText(text, event));
}

// Two blocks that meet where the first group of long notes ends (block GROUP_SIZE - 1 and the
// next), each one block of the notes.
const SEAMS: [string, string, string][] = [
  ["two paragraphs", "end of a", "start of b"],
  ["a list item, then a paragraph", "- item one\n- item two", "start of b"],
  ["a heading, then a paragraph", "## Heading", "start of b"],
  ["a paragraph, then a heading", "end of a", "# Heading"],
  ["a checklist, then a checklist item's text", "- [x] done\n- [ ] open", "next line"],
  ["a quote, then a numbered list", "> quoted", "3. third\n3. fourth"],
  ["a paragraph, then a checklist", "**bold** end", "- [ ] task"],
];

// What a block counts for in a group: a list as its items.
const weight = (markdown: string) =>
  markdown.split("\n").filter((l) => /^(-|\d+\.) /.test(l)).length || 1;

/** Long notes with `a` and `b` on the two sides of the first seam, and the same two blocks as
 * short notes: what a key does at the seam must be what it does in the short ones. */
function seamNotes(a: string, b: string) {
  const before = lines(GROUP_SIZE - weight(a));
  const after = lines(600 - GROUP_SIZE - 1, GROUP_SIZE + 1);
  return {
    first: before.length,
    long: [...before, a, b, ...after].join("\n"),
    wrap: (middle: string) => [...before, middle, ...after].join("\n"),
    short: `${a}\n${b}`,
  };
}

type Act = [string, (editor: Editor, first: number) => void];
const ACTS: Act[] = [
  [
    "Backspace at the start of the second block",
    (e, first) => {
      caret(e, block(e, first + 1).start);
      key(e, { key: "Backspace" });
    },
  ],
  [
    "Delete at the end of the first block",
    (e, first) => {
      caret(e, block(e, first).end);
      key(e, { key: "Delete" });
    },
  ],
  [
    "typing over a selection from one block into the other",
    (e, first) => {
      caret(e, block(e, first).end - 1, block(e, first + 1).start + 1);
      act(() => void e.commands.insertContent("X"));
    },
  ],
  [
    "a bulleted list made of both",
    (e, first) => {
      caret(e, block(e, first).start, block(e, first + 1).end);
      act(() => void e.commands.toggleBulletList());
    },
  ],
  [
    "a quote made of both",
    (e, first) => {
      caret(e, block(e, first).start, block(e, first + 1).end);
      act(() => void e.commands.toggleBlockquote());
    },
  ],
];

/** The same notes with nothing grouped, however long: the editor without its groups. */
function flatNotes(markdown: string): Editor {
  const grouping = new Set(["blockWindow", "blockGroups", "groupJoins"]);
  const editor = new Editor({
    extensions: notesExtensions("").filter((extension) => !grouping.has(extension.name)),
    content: docToPm(markdownToDoc(markdown)),
  });
  open.push(() => editor.destroy());
  return editor;
}

/** Where the block whose text is `text` starts and ends (its first and last caret places). */
function textAt(editor: Editor, text: string) {
  let found: { start: number; end: number } | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (!node.isTextblock) return true;
    if (node.textContent === text) found = { start: pos + 1, end: pos + 1 + node.content.size };
    return false;
  });
  return found!;
}

type Shape = {
  name: string;
  notes: (marker: string) => string;
  select: (editor: Editor) => void;
};

const SHAPES: Shape[] = [
  {
    name: "from the middle to the end, past 1,024 blocks",
    notes: () => [...lines(60), "- [ ] task", "> quoted", ...lines(1000, 60)].join("\n"),
    select: (e) => caret(e, textAt(e, "line 30").start + 2, Selection.atEnd(e.state.doc).to),
  },
  {
    // Items of a list cut among groups: its start and end stay a list where the command lifts.
    name: "the middle of a list of 600 items",
    notes: () =>
      [...lines(50), ...lines(600, 1000).map((line) => `- ${line}`), ...lines(50, 50)].join("\n"),
    select: (e) => caret(e, textAt(e, "line 1100").start + 1, textAt(e, "line 1500").end - 1),
  },
  {
    name: "all of the notes",
    notes: () => ["# Top", ...lines(400), "1. one", "1. two", ...lines(200, 400)].join("\n"),
    select: (e) => act(() => void e.commands.selectAll()),
  },
  {
    // The last group's blocks end a list of the command's kind: the list made or changed here
    // joins that one and the one after, as in short notes.
    name: "a group's first block, between lists of the command's kind",
    notes: (m) =>
      [
        ...lines(GROUP_SIZE - 2),
        `${m} one`,
        `${m} two`,
        "start of b",
        `${m} three`,
        ...lines(300, 1000),
      ].join("\n"),
    select: (e) => caret(e, textAt(e, "start of b").start + 3),
  },
  {
    name: "a group's last block, before a list of the command's kind",
    notes: (m) =>
      [...lines(GROUP_SIZE - 1), "end of a", `${m} three`, `${m} four`, ...lines(300, 1000)].join(
        "\n",
      ),
    select: (e) => caret(e, textAt(e, "end of a").start, textAt(e, "end of a").end),
  },
];

type Command = [string, string, (editor: Editor) => void];
const COMMANDS: Command[] = [
  ["Bulleted list", "-", (e) => void e.chain().focus().toggleBulletList().run()],
  ["Numbered list", "1.", (e) => void e.chain().focus().toggleOrderedList().run()],
  ["Checklist", "- [ ]", (e) => void e.chain().focus().toggleTaskList().run()],
  ["Quote", ">", (e) => void e.chain().focus().toggleBlockquote().run()],
  ["Heading 1", "#", (e) => void e.chain().focus().toggleHeading({ level: 1 }).run()],
  ["Heading 2", "##", (e) => void e.chain().focus().toggleHeading({ level: 2 }).run()],
  [
    "a list's items one level in",
    "-",
    (e) => void e.chain().toggleBulletList().sinkListItem("listItem").run(),
  ],
];

describe("block commands over long notes act as over the same notes ungrouped", () => {
  for (const shape of SHAPES) {
    it(
      shape.name,
      async () => {
        // A row that changes nothing in short notes must change nothing here either; all
        // but one change something (a quote over a list's items stays the list in Markdown).
        let changed = 0;
        for (const [name, marker, run] of COMMANDS) {
          const markdown = shape.notes(marker);
          const flat = flatNotes(markdown);
          shape.select(flat);
          act(() => run(flat));
          const expected = editorMarkdown(flat);
          if (expected !== markdown) changed += 1;

          const { editor } = await opened(markdown);
          expect(isGrouped(editor.state.doc), name).toBe(true);
          shape.select(editor);
          act(() => run(editor));
          expect(editorMarkdown(editor), name).toBe(expected);
          // Still groups, none grown past its bound (a list of every line is cut among them)
          // but the one the selection starts in, which holds the groups it spans (1,024 blocks
          // at most) until the selection leaves.
          expect(isGrouped(editor.state.doc), name).toBe(true);
          const held = editor.state.selection.$from.index(0);
          editor.state.doc.forEach((group, _offset, i) => {
            let units = 0;
            group.forEach(
              (child) =>
                (units += /List$|^blockquote$/.test(child.type.name) ? child.childCount : 1),
            );
            expect(units, name).toBeLessThanOrEqual(i === held ? 1024 : GROUP_MOST);
          });
          // Again (to take it off, mostly) as a step of its own, then undone and redone: as in
          // the notes ungrouped at every step.
          for (const e of [editor, flat]) act(() => void e.view.dispatch(closeHistory(e.state.tr)));
          act(() => run(editor));
          act(() => run(flat));
          expect(editorMarkdown(editor), `${name}, twice`).toBe(editorMarkdown(flat));
          for (const step of ["undone once", "undone twice"]) {
            act(() => void editor.commands.undo());
            act(() => void flat.commands.undo());
            expect(editorMarkdown(editor), `${name}, ${step}`).toBe(editorMarkdown(flat));
          }
          expect(editorMarkdown(editor), `${name}, undone`).toBe(markdown);
          act(() => void editor.commands.redo());
          expect(editorMarkdown(editor), `${name}, redone`).toBe(expected);
          closeAll();
        }
        expect(changed).toBeGreaterThanOrEqual(COMMANDS.length - 1);
        // Some thirty editors of five hundred to a thousand blocks each.
      },
      120_000,
    );
  }
});

describe("long notes held in groups of blocks", () => {
  it("writes Markdown out and reads it back the same, whatever kind of block meets a seam", async () => {
    const part = [
      "# Plan",
      "- one",
      "  - two",
      "3. third",
      "- [x] done",
      "- [ ] open",
      "> quoted",
      "plain *it* **bold** [site](https://example.org)",
      "## Part",
      "---",
      "after the rule",
    ];
    // Eleven lines a part (a list counts as the lines it holds in a group), so that every kind
    // of block meets a seam somewhere.
    const markdown = Array.from({ length: 150 }, () => part.join("\n")).join("\n");
    const { editor } = await opened(markdown);
    const { doc } = editor.state;
    expect(isGrouped(doc)).toBe(true);
    doc.forEach((group) => expect(group.childCount).toBeLessThanOrEqual(GROUP_SIZE));
    const firsts = new Set<string>();
    doc.forEach((group) => firsts.add(group.firstChild!.type.name));
    expect(firsts).toEqual(new Set(flatBlocks(doc).map((node) => node.type.name)));
    expect(firsts.size).toBe(7);
    expect(editorMarkdown(editor)).toBe(markdown);
    const again = await opened(editorMarkdown(editor));
    expect(editorMarkdown(again.editor)).toBe(markdown);
    const sizes = (d: typeof doc) => {
      const out: number[] = [];
      d.forEach((group) => out.push(group.childCount));
      return out;
    };
    expect(sizes(again.editor.state.doc)).toEqual(sizes(doc));
  });

  for (const [what, a, b] of SEAMS) {
    it(`acts at a seam as in short notes: ${what}`, async () => {
      const notes = seamNotes(a, b);
      const { first } = notes;
      for (const [name, run] of ACTS) {
        const short = await opened(notes.short);
        const [shortA, shortB] = [0, 1].map((i) => short.editor.state.doc.child(i).textContent);
        run(short.editor, 0);
        const expected = notes.wrap(editorMarkdown(short.editor));
        const { editor } = await opened(notes.long);
        expect(editor.state.doc.child(0).lastChild!.textContent, name).toBe(shortA);
        expect(editor.state.doc.child(1).firstChild!.textContent, name).toBe(shortB);
        const original = editorMarkdown(editor);
        run(editor, first);
        expect(editorMarkdown(editor), name).toBe(expected);
        expect(isGrouped(editor.state.doc), name).toBe(true);
        act(() => void editor.commands.undo());
        expect(editorMarkdown(editor), `${name}, undone`).toBe(original);
        act(() => void editor.commands.redo());
        expect(editorMarkdown(editor), `${name}, redone`).toBe(expected);
        closeAll();
      }
    });
  }

  it("groups a long paste, cuts a group that grows too long, and undoes either", async () => {
    const { editor } = await opened("before");
    caret(editor, editor.state.doc.content.size - 1);
    paste(editor, lines(1000).join("\n"));
    expect(isGrouped(editor.state.doc)).toBe(true);
    expect(blockCount(editor.state.doc)).toBe(1000);
    expect(editorMarkdown(editor)).toBe(["beforeline 0", ...lines(999, 1)].join("\n"));
    // The caret stays at the end of what was pasted.
    const { $head } = editor.state.selection;
    expect($head.parent.textContent).toBe("line 999");
    expect($head.parentOffset).toBe("line 999".length);

    act(() => void editor.view.dispatch(closeHistory(editor.state.tr)));
    caret(editor, block(editor, 500).start + 4);
    paste(editor, ["x", ...lines(400, 5000)].join("\n"));
    editor.state.doc.forEach((group) => {
      expect(isGroup(group)).toBe(true);
      expect(group.childCount).toBeLessThanOrEqual(GROUP_MOST);
    });
    expect(editor.state.selection.$head.parent.textContent).toBe("line 5399 500");
    const grown = ["beforeline 0", ...lines(499, 1), "linex", ...lines(399, 5000)];
    expect(editorMarkdown(editor)).toBe([...grown, "line 5399 500", ...lines(499, 501)].join("\n"));
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe(["beforeline 0", ...lines(999, 1)].join("\n"));
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe("before");
    expect(isGrouped(editor.state.doc)).toBe(false);
  });

  it("cuts and copies all of it as blocks, and one undo brings every group back", async () => {
    const markdown = [...lines(700), "- [ ] task", "# End"].join("\n");
    const { editor } = await opened(markdown);
    // Across a seam: the copy is the blocks, open where the selection starts and ends.
    caret(editor, block(editor, GROUP_SIZE - 1).start + 5, block(editor, GROUP_SIZE).start + 4);
    const across = editor.view.serializeForClipboard(editor.state.selection.content());
    expect([...across.dom.children].map((c) => `${c.tagName} ${c.textContent}`)).toEqual([
      `P ${String(GROUP_SIZE - 1)}`,
      "P line",
    ]);

    const before = editor.state.doc;
    act(() => void editor.commands.selectAll());
    const copied = editor.view.serializeForClipboard(editor.state.selection.content());
    expect(copied.dom.querySelector(".notes-group, [class]")).toBeNull();
    expect(copied.dom.querySelectorAll(":scope > p")).toHaveLength(700);
    // As in short notes: a separator before each block, none before the first.
    expect(copied.text).toBe(`${lines(700).join("\n\n")}\n\n\n\n\n\ntask\n\nEnd`);
    act(() => void editor.commands.selectAll());
    act(() => void editor.commands.deleteSelection());
    expect(isGrouped(editor.state.doc)).toBe(false);
    expect(editorMarkdown(editor)).toBe("");
    act(() => void editor.commands.undo());
    expect(editor.state.doc.eq(before)).toBe(true);
    expect(editorMarkdown(editor)).toBe(markdown);
  });

  it("turns flat again once short, and the slash menu opens in a group", async () => {
    const { editor } = await opened(lines(GROUP_FROM).join("\n"));
    expect(isGrouped(editor.state.doc)).toBe(true);
    caret(editor, block(editor, 10).start);
    act(() => void editor.commands.insertContent("/hea"));
    expect(slashAt(editor.state)?.query).toBe("hea");
    const cut = GROUP_FROM - UNGROUP_BELOW + 1;
    caret(editor, block(editor, 100).start, block(editor, 100 + cut).start);
    act(() => void editor.commands.deleteSelection());
    expect(blockCount(editor.state.doc)).toBe(UNGROUP_BELOW - 1);
    expect(isGrouped(editor.state.doc)).toBe(false);
    expect(editor.state.selection.$head.parent.textContent).toBe(`line ${100 + cut}`);
    expect(flatBlocks(editor.state.doc)[10]!.textContent).toBe("/healine 10");
  });
});

describe("long notes pasted as rich text", () => {
  it("stores pasted items of two paragraphs as the items shown, and reopens them so", async () => {
    const items = Array.from(
      { length: 600 },
      (_, i) => `<li><p>item ${i}</p><p>more of ${i}</p></li>`,
    ).join("");
    const { editor } = await opened("");
    act(() => void editor.view.pasteHTML(`<ul>${items}</ul>`));
    expect(isGrouped(editor.state.doc)).toBe(true);
    const shape = (doc: typeof editor.state.doc) => {
      const counts = { listItem: 0, paragraph: 0 };
      doc.descendants((node) => {
        if (node.type.name === "listItem" || node.type.name === "paragraph")
          counts[node.type.name] += 1;
      });
      return counts;
    };
    expect(shape(editor.state.doc)).toEqual({ listItem: 600, paragraph: 1200 });
    const stored = editorMarkdown(editor);
    expect(stored.split("\n").filter((line) => line.startsWith("- "))).toHaveLength(600);
    const again = await opened(stored);
    expect(shape(again.editor.state.doc)).toEqual(shape(editor.state.doc));
    expect(editorMarkdown(again.editor)).toBe(stored);
  });
});

/** The lines each group holds (text blocks and rules, at any depth). */
function groupLines(editor: Editor): number[] {
  const out: number[] = [];
  editor.state.doc.forEach((group) => {
    let count = 0;
    group.descendants((node) => !(node.isTextblock && ++count));
    out.push(count);
  });
  return out;
}

function selectFromSecondLine(editor: Editor) {
  const { doc } = editor.state;
  let second = -1;
  let seen = 0;
  doc.descendants((node, pos) => {
    if (second < 0 && node.isTextblock && ++seen === 2) second = pos + 1;
    return second < 0;
  });
  caret(editor, second, Selection.atEnd(doc).to);
}

// Past the 1,024 lines a selection over several groups joins them into one for a while.
const ITEMS = 1500;
const items = (indent = (_i: number) => "") =>
  Array.from({ length: ITEMS }, (_, i) => `${indent(i)}- item ${i}`).join("\n");

describe("lists nested in long notes are cut among groups at any depth", () => {
  it("Tab and Shift+Tab over every item but the first: cut among groups, one undo each", async () => {
    const markdown = items();
    const nested = items((i) => (i ? "  " : ""));
    const { editor } = await opened(markdown);
    const flat = flatNotes(markdown);
    for (const e of [editor, flat]) {
      selectFromSecondLine(e);
      act(() => void e.commands.sinkListItem("listItem"));
    }
    expect(editorMarkdown(flat)).toBe(nested);
    expect(editorMarkdown(editor)).toBe(nested);
    // One item holds all the others, yet every group holds a few hundred lines at most.
    const sizes = groupLines(editor);
    expect(sizes.length).toBeGreaterThanOrEqual(Math.ceil(ITEMS / GROUP_MOST));
    sizes.forEach((size) => expect(size).toBeLessThanOrEqual(GROUP_MOST));
    expect(editor.state.doc.childCount).toBeGreaterThan(1);
    // Items drawn in a later group go on from the first item: no item of their own there.
    const lead = editor.state.doc.child(1).firstChild!.firstChild!;
    expect(lead.type.name).toBe("listItem");
    expect(lead.firstChild!.type.name).toBe("bulletList");

    for (const e of [editor, flat]) {
      act(() => void e.view.dispatch(closeHistory(e.state.tr)));
      selectFromSecondLine(e);
      act(() => void e.commands.liftListItem("listItem"));
    }
    expect(editorMarkdown(editor)).toBe(markdown);
    groupLines(editor).forEach((size) => expect(size).toBeLessThanOrEqual(GROUP_MOST));
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe(nested);
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe(markdown);
    act(() => void editor.commands.redo());
    expect(editorMarkdown(editor)).toBe(nested);
  });

  // Keys and commands where a nested list goes on from one group into the next, as in the same
  // notes ungrouped: `at` is the line the caret is put in (its text), at its start or end.
  type SeamAct = [string, (e: Editor, at: string) => void];
  const SEAM_ACTS: SeamAct[] = [
    ["typing", (e, at) => (caret(e, textAt(e, at).end), void e.commands.insertContent("!"))],
    [
      "Backspace at its start",
      (e, at) => (caret(e, textAt(e, at).start), key(e, { key: "Backspace" })),
    ],
    [
      "Delete at the end of the line before",
      (e, at) => {
        const before = `item ${Number(at.split(" ")[1]) - 1}`;
        caret(e, textAt(e, before).end);
        key(e, { key: "Delete" });
      },
    ],
    ["Tab", (e, at) => (caret(e, textAt(e, at).start), void e.commands.sinkListItem("listItem"))],
    [
      "Shift+Tab",
      (e, at) => (caret(e, textAt(e, at).start), void e.commands.liftListItem("listItem")),
    ],
    ["Enter at its end", (e, at) => (caret(e, textAt(e, at).end), key(e, { key: "Enter" }))],
    [
      "a numbered list of it",
      (e, at) => (caret(e, textAt(e, at).start), void e.commands.toggleOrderedList()),
    ],
  ];

  it("keys and commands where a nested list meets a seam act as in the notes ungrouped", async () => {
    const markdown = items((i) => (i ? "  " : ""));
    const probe = await opened(markdown);
    // The first line of the second group: the first item drawn of a piece that goes on.
    const at = probe.editor.state.doc.child(1).textContent.match(/^item \d+/)![0];
    expect(Number(at.split(" ")[1])).toBeGreaterThan(1);
    closeAll();
    for (const [name, run] of SEAM_ACTS) {
      const flat = flatNotes(markdown);
      act(() => run(flat, at));
      const { editor } = await opened(markdown);
      act(() => run(editor, at));
      expect(editorMarkdown(editor), name).toBe(editorMarkdown(flat));
      groupLines(editor).forEach((size) => expect(size, name).toBeLessThanOrEqual(GROUP_MOST * 2));
      act(() => void editor.commands.undo());
      expect(editorMarkdown(editor), `${name}, undone`).toBe(markdown);
      closeAll();
    }
  });

  it("reads deep lists from Markdown into groups and writes them back the same", async () => {
    const part = (i: number) => [
      `1. step ${i}`,
      `   more of step ${i}`,
      ...Array.from({ length: 40 }, (_, k) => `   ${k + 1}. sub ${k + 1}`),
      `      - deeper ${i}`,
      `      > said ${i}`,
    ];
    // As the notes write it (every item of a numbered list with the list's number).
    const written = Array.from({ length: 12 }, (_, i) => part(i).join("\n")).join("\n");
    const markdown = editorMarkdown(flatNotes(written));
    expect(markdown.split("\n")).toHaveLength(12 * 44);
    const { editor } = await opened(markdown);
    expect(isGrouped(editor.state.doc)).toBe(true);
    groupLines(editor).forEach((size) => expect(size).toBeLessThanOrEqual(GROUP_MOST));
    expect(editorMarkdown(editor)).toBe(markdown);
    const again = await opened(editorMarkdown(editor));
    expect(editorMarkdown(again.editor)).toBe(markdown);
    // Each numbered piece starts at the number of its first item drawn, wherever it was cut.
    editor.state.doc.descendants((node) => {
      if (node.type.name !== "orderedList") return true;
      let number = Number(node.attrs.start);
      node.forEach((item) => {
        if (!item.firstChild!.isTextblock) return;
        const text = item.firstChild!.textContent;
        if (text.startsWith("sub")) expect(text).toBe(`sub ${number}`);
        number += 1;
      });
      return true;
    });
  });
});
