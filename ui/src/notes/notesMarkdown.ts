// The meeting notes' document (a list of blocks of text runs, list items with their depth), its
// Markdown form, and the editor's own document form. Markdown is what is stored; the block list
// is what both sides agree on, so the round trip Markdown → blocks → Markdown keeps the text.

export type Run = { text: string; bold?: boolean; italic?: boolean; link?: string };
// `within` (absent at the top) puts a paragraph or a quote inside the list item open at that
// many levels: a second paragraph of an item, a quote in an item.
export type Block =
  | { type: "paragraph"; runs: Run[]; within?: number }
  | { type: "heading"; level: 1 | 2 | 3; runs: Run[] }
  // `depth` (absent at the top) nests an item under the item before it; `start` is the number of
  // the first item of a numbered list that does not start at 1.
  | { type: "list-item"; ordered: boolean; runs: Run[]; depth?: number; start?: number }
  | { type: "quote"; runs: Run[]; within?: number }
  | { type: "todo"; checked: boolean; runs: Run[] }
  | { type: "divider"; runs: Run[] }
  // A pipe table, its Markdown lines as written (the editor shows them as lines of text).
  | { type: "table"; runs: Run[]; rows: string[] };
export type NotesDoc = Block[];

/** The address a link of the notes may keep: web and mail addresses only, so that a pasted or
 * written `javascript:`, `data:` or `file:` target is never stored or shared. */
export function safeLink(href: string): string | undefined {
  return /^(https?:\/\/|mailto:)/i.test(href.trim()) ? href : undefined;
}

/** A link's tooltip in the editor: its address and how to open it. */
export function linkTitle(href: string): string {
  return `${href} (Ctrl-click to open)`;
}

export function emptyDoc(): NotesDoc {
  return [{ type: "paragraph", runs: [{ text: "" }] }];
}

// The characters a Markdown reader takes as inline markup, the backslash that escapes them, and
// an ampersand that would start a character reference.
const INLINE_MARKUP = /[\\*_`~<[\]]|&(?=#(?:\d+|[xX][\da-fA-F]+);)/g;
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
  const link = run.link && safeLink(run.link);
  return link ? `[${text}](${link})` : text;
}

// Written once per list of runs: notes written out again after a keystroke reuse the blocks that
// did not change, and with them their Markdown.
const inlineMarkdown = new WeakMap<Run[], string>();

function runsToMarkdown(runs: Run[]): string {
  let text = inlineMarkdown.get(runs);
  if (text === undefined) {
    text = runs.map(runToMarkdown).join("");
    inlineMarkdown.set(runs, text);
  }
  return text;
}

// The starts of a line that make it another block than a paragraph (numbered items apart).
const BLOCK_STARTS = [/^\s*---\s*$/, /^#{1,3}\s/, /^\s*[-*]\s/, /^>\s/];
const NUMBERED_START = /^(\s*\d+)\.(\s)/;

/** A paragraph written so that it reads back as the same paragraph: a leading list, heading,
 * quote or rule marker gets a backslash, a number's point is escaped. The text's own backslashes
 * are escaped already, so a line that starts with one is never read as another block. */
export function escapeParagraph(line: string): string {
  if (NUMBERED_START.test(line)) return line.replace(NUMBERED_START, "$1\\.$2");
  return BLOCK_STARTS.some((start) => start.test(line)) ? line.replace(/^\s*/, "$&\\") : line;
}

/** Leading whitespace as character references: a paragraph written under a list would else
 * read as a line of the item above, and a Markdown reader drops the spaces anyway. */
function keepLeadingSpace(text: string): string {
  return text.replace(/^[ \t]+/, (space) =>
    space.replace(/[ \t]/g, (c) => (c === " " ? "&#32;" : "&#9;")),
  );
}

// The lines of the lists: an item indented under its parent's text, a paragraph or a quote of an
// item indented to the item's text. Every item of a numbered list carries the list's number, its
// start (1 for most lists).
function listLines() {
  let columns: number[] = [];
  let starts: (number | null)[] = [];
  return {
    get open() {
      return columns.length > 0;
    },
    reset() {
      columns = [];
      starts = [];
    },
    item(block: Extract<Block, { type: "list-item" }>, text: string): string {
      const depth = Math.min(block.depth ?? 0, columns.length);
      const indent = depth ? columns[depth - 1]! : 0;
      const open = starts[depth];
      const number = block.ordered ? (typeof open === "number" ? open : (block.start ?? 1)) : null;
      const marker = number === null ? "-" : `${number}.`;
      columns = [...columns.slice(0, depth), indent + marker.length + 1];
      starts = [...starts.slice(0, depth), number];
      return `${" ".repeat(indent)}${marker} ${keepLeadingSpace(text)}`;
    },
    todo(line: string): string {
      columns = [2];
      starts = [null];
      return line;
    },
    /** A paragraph or quote inside the item open `within` levels deep (the deepest open one when
     * fewer are), or null when no list is open. */
    inside(within: number, line: string): string | null {
      if (!columns.length) return null;
      const depth = Math.min(within, columns.length);
      columns = columns.slice(0, depth);
      starts = starts.slice(0, depth);
      return `${" ".repeat(columns[depth - 1]!)}${line}`;
    },
  };
}

function quoteLine(text: string): string {
  return `> ${text}`;
}

// The text after a block's marker, whose own leading spaces the marker's space would swallow.
function blockToMarkdown(block: Exclude<Block, { type: "list-item" }>): string {
  const text =
    block.type === "paragraph"
      ? runsToMarkdown(block.runs)
      : keepLeadingSpace(runsToMarkdown(block.runs));
  switch (block.type) {
    case "heading":
      return `${"#".repeat(block.level)} ${text}`;
    case "quote":
      return quoteLine(text);
    case "todo":
      return `- [${block.checked ? "x" : " "}] ${text}`;
    case "divider":
      return "---";
    case "table":
      return block.rows.join("\n");
    default:
      return escapeParagraph(text);
  }
}

// A block outside a list reads the same wherever it stands, so its line is written once.
const blockMarkdown = new WeakMap<Block, string>();

function cachedLine(block: Exclude<Block, { type: "list-item" }>): string {
  let line = blockMarkdown.get(block);
  if (line === undefined) {
    line = blockToMarkdown(block);
    blockMarkdown.set(block, line);
  }
  return line;
}

export function docToMarkdown(doc: NotesDoc): string {
  const lists = listLines();
  return doc
    .map((block) => {
      if (block.type === "list-item") return lists.item(block, runsToMarkdown(block.runs));
      if (block.type === "todo") return lists.todo(cachedLine(block));
      if ((block.type === "paragraph" || block.type === "quote") && block.within) {
        const text = runsToMarkdown(block.runs);
        const line =
          block.type === "quote" ? quoteLine(keepLeadingSpace(text)) : escapeParagraph(text);
        const inside = lists.inside(block.within, keepLeadingSpace(line));
        if (inside !== null) return inside;
      }
      const after = lists.open;
      lists.reset();
      const line = cachedLine(block as Exclude<Block, { type: "list-item" }>);
      return after && block.type === "paragraph" ? keepLeadingSpace(line) : line;
    })
    .join("\n");
}

// Emphasis holds no bare asterisk; an escaped one is its text. Each is tried where it stands.
const EMPHASIS: [RegExp, Pick<Run, "bold" | "italic">][] = [
  [/\*\*\*((?:\\.|[^*\\])+)\*\*\*/y, { bold: true, italic: true }],
  [/\*\*((?:\\.|[^*\\])+)\*\*/y, { bold: true }],
  [/\*((?:\\.|[^*\\])+)\*/y, { italic: true }],
];
const ESCAPE_AT = /\\[!-/:-@[-`{-~]/y;
const REFERENCE_AT = /&#(?:(\d{1,7})|[xX]([\da-fA-F]{1,6}));/y;
const LINK_AT = /\[((?:\\.|[^\]\\])*)\]\(([^)\s]+)\)/y;
// Where any markup may start: text between these is plain.
const MARKUP_START = /[\\&[*]/g;

function matchAt(pattern: RegExp, text: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(text);
}

/** Inline Markdown, left to right: an escaped character, a character reference, a link (its
 * label read again), then emphasis, else text. */
export function parseInline(text: string): Run[] {
  const runs: Run[] = [];
  let plain = "";
  const flush = () => {
    if (plain) runs.push({ text: plain });
    plain = "";
  };
  let at = 0;
  while (at < text.length) {
    MARKUP_START.lastIndex = at;
    const start = MARKUP_START.exec(text);
    if (!start) {
      plain += text.slice(at);
      break;
    }
    plain += text.slice(at, start.index);
    at = start.index;
    const escaped = matchAt(ESCAPE_AT, text, at);
    if (escaped) {
      plain += text[at + 1];
      at += 2;
      continue;
    }
    const reference = matchAt(REFERENCE_AT, text, at);
    if (reference) {
      const code = reference[1] ? Number(reference[1]) : Number.parseInt(reference[2]!, 16);
      plain += code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
      at += reference[0].length;
      continue;
    }
    const link = matchAt(LINK_AT, text, at);
    if (link) {
      flush();
      const href = safeLink(link[2]!);
      for (const run of parseInline(link[1]!)) runs.push(href ? { ...run, link: href } : run);
      at += link[0].length;
      continue;
    }
    const emphasis = EMPHASIS.find(([pattern]) => matchAt(pattern, text, at));
    const found = emphasis && matchAt(emphasis[0], text, at);
    if (found) {
      flush();
      runs.push({ text: unescapeInline(found[1]!), ...emphasis[1] });
      at += found[0].length;
      continue;
    }
    plain += text[at];
    at += 1;
  }
  flush();
  return runs.length ? runs : [{ text: "" }];
}

// Pipe-table lines: a row, and the line under the header that makes the rows a table.
const TABLE_ROW = /^\s*\|.*\|\s*$/;
const TABLE_RULE = /^\s*\|(\s*:?-{3,}:?\s*\|)+\s*$/;

/** The table that starts at line `at`: its lines, or null when none starts there. */
function tableAt(lines: string[], at: number): string[] | null {
  if (!TABLE_ROW.test(lines[at] ?? "") || !TABLE_RULE.test(lines[at + 1] ?? "")) return null;
  let end = at + 2;
  while (end < lines.length && TABLE_ROW.test(lines[end]!) && !TABLE_RULE.test(lines[end]!)) end++;
  return lines.slice(at, end);
}

function indentWidth(space: string): number {
  return space.replace(/\t/g, "    ").length;
}

// The depth of each list line from its indent: under the item before it when it starts at or
// past that item's text, else beside the nearest item it reaches. A line of no marker indented
// to an open item's text is a paragraph (or a quote) of that item.
function listDepths() {
  let columns: number[] = [];
  let numbered: boolean[] = [];
  return {
    reset() {
      columns = [];
      numbered = [];
    },
    place(indent: number, marker: string, ordered: boolean) {
      while (columns.length && indent < columns[columns.length - 1]!) columns.pop();
      const depth = columns.length;
      const continues = ordered && numbered[depth] === true;
      columns.push(indent + marker.length + 1);
      numbered = [...numbered.slice(0, depth), ordered];
      return { depth, continues };
    },
    todo() {
      columns = [2];
      numbered = [false];
    },
    /** How many open items a line indented by `indent` is inside (0 for none). */
    inside(indent: number): number {
      let within = 0;
      while (within < columns.length && columns[within]! <= indent) within++;
      columns = columns.slice(0, Math.max(within, 0));
      numbered = numbered.slice(0, within);
      return within;
    },
  };
}

function listLine(line: string, lists: ReturnType<typeof listDepths>): Block | null {
  const m = /^(\s*)([-*]|\d+\.)\s+(.*)$/.exec(line);
  if (!m) return null;
  const [space, marker, text] = [m[1]!, m[2]!, m[3]!];
  const ordered = marker !== "-" && marker !== "*";
  const { depth, continues } = lists.place(indentWidth(space), marker, ordered);
  const block: Extract<Block, { type: "list-item" }> = {
    type: "list-item",
    ordered,
    runs: parseInline(text),
  };
  if (depth) block.depth = depth;
  const number = Number.parseInt(marker, 10);
  if (ordered && !continues && number !== 1) block.start = number;
  return block;
}

/** A line of an open list item (indented to its text), else null. */
function itemLine(line: string, lists: ReturnType<typeof listDepths>): Block | null {
  const m = /^(\s+)(.*)$/.exec(line);
  if (!m) return null;
  const within = lists.inside(indentWidth(m[1]!));
  if (!within) return null;
  const quote = /^>\s+(.*)$/.exec(m[2]!);
  return quote
    ? { type: "quote", runs: parseInline(quote[1]!), within }
    : { type: "paragraph", runs: parseInline(m[2]!), within };
}

export function markdownToDoc(markdown: string): NotesDoc {
  if (!markdown.trim()) return emptyDoc();
  const lines = markdown.split("\n");
  const lists = listDepths();
  const doc: NotesDoc = [];
  for (let at = 0; at < lines.length; at++) {
    const line = lines[at]!;
    const table = tableAt(lines, at);
    if (table) {
      doc.push({ type: "table", runs: [], rows: table });
      at += table.length - 1;
      lists.reset();
      continue;
    }
    const todo = /^[-*]\s+\[([ xX])\]\s?(.*)$/.exec(line);
    const item = todo ? null : (listLine(line, lists) ?? itemLine(line, lists));
    if (item) {
      doc.push(item);
      continue;
    }
    lists.reset();
    if (todo) lists.todo();
    doc.push(otherLine(line, todo));
  }
  return doc;
}

function otherLine(line: string, todo: RegExpExecArray | null): Block {
  if (/^\s*---\s*$/.test(line)) return { type: "divider", runs: [] };
  if (todo) return { type: "todo", checked: todo[1] !== " ", runs: parseInline(todo[2]!) };
  let m = /^(#{1,3})\s+(.*)$/.exec(line);
  if (m) return { type: "heading", level: m[1]!.length as 1 | 2 | 3, runs: parseInline(m[2]!) };
  m = /^>\s+(.*)$/.exec(line);
  if (m) return { type: "quote", runs: parseInline(m[1]!) };
  return { type: "paragraph", runs: parseInline(line) };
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

type OpenList = { kind: string; node: PmNode };

// Puts a list item into the list open at its depth, opening one (inside the last item of the
// list above) when none of its kind is; a depth past the open lists is one level under them.
function placeItem(content: PmNode[], open: OpenList[], block: Block, kind: string, item: PmNode) {
  const nests = block.type === "list-item";
  let depth = nests ? Math.min(block.depth ?? 0, open.length) : 0;
  while (depth > 0 && open[depth - 1]!.kind === "taskList") depth--;
  open.length = Math.min(open.length, depth + 1);
  if (open.length === depth + 1 && open[depth]!.kind !== kind) open.length = depth;
  if (open.length === depth) {
    const start = block.type === "list-item" ? block.start : undefined;
    const node: PmNode = { type: kind, ...(start !== undefined ? { attrs: { start } } : {}) };
    node.content = [];
    if (depth === 0) content.push(node);
    else {
      const parent = open[depth - 1]!.node.content!;
      parent[parent.length - 1]!.content!.push(node);
    }
    open.push({ kind, node });
  }
  open[depth]!.node.content!.push(item);
}

/** Puts a paragraph or a quote into the item open `within` levels deep; false when no list is
 * open. A checklist item holds paragraphs only, so a quote in one is a paragraph there. */
function placeInside(open: OpenList[], within: number, block: Block): boolean {
  if (!open.length) return false;
  open.length = Math.min(within, open.length);
  const list = open[open.length - 1]!;
  const item = list.node.content![list.node.content!.length - 1]!;
  const children = item.content!;
  const text = paragraph(block.runs);
  if (block.type !== "quote" || list.kind === "taskList") children.push(text);
  else if (children[children.length - 1]?.type === "blockquote")
    children[children.length - 1]!.content!.push(text);
  else children.push({ type: "blockquote", content: [text] });
  return true;
}

export function docToPm(doc: NotesDoc): PmNode {
  const content: PmNode[] = [];
  let open: OpenList[] = [];
  for (const block of doc) {
    const within = block.type === "paragraph" || block.type === "quote" ? block.within : 0;
    if (within && placeInside(open, within, block)) continue;
    const kind = blockKind(block);
    if (kind && block.type !== "quote") {
      const item =
        block.type === "todo"
          ? {
              type: "taskItem",
              attrs: { checked: block.checked },
              content: [paragraph(block.runs)],
            }
          : { type: "listItem", content: [paragraph(block.runs)] };
      placeItem(content, open, block, kind, item);
      continue;
    }
    open = [];
    const last = content[content.length - 1];
    if (block.type === "quote") {
      if (last && last.type === "blockquote") last.content!.push(paragraph(block.runs));
      else content.push({ type: "blockquote", content: [paragraph(block.runs)] });
    } else if (block.type === "heading") {
      const inner = runsToPm(block.runs);
      content.push({
        type: "heading",
        attrs: { level: block.level },
        ...(inner.length ? { content: inner } : {}),
      });
    } else if (block.type === "divider") {
      content.push({ type: "horizontalRule" });
    } else if (block.type === "table") {
      for (const row of block.rows) content.push(paragraph([{ text: row }]));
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
      const href = mark.type === "link" ? mark.attrs?.href : undefined;
      if (typeof href === "string" && safeLink(href)) run.link = href;
    }
    runs.push(run);
  }
  return runs.length ? runs : [{ text: "" }];
}

// A quote's paragraphs, and what else it holds, in order.
function flatten(node: PmNode, out: NotesDoc, wrap: (runs: Run[]) => Block) {
  for (const child of node.content ?? []) {
    if (child.type === "paragraph" || child.type === "heading") out.push(wrap(pmRuns(child)));
    else pmToBlocks(child, out);
  }
}

// The items of a list at `depth`; a list inside an item goes one level deeper, the item's other
// paragraphs and quotes are inside it. The first item of a numbered list that starts past 1
// keeps that start.
function listToBlocks(node: PmNode, out: NotesDoc, depth: number) {
  const start = node.type === "orderedList" ? Number(node.attrs?.start ?? 1) : 1;
  const within = depth + 1;
  let first = true;
  for (const item of node.content ?? []) {
    let lead = true;
    for (const child of item.content ?? []) {
      if (child.type === "bulletList" || child.type === "orderedList") {
        listToBlocks(child, out, depth + 1);
        continue;
      }
      if (child.type === "blockquote") {
        flatten(child, out, (runs) => ({ type: "quote", runs, within }));
        continue;
      }
      if (child.type !== "paragraph" && child.type !== "heading") {
        pmToBlocks(child, out);
        continue;
      }
      const runs = pmRuns(child);
      if (!lead) {
        out.push({ type: "paragraph", runs, within });
        continue;
      }
      lead = false;
      if (node.type === "taskList") {
        out.push({ type: "todo", checked: Boolean(item.attrs?.checked), runs });
        continue;
      }
      const block: Block = { type: "list-item", ordered: node.type === "orderedList", runs };
      if (depth) block.depth = depth;
      if (first && Number.isInteger(start) && start !== 1) block.start = start;
      out.push(block);
      first = false;
    }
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
      listToBlocks(node, out, 0);
      return;
    default:
      for (const child of node.content ?? []) pmToBlocks(child, out);
  }
}

// Plain paragraphs that read as a pipe table (a row, its rule, more rows) are that table again.
// Each paragraph is looked at once or twice, so that notes of many thousand lines cost no more.
function gatherTables(blocks: NotesDoc): NotesDoc {
  const plain = (block: Block | undefined) =>
    block?.type === "paragraph" && block.runs.every((run) => !run.bold && !run.italic && !run.link)
      ? block.runs.map((run) => run.text).join("")
      : null;
  const out: NotesDoc = [];
  for (let at = 0; at < blocks.length; at++) {
    const first = plain(blocks[at]);
    const rule = first === null ? null : plain(blocks[at + 1]);
    if (first === null || rule === null || !tableAt([first, rule], 0)) {
      out.push(blocks[at]!);
      continue;
    }
    const rows = [first, rule];
    for (let end = at + 2; end < blocks.length; end++) {
      const text = plain(blocks[end]);
      if (text === null || !TABLE_ROW.test(text) || TABLE_RULE.test(text)) break;
      rows.push(text);
    }
    out.push({ type: "table", runs: [], rows });
    at += rows.length - 1;
  }
  return out;
}

export function pmToDoc(node: PmNode): NotesDoc {
  const out: NotesDoc = [];
  pmToBlocks(node, out);
  return blocksToDoc(out);
}

/** The blocks of one node of the editor's document (a top-level block, a whole list). */
export function pmNodeBlocks(node: PmNode): NotesDoc {
  const out: NotesDoc = [];
  pmToBlocks(node, out);
  return out;
}

/** The document of the blocks of every top-level node in order, as pmToDoc reads the whole. */
export function blocksToDoc(blocks: NotesDoc): NotesDoc {
  return blocks.length ? gatherTables(blocks) : emptyDoc();
}

// ---- Pasted rich text ----

function cellText(cell: Element): string {
  const text = (cell.textContent ?? "").replace(/\s+/g, " ").trim();
  return escapeInline(text).replace(/\|/g, "\\|");
}

/** A pipe table's Markdown lines for an HTML table: its first row is the header. */
export function tableToMarkdown(table: Element): string[] {
  const rows = Array.from(table.querySelectorAll("tr")).map((row) =>
    Array.from(row.children)
      .filter((cell) => cell.tagName === "TD" || cell.tagName === "TH")
      .map(cellText),
  );
  const width = Math.max(0, ...rows.map((row) => row.length));
  if (!width) return [];
  // An empty cell is one space: the editor folds runs of spaces in what it is given.
  const line = (cells: string[]) =>
    `|${Array.from({ length: width }, (_, i) => (cells[i] ? ` ${cells[i]} ` : " ")).join("|")}|`;
  return [line(rows[0]!), line(Array(width).fill("---")), ...rows.slice(1).map(line)];
}

/** Pasted HTML with every table written as the lines of a pipe table, one paragraph each, so
 * that the editor (which has no table of its own) keeps the table's shape. */
export function pastedTablesAsLines(html: string): string {
  if (!/<table/i.test(html)) return html;
  const page = new DOMParser().parseFromString(html, "text/html");
  for (const table of Array.from(page.querySelectorAll("table")).reverse()) {
    if (table.parentElement?.closest("table")) continue;
    const lines = tableToMarkdown(table);
    const paragraphs = lines.map((text) => {
      const p = page.createElement("p");
      p.textContent = text;
      return p;
    });
    table.replaceWith(...paragraphs);
  }
  return page.body.innerHTML;
}
