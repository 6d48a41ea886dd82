// The notes' block commands as changes of lines: each text block (or rule) of the notes is one
// line of the stored form (notesMarkdown's blocks), and a command gives every line it touches
// its new kind in one pass. The editor's own commands change block after block, a pass over the
// notes each, which over thousands of lines holds the window for a minute; and what they make
// (a heading in a quote, a quote around a list) the stored form has no line for.
import type { Block, NotesDoc } from "./notesMarkdown";

/** Changes the lines; `picked[i]` tells whether line i is under the selection. Null when the
 * command does nothing there. */
export type LineChange = (lines: NotesDoc, picked: boolean[]) => NotesDoc | null;

type Item = Extract<Block, { type: "list-item" }>;

const isItem = (block: Block): block is Item => block.type === "list-item";
const within = (block: Block) =>
  block.type === "paragraph" || block.type === "quote" ? (block.within ?? 0) : 0;

/** How deep a line stands among the lists: an item at its depth, a line inside an item between
 * that item and its own items, a checklist item at the top, anything else outside every list. */
function level(block: Block): number {
  if (isItem(block)) return block.depth ?? 0;
  if (block.type === "todo") return 0;
  const inside = within(block);
  return inside ? inside - 0.5 : -1;
}

/** The end (exclusive) of the lines the item at `at` holds: its paragraphs and its items. */
function ownedEnd(lines: NotesDoc, at: number): number {
  const top = level(lines[at]!);
  let end = at + 1;
  while (end < lines.length && level(lines[end]!) > top) end++;
  return end;
}

/** The line one level in or out: an item's depth, a paragraph's or a quote's item. */
function moved(block: Block, by: 1 | -1): Block {
  if (isItem(block)) {
    const depth = (block.depth ?? 0) + by;
    const { depth: _old, ...rest } = block;
    return depth > 0 ? { ...rest, depth } : rest;
  }
  const inside = within(block) + by;
  if (block.type !== "paragraph" && block.type !== "quote") return block;
  const { within: _old, ...rest } = block;
  return inside > 0 ? { ...rest, within: inside } : rest;
}

const plain = (block: Block): Block => ({ type: "paragraph", runs: block.runs });

/** The index of the item a paragraph or quote inside an item belongs to, else null. */
function ownerOf(lines: NotesDoc, at: number): number | null {
  const inside = within(lines[at]!);
  if (!inside) return null;
  for (let j = at - 1; j >= 0; j--) {
    const depth = level(lines[j]!);
    if (depth === inside - 1) return j;
    if (depth < inside - 1) return null;
  }
  return null;
}

/** Picks, for the list keys, the item each picked line of an item belongs to. */
function pickedItems(lines: NotesDoc, picked: boolean[], kind: "list-item" | "todo"): boolean[] {
  const out = lines.map((block, i) => picked[i]! && block.type === kind);
  lines.forEach((_block, i) => {
    const owner = picked[i] ? ownerOf(lines, i) : null;
    if (owner !== null && lines[owner]!.type === kind) out[owner] = true;
  });
  return out;
}

/** Each picked item (and what it holds) changed by `change` once: an item held by one that moves
 * goes with it. */
function overItems(
  lines: NotesDoc,
  items: boolean[],
  change: (lines: NotesDoc, at: number, end: number, out: NotesDoc) => boolean,
): NotesDoc | null {
  const out = lines.slice();
  let changed = false;
  for (let i = 0; i < lines.length;) {
    const end = items[i] ? ownedEnd(lines, i) : i + 1;
    if (items[i] && change(lines, i, end, out)) {
      changed = true;
      i = end;
    } else i++;
  }
  return changed ? out : null;
}

/** Whether the item at `at` has one of its kind before it in its list (which it can go into). */
function hasSibling(lines: NotesDoc, at: number): boolean {
  const item = lines[at]!;
  const depth = level(item);
  for (let j = at - 1; j >= 0; j--) {
    const before = lines[j]!;
    if (level(before) < depth) return false;
    if (level(before) === depth) {
      return isItem(item) && isItem(before) && before.ordered === item.ordered;
    }
  }
  return false;
}

/** Tab: the picked items one level in, under the item before them. */
export function sinkLines(kind: "list-item" | "todo"): LineChange {
  return (lines, picked) => {
    const items = kind === "todo" ? [] : pickedItems(lines, picked, kind);
    // As the list keys have it: nothing moves when the first item picked has none to go under.
    const first = items.indexOf(true);
    if (first < 0 || !hasSibling(lines, first)) return null;
    return overItems(lines, items, (all, at, end, out) => {
      if (!hasSibling(all, at)) return false;
      for (let k = at; k < end; k++) out[k] = moved(all[k]!, 1);
      return true;
    });
  };
}

/** Shift+Tab: the picked items one level out; an item at the top becomes a paragraph, and its
 * paragraphs paragraphs of the notes. */
export function liftLines(kind: "list-item" | "todo"): LineChange {
  return (lines, picked) =>
    overItems(lines, pickedItems(lines, picked, kind), (all, at, end, out) => {
      const item = all[at]!;
      const top = level(item) === 0;
      out[at] = top ? plain(item) : moved(item, -1);
      for (let k = at + 1; k < end; k++) out[k] = moved(all[k]!, -1);
      return true;
    });
}

/** A toggle: when every picked line already `is` the kind, `off` takes it off them; else `on`
 * makes each picked line that kind. Rules hold no text and are left as they are. A list's kind
 * is the items': the paragraphs inside an item stay in it, and count as their item. */
function toggle(
  is: (block: Block) => boolean,
  on: (block: Block) => Block,
  off: LineChange,
  byItem = false,
): LineChange {
  return (lines, picked) => {
    const touched: number[] = [];
    lines.forEach((block, i) => {
      if (picked[i] && block.type !== "divider") touched.push(i);
    });
    if (!touched.length) return null;
    const held = (i: number) => (byItem ? ownerOf(lines, i) : null);
    if (touched.every((i) => is(lines[held(i) ?? i]!))) return off(lines, picked);
    const changes = new Set(touched.filter((i) => held(i) === null));
    return lines.map((block, i) => (changes.has(i) ? on(block) : block));
  };
}

/** Every picked line changed by `change` (rules apart). */
function each(change: (block: Block) => Block | null): LineChange {
  return (lines, picked) => {
    let changed = false;
    const out = lines.map((block, i) => {
      const next = picked[i] && block.type !== "divider" ? change(block) : null;
      if (!next) return block;
      changed = true;
      return next;
    });
    return changed ? out : null;
  };
}

export function headingLines(level: 1 | 2 | 3): LineChange {
  return toggle(
    (block) => block.type === "heading" && block.level === level,
    (block) => ({ type: "heading", level, runs: block.runs }),
    each(plain),
  );
}

export const paragraphLines: LineChange = each((block) =>
  block.type === "paragraph" && !block.within ? null : plain(block),
);

export const quoteLines: LineChange = toggle(
  (block) => block.type === "quote",
  (block) => {
    const inside = isItem(block) ? (block.depth ?? 0) : within(block);
    return inside
      ? { type: "quote", runs: block.runs, within: inside }
      : { type: "quote", runs: block.runs };
  },
  each((block) => {
    const inside = within(block);
    return inside
      ? { type: "paragraph", runs: block.runs, within: inside }
      : { type: "paragraph", runs: block.runs };
  }),
);

export function listLines(ordered: boolean): LineChange {
  return toggle(
    (block) => isItem(block) && block.ordered === ordered,
    (block) =>
      isItem(block) ? { ...block, ordered } : { type: "list-item", ordered, runs: block.runs },
    liftLines("list-item"),
    true,
  );
}

export const todoLines: LineChange = toggle(
  (block) => block.type === "todo",
  (block) => (block.type === "todo" ? block : { type: "todo", checked: false, runs: block.runs }),
  liftLines("todo"),
  true,
);
