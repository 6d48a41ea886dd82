// Blocks of long notes cut into pieces of a few hundred lines, at any depth, and joined again.
// A list nested under one item (every line of the notes one level in under the first) is one
// block of the notes' top level, yet the notes' groups (blockGroups) must hold a few hundred lines
// each for only the groups in sight to be drawn: such a block is cut between two of its lines, its
// lists and items on the way down kept on both sides. The piece after a cut starts with the rest
// of the item it was cut in, an item that goes on with its list or quote and has no line of its
// own (a continued item, drawn without a marker); joining the pieces again makes the one item.
// Cuts fall only where the piece after starts with a line that starts a block: never before an
// item's second paragraph, which would read as an item of its own.
import { Fragment, type Node } from "@tiptap/pm/model";
import type { PmNode } from "./notesMarkdown";

const ITEMS = new Set(["listItem", "taskItem"]);
const HOLDERS = new Set(["bulletList", "orderedList", "taskList", "blockquote"]);

/** How a kind of block is read and made: the editor's nodes, or the JSON read from Markdown. */
export type Shape<T extends object> = {
  name: (node: T) => string;
  kids: (node: T) => readonly T[];
  /** A text block or a rule: one line of the notes. */
  line: (node: T) => boolean;
  /** The node with other children (and, for a numbered list, another first number). */
  make: (node: T, kids: readonly T[], start?: number) => T;
  start: (node: T) => number;
};

export const nodeShape: Shape<Node> = {
  name: (node) => node.type.name,
  kids: (node) => node.content.content,
  line: (node) => node.isTextblock || node.isLeaf,
  make: (node, kids, start) =>
    start === undefined
      ? node.copy(Fragment.fromArray(kids as Node[]))
      : node.type.create({ ...node.attrs, start }, Fragment.fromArray(kids as Node[]), node.marks),
  start: (node) => Number(node.attrs.start ?? 1),
};

const PM_LINES = new Set(["paragraph", "heading", "horizontalRule"]);

export const pmShape: Shape<PmNode> = {
  name: (node) => node.type,
  kids: (node) => node.content ?? [],
  line: (node) => PM_LINES.has(node.type),
  make: (node, kids, start) =>
    start === undefined
      ? { ...node, content: [...kids] }
      : { ...node, attrs: { ...node.attrs, start }, content: [...kids] },
  start: (node) => Number(node.attrs?.start ?? 1),
};

// Read for every block at every change: a block not changed is the same object.
const counted = new WeakMap<object, number>();

const isLine = <T extends object>(shape: Shape<T>, node: T) =>
  shape.line(node) || !shape.kids(node).length;

/** How many lines a block holds (its text blocks and rules, at every depth). */
export function linesIn<T extends object>(shape: Shape<T>, node: T): number {
  if (isLine(shape, node)) return 1;
  let count = counted.get(node);
  if (count === undefined) {
    count = 0;
    for (const kid of shape.kids(node)) count += linesIn(shape, kid);
    counted.set(node, count);
  }
  return count;
}

/** The lines (counted from 0, the first left out) a block may be cut before. */
export function cutPoints<T extends object>(shape: Shape<T>, node: T): number[] {
  const points: number[] = [];
  let at = 0;
  const walk = (current: T, inItem: boolean, index: number) => {
    if (isLine(shape, current)) {
      if (at > 0 && !(inItem && index > 0)) points.push(at);
      at++;
      return;
    }
    const item = ITEMS.has(shape.name(current));
    shape.kids(current).forEach((kid, i) => walk(kid, item, i));
  };
  walk(node, false, 0);
  return points;
}

/** The piece of a block that holds its lines [from, to), the lists and items around them kept.
 * A numbered list's piece starts at the number of its first item drawn (a continued item has
 * none). */
export function pieceOf<T extends object>(shape: Shape<T>, node: T, from: number, to: number): T {
  if (from <= 0 && to >= linesIn(shape, node)) return node;
  const kept: T[] = [];
  let first = -1;
  let continued = false;
  let at = 0;
  const kids = shape.kids(node);
  for (let i = 0; i < kids.length && at < to; i++) {
    const kid = kids[i]!;
    const size = linesIn(shape, kid);
    if (at + size > from) {
      if (first < 0) {
        first = i;
        continued = from > at;
      }
      kept.push(pieceOf(shape, kid, from - at, to - at));
    }
    at += size;
  }
  const numbered = shape.name(node) === "orderedList" && first > 0;
  return shape.make(
    node,
    kept,
    numbered || continued ? shape.start(node) + first + (continued ? 1 : 0) : undefined,
  );
}

/** Whether `after` goes on `before` where two pieces meet: a list or quote of the same kind, or
 * an item continued (one that starts with no line of its own). */
export function goesOn<T extends object>(shape: Shape<T>, before: T, after: T): boolean {
  const name = shape.name(before);
  if (name !== shape.name(after) || isLine(shape, before)) return false;
  if (HOLDERS.has(name)) return true;
  const lead = shape.kids(after)[0];
  return ITEMS.has(name) && lead !== undefined && !shape.line(lead);
}

/** Two pieces that meet joined into one block, as deep as they go on each other. */
export function joinPieces<T extends object>(shape: Shape<T>, before: T, after: T): T {
  const head = shape.kids(before);
  const tail = shape.kids(after);
  const last = head[head.length - 1];
  const first = tail[0];
  if (last !== undefined && first !== undefined && goesOn(shape, last, first)) {
    return shape.make(before, [
      ...head.slice(0, -1),
      joinPieces(shape, last, first),
      ...tail.slice(1),
    ]);
  }
  return shape.make(before, [...head, ...tail]);
}

/** Whether a block goes on the one before it from inside one of its items: a piece that starts
 * with a continued item, at any depth. */
export function continuesInside(node: Node | null | undefined): boolean {
  for (let at = node; at && !at.isTextblock && !at.isLeaf; at = at.firstChild) {
    if (ITEMS.has(at.type.name) && at.firstChild && !at.firstChild.isTextblock) return true;
  }
  return false;
}

/** The blocks cut into runs of `size` lines, one a group; a block that does not fit in what is
 * left of a run goes on in the next one as a piece of it, cut where a cut may fall (a run may then
 * hold a few lines more or less). */
export function runsOf<T extends object>(
  shape: Shape<T>,
  blocks: readonly T[],
  size: number,
): T[][] {
  const runs: T[][] = [];
  let run: T[] = [];
  let room = size;
  const next = () => {
    if (run.length) runs.push(run);
    run = [];
    room = size;
  };
  for (const block of blocks) {
    const count = linesIn(shape, block);
    if (count > room && (count === 1 || !room)) next();
    let at = 0;
    let points: number[] | null = null;
    while (count - at > room) {
      points ??= cutPoints(shape, block);
      let cut = lastAtMost(points, at + room);
      if (cut === undefined || cut <= at) {
        if (run.length) {
          next();
          continue;
        }
        cut = points.find((point) => point > at);
        if (cut === undefined) break;
      }
      run.push(pieceOf(shape, block, at, cut));
      at = cut;
      next();
    }
    run.push(at ? pieceOf(shape, block, at, count) : block);
    room -= count - at;
  }
  next();
  return runs;
}

function lastAtMost(points: readonly number[], most: number): number | undefined {
  let low = 0;
  let high = points.length - 1;
  let found: number | undefined;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (points[mid]! <= most) {
      found = points[mid];
      low = mid + 1;
    } else high = mid - 1;
  }
  return found;
}
