// The block editor of meeting notes (ProseMirror through Tiptap). It reads its Markdown only when
// it is built: a view that replaces the text from outside gives it a new key. Every change goes
// out as Markdown.
import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import Placeholder from "@tiptap/extension-placeholder";
import TaskItem from "@tiptap/extension-task-item";
import TaskList from "@tiptap/extension-task-list";
import { docToMarkdown, docToPm, markdownToDoc, pmToDoc, type PmNode } from "./notesMarkdown";

export type NotesEditorProps = {
  initialMarkdown: string;
  onChange?: (markdown: string) => void;
  readOnly?: boolean;
  placeholder?: string;
  autoFocus?: boolean;
  label?: string;
};

export function editorMarkdown(editor: Editor): string {
  return docToMarkdown(pmToDoc(editor.getJSON() as PmNode));
}

type Tool = {
  title: string;
  active: (e: Editor) => boolean;
  run: (e: Editor) => void;
};

const TOOLS: (Tool | "separator")[] = [
  { title: "Bold", active: (e) => e.isActive("bold"), run: (e) => e.chain().focus().toggleBold().run() },
  { title: "Italic", active: (e) => e.isActive("italic"), run: (e) => e.chain().focus().toggleItalic().run() },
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
  { title: "Checklist", active: (e) => e.isActive("taskList"), run: (e) => e.chain().focus().toggleTaskList().run() },
  { title: "Quote", active: (e) => e.isActive("blockquote"), run: (e) => e.chain().focus().toggleBlockquote().run() },
];

function Toolbar({ editor }: { editor: Editor }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => TOOLS.map((tool) => (tool === "separator" ? false : tool.active(e))),
  });
  return (
    <div role="toolbar" aria-label="Formatting" className="flex gap-1 border-b border-(--line) px-2 py-1">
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

export function NotesEditor(props: NotesEditorProps) {
  const editor = useEditor({
    extensions: [
      StarterKit.configure({
        heading: { levels: [1, 2, 3] },
        code: false,
        codeBlock: false,
        strike: false,
        underline: false,
        trailingNode: false,
        link: { openOnClick: false, autolink: true, linkOnPaste: true, defaultProtocol: "https" },
      }),
      TaskList,
      TaskItem.configure({ nested: false }),
      Placeholder.configure({ placeholder: props.placeholder ?? "" }),
    ],
    content: docToPm(markdownToDoc(props.initialMarkdown)),
    editable: !props.readOnly,
    autofocus: props.autoFocus ? "end" : false,
    editorProps: {
      attributes: {
        "aria-label": props.label ?? "Notes",
        "aria-multiline": "true",
        role: "textbox",
        class: "notes-editor min-h-full p-3 text-sm outline-none",
      },
    },
    onUpdate: ({ editor: e }) => props.onChange?.(editorMarkdown(e)),
  });
  if (!editor) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-lg border border-(--line)">
      {!props.readOnly && <Toolbar editor={editor} />}
      <EditorContent editor={editor} className="min-h-0 flex-1 overflow-auto" />
    </div>
  );
}
