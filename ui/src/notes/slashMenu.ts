// The "/" menu of the notes editor: typing a slash at the start of a paragraph offers the block
// types, filtered by what follows the slash. This file holds the entries, the query rule and the
// block change; NotesEditor shows the list and routes the keys.
import type { EditorState } from "@tiptap/pm/state";
import type { Editor } from "@tiptap/react";
import { GROUP } from "./blockGroups";

export type SlashEntry = {
  label: string;
  keywords: string[];
  apply: (editor: Editor, from: number, to: number) => void;
};

/** Deletes the slash and its query, turns the block into a plain paragraph, then into `kind`. */
function reshape(editor: Editor, from: number, to: number) {
  return editor.chain().focus().deleteRange({ from, to }).clearNodes();
}

export const SLASH_ENTRIES: SlashEntry[] = [
  {
    label: "Text",
    keywords: ["text", "paragraph", "plain", "body"],
    apply: (e, from, to) => reshape(e, from, to).run(),
  },
  {
    label: "Heading 1",
    keywords: ["h1", "heading", "title", "big"],
    apply: (e, from, to) => reshape(e, from, to).setHeading({ level: 1 }).run(),
  },
  {
    label: "Heading 2",
    keywords: ["h2", "heading", "subtitle", "section"],
    apply: (e, from, to) => reshape(e, from, to).setHeading({ level: 2 }).run(),
  },
  {
    label: "Bulleted list",
    keywords: ["bulleted", "bullet", "unordered", "ul", "list"],
    apply: (e, from, to) => reshape(e, from, to).toggleBulletList().run(),
  },
  {
    label: "Numbered list",
    keywords: ["numbered", "ordered", "ol", "list"],
    apply: (e, from, to) => reshape(e, from, to).toggleOrderedList().run(),
  },
  {
    label: "Quote",
    keywords: ["quote", "blockquote", "citation"],
    apply: (e, from, to) => reshape(e, from, to).toggleBlockquote().run(),
  },
  {
    label: "Checklist",
    keywords: ["checklist", "todo", "task", "checkbox", "check"],
    apply: (e, from, to) => reshape(e, from, to).toggleTaskList().run(),
  },
  {
    label: "Divider",
    keywords: ["divider", "rule", "separator", "line", "hr"],
    // The rule takes the emptied paragraph's place and a new empty paragraph after it takes the
    // caret.
    apply: (e, from, to) =>
      void e.chain().focus().deleteRange({ from, to }).setHorizontalRule().run(),
  },
];

/**
 * The query of an open menu: the paragraph's text from its start up to the caret must begin with
 * "/" and hold no whitespace after it. Null when no menu is open.
 */
export function slashQuery(blockType: string, textBeforeCaret: string): string | null {
  if (blockType !== "paragraph" || !textBeforeCaret.startsWith("/")) return null;
  const query = textBeforeCaret.slice(1);
  return /\s/.test(query) ? null : query;
}

/** The entries whose label contains the query or one of whose keywords starts with it. */
export function slashEntries(query: string): SlashEntry[] {
  const q = query.toLocaleLowerCase();
  if (!q) return SLASH_ENTRIES;
  return SLASH_ENTRIES.filter(
    (entry) =>
      entry.label.toLocaleLowerCase().includes(q) || entry.keywords.some((k) => k.startsWith(q)),
  );
}

/** The open menu at the editor's caret: the query and the range of the slash and the query. */
export function slashAt(state: EditorState): { query: string; from: number; to: number } | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const $pos = selection.$from;
  const parent = $pos.parent;
  // A paragraph inside a list item or quote is part of that block, not a plain paragraph.
  const outer = $pos.depth > 1 ? $pos.node($pos.depth - 1).type.name : "doc";
  // A group of long notes holds blocks as the document does.
  const blockType = outer === "doc" || outer === GROUP ? parent.type.name : outer;
  const before = parent.textBetween(0, $pos.parentOffset, "\n", "\n");
  const query = slashQuery(blockType, before);
  if (query === null) return null;
  return { query, from: $pos.start(), to: $pos.pos };
}
