// Personal-data mention matching: where the registry's identities occur in a segment text. The
// backend runs the same sweep for exports and stores per-occurrence decisions by the normalised
// form and ordinal found here, so both sides must agree exactly; the shared table of cases in
// tests/fixtures/pii/mention_cases.json holds them to that.
import { partsWords, wordPieces } from "./wordBreak";
import { NAME_ENDINGS } from "./wordBreakTable";
import type {
  PiiCategory,
  PiiVariant,
  PiiEntity,
  MentionConfidence,
  Occurrence,
} from "../ipc/replies";
export type { PiiCategory, PiiVariant, PiiEntity, MentionConfidence, Occurrence };

export interface OccurrenceDecision {
  segment_id?: number;
  entity_id: string;
  surface_norm: string;
  ordinal: number;
  decision: "include" | "exclude";
}

export interface WordToken {
  text: string;
  norm: string;
  start: number;
  end: number;
}

const MIN_SUFFIX_STEM = 4;
const MAX_SUFFIX_EXTRA = 3;
const MAX_ELIDED_HEAD = 4;
const POSSESSIVE_ENDINGS = ["'s", "\u2019s", "\u02bcs", "'", "\u2019"];
const APOSTROPHES = new Set(["'", "\u2019", "\u02bc"]);

const WHITE_SPACE = /\p{White_Space}/u;
const MARK = /\p{M}/u;
const INVISIBLE = /\p{Default_Ignorable_Code_Point}/u;
const ALPHABETIC = /\p{Alphabetic}/u;
const ALPHANUMERIC = /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]/u;
const UPPERCASE = /\p{Uppercase}/u;
const LOWERCASE = /\p{Lowercase}/u;

const codePoints = (text: string) => Array.from(text);
const codePointCount = (text: string) => codePoints(text).length;

// Marks newer than the web view's Unicode tables are marks all the same.
function isMark(ch: string): boolean {
  const cp = ch.codePointAt(0) ?? 0;
  return MARK.test(ch) || (cp >= 0x1acf && cp <= 0x1add);
}

/**
 * NFKC, caseless per character without context (lower, upper, lower: ß and ss, ς and σ, ı and i
 * meet), NFD, marks and invisible characters dropped, white space collapsed.
 */
export function normalizeForMatching(text: string): string {
  let out = "";
  let pendingSpace = false;
  for (const ch of text.normalize("NFKC")) {
    // A single character has no neighbours: Σ lowers to σ, never to the final form.
    for (const lowered of ch.toLowerCase().toUpperCase().toLowerCase()) {
      for (const part of lowered.normalize("NFD")) {
        if (WHITE_SPACE.test(part)) {
          pendingSpace = true;
          continue;
        }
        if (isMark(part) || INVISIBLE.test(part)) continue;
        if (pendingSpace && out.length > 0) out += " ";
        pendingSpace = false;
        out += part;
      }
    }
  }
  return out;
}

function pushPiece(tokens: WordToken[], text: string, begin: number, end: number) {
  const piece = text.slice(begin, end);
  const chars = codePoints(piece);
  const at = chars.findIndex((ch) => APOSTROPHES.has(ch));
  if (at >= 1 && at <= MAX_ELIDED_HEAD && chars.length - at - 1 >= 2) {
    const head = chars.slice(0, at);
    if (head.every((ch) => ALPHABETIC.test(ch))) {
      const headText = head.join("");
      const tailStart = begin + headText.length + 1;
      tokens.push(token(text, begin, begin + headText.length));
      tokens.push(token(text, tailStart, end));
      return;
    }
  }
  tokens.push(token(text, begin, end));
}

function token(text: string, start: number, end: number): WordToken {
  const raw = text.slice(start, end);
  return { text: raw, norm: normalizeForMatching(raw), start, end };
}

/**
 * Word tokens with a letter or number, parted again at connectors, full stops, colons and white
 * space the word rules join over, elided articles split off, UTF-16 offsets.
 */
export function tokenizeForMatching(text: string): WordToken[] {
  const tokens: WordToken[] = [];
  const push = (from: number, to: number) => {
    if (from < to && ALPHANUMERIC.test(text.slice(from, to))) pushPiece(tokens, text, from, to);
  };
  for (const [begin, end] of wordPieces(text)) {
    let from = begin;
    for (let i = begin; i < end;) {
      const cp = text.codePointAt(i) ?? 0;
      const next = i + (cp > 0xffff ? 2 : 1);
      if (partsWords(cp)) {
        push(from, i);
        from = next;
      }
      i = next;
    }
    push(from, end);
  }
  return tokens;
}

/** The norm without one possessive ending, and the code points removed. */
export function stripPossessive(norm: string): [string, number] {
  for (const ending of POSSESSIVE_ENDINGS) {
    if (norm.length > ending.length && norm.endsWith(ending)) {
      return [norm.slice(0, norm.length - ending.length), codePointCount(ending)];
    }
  }
  return [norm, 0];
}

/** UTF-16 length of the shortest start of `text` whose norm has `normChars` code points. */
export function normPrefixUtf16Length(text: string, normChars: number): number {
  let counted = 0;
  let units = 0;
  for (const ch of text) {
    if (counted >= normChars) break;
    counted += codePointCount(normalizeForMatching(ch));
    units += ch.length;
  }
  return units;
}

interface IndexEntry {
  entityId: string;
  words: string[];
  sweepSafe: boolean;
  capitalised: boolean;
  /** A sign before the first word ("+" of a phone, "@" of a handle) a mention takes in. */
  lead: string;
}

export interface MatchIndex {
  entries: IndexEntry[];
  byFirstWord: Map<string, number[]>;
}

function leadSign(variant: string): string {
  const trimmed = variant.replace(/^[ \t]+/, "");
  return trimmed.length > 1 && (trimmed[0] === "+" || trimmed[0] === "@") ? trimmed[0] : "";
}

/** One entry per variant of every entity that is not excluded, in registry order. */
export function buildMatchIndex(entities: readonly PiiEntity[]): MatchIndex {
  const index: MatchIndex = { entries: [], byFirstWord: new Map() };
  for (const entity of entities) {
    if (entity.status === "excluded") continue;
    for (const variant of entity.variants) {
      const words = tokenizeForMatching(variant.text).map((t) => t.norm);
      if (words.length === 0) continue;
      const first = codePoints(variant.text)[0] ?? "";
      const list = index.byFirstWord.get(words[0]) ?? [];
      list.push(index.entries.length);
      index.byFirstWord.set(words[0], list);
      index.entries.push({
        entityId: entity.id,
        words,
        sweepSafe: variant.sweep_safe,
        capitalised: UPPERCASE.test(first),
        lead: leadSign(variant.text),
      });
    }
  }
  return index;
}

interface TokenKey {
  stem: string;
  stemChars: number;
  stripped: number;
}

// Best first: a name in one of its endings is as sure as the name itself, an inflection the
// table does not know is not.
type MatchKind = "exact" | "inflected" | "suffix";
const KIND_RANK: Record<MatchKind, number> = { exact: 0, inflected: 1, suffix: 2 };

interface Match {
  entry: number;
  words: number;
  kind: MatchKind;
  /** How many normalised characters of the last token belong to the name. */
  lastChars: number;
}

/** The endings' norms, each pair once. */
const ENDINGS: ReadonlyArray<{ drop: string; add: string }> = (() => {
  const out: Array<{ drop: string; add: string }> = [];
  for (const [, drop, add] of NAME_ENDINGS) {
    const ending = { drop: normalizeForMatching(drop), add: normalizeForMatching(add) };
    if (!out.some((e) => e.drop === ending.drop && e.add === ending.add)) out.push(ending);
  }
  return out;
})();

/**
 * Whether `token` is the name word `word` with one of the table's endings: the word without what
 * the ending drops, still ending in a letter, then what it adds. A single short word needs four
 * letters ("Evas", "Dans" are ordinary words); after the other words of a name any length will
 * do. Gives the normalised characters of the token that are the name: the whole word when the
 * ending only adds, the whole token when it changes the word.
 */
function inflection(word: string, token: string, words: number): number | null {
  if (words === 1 && codePointCount(word) < MIN_SUFFIX_STEM) return null;
  for (const ending of ENDINGS) {
    if (!word.endsWith(ending.drop)) continue;
    const base = word.slice(0, word.length - ending.drop.length);
    const last = codePoints(base).at(-1) ?? "";
    if (!ALPHABETIC.test(last) || token.length !== base.length + ending.add.length) continue;
    if (!token.startsWith(base) || !token.endsWith(ending.add)) continue;
    return codePointCount(ending.drop === "" ? word : token);
  }
  return null;
}

function matchWord(
  w: string,
  key: TokenKey,
  last: boolean,
  words: number,
): { kind: MatchKind; chars: number } | null {
  if (key.stem === w) return { kind: "exact", chars: key.stemChars };
  const chars = inflection(w, key.stem, words);
  if (chars !== null) return { kind: "inflected", chars };
  if (!last) return null;
  const wChars = codePointCount(w);
  if (
    wChars < MIN_SUFFIX_STEM ||
    !key.stem.startsWith(w) ||
    key.stemChars > wChars + MAX_SUFFIX_EXTRA
  )
    return null;
  return { kind: "suffix", chars: wChars };
}

function matchEntry(entry: IndexEntry, keys: TokenKey[], at: number): Match | null {
  const k = entry.words.length;
  if (at + k > keys.length) return null;
  const match: Match = { entry: 0, words: k, kind: "exact", lastChars: 0 };
  for (let m = 0; m < k; m++) {
    const word = matchWord(entry.words[m], keys[at + m], m === k - 1, k);
    if (!word) return null;
    if (KIND_RANK[word.kind] > KIND_RANK[match.kind]) match.kind = word.kind;
    if (m === k - 1) match.lastChars = word.chars;
  }
  return match;
}

function bestMatch(index: MatchIndex, keys: TokenKey[], at: number): Match | null {
  const key = keys[at];
  let best: Match | null = null;
  const consider = (word: string) => {
    for (const entry of index.byFirstWord.get(word) ?? []) {
      const candidate = matchEntry(index.entries[entry], keys, at);
      if (!candidate) continue;
      candidate.entry = entry;
      if (
        !best ||
        candidate.words > best.words ||
        (candidate.words === best.words && KIND_RANK[candidate.kind] < KIND_RANK[best.kind])
      )
        best = candidate;
    }
  };
  consider(key.stem);
  if (key.stemChars > MIN_SUFFIX_STEM) {
    const chars = codePoints(key.stem);
    const lowest = Math.max(MIN_SUFFIX_STEM, key.stemChars - MAX_SUFFIX_EXTRA);
    for (let j = key.stemChars - 1; j >= lowest; j--) consider(chars.slice(0, j).join(""));
  }
  // The first word in one of the endings: the word it was made from.
  for (const ending of ENDINGS) {
    if (ending.add === "" || key.stem.length <= ending.add.length || !key.stem.endsWith(ending.add))
      continue;
    consider(key.stem.slice(0, key.stem.length - ending.add.length) + ending.drop);
  }
  return best;
}

/** The occurrences of the index's surfaces in one segment text, its decisions applied. */
export function findMentions(
  index: MatchIndex,
  text: string,
  decisions: readonly OccurrenceDecision[] = [],
): Occurrence[] {
  const found: Occurrence[] = [];
  if (text.length === 0 || index.entries.length === 0) return found;
  const tokens = tokenizeForMatching(text);
  const keys = tokens.map((t) => {
    const [stem, stripped] = stripPossessive(t.norm);
    return { stem, stemChars: codePointCount(stem), stripped };
  });
  const seen = new Map<string, number>();
  for (let i = 0; i < tokens.length;) {
    const match = bestMatch(index, keys, i);
    if (!match) {
      i++;
      continue;
    }
    const entry = index.entries[match.entry];
    const last = tokens[i + match.words - 1];
    const lastKey = keys[i + match.words - 1];
    // An ending that only adds, a suffix and a possessive stay outside the mention.
    const charEnd =
      match.lastChars === lastKey.stemChars && lastKey.stripped === 0
        ? last.end
        : last.start + normPrefixUtf16Length(last.text, match.lastChars);
    let charStart = tokens[i].start;
    if (entry.lead && charStart > 0 && text[charStart - 1] === entry.lead) charStart--;
    const surface = text.slice(charStart, charEnd);
    const surfaceNorm = normalizeForMatching(surface);
    const counterKey = `${entry.entityId}\u0000${surfaceNorm}`;
    const ordinal = seen.get(counterKey) ?? 0;
    seen.set(counterKey, ordinal + 1);
    const firstChar = codePoints(tokens[i].text)[0] ?? "";
    // A one-word name with a capital may be an ordinary word in lower case ("Berg", "berg"); a
    // name of several words matched word for word is the name in any case ("ilkay ışık").
    let confidence: MentionConfidence = !entry.sweepSafe
      ? "unsafe_form"
      : entry.capitalised && entry.words.length === 1 && LOWERCASE.test(firstChar)
        ? "lowercased"
        : match.kind === "suffix"
          ? "suffix"
          : "exact";
    let accepted = false;
    const decision = decisions.find(
      (d) =>
        d.entity_id === entry.entityId && d.surface_norm === surfaceNorm && d.ordinal === ordinal,
    );
    i += match.words;
    if (decision?.decision === "exclude") continue;
    if (decision?.decision === "include") {
      accepted = confidence !== "exact";
      confidence = "exact";
    }
    found.push({
      entity_id: entry.entityId,
      char_start: charStart,
      char_end: charEnd,
      surface,
      surface_norm: surfaceNorm,
      ordinal,
      confidence,
      accepted,
    });
  }
  return found;
}

export type MarkKind = "suggested" | "review" | "coded";

/** How an occurrence is marked in the transcript. */
export function markKind(entity: Pick<PiiEntity, "status">, occurrence: Occurrence): MarkKind {
  if (entity.status === "suggested") return "suggested";
  return occurrence.confidence === "exact" ? "coded" : "review";
}

/**
 * Occurrences per segment, kept with the text, index and decisions they came from and found
 * again only when one of them changes.
 */
export class MentionCache {
  private cache = new Map<
    number,
    {
      text: string;
      index: MatchIndex;
      decisions: readonly OccurrenceDecision[];
      found: Occurrence[];
    }
  >();

  occurrences(
    segmentId: number,
    text: string,
    index: MatchIndex,
    decisions: readonly OccurrenceDecision[],
  ): Occurrence[] {
    const held = this.cache.get(segmentId);
    if (held && held.text === text && held.index === index && held.decisions === decisions) {
      return held.found;
    }
    const found = findMentions(index, text, decisions);
    this.cache.set(segmentId, { text, index, decisions, found });
    return found;
  }
}
