// Long notes open with their first lines and read the rest in parts after the first frame, so
// that the first lines are drawn at once whatever the notes' length. What is not read yet is
// kept as its Markdown and written out after the blocks, so saving never loses it; a key, a
// paste or a drop in the editor reads all of it first, so that it acts on the whole notes.
import type { Node } from "@tiptap/pm/model";
import { Plugin, PluginKey, Selection, type EditorState } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";
import { Extension } from "@tiptap/react";
import { groupedContent, isGrouped } from "./blockGroups";
import { docToPm, markdownToDoc, type PmNode } from "./notesMarkdown";

/** Notes of more lines than this open in parts... */
export const PARTS_FROM = 20_000;
/** ...the editor opening with this many lines, at least (up to the next line that starts
 * afresh), and reading as many in each part after that. */
export const FIRST_LINES = 4000;
const PART_LINES = 4000;

type Tail = { rest: string | null; toEnd: boolean };
const tailKey = new PluginKey<Tail>("notesTail");

/** Whether notes read from `line` on read as they would after the lines before: no list, quote
 * or table goes on across it (a bulleted or checklist item at the left edge starts its own). */
function startsAfresh(line: string, before: string): boolean {
  if (/^\s*\|/.test(before) || /^[\s|>]/.test(line)) return false;
  return !/^\d+\.\s/.test(line);
}

/** Where the line after the first `lines` lines starts (past its line break), or -1. */
function afterLines(markdown: string, lines: number): number {
  let at = -1;
  for (let i = 0; i < lines; i++) {
    at = markdown.indexOf("\n", at + 1);
    if (at < 0) return -1;
  }
  return at;
}

/** The Markdown cut where it starts afresh after `lines` lines: [first part, the rest or null]. */
export function cutMarkdown(markdown: string, lines: number): [string, string | null] {
  let at = afterLines(markdown, lines);
  while (at >= 0) {
    const next = markdown.indexOf("\n", at + 1);
    const line = markdown.slice(at + 1, next < 0 ? undefined : next);
    const before = markdown.slice(markdown.lastIndexOf("\n", at - 1) + 1, at);
    if (startsAfresh(line, before)) return [markdown.slice(0, at), markdown.slice(at + 1)];
    at = next;
  }
  return [markdown, null];
}

/** The editor's content for the first part of notes, held in groups when more is to come. */
export function openingContent(markdown: string): { content: PmNode; rest: string | null } {
  const [first, rest] =
    afterLines(markdown, PARTS_FROM) >= 0 ? cutMarkdown(markdown, FIRST_LINES) : [markdown, null];
  return { content: groupedContent(docToPm(markdownToDoc(first)), rest !== null), rest };
}

/** The Markdown of the notes not read into the editor yet, or null. */
export function unreadMarkdown(state: EditorState): string | null {
  return tailKey.getState(state)?.rest ?? null;
}

/** Whether a change only read more of the notes into the editor (nothing to save). */
export const isReading = (tr: { getMeta: (key: PluginKey) => unknown }) =>
  tr.getMeta(tailKey) !== undefined;

/** Reads the next part of the notes (all of it with `all`) in at the end. */
function readMore(view: EditorView, all: boolean): void {
  const tail = tailKey.getState(view.state);
  if (!tail || tail.rest === null) return;
  const [part, rest] = all ? [tail.rest, null] : cutMarkdown(tail.rest, PART_LINES);
  const { doc, schema } = view.state;
  const content = groupedContent(docToPm(markdownToDoc(part)), isGrouped(doc)).content ?? [];
  const nodes: Node[] = content.map((json) => schema.nodeFromJSON(json));
  const tr = view.state.tr.insert(doc.content.size, nodes);
  if (!rest && tail.toEnd) tr.setSelection(Selection.atEnd(tr.doc));
  view.dispatch(tr.setMeta(tailKey, { rest, toEnd: tail.toEnd }).setMeta("addToHistory", false));
}

export const NotesTail = Extension.create<{ rest: string | null; toEnd: boolean }>({
  name: "notesTail",
  // Before the keymaps and the window: the key acts on the whole notes.
  priority: 1001,

  addOptions() {
    return { rest: null, toEnd: false };
  },

  addProseMirrorPlugins() {
    const { rest, toEnd } = this.options;
    const readAll = (view: EditorView) => {
      readMore(view, true);
      return false;
    };
    return [
      new Plugin<Tail>({
        key: tailKey,
        state: {
          init: () => ({ rest, toEnd }),
          apply: (tr, prev) => (tr.getMeta(tailKey) as Tail | undefined) ?? prev,
        },
        props: {
          handleKeyDown: readAll,
          handlePaste: readAll,
          handleDrop: readAll,
        },
        view(view) {
          let timer: ReturnType<typeof setTimeout> | undefined;
          // A part a task, after the frame that draws what is read so far.
          const next = () => {
            timer = setTimeout(() => {
              if (view.isDestroyed) return;
              readMore(view, false);
              if (unreadMarkdown(view.state) !== null) next();
            }, 0);
          };
          if (rest !== null) requestAnimationFrame(next);
          return { destroy: () => clearTimeout(timer) };
        },
      }),
    ];
  },
});
