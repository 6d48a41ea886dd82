// The meeting notes' document (a flat list of blocks of text runs), its Markdown form, and the
// editor's own document form. Markdown is what is stored; the block list is what both sides
// agree on, so the round trip Markdown → blocks → Markdown keeps the text.

export type Run = { text: string; bold?: boolean; italic?: boolean; link?: string };
export type Block =
  | { type: "paragraph"; runs: Run[] }
  | { type: "heading"; level: 1 | 2 | 3; runs: Run[] }
  | { type: "list-item"; ordered: boolean; runs: Run[] }
  | { type: "quote"; runs: Run[] }
  | { type: "todo"; checked: boolean; runs: Run[] }
  | { type: "divider"; runs: Run[] };
export type NotesDoc = Block[];

/** A link's tooltip in the editor: its address and how to open it. */
export function linkTitle(href: string): string {
  return `${href} (Ctrl-click to open)`;
}

export function emptyDoc(): NotesDoc {
  return [{ type: "paragraph", runs: [{ text: "" }] }];
}

// The characters the inline reader takes as markup, and the backslash that escapes them.
const INLINE_MARKUP = /[\\*[\]]/g;
// A backslash before any ASCII punctuation stands for that character, as in CommonMark.
const ESCAPED = /\\([!-/:-@[-`{-~])/g;

/** Typed text as Markdown that reads back as the same text: its markup characters escaped. */
export function escapeInline(text: string): string {
  return text.replace(INLINE_MARKUP, "\\$&");
}

function unescapeInline(text: string): string {
  return text.replace(ESCAPED, "$1");
}

function runToMarkdown(run: Run): string {
  if (!run.text) return "";
  let text = escapeInline(run.text);
  if (run.bold && run.italic) text = `***${text}***`;
  else if (run.bold) text = `**${text}**`;
  else if (run.italic) text = `*${text}*`;
  return run.link ? `[${text}](${run.link})` : text;
}

function runsToMarkdown(runs: Run[]): string {
  return runs.map(runToMarkdown).join("");
}

// The starts of a line that make it another block than a paragraph (numbered items apart).
const BLOCK_STARTS = [/^\s*---\s*$/, /^#{1,3}\s/, /^[-*]\s/, /^>\s/];
const NUMBERED_START = /^(\d+)\.(\s)/;

/** A paragraph written so that it reads back as the same paragraph: a leading list, heading,
 * quote or rule marker gets a backslash, a number's point is escaped. The text's own backslashes
 * are escaped already, so a line that starts with one is never read as another block. */
export function escapeParagraph(line: string): string {
  if (NUMBERED_START.test(line)) return line.replace(NUMBERED_START, "$1\\.$2");
  return BLOCK_STARTS.some((start) => start.test(line)) ? line.replace(/^\s*/, "$&\\") : line;
}

export function docToMarkdown(doc: NotesDoc): string {
  return doc
    .map((block) => {
      const text = runsToMarkdown(block.runs);
      switch (block.type) {
        case "heading":
          return `${"#".repeat(block.level)} ${text}`;
        case "quote":
          return `> ${text}`;
        case "todo":
          return `- [${block.checked ? "x" : " "}] ${text}`;
        case "list-item":
          return `${block.ordered ? "1." : "-"} ${text}`;
        case "divider":
          return "---";
        default:
          return escapeParagraph(text);
      }
    })
    .join("\n");
}

// Emphasis holds no bare asterisk; an escaped one is its text.
const EMPHASIS: [RegExp, Pick<Run, "bold" | "italic">][] = [
  [/^\*\*\*((?:\\.|[^*\\])+)\*\*\*/, { bold: true, italic: true }],
  [/^\*\*((?:\\.|[^*\\])+)\*\*/, { bold: true }],
  [/^\*((?:\\.|[^*\\])+)\*/, { italic: true }],
];

/** Inline Markdown, left to right: an escaped character, a link (its label read again), then
 * emphasis, else text. */
export function parseInline(text: string): Run[] {
  const runs: Run[] = [];
  let plain = "";
  const flush = () => {
    if (plain) runs.push({ text: plain });
    plain = "";
  };
  let at = 0;
  while (at < text.length) {
    const rest = text.slice(at);
    const escaped = /^\\[!-/:-@[-`{-~]/.exec(rest);
    if (escaped) {
      plain += rest[1];
      at += 2;
      continue;
    }
    const link = /^\[((?:\\.|[^\]\\])*)\]\(([^)\s]+)\)/.exec(rest);
    if (link) {
      flush();
      for (const run of parseInline(link[1])) runs.push({ ...run, link: link[2] });
      at += link[0].length;
      continue;
    }
    const emphasis = EMPHASIS.map(([pattern, marks]) => [pattern.exec(rest), marks] as const).find(
      ([match]) => match,
    );
    if (emphasis && emphasis[0]) {
      flush();
      runs.push({ text: unescapeInline(emphasis[0][1]), ...emphasis[1] });
      at += emphasis[0][0].length;
      continue;
    }
    plain += text[at];
    at += 1;
  }
  flush();
  return runs.length ? runs : [{ text: "" }];
}

export function markdownToDoc(markdown: string): NotesDoc {
  if (!markdown.trim()) return emptyDoc();
  return markdown.split("\n").map((line): Block => {
    if (/^\s*---\s*$/.test(line)) return { type: "divider", runs: [] };
    let m = /^(#{1,3})\s+(.*)$/.exec(line);
    if (m) return { type: "heading", level: m[1].length as 1 | 2 | 3, runs: parseInline(m[2]) };
    m = /^[-*]\s+\[([ xX])\]\s?(.*)$/.exec(line);
    if (m) return { type: "todo", checked: m[1] !== " ", runs: parseInline(m[2]) };
    m = /^>\s+(.*)$/.exec(line);
    if (m) return { type: "quote", runs: parseInline(m[1]) };
    m = /^[-*]\s+(.*)$/.exec(line);
    if (m) return { type: "list-item", ordered: false, runs: parseInline(m[1]) };
    m = /^\d+\.\s+(.*)$/.exec(line);
    if (m) return { type: "list-item", ordered: true, runs: parseInline(m[1]) };
    return { type: "paragraph", runs: parseInline(line) };
  });
}

// ---- The editor's document (ProseMirror JSON as Tiptap writes it) ----

type PmMark = { type: string; attrs?: Record<string, unknown> };
export type PmNode = {
  type: string;
  attrs?: Record<string, unknown>;
  content?: PmNode[];
  text?: string;
  marks?: PmMark[];
};

function runsToPm(runs: Run[]): PmNode[] {
  return runs
    .filter((run) => run.text)
    .map((run) => {
      const marks: PmMark[] = [];
      if (run.bold) marks.push({ type: "bold" });
      if (run.italic) marks.push({ type: "italic" });
      if (run.link)
        marks.push({ type: "link", attrs: { href: run.link, title: linkTitle(run.link) } });
      return marks.length
        ? { type: "text", text: run.text, marks }
        : { type: "text", text: run.text };
    });
}

function paragraph(runs: Run[]): PmNode {
  const content = runsToPm(runs);
  return content.length ? { type: "paragraph", content } : { type: "paragraph" };
}

function blockKind(block: Block): string | null {
  if (block.type === "list-item") return block.ordered ? "orderedList" : "bulletList";
  if (block.type === "todo") return "taskList";
  if (block.type === "quote") return "blockquote";
  return null;
}

export function docToPm(doc: NotesDoc): PmNode {
  const content: PmNode[] = [];
  for (const block of doc) {
    const kind = blockKind(block);
    const last = content[content.length - 1];
    if (kind) {
      const item =
        block.type === "todo"
          ? {
              type: "taskItem",
              attrs: { checked: block.checked },
              content: [paragraph(block.runs)],
            }
          : block.type === "quote"
            ? paragraph(block.runs)
            : { type: "listItem", content: [paragraph(block.runs)] };
      if (last && last.type === kind) last.content!.push(item);
      else content.push({ type: kind, content: [item] });
      continue;
    }
    if (block.type === "heading") {
      const inner = runsToPm(block.runs);
      content.push({
        type: "heading",
        attrs: { level: block.level },
        ...(inner.length ? { content: inner } : {}),
      });
    } else if (block.type === "divider") {
      content.push({ type: "horizontalRule" });
    } else {
      content.push(paragraph(block.runs));
    }
  }
  return { type: "doc", content: content.length ? content : [{ type: "paragraph" }] };
}

function pmRuns(node: PmNode): Run[] {
  const runs: Run[] = [];
  for (const child of node.content ?? []) {
    if (child.type === "hardBreak") {
      runs.push({ text: " " });
      continue;
    }
    if (child.type !== "text" || !child.text) continue;
    const run: Run = { text: child.text };
    for (const mark of child.marks ?? []) {
      if (mark.type === "bold") run.bold = true;
      if (mark.type === "italic") run.italic = true;
      if (mark.type === "link" && typeof mark.attrs?.href === "string") run.link = mark.attrs.href;
    }
    runs.push(run);
  }
  return runs.length ? runs : [{ text: "" }];
}

// Lists nested in the editor become top-level items: the notes' document is flat.
function flatten(node: PmNode, out: NotesDoc, wrap: (runs: Run[]) => Block) {
  for (const child of node.content ?? []) {
    if (child.type === "paragraph" || child.type === "heading") out.push(wrap(pmRuns(child)));
    else pmToBlocks(child, out);
  }
}

function pmToBlocks(node: PmNode, out: NotesDoc) {
  switch (node.type) {
    case "paragraph":
      out.push({ type: "paragraph", runs: pmRuns(node) });
      return;
    case "heading": {
      const level = Math.min(3, Math.max(1, Number(node.attrs?.level ?? 1))) as 1 | 2 | 3;
      out.push({ type: "heading", level, runs: pmRuns(node) });
      return;
    }
    case "horizontalRule":
      out.push({ type: "divider", runs: [] });
      return;
    case "blockquote":
      flatten(node, out, (runs) => ({ type: "quote", runs }));
      return;
    case "bulletList":
    case "orderedList":
    case "taskList":
      for (const item of node.content ?? []) {
        const ordered = node.type === "orderedList";
        const checked = Boolean(item.attrs?.checked);
        flatten(item, out, (runs) =>
          node.type === "taskList"
            ? { type: "todo", checked, runs }
            : { type: "list-item", ordered, runs },
        );
      }
      return;
    default:
      for (const child of node.content ?? []) pmToBlocks(child, out);
  }
}

export function pmToDoc(node: PmNode): NotesDoc {
  const out: NotesDoc = [];
  pmToBlocks(node, out);
  return out.length ? out : emptyDoc();
}
