import { act, render, waitFor, within } from "@testing-library/react";
import { Editor } from "@tiptap/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { isGrouped } from "./blockGroups";
import { editorMarkdown, NotesEditor } from "./NotesEditor";
import { cutMarkdown, FIRST_LINES, unreadMarkdown } from "./notesLoading";
import { docToMarkdown, markdownToDoc } from "./notesMarkdown";

let open: (() => void)[] = [];
afterEach(() => {
  open.forEach((unmount) => unmount());
  open = [];
}, 60_000);

async function opened(markdown: string, onChange = vi.fn()) {
  const view = render(<NotesEditor initialMarkdown={markdown} onChange={onChange} />);
  const box = (await within(view.container).findByRole("textbox")) as HTMLElement & {
    editor?: Editor;
  };
  open.push(() => view.unmount());
  return box.editor!;
}

const lineCount = (editor: Editor) => {
  let count = 0;
  editor.state.doc.descendants((node) => !(node.isTextblock && ++count));
  return count;
};

// Long notes of each shape: where the first part ends, no list, quote or table may be cut.
const NOTES: [string, string][] = [
  ["plain lines", Array.from({ length: 24_000 }, (_, i) => `line ${i}`).join("\n")],
  [
    "one bulleted list of items of two paragraphs",
    Array.from({ length: 12_000 }, (_, i) => `- item ${i}\n  more of ${i}`).join("\n"),
  ],
  [
    "a numbered list, quotes and a table",
    [
      ...Array.from({ length: FIRST_LINES - 2 }, (_, i) => `1. step ${i}`),
      ...Array.from({ length: 300 }, (_, i) => `> said ${i}`),
      "| a | b |",
      "| --- | --- |",
      ...Array.from({ length: 300 }, (_, i) => `| ${i} | x |`),
      ...Array.from({ length: 12_000 }, (_, i) => `- [ ] task ${i}\n  why ${i}`),
      "",
    ].join("\n"),
  ],
];

describe("opening long notes", () => {
  it.each(NOTES)(
    "%s: the first part at once, the rest after, as stored",
    async (_name, notes) => {
      const [first, rest] = cutMarkdown(notes, FIRST_LINES);
      expect(rest).not.toBeNull();
      expect(`${first}\n${rest}`).toBe(notes);
      // Each part reads as it does within the whole.
      expect(docToMarkdown([...markdownToDoc(first), ...markdownToDoc(rest!)])).toBe(
        docToMarkdown(markdownToDoc(notes)),
      );

      const onChange = vi.fn();
      const editor = await opened(notes, onChange);
      expect(lineCount(editor)).toBeLessThan(FIRST_LINES * 3);
      expect(isGrouped(editor.state.doc)).toBe(true);
      expect(editorMarkdown(editor)).toBe(notes);
      await waitFor(() => expect(unreadMarkdown(editor.state)).toBeNull(), { timeout: 20_000 });
      expect(editorMarkdown(editor)).toBe(notes);
      expect(onChange).not.toHaveBeenCalled();
      // Reading in is nothing to undo.
      expect(editor.can().undo()).toBe(false);
    },
    60_000,
  );

  it("reads all of it before a key acts, and stores what is typed", async () => {
    const notes = NOTES[0]![1];
    const onChange = vi.fn();
    const editor = await opened(notes, onChange);
    expect(unreadMarkdown(editor.state)).not.toBeNull();
    act(() => void editor.commands.selectAll());
    act(() => {
      const event = new KeyboardEvent("keydown", { key: "Backspace", bubbles: true });
      editor.view.dom.dispatchEvent(event);
    });
    expect(unreadMarkdown(editor.state)).toBeNull();
    expect(editorMarkdown(editor)).toBe("");
    act(() => void editor.commands.undo());
    expect(editorMarkdown(editor)).toBe(notes);
  }, 60_000);

  it("stores a change made before the rest is read with the rest", async () => {
    const notes = NOTES[1]![1];
    const onChange = vi.fn();
    const editor = await opened(notes, onChange);
    expect(unreadMarkdown(editor.state)).not.toBeNull();
    act(() => void editor.chain().setTextSelection(3).toggleHeading({ level: 1 }).run());
    const changed = notes.replace("- item 0\n  more of 0", "# item 0\nmore of 0");
    expect(editorMarkdown(editor)).toBe(changed);
    await waitFor(() => expect(unreadMarkdown(editor.state)).toBeNull(), { timeout: 20_000 });
    expect(editorMarkdown(editor)).toBe(changed);
  }, 60_000);
});
