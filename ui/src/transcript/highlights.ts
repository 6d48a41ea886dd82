// Highlights: palette, moving them with text changes, splitting them, sidebar texts; and find.

import { changedRange } from "./changedRange";

export interface Highlight {
  id: number;
  segmentId: number;
  charStart: number;
  charEnd: number;
  color: string;
  note?: string | null;
}

export const PALETTE = [
  { color: "#fef08a", name: "Yellow" },
  { color: "#bbf7d0", name: "Green" },
  { color: "#bae6fd", name: "Blue" },
  { color: "#fecdd3", name: "Pink" },
  { color: "#ddd6fe", name: "Violet" },
  { color: "#fed7aa", name: "Orange" },
] as const;

export const DEFAULT_HIGHLIGHT = PALETTE[0].color;

export function colorName(color: string): string {
  return PALETTE.find((p) => p.color === color)?.name ?? color;
}

/** A highlight after n characters were inserted at p. */
export function shiftForInsert(h: Highlight, p: number, n: number): Highlight {
  if (h.charEnd <= p) return h;
  if (h.charStart >= p) return { ...h, charStart: h.charStart + n, charEnd: h.charEnd + n };
  return { ...h, charEnd: h.charEnd + n };
}

/** A highlight after the range [p, p + n) was removed, or null when nothing of it is left. */
export function shiftForRemove(h: Highlight, p: number, n: number): Highlight | null {
  if (h.charEnd <= p) return h;
  if (h.charStart >= p + n) return { ...h, charStart: h.charStart - n, charEnd: h.charEnd - n };
  const start = Math.min(h.charStart, p);
  const end = h.charEnd >= p + n ? h.charEnd - n : p;
  return end > start ? { ...h, charStart: start, charEnd: end } : null;
}

/** The single replacement that turns one text into another: common prefix and suffix kept. */
export function textChange(
  before: string,
  after: string,
): { at: number; removed: number; inserted: number } {
  // Compared a block at a time: a paragraph may hold millions of characters.
  const { start, oldEnd, newEnd } = changedRange(before, after);
  return { at: start, removed: oldEnd - start, inserted: newEnd - start };
}

/** Highlights moved for a change from one text to another; the ids of those that emptied. */
export function moveHighlights(
  list: Highlight[],
  before: string,
  after: string,
): { kept: Highlight[]; dropped: Highlight[] } {
  const { at, removed, inserted } = textChange(before, after);
  const kept: Highlight[] = [];
  const dropped: Highlight[] = [];
  for (const h of list) {
    const afterRemove = removed > 0 ? shiftForRemove(h, at, removed) : h;
    if (!afterRemove) {
      dropped.push(h);
      continue;
    }
    kept.push(inserted > 0 ? shiftForInsert(afterRemove, at, inserted) : afterRemove);
  }
  return { kept, dropped };
}

/** Highlights of a paragraph split at c: the left stay, the right move with offsets reduced by c. */
export function splitHighlights(
  list: Highlight[],
  c: number,
  nextTempId: () => number,
): { left: Highlight[]; right: Highlight[] } {
  const left: Highlight[] = [];
  const right: Highlight[] = [];
  for (const h of list) {
    if (h.charEnd <= c) left.push(h);
    else if (h.charStart >= c)
      right.push({ ...h, id: nextTempId(), charStart: h.charStart - c, charEnd: h.charEnd - c });
    else {
      left.push({ ...h, charEnd: c });
      right.push({ ...h, id: nextTempId(), charStart: 0, charEnd: h.charEnd - c });
    }
  }
  return { left, right };
}

/** The sidebar's snippet: whitespace collapsed, at most 40 characters with "…". */
export function snippet(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= 40) return flat;
  let cut = 39;
  const code = flat.charCodeAt(38);
  if (code >= 0xd800 && code <= 0xdbff) cut = 38;
  return `${flat.slice(0, cut).replace(/\s+$/, "")}…`;
}

/** Colour groups: palette colours first in palette order, then others by first appearance. */
export function groupByColor(
  list: Highlight[],
): { color: string; name: string; items: Highlight[] }[] {
  const order: string[] = PALETTE.map((p) => p.color);
  for (const h of list) if (!order.includes(h.color)) order.push(h.color);
  return order
    .map((color) => ({
      color,
      name: colorName(color),
      items: list.filter((h) => h.color === color),
    }))
    .filter((g) => g.items.length > 0);
}

export interface FindOptions {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
}

export interface Match {
  segmentId: number;
  index: number;
  charStart: number;
  charEnd: number;
}

/** Each paragraph's text in lower case, kept while the paragraph is the same object, and
 * whether it stands for case folding there: a find looks through every paragraph (70 MB of
 * them in the largest project) on each letter of its query, which a case-blind regular
 * expression took most of a second over. */
const lowered = new WeakMap<object, { text: string; folds: boolean }>();

function lowerOf(p: { text: string }) {
  let held = lowered.get(p);
  if (!held) {
    const text = p.text.toLowerCase();
    // Lower case and folding part only where the length changes or at the long s.
    held = { text, folds: text.length === p.text.length && !p.text.includes("\u017f") };
    lowered.set(p, held);
  }
  return held;
}

/** A paragraph's text in the composed form (NFC) the find compares, with where each of its
 * positions lies in the text as stored: "e" and a combining acute accent are found as "é". */
interface Composed {
  text: string;
  /** For a position of `text`: the start in the stored text of the character it belongs to;
   * none where the stored text is composed already. */
  storedStart?: Int32Array;
  /** For a position of `text`: the end in the stored text of the character it belongs to. */
  storedEnd?: Int32Array;
}

const composedTexts = new WeakMap<object, Composed>();
// Text of none but Latin-1 and the letters up to the combining marks is composed already.
const MAYBE_DECOMPOSED = /[̀-￿]/;
// The pieces composing never reaches across: a character with the marks after it, and the jamo
// of one Hangul syllable.
const PIECES = /[ᄀ-ᅟ]+[ᅠ-ᆧ]*[ᆨ-ᇿ]*|[가-힣][ᆨ-ᇿ]*|[^\p{M}]\p{M}*|\p{M}+/gsu;

function composedOf(p: { text: string }): Composed {
  let held = composedTexts.get(p);
  if (held) return held;
  const text = p.text;
  if (!MAYBE_DECOMPOSED.test(text) || text.normalize("NFC") === text) {
    held = { text };
  } else {
    let out = "";
    const starts: number[] = [];
    const ends: number[] = [];
    for (const m of text.matchAll(PIECES)) {
      const piece = m[0].normalize("NFC");
      out += piece;
      for (let k = 0; k < piece.length; k += 1) {
        starts.push(m.index);
        ends.push(m.index + m[0].length);
      }
    }
    held = { text: out, storedStart: Int32Array.from(starts), storedEnd: Int32Array.from(ends) };
  }
  composedTexts.set(p, held);
  return held;
}

/** A match in the composed text as a range of the stored text, covering whole characters. */
function storedRange(c: Composed, from: number, to: number): [number, number] {
  const { storedStart, storedEnd } = c;
  if (!storedStart || !storedEnd) return [from, to];
  const start = from < storedStart.length ? storedStart[from] : storedEnd[storedEnd.length - 1];
  const end = to > from ? storedEnd[to - 1] : start;
  return [start, end];
}

/** Every literal match of the query in the paragraphs, in document order. Texts that are
 * canonically the same (an accented letter as one character, or as a letter and its accent)
 * match each other. */
export function findMatches(
  paragraphs: { id: number; text: string }[],
  options: FindOptions,
): Match[] {
  const scan = new MatchScan(paragraphs, options);
  scan.run(Infinity);
  return scan.matches;
}

/** Work units of a scan: a character looked through is one, a match made or a character
 * lower-cased costs more. */
const MATCH_COST = 64;
const LOWER_COST = 8;

/** A find that can stop after some work and go on later from where it stopped, so that a
 * query's first letter, matching millions of times in a long text, never holds the window:
 * `matches` grows in document order and is the whole list once `done`. */
export class MatchScan {
  readonly matches: Match[] = [];
  done: boolean;
  private paragraph = 0;
  /** Where the search in the current paragraph goes on. */
  private from = 0;
  private readonly pattern: RegExp;
  private readonly ascii: boolean;
  private readonly needle: string;
  private readonly edge: (text: string, at: number) => boolean;

  constructor(
    private readonly paragraphs: { id: number; text: string }[],
    private readonly options: FindOptions,
  ) {
    this.done = options.query === "" || paragraphs.length === 0;
    const query = options.query.normalize("NFC");
    let source = query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    if (options.wholeWord) source = `\\b${source}\\b`;
    this.pattern = new RegExp(source, options.matchCase ? "gu" : "giu");
    const word = options.matchCase ? /\w/u : /\w/iu;
    const isWord = (text: string, at: number) => at >= 0 && at < text.length && word.test(text[at]);
    this.edge = (text, at) => isWord(text, at - 1) !== isWord(text, at);
    // An ASCII query found case-blind in lower case finds what folding finds.
    this.ascii = /^[\x00-\x7f]*$/.test(query);
    this.needle = options.matchCase ? query : query.toLowerCase();
  }

  /** Goes on for about `budget` units of work; true once every match is known. */
  run(budget: number): boolean {
    const { options, matches, paragraphs } = this;
    let spent = 0;
    while (!this.done && spent < budget) {
      const index = this.paragraph;
      const stored = paragraphs[index];
      const p = composedOf(stored);
      let lower: { text: string; folds: boolean } | null = null;
      if (!options.matchCase) {
        if (this.from === 0 && !lowered.has(p)) spent += p.text.length * LOWER_COST;
        lower = lowerOf(p);
      }
      let at = this.from;
      let ended = false;
      if (!options.matchCase && !(this.ascii && lower!.folds)) {
        const pattern = this.pattern;
        pattern.lastIndex = at;
        for (;;) {
          const m = pattern.exec(p.text);
          if (!m) {
            ended = true;
            break;
          }
          const [charStart, charEnd] = storedRange(p, m.index, m.index + m[0].length);
          matches.push({ segmentId: stored.id, index, charStart, charEnd });
          if (m[0].length === 0) pattern.lastIndex += 1;
          spent += pattern.lastIndex - at + MATCH_COST;
          at = pattern.lastIndex;
          if (spent >= budget) break;
        }
      } else {
        const hay = lower ? lower.text : p.text;
        const needle = this.needle;
        for (;;) {
          const found = hay.indexOf(needle, at);
          if (found < 0) {
            ended = true;
            break;
          }
          spent += found - at;
          const end = found + needle.length;
          if (options.wholeWord && !(this.edge(p.text, found) && this.edge(p.text, end))) {
            at = found + 1;
          } else {
            const [charStart, charEnd] = storedRange(p, found, end);
            matches.push({ segmentId: stored.id, index, charStart, charEnd });
            spent += needle.length + MATCH_COST;
            at = end;
          }
          if (spent >= budget) break;
        }
      }
      if (ended) {
        spent += p.text.length - at;
        this.paragraph += 1;
        this.from = 0;
        this.done = this.paragraph >= paragraphs.length;
      } else {
        this.from = at;
      }
    }
    return this.done;
  }
}
