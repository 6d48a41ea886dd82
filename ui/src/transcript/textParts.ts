// A huge paragraph is drawn in parts: only the parts near the view are text in the document, the
// others stand as space of their measured or estimated height. A part keeps its id while edits
// inside it change its length, so that a keystroke redraws one part.
import { clusterStart, nextCluster } from "../lib/graphemes";
import { changedRange } from "./changedRange";
import type { Decorations } from "./decorate";

/** From this length on a paragraph is drawn in parts: laying out millions of characters in one
 * block held the window for seconds. */
export const HUGE_PARAGRAPH = 50_000;
/** The length a part is cut at, to the next space near it. A keystroke has the web view lay out
 * the part it changed again: 4,000 characters of mixed scripts and emoji took it 20 ms. */
export const PART = 2_000;

export interface Part {
  id: number;
  start: number;
  end: number;
}

/** Where a part that should end near `at` ends: after a space within half a part around it (a
 * part ends its line, and after a space is where a line may end anyway), else at `at` itself;
 * never inside a character as a reader sees it (an accent, a Hangul syllable's jamo, an emoji
 * sequence, a flag). */
function cutAt(text: string, at: number, from: number, to: number): number {
  if (at >= to) return to;
  const back = text.lastIndexOf(" ", at - 1);
  let cut = at;
  if (back >= 0 && back + 1 > from + PART / 2) cut = back + 1;
  else {
    const ahead = text.indexOf(" ", at);
    if (ahead >= 0 && ahead + 1 < Math.min(to, at + PART / 2)) cut = ahead + 1;
  }
  const start = clusterStart(text, cut);
  return start > from ? start : Math.min(to, nextCluster(text, cut));
}

/** Cuts [from, to) of a text into parts with fresh ids from `nextId`. */
export function cutParts(text: string, from: number, to: number, nextId: () => number): Part[] {
  const parts: Part[] = [];
  for (let start = from; start < to || parts.length === 0;) {
    const end = cutAt(text, start + PART, start, to);
    parts.push({ id: nextId(), start, end });
    if (end >= to) break;
    start = end;
  }
  return parts;
}

export { changedRange };

/** The index of the part holding a character, the last part for the end of the text. */
export function partAt(parts: readonly Part[], offset: number): number {
  let lo = 0;
  let hi = parts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (parts[mid].start <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The parts of `next` made from those of `old`: parts before the change keep their place, parts
 * after it move by its length, and the parts it touched become one, keeping the first one's id,
 * cut again only once it grew past two parts. */
export function updateParts(
  parts: readonly Part[],
  old: string,
  next: string,
  nextId: () => number,
): Part[] {
  if (old === next) return parts as Part[];
  if (parts.length === 0) return cutParts(next, 0, next.length, nextId);
  const { start, oldEnd, newEnd } = changedRange(old, next);
  const delta = newEnd - oldEnd;
  const first = partAt(parts, start);
  const last = Math.max(first, partAt(parts, Math.max(start, oldEnd - 1)));
  const merged = { id: parts[first].id, start: parts[first].start, end: parts[last].end + delta };
  const middle =
    merged.end - merged.start > 2 * PART
      ? cutParts(next, merged.start, merged.end, nextId).map((p, i) =>
          i === 0 ? { ...p, id: merged.id } : p,
        )
      : merged.end > merged.start || parts.length === 1
        ? [merged]
        : [];
  const after = parts
    .slice(last + 1)
    .map((p) => ({ id: p.id, start: p.start + delta, end: p.end + delta }));
  const out = [...parts.slice(0, first), ...middle, ...after];
  // An accent typed at a part's start belongs to the letter that ends the part before.
  joinSplitClusters(out, next, first - 1, first + middle.length);
  return out;
}

/** Joins the parts on either side of each cut from the one after `from` to the one after `to`
 * that falls inside a character as a reader sees it. */
function joinSplitClusters(parts: Part[], text: string, from: number, to: number) {
  for (let i = Math.min(to, parts.length - 2); i >= Math.max(0, from); i -= 1) {
    const cut = parts[i].end;
    if (clusterStart(text, cut) === cut) continue;
    parts.splice(i, 2, { id: parts[i].id, start: parts[i].start, end: parts[i + 1].end });
  }
}

type Ranged = { charStart: number; charEnd: number };

/** The ranges that reach into [start, end), moved to the part's own offsets. */
function within<T extends Ranged>(list: readonly T[], start: number, end: number): T[] {
  const out: T[] = [];
  for (const r of list)
    if (r.charEnd > start && r.charStart < end)
      out.push({ ...r, charStart: r.charStart - start, charEnd: r.charEnd - start });
  return out;
}

/** The words reaching into [start, end), found by halving since a paragraph may hold a million. */
function wordsWithin(words: Decorations["words"], start: number, end: number) {
  let lo = 0;
  let hi = words.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (words[mid].charEnd <= start) lo = mid + 1;
    else hi = mid;
  }
  let to = lo;
  while (to < words.length && words[to].charStart < end) to += 1;
  return within(words.slice(lo, to), start, end);
}

/** A paragraph's decorations as one part of it draws them, in the part's own offsets. An
 * assistant edit's tail shows only on the part where the edit ends. */
export function partDecorations(d: Decorations, start: number, end: number): Decorations {
  return {
    words: wordsWithin(d.words, start, end),
    highlights: within(d.highlights, start, end),
    activeHighlights: d.activeHighlights,
    hits: within(d.hits, start, end),
    lowConfidence: within(d.lowConfidence, start, end),
    aiEdits: within(d.aiEdits ?? [], start, end).map((m) =>
      m.charEnd > end - start ? { ...m, tail: undefined } : m,
    ),
    pii: within(d.pii ?? [], start, end),
  };
}
