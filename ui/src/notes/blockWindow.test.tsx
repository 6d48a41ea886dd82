import { act, render, screen } from "@testing-library/react";
import { closeHistory } from "@tiptap/pm/history";
import type { Editor } from "@tiptap/react";
import { describe, expect, it } from "vitest";
import { AROUND_CARET, WINDOW_FROM } from "./blockWindow";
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

const drawn = (box: HTMLElement) =>
  [...box.children].filter((c) => c.classList.contains("notes-shown")).map((c) => c.textContent);

/** The position just inside the top-level block that reads `text`. */
function inside(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.forEach((node, offset) => {
    if (found < 0 && node.textContent === text) found = offset + 1;
  });
  return found;
}

function key(editor: Editor, init: KeyboardEventInit) {
  act(() => void editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", init)));
}

describe("long notes drawn in parts", () => {
  it("draws every block of short notes and only those near the caret of long ones", async () => {
    const short = await opened(lines(WINDOW_FROM - 1).join("\n"));
    expect(short.box.classList.contains("notes-window")).toBe(false);
    expect(drawn(short.box)).toEqual([]);
    short.editor.destroy();

    const { box } = await opened(lines(2000).join("\n"));
    expect(box.classList.contains("notes-window")).toBe(true);
    expect(box.querySelectorAll("p")).toHaveLength(2000);
    expect(drawn(box)).toEqual(lines(AROUND_CARET));
  });

  it("moves the drawn part to the caret, and draws both ends of all of it selected", async () => {
    const { box, editor } = await opened(lines(2000).join("\n"));
    act(() => void editor.commands.setTextSelection(inside(editor, "line 1500")));
    expect(drawn(box)).toContain("line 1500");
    expect(drawn(box)).not.toContain("line 0");
    expect(drawn(box).length).toBe(AROUND_CARET);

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
    expect(editor.state.doc.child(1501).textContent).toBe("line 1500x é😀");
    act(() => void editor.commands.undo());
    expect(editor.state.doc.child(1501).textContent).toBe("line 1500");
    act(() => void editor.commands.redo());
    act(() => void editor.commands.setTextSelection(1));
    expect(typed(editor, "## Plan")).toBe(true);
    expect(editor.state.doc.firstChild?.type.name).toBe("heading");
    expect(editor.state.doc.firstChild?.textContent).toBe("Plan");
  });

  it("takes Ctrl+End and Ctrl+Home to the ends of the notes, not of what is drawn", async () => {
    const { editor } = await opened(lines(2000).join("\n"));
    const end = editor.state.doc.content.size - 1;
    key(editor, { key: "End", ctrlKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([end, end]);
    key(editor, { key: "Home", ctrlKey: true, shiftKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([1, end]);
    key(editor, { key: "Home", ctrlKey: true });
    expect([editor.state.selection.from, editor.state.selection.to]).toEqual([1, 1]);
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
    expect(editor.state.doc.childCount).toBeGreaterThan(WINDOW_FROM);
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
