import { act, render, within } from "@testing-library/react";
import { TextSelection } from "@tiptap/pm/state";
import type { Node } from "@tiptap/pm/model";
import { Editor } from "@tiptap/react";
import { afterEach, describe, expect, it } from "vitest";
import { BLOCK_COMMANDS } from "./blockCommands";
import { GROUP_SIZE, isGroup, isGrouped } from "./blockGroups";
import { editorMarkdown, NotesEditor } from "./NotesEditor";

let open: (() => void)[] = [];
afterEach(() => {
  open.forEach((unmount) => unmount());
  open = [];
});

async function opened(markdown: string) {
  const view = render(<NotesEditor initialMarkdown={markdown} />);
  const box = (await within(view.container).findByRole("textbox")) as HTMLElement & {
    editor?: Editor;
  };
  open.push(() => view.unmount());
  return box.editor!;
}

/** The first and last caret places of the text block whose text is `text`. */
function textAt(editor: Editor, text: string) {
  let found: { start: number; end: number } | null = null;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (!node.isTextblock) return true;
    if (node.textContent === text) found = { start: pos + 1, end: pos + 1 + node.content.size };
    return false;
  });
  if (!found) throw new Error(`no line "${text}"`);
  return found as { start: number; end: number };
}

/** What the notes show, groups left out: each block's kind, attributes and text, nested. */
function shown(doc: Node): unknown[] {
  const out: unknown[] = [];
  const add = (node: Node) => {
    if (isGroup(node)) return node.forEach(add);
    if (node.isTextblock) return void out.push([node.type.name, node.attrs, node.textContent]);
    const inner: unknown[] = [];
    out.push([node.type.name, node.type.name === "orderedList" ? {} : node.attrs, inner]);
    node.forEach((child) =>
      inner.push(...shown(child.type.schema.topNodeType.create(null, child))),
    );
  };
  doc.forEach(add);
  // Lists of a kind that meet are one list as stored, wherever a group cut them.
  return out.reduce<unknown[]>((all, block) => {
    const last = all[all.length - 1] as [string, unknown, unknown[]] | undefined;
    const [type, , inner] = block as [string, unknown, unknown[]];
    if (last && last[0] === type && /List$/.test(type) && Array.isArray(inner))
      last[2].push(...inner);
    else all.push(block);
    return all;
  }, []);
}

type Row = {
  command: keyof typeof BLOCK_COMMANDS;
  run: (editor: Editor) => boolean;
  notes: string;
  // The selection: all of the notes, or from the start of one line to the end of another.
  select: "all" | [string, string];
  expected: string;
};

const ROWS: Row[] = [
  {
    command: "toggleHeading",
    run: (e) => e.commands.toggleHeading({ level: 1 }),
    notes: "first\nsecond",
    select: "all",
    expected: "# first\n# second",
  },
  {
    command: "toggleHeading",
    run: (e) => e.commands.toggleHeading({ level: 1 }),
    notes: "# first\n# second",
    select: "all",
    expected: "first\nsecond",
  },
  {
    command: "toggleHeading",
    run: (e) => e.commands.toggleHeading({ level: 2 }),
    notes: "- a\n  a more\n- b\n> q\nplain",
    select: ["a", "q"],
    expected: "## a\n## a more\n## b\n## q\nplain",
  },
  {
    command: "setParagraph",
    run: (e) => e.commands.setParagraph(),
    notes: "> quoted\n# heading\n- [x] done\n  why",
    select: ["quoted", "why"],
    expected: "quoted\nheading\ndone\nwhy",
  },
  {
    command: "toggleBlockquote",
    run: (e) => e.commands.toggleBlockquote(),
    notes: "one\n## two",
    select: "all",
    expected: "> one\n> two",
  },
  {
    command: "toggleBlockquote",
    run: (e) => e.commands.toggleBlockquote(),
    notes: "> one\n> two",
    select: "all",
    expected: "one\ntwo",
  },
  {
    command: "toggleBlockquote",
    run: (e) => e.commands.toggleBlockquote(),
    notes: "> a\n> b\n> c\n> d",
    select: ["b", "c"],
    expected: "> a\nb\nc\n> d",
  },
  {
    command: "toggleBlockquote",
    run: (e) => e.commands.toggleBlockquote(),
    notes: "- item\n  its text\n- next",
    select: ["its text", "its text"],
    expected: "- item\n  > its text\n- next",
  },
  {
    command: "toggleBulletList",
    run: (e) => e.commands.toggleBulletList(),
    notes: "one\n> two\n# three",
    select: "all",
    expected: "- one\n- two\n- three",
  },
  {
    command: "toggleBulletList",
    run: (e) => e.commands.toggleBulletList(),
    notes: "- a\n  a more\n- b\n  b more",
    select: "all",
    expected: "a\na more\nb\nb more",
  },
  {
    command: "toggleOrderedList",
    run: (e) => e.commands.toggleOrderedList(),
    notes: "- a\n  - nested\n- b",
    select: "all",
    expected: "1. a\n   1. nested\n1. b",
  },
  {
    command: "toggleOrderedList",
    run: (e) => e.commands.toggleOrderedList(),
    notes: "1. a\n   a more\n1. b",
    select: "all",
    expected: "a\na more\nb",
  },
  {
    command: "toggleTaskList",
    run: (e) => e.commands.toggleTaskList(),
    notes: "one\n- two",
    select: "all",
    expected: "- [ ] one\n- [ ] two",
  },
  {
    command: "toggleTaskList",
    run: (e) => e.commands.toggleTaskList(),
    notes: "- [x] done\n  why\n- [ ] open",
    select: "all",
    expected: "done\nwhy\nopen",
  },
  {
    command: "sinkListItem",
    run: (e) => e.commands.sinkListItem("listItem"),
    notes: "- a\n- b\n  b more\n- c",
    select: ["b more", "b more"],
    expected: "- a\n  - b\n    b more\n- c",
  },
  {
    command: "sinkListItem",
    run: (e) => e.commands.sinkListItem("listItem"),
    notes: "- a\n- b",
    select: ["a", "b"],
    expected: "- a\n- b",
  },
  {
    command: "liftListItem",
    run: (e) => e.commands.liftListItem("listItem"),
    notes: "- a\n  - b\n    b more\n  - c",
    select: ["b", "b"],
    expected: "- a\n- b\n  b more\n  - c",
  },
  {
    command: "liftListItem",
    run: (e) => e.commands.liftListItem("listItem"),
    notes: "- a\n  a more\n  - under",
    select: ["a", "a"],
    expected: "a\na more\n- under",
  },
  {
    command: "liftListItem",
    run: (e) => e.commands.liftListItem("taskItem"),
    notes: "- [ ] task\n  its note",
    select: ["its note", "its note"],
    expected: "task\nits note",
  },
  {
    command: "setNode",
    run: (e) => e.commands.setNode("heading", { level: 2 }),
    notes: "one\ntwo",
    select: "all",
    expected: "## one\n## two",
  },
  {
    command: "toggleNode",
    run: (e) => e.commands.toggleNode("heading", "paragraph", { level: 1 }),
    notes: "# one\n# two",
    select: "all",
    expected: "one\ntwo",
  },
  {
    command: "clearNodes",
    run: (e) => e.commands.clearNodes(),
    notes: "- one\n> two\n## three",
    select: ["one", "three"],
    expected: "one\ntwo\nthree",
  },
  {
    command: "wrapIn",
    run: (e) => e.commands.wrapIn("blockquote"),
    notes: "one\ntwo",
    select: "all",
    expected: "> one\n> two",
  },
  {
    command: "toggleWrap",
    run: (e) => e.commands.toggleWrap("blockquote"),
    notes: "> one\n> two",
    select: ["one", "two"],
    expected: "one\ntwo",
  },
  {
    command: "lift",
    run: (e) => e.commands.lift("blockquote"),
    notes: "> one\n> two\n> three",
    select: ["two", "two"],
    expected: "> one\ntwo\n> three",
  },
  {
    command: "wrapInList",
    run: (e) => e.commands.wrapInList("orderedList"),
    notes: "one\ntwo",
    select: "all",
    expected: "1. one\n1. two",
  },
  {
    command: "toggleList",
    run: (e) => e.commands.toggleList("bulletList", "listItem"),
    notes: "one\ntwo",
    select: ["one", "two"],
    expected: "- one\n- two",
  },
];

const filler = (count: number, from: number) =>
  Array.from({ length: count }, (_, i) => `filler ${from + i}`);

/** The row's notes long enough to be held in groups: the row's lines repeated for Select All,
 * else between lines of filler, across the first seam of groups. */
function longNotes(row: Row, text: string): string {
  if (row.select === "all") return Array.from({ length: 300 }, () => text).join("\n");
  return [...filler(GROUP_SIZE - 2, 0), text, ...filler(400, 1000)].join("\n");
}

function select(editor: Editor, row: Row) {
  if (row.select === "all") return act(() => void editor.commands.selectAll());
  const from = textAt(editor, row.select[0]).start;
  const to = textAt(editor, row.select[1]).end;
  act(
    () =>
      void editor.view.dispatch(
        editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)),
      ),
  );
}

describe("every block command over short and long notes", () => {
  it("covers each command of the table", () => {
    expect(new Set(ROWS.map((row) => row.command))).toEqual(new Set(Object.keys(BLOCK_COMMANDS)));
  });

  it.each(ROWS.map((row) => [`${row.command}: ${row.notes.replace(/\n/g, " / ")}`, row] as const))(
    "%s",
    async (_name, row) => {
      for (const [size, notes, expected] of [
        ["short", row.notes, row.expected],
        ["long", longNotes(row, row.notes), longNotes(row, row.expected)],
      ] as const) {
        const editor = await opened(notes);
        expect(isGrouped(editor.state.doc), size).toBe(size === "long");
        select(editor, row);
        const before = editor.state.doc;
        let done = false;
        act(() => void (done = row.run(editor)));
        expect(done, size).toBe(expected !== notes);
        const stored = editorMarkdown(editor);
        expect(stored, size).toBe(expected);
        // What the notes show is what reopening the stored notes shows.
        const reopened = await opened(stored);
        expect(shown(editor.state.doc), size).toEqual(shown(reopened.state.doc));
        // One undo step takes it off.
        act(() => void editor.commands.undo());
        expect(editor.state.doc.eq(before) || editorMarkdown(editor) === notes, size).toBe(true);
        expect(editorMarkdown(editor), size).toBe(notes);
      }
    },
    60_000,
  );
});
