// Word timings of edited paragraphs: realignment to new text, splitting at a cursor, joining.
import { isWideCjk, tokenize, type Word } from "./text";

const EDGE_PUNCT = /^[\p{P}\p{S}]+|[\p{P}\p{S}]+$/gu;

function comparable(text: string): string {
  return text.toLowerCase().replace(EDGE_PUNCT, "");
}

const GAP = 0.001;

/** The old words of a paragraph fitted to its new text, between the neighbours' bounds. */
export function realignWords(
  old: Word[],
  text: string,
  prevEnd?: number,
  nextStart?: number,
): Word[] {
  // Without words or neighbours there is no time to give a word: a document's text has none.
  if (old.length === 0 && prevEnd === undefined && nextStart === undefined) return [];
  const tokens = tokenize(text);
  if (tokens.length === 0) return [];
  let words: Omit<Word, "charStart" | "charEnd">[];
  if (old.length === tokens.length) {
    words = old.map((w, i) => ({ ...w, text: tokens[i].text }));
  } else {
    words = alignByLcs(
      old,
      tokens.map((t) => t.text),
      prevEnd,
      nextStart,
    );
  }
  clampToNeighbours(words, prevEnd, nextStart);
  return words.map((w, i) => ({ ...w, charStart: tokens[i].start, charEnd: tokens[i].end }));
}

type Timed = Omit<Word, "charStart" | "charEnd">;

function alignByLcs(old: Word[], tokens: string[], prevEnd?: number, nextStart?: number): Timed[] {
  const a = old.map((w) => comparable(w.text));
  const b = tokens.map(comparable);
  const n = a.length;
  const m = b.length;
  // table[i][j]: LCS length of a[i..] and b[j..], read backwards from the ends.
  const table = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = 1; i <= n; i += 1) {
    for (let j = 1; j <= m; j += 1) {
      table[i][j] =
        a[i - 1] !== "" && a[i - 1] === b[j - 1]
          ? table[i - 1][j - 1] + 1
          : Math.max(table[i - 1][j], table[i][j - 1]);
    }
  }
  // Walk back: each token is either matched (old index) or inserted (-1).
  const source = new Array<number>(m).fill(-1);
  let i = n;
  let j = m;
  while (j > 0) {
    if (i > 0 && a[i - 1] !== "" && a[i - 1] === b[j - 1]) {
      source[j - 1] = i - 1;
      i -= 1;
      j -= 1;
    } else if (i === 0 || table[i][j - 1] >= table[i - 1][j]) {
      j -= 1;
    } else {
      i -= 1;
    }
  }
  const out: Timed[] = [];
  for (let k = 0; k < m;) {
    if (source[k] >= 0) {
      const w = old[source[k]];
      out.push({
        text: tokens[k],
        start: w.start,
        end: w.end,
        ...(w.confidence !== undefined ? { confidence: w.confidence } : {}),
      });
      k += 1;
      continue;
    }
    let runEnd = k;
    while (runEnd < m && source[runEnd] < 0) runEnd += 1;
    const from = out.length > 0 ? out[out.length - 1].end : (prevEnd ?? old[0]?.start ?? 0);
    const to =
      runEnd < m ? old[source[runEnd]].start : (nextStart ?? old[old.length - 1]?.end ?? from);
    const width = Math.max(0, to - from);
    const count = runEnd - k;
    for (let r = 0; r < count; r += 1) {
      out.push({
        text: tokens[k + r],
        start: from + (width * r) / count,
        end: from + (width * (r + 1)) / count,
      });
    }
    k = runEnd;
  }
  return out;
}

function clampToNeighbours(words: Timed[], prevEnd?: number, nextStart?: number) {
  if (words.length === 0) return;
  const first = words[0];
  if (prevEnd !== undefined && first.start < prevEnd + GAP) {
    first.start = prevEnd + GAP;
    first.end = Math.max(first.end, first.start);
  }
  const last = words[words.length - 1];
  if (nextStart !== undefined && last.end > nextStart - GAP) {
    last.end = nextStart - GAP;
    last.start = Math.min(last.start, last.end);
  }
}

/** Words given the character ranges of the text's tokens, in order. */
export function withTokenRanges(words: Word[], text: string): Word[] {
  const tokens = tokenize(text);
  return words.map((w, i) => ({
    ...w,
    charStart: tokens[i]?.start ?? text.length,
    charEnd: tokens[i]?.end ?? text.length,
  }));
}

export interface SplitWords {
  left: Word[];
  right: Word[];
  leftEnd: number;
  rightStart: number;
}

/** The words of a paragraph split at character offset c; left text L, right text R, times [s0, s1]. */
export function splitWords(
  words: Word[],
  c: number,
  left: string,
  right: string,
  s0: number,
  s1: number,
): SplitWords {
  const l: Word[] = [];
  const r: Word[] = [];
  for (const w of words) {
    if (w.charEnd <= c) l.push(w);
    else if (w.charStart >= c) r.push(w);
    else if (c - w.charStart >= w.charEnd - c) l.push(w);
    else r.push(w);
  }
  const total = left.length + right.length;
  const fraction = total === 0 ? 0.5 : left.length / total;
  const bound = s0 + fraction * (s1 - s0);
  return {
    left: withTokenRanges(l, left),
    right: withTokenRanges(r, right),
    leftEnd: l.length > 0 ? l[l.length - 1].end : bound,
    rightStart: r.length > 0 ? r[0].start : bound,
  };
}

export interface Joined {
  text: string;
  words: Word[];
  joiner: string;
}

/** Two paragraphs' texts and words joined, with one space at the seam unless CJK meets CJK. */
export function joinWords(
  leftText: string,
  leftWords: Word[],
  rightText: string,
  rightWords: Word[],
  joiner?: string,
): Joined {
  const l = leftText.replace(/\s+$/, "");
  const r = rightText.replace(/^\s+/, "");
  const trimmed = l.length !== leftText.length || r.length !== rightText.length;
  const seamCjk = isWideCjk(l[l.length - 1]) && isWideCjk(r[0]);
  const glue = joiner ?? (trimmed || !seamCjk ? " " : "");
  const text = l !== "" && r !== "" ? l + glue + r : l + r;
  return { text, words: withTokenRanges([...leftWords, ...rightWords], text), joiner: glue };
}

/** The joiner a merge inserts between two paragraph texts: a space unless one is there or CJK meets CJK. */
export function mergeJoiner(left: string, right: string): string {
  if (/\s$/.test(left) || /^\s/.test(right)) return "";
  if (isWideCjk(left[left.length - 1]) && isWideCjk(right[0])) return "";
  return " ";
}
