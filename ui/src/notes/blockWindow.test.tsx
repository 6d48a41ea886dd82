import { act, render, screen } from "@testing-library/react";
import { closeHistory } from "@tiptap/pm/history";
import type { Editor } from "@tiptap/react";
import { describe, expect, it } from "vitest";
import { Selection } from "@tiptap/pm/state";
import { blockCount, flatBlocks, GROUP_FROM, GROUP_SIZE } from "./blockGroups";
import { AROUND_CARET } from "./blockWindow";
import { editorMarkdown, NotesEditor } from "./NotesEditor";
import { docToMarkdown, pmToDoc, type PmNode } from "./notesMarkdown";

// The test page has no clipboard events; the editor's paste makes one to hand its handlers.
class TestClipboardEvent extends Event {
  clipboardData: DataTransfer | null = null;
}
globalThis.ClipboardEvent ??= TestClipboardEvent;

const lines = (count: number) => Array.from({ length: count }, (_, i) => `line ${i}`);

async function opened(markdown: string) {
  render(<NotesEditor initialMarkdown={markdown} />);
  const box = (await screen.findByRole("textbox")) as HTMLElement & { editor?: Editor };
  return { box, editor: box.editor! };
}

// The lines drawn: those of groups given their blocks (the others are empty boxes).
const drawn = (box: HTMLElement) =>
  [...box.querySelectorAll(".notes-group > *")].map((c) => c.textContent);

/** The position just inside the block (outside any group) that reads `text`. */
function inside(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.descendants((node, offset) => {
    if (found < 0 && node.type.name !== "notesGroup" && node.textContent === text) {
      found = offset + 1;
    }
    return found < 0 && node.type.name === "notesGroup";
  });
  return found;
}

function key(editor: Editor, init: KeyboardEventInit) {
  act(() => void editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", init)));
}

describe("long notes drawn in parts", () => {
  it("draws every block of short notes and only those near the caret of long ones", async () => {
    const short = await opened(lines(GROUP_FROM - 1).join("\n"));
    expect(short.box.classList.contains("notes-window")).toBe(false);
    expect(drawn(short.box)).toEqual([]);
    expect(short.box.querySelectorAll("p")).toHaveLength(GROUP_FROM - 1);
    short.editor.destroy();

    const { box } = await opened(lines(2000).join("\n"));
    expect(box.classList.contains("notes-window")).toBe(true);
    expect(box.querySelectorAll(".notes-group")).toHaveLength(Math.ceil(2000 / GROUP_SIZE));
    expect(box.querySelectorAll("p")).toHaveLength(AROUND_CARET * GROUP_SIZE);
    expect(drawn(box)).toEqual(lines(AROUND_CARET * GROUP_SIZE));
  });

  it("moves the drawn part to the caret, and draws both ends of all of it selected", async () => {
    const { box, editor } = await opened(lines(2000).join("\n"));
    act(() => void editor.commands.setTextSelection(inside(editor, "line 1500")));
    expect(drawn(box)).toContain("line 1500");
    expect(drawn(box)).not.toContain("line 0");
    expect(drawn(box).length).toBe(AROUND_CARET * GROUP_SIZE);

    act(() => void editor.commands.selectAll());
    expect(drawn(box)).toContain("line 1500");
    expect(drawn(box)).toContain("line 0");
    expect(drawn(box)).toContain("line 1999");
  });

  it("keeps drawing the same blocks as keys land, and draws what a key splits off", async () => {
    const { box, editor } = await opened(lines(2000).join("\n"));
    act(() => void editor.commands.setTextSelection(inside(editor, "line 1000") + 4));
    const before = drawn(box);
    expect(before).toContain("line 1000");
    act(() => void editor.commands.insertContent("x"));
    act(() => void editor.commands.insertContent("y"));
    expect(drawn(box)).toEqual(before.map((t) => (t === "line 1000" ? "linexy 1000" : t)));
    act(() => void editor.commands.splitBlock());
    expect(drawn(box)).toContain("linexy");
    expect(drawn(box)).toContain(" 1000");
    expect(drawn(box)).toHaveLength(before.length + 1);
    act(() => void editor.commands.setTextSelection(inside(editor, "line 10")));
    expect(drawn(box)).toContain("line 10");
    expect(drawn(box)).not.toContain("linexy");
  });

  it("puts characters typed into long notes in through the editor, input rules and all", async () => {
    const typed = (editor: Editor, text: string) => {
      const events = [...text].map(
        (c) => new KeyboardEvent("keypress", { charCode: c.codePointAt(0), cancelable: true }),
      );
      act(() => events.forEach((event) => editor.view.dom.dispatchEvent(event)));
      return events.every((event) => event.defaultPrevented);
    };
    const short = await opened("short");
    expect(typed(short.editor, "x")).toBe(false);
    short.editor.destroy();

    const { editor } = await opened(["", ...lines(2000)].join("\n"));
    act(() => void editor.commands.setTextSelection(inside(editor, "line 1500") + 9));
    expect(typed(editor, "x é😀")).toBe(true);
    const block = (i: number) => flatBlocks(editor.state.doc)[i]!;
    expect(block(1501).textContent).toBe("line 1500x é😀");
    act(() => void editor.commands.undo());
    expect(block(1501).textContent).toBe("line 1500");
    act(() => void editor.commands.redo());
    act(() => void editor.commands.setTextSelection(Selection.atStart(editor.state.doc).from));
    expect(typed(editor, "## Plan")).toBe(true);
    expect(block(0).type.name).toBe("heading");
    expect(block(0).textContent).toBe("Plan");
  });

  it("takes Ctrl+End and Ctrl+Home to the ends of the notes, not of what is drawn", async () => {
    const { editor } = await opened(lines(2000).join("\n"));
    const end = Selection.atEnd(editor.state.doc).from;
    const start = Selection.atStart(editor.state.doc).from;
    key(editor, { key: "End", ctrlKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([end, end]);
    key(editor, { key: "Home", ctrlKey: true, shiftKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([start, end]);
    key(editor, { key: "Home", ctrlKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([start, start]);
  });

  it("writes long notes out from the blocks that changed as the whole would be", async () => {
    const part = [
      "# Plan",
      "- one",
      "  - two",
      "3. third",
      "- [x] done",
      "> quoted",
      "| a | b |",
      "| --- | --- |",
      "| 1 | 2 |",
      "plain *it* **bold**",
      "---",
    ];
    const markdown = Array.from({ length: 60 }, () => part.join("\n")).join("\n");
    const { editor } = await opened(markdown);
    expect(blockCount(editor.state.doc)).toBeGreaterThan(GROUP_FROM);
    expect(editor.state.doc.firstChild?.type.name).toBe("notesGroup");
    const whole = () => docToMarkdown(pmToDoc(editor.getJSON() as PmNode));
    expect(editorMarkdown(editor)).toBe(markdown);
    const edits: [string, (e: Editor) => void][] = [
      ["type into a table row", (e) => e.commands.insertContentAt(inside(e, "| 1 | 2 |") + 3, "x")],
      [
        "split a paragraph",
        (e) => e.chain().setTextSelection(inside(e, "| a | b |")).splitBlock().run(),
      ],
      ["type into a list item", (e) => e.commands.insertContentAt(inside(e, "onetwo") + 2, "z")],
      [
        "turn a line into a heading",
        (e) => e.chain().setTextSelection(inside(e, "quoted")).setHeading({ level: 2 }).run(),
      ],
    ];
    for (const [what, edit] of edits) {
      act(() => edit(editor));
      expect(editorMarkdown(editor), what).toBe(whole());
    }
    expect(editorMarkdown(editor)).not.toBe(markdown);
  });

  it("pastes lines of plain text as paragraphs, at the caret, bold and italic read", async () => {
    const { editor } = await opened("before");
    const paste = (text: string) => {
      const event = new ClipboardEvent("paste");
      Object.assign(event, {
        clipboardData: { getData: (t: string) => (t === "text/plain" ? text : "") },
      });
      act(() => void editor.view.pasteText(text, event));
    };
    act(() => void editor.commands.setTextSelection(editor.state.doc.content.size - 1));
    paste(" and\none\r\n\ntwo");
    expect(editorMarkdown(editor)).toBe("before and\none\ntwo");
    act(() => void editor.view.dispatch(closeHistory(editor.state.tr)));
    paste("\n**three** and _four_\nfive");
    expect(editorMarkdown(editor)).toBe("before and\none\ntwo\n**three** and *four*\nfive");
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe("before and\none\ntwo");
  });
});
