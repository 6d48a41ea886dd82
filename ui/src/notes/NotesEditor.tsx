// The block editor of meeting notes (ProseMirror through Tiptap). It reads its Markdown only when
// it is built: a view that replaces the text from outside gives it a new key. Every change goes
// out as Markdown. Long notes are held in groups of blocks (blockGroups) and draw only the groups
// in sight (blockWindow).
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import Placeholder from "@tiptap/extension-placeholder";
import TaskItem from "@tiptap/extension-task-item";
import TaskList from "@tiptap/extension-task-list";
import { ListItem } from "@tiptap/extension-list";
import { useSaveQueue } from "../lib/saveQueue";
import { ClusterKeys } from "./clusterKeys";
import { useLatest } from "../lib/useLatest";
import { NotesLink, NotesLinks } from "./autolink";
import { BlockGroups, blockCount, flatBlocks, GroupJoins, NotesDocument } from "./blockGroups";
import { BlockCommands, linesOf } from "./blockCommands";
import { BlockWindow, WindowedGroup } from "./blockWindow";
import { isReading, NotesTail, openingContent, unreadMarkdown } from "./notesLoading";
import { PasteReadOnce, pastePlainLines, plainTextSlice } from "./pastedText";
import { blocksToDoc, docToMarkdown } from "./notesMarkdown";
import { slashAt, slashEntries, type SlashEntry } from "./slashMenu";

export type NotesEditorProps = {
  initialMarkdown: string;
  onChange?: (markdown: string) => void;
  readOnly?: boolean;
  placeholder?: string;
  autoFocus?: boolean;
  label?: string;
};

export function editorMarkdown(editor: Editor): string {
  const markdown = docToMarkdown(blocksToDoc(flatBlocks(editor.state.doc).flatMap(linesOf)));
  const unread = unreadMarkdown(editor.state);
  return unread === null ? markdown : `${markdown}\n${unread}`;
}

// Notes of more blocks than this are written out as Markdown once typing pauses for a second, and
// at the latest a little while after a change while it goes on: writing out thousands of lines,
// and the save and the term ranking that follow, take longer than a keystroke may.
const LONG_NOTES_BLOCKS = 1000;
const LONG_NOTES_DELAY_MS = 1000;
// Leaves the save that follows its own wait within the second a crash may cost.
const LONG_NOTES_MAX_WAIT_MS = 400;

/** Hands every change out as Markdown: at once for notes of ordinary length, through the save
 * queue's timing for long ones, and always before the editor loses the focus or goes. */
function useMarkdownOut(onChange: ((markdown: string) => void) | undefined) {
  const onChangeRef = useLatest(onChange);
  const waiting = useRef<Editor | null>(null);
  const out = useSaveQueue<0>(
    { idleMs: LONG_NOTES_DELAY_MS, maxWaitMs: LONG_NOTES_MAX_WAIT_MS },
    {
      send: () => {
        const editor = waiting.current;
        waiting.current = null;
        if (editor) onChangeRef.current?.(editorMarkdown(editor));
      },
    },
  );
  const flush = useCallback(() => out.flush(0), [out]);
  const changed = useCallback(
    (editor: Editor) => {
      waiting.current = editor;
      out.mark(0);
      if (blockCount(editor.state.doc) <= LONG_NOTES_BLOCKS) out.flush(0);
    },
    [out],
  );
  return { changed, flush };
}

type Tool = {
  title: string;
  active: (e: Editor) => boolean;
  run: (e: Editor) => void;
};

const TOOLS: (Tool | "separator")[] = [
  {
    title: "Bold",
    active: (e) => e.isActive("bold"),
    run: (e) => e.chain().focus().toggleBold().run(),
  },
  {
    title: "Italic",
    active: (e) => e.isActive("italic"),
    run: (e) => e.chain().focus().toggleItalic().run(),
  },
  "separator",
  {
    title: "Heading 1",
    active: (e) => e.isActive("heading", { level: 1 }),
    run: (e) => e.chain().focus().toggleHeading({ level: 1 }).run(),
  },
  {
    title: "Heading 2",
    active: (e) => e.isActive("heading", { level: 2 }),
    run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
  },
  "separator",
  {
    title: "Bulleted list",
    active: (e) => e.isActive("bulletList"),
    run: (e) => e.chain().focus().toggleBulletList().run(),
  },
  {
    title: "Numbered list",
    active: (e) => e.isActive("orderedList"),
    run: (e) => e.chain().focus().toggleOrderedList().run(),
  },
  {
    title: "Checklist",
    active: (e) => e.isActive("taskList"),
    run: (e) => e.chain().focus().toggleTaskList().run(),
  },
  {
    title: "Quote",
    active: (e) => e.isActive("blockquote"),
    run: (e) => e.chain().focus().toggleBlockquote().run(),
  },
];

function Toolbar({ editor }: { editor: Editor }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) =>
      TOOLS.map((tool) => (tool === "separator" ? false : tool.active(e))),
  });
  return (
    <div
      role="toolbar"
      aria-label="Formatting"
      className="flex flex-wrap gap-1 border-b border-(--line) px-2 py-1"
    >
      {TOOLS.map((tool, i) =>
        tool === "separator" ? (
          <span key={i} className="mx-1 w-px bg-(--line)" aria-hidden="true" />
        ) : (
          <button
            key={tool.title}
            type="button"
            title={tool.title}
            aria-label={tool.title}
            aria-pressed={active?.[i] ?? false}
            className="rounded px-2 py-0.5 text-xs aria-pressed:bg-(--line)"
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => tool.run(editor)}
          >
            {tool.title}
          </button>
        ),
      )}
    </div>
  );
}

type SlashState = { query: string; from: number; to: number; entries: SlashEntry[]; index: number };

/** The "Insert block" list under the caret while a slash query is open. */
function SlashMenu({
  editor,
  menu,
  onPick,
  onHover,
}: {
  editor: Editor;
  menu: SlashState;
  onPick: (entry: SlashEntry) => void;
  onHover: (index: number) => void;
}) {
  const list = useRef<HTMLUListElement>(null);
  let caret: { top: number; bottom: number; left: number } = { top: 0, bottom: 0, left: 0 };
  try {
    caret = editor.view.coordsAtPos(menu.to);
  } catch {
    // no layout (a document without rendering): the list still works from the keyboard
  }
  const [place, setPlace] = useState({ top: caret.bottom + 6, left: caret.left });
  // Kept inside the window: moved left at the right edge, above the caret at the bottom, and
  // scrolling when the window is too short for it either way.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    const margin = 8;
    const { offsetWidth: width, offsetHeight: height } = box;
    const left = Math.max(margin, Math.min(caret.left, window.innerWidth - width - margin));
    const below = caret.bottom + 6;
    const top =
      below + height + margin <= window.innerHeight
        ? below
        : Math.max(margin, Math.min(caret.top - 6 - height, window.innerHeight - height - margin));
    if (top !== place.top || left !== place.left) setPlace({ top, left });
  }, [caret.left, caret.bottom, caret.top, place.top, place.left, menu]);
  return (
    <ul
      ref={list}
      role="listbox"
      aria-label="Insert block"
      className="fixed z-50 min-w-40 overflow-y-auto rounded-md border border-(--line) bg-(--bg,white) py-1 text-sm shadow-md"
      style={{ top: place.top, left: place.left, maxHeight: "calc(100vh - 16px)" }}
    >
      {menu.entries.map((entry, i) => (
        <li
          key={entry.label}
          role="option"
          aria-selected={i === menu.index}
          className="cursor-pointer px-3 py-1 aria-selected:bg-(--line)"
          onMouseEnter={() => onHover(i)}
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(entry);
          }}
        >
          {entry.label}
        </li>
      ))}
    </ul>
  );
}

/** What the notes' editor is made of; `unread` is the Markdown of notes still to be read in. */
export function notesExtensions(placeholder: string, unread: string | null = null, toEnd = false) {
  return [
    NotesTail.configure({ rest: unread, toEnd }),
    NotesDocument,
    WindowedGroup,
    StarterKit.configure({
      document: false,
      heading: { levels: [1, 2, 3] },
      code: false,
      codeBlock: false,
      strike: false,
      underline: false,
      trailingNode: false,
      link: false,
      listItem: false,
    }),
    // An item may start with its list or quote: the piece of an item cut between two groups of
    // long notes goes on there (see blockPieces).
    ListItem.extend({
      content: "paragraph block* | (bulletList | orderedList | blockquote) block*",
    }),
    NotesLink,
    NotesLinks,
    TaskList,
    TaskItem.configure({ nested: false }),
    Placeholder.configure({ placeholder }),
    BlockWindow,
    BlockGroups,
    GroupJoins,
    BlockCommands,
    PasteReadOnce,
    ClusterKeys,
  ];
}

export function NotesEditor(props: NotesEditorProps) {
  const [index, setIndex] = useState(0);
  const [dismissed, setDismissed] = useState<number | null>(null);
  const menuRef = useRef<SlashState | null>(null);
  const dismissedRef = useRef<number | null>(null);
  const editorRef = useRef<Editor | null>(null);
  const markdownOut = useMarkdownOut(props.onChange);
  // Read once: the editor keeps its own document from then on.
  const [opening] = useState(() => openingContent(props.initialMarkdown));
  const editor = useEditor({
    extensions: notesExtensions(props.placeholder ?? "", opening.rest, Boolean(props.autoFocus)),
    content: opening.content,
    editable: !props.readOnly,
    autofocus: props.autoFocus ? "end" : false,
    editorProps: {
      attributes: {
        "aria-label": props.label ?? "Notes",
        "aria-multiline": "true",
        role: "textbox",
        class: "notes-editor min-h-full p-3 text-sm outline-none",
      },
      clipboardTextParser: plainTextSlice,
      handlePaste: pastePlainLines,
      // Runs before the editor's own keys, so Enter and the arrows serve the open slash list.
      handleKeyDown: (view, event) => {
        const live = slashAt(view.state);
        if (!live || dismissedRef.current === live.from) return false;
        const entries = slashEntries(live.query);
        const count = entries.length;
        if (!count) return false;
        const shown = menuRef.current;
        const current = shown && shown.query === live.query ? Math.min(shown.index, count - 1) : 0;
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          const step = event.key === "ArrowDown" ? 1 : -1;
          setIndex((current + step + count) % count);
          return true;
        }
        if (event.key === "Enter" || event.key === "Tab") {
          const editor = editorRef.current;
          if (editor) entries[current]!.apply(editor, live.from, live.to);
          return true;
        }
        if (event.key === "Escape") {
          dismissedRef.current = live.from;
          setDismissed(live.from);
          return true;
        }
        return false;
      },
    },
    onUpdate: ({ editor: e, transaction }) => {
      if (!isReading(transaction)) markdownOut.changed(e);
    },
    onBlur: () => markdownOut.flush(),
  });
  const open = useEditorState({
    editor,
    selector: ({ editor: e }) => {
      if (!e || !e.isEditable) return null;
      const at = slashAt(e.state);
      return at ? `${at.from}:${at.to}:${at.query}` : null;
    },
  });
  const at = editor && open ? slashAt(editor.state) : null;
  const entries = at ? slashEntries(at.query) : [];
  const menu: SlashState | null =
    at && entries.length && dismissed !== at.from
      ? { ...at, entries, index: Math.min(index, entries.length - 1) }
      : null;
  const query = at?.query ?? null;
  // The highlight goes back to the first entry whenever the query changes; a closed list opens
  // again once the slash is gone and typed anew.
  const [shownQuery, setShownQuery] = useState(query);
  if (shownQuery !== query) {
    setShownQuery(query);
    setIndex(0);
    if (query === null) setDismissed(null);
  }
  // The key handler, made once with the editor, reads what the last render showed.
  useLayoutEffect(() => {
    editorRef.current = editor;
    menuRef.current = menu;
    dismissedRef.current = dismissed;
  });

  const pick = (entry: SlashEntry) => {
    const current = menuRef.current;
    if (!editor || !current) return;
    entry.apply(editor, current.from, current.to);
  };

  if (!editor) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-lg border border-(--line)">
      {!props.readOnly && <Toolbar editor={editor} />}
      <EditorContent editor={editor} className="min-h-0 flex-1 overflow-auto" />
      {menu && <SlashMenu editor={editor} menu={menu} onPick={pick} onHover={setIndex} />}
    </div>
  );
}
