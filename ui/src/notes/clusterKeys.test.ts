import { afterEach, describe, expect, it } from "vitest";
import { Editor } from "@tiptap/react";
import { TextSelection } from "@tiptap/pm/state";
import { notesExtensions } from "./NotesEditor";
import { docToPm, markdownToDoc } from "./notesMarkdown";

const open: Editor[] = [];
afterEach(() => open.splice(0).forEach((e) => e.destroy()));

/** Notes of one paragraph with the caret `at` code units into it, and the key pressed. */
function pressed(text: string, at: number, key: "Backspace" | "Delete"): string {
  const editor = new Editor({
    extensions: notesExtensions(""),
    content: docToPm(markdownToDoc(text)),
  });
  open.push(editor);
  const { view } = editor;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1 + at)));
  const event = new KeyboardEvent("keydown", { key });
  view.someProp("handleKeyDown", (f) => f(view, event));
  return editor.state.doc.textContent;
}

const CLUSTERS: [string, string][] = [
  ["a family emoji", "\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}"],
  ["a flag", "\u{1F1F3}\u{1F1F4}"],
  ["a thumb with a skin tone", "\u{1F44D}\u{1F3FD}"],
  ["a letter with a combining accent", "e\u0301"],
  ["a Hangul syllable of jamo", "\u1112\u1161\u11ab"],
];

describe("keys that take away a character in notes", () => {
  it.each(CLUSTERS)("Backspace after %s takes it away whole", (_, cluster) => {
    expect(pressed(`ab${cluster}cd`, 2 + cluster.length, "Backspace")).toBe("abcd");
  });

  it.each(CLUSTERS)("Delete before %s takes it away whole", (_, cluster) => {
    expect(pressed(`ab${cluster}cd`, 2, "Delete")).toBe("abcd");
  });
});
