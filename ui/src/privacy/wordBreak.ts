// Word boundaries by the default rules of Unicode Standard Annex #29, untailored and without
// dictionaries, over the same property table as the backend's ICU (wordBreakTable.ts). The
// browser's own segmenter is not used: its ICU version and its dictionaries differ between the
// web view and the tests, and the backend must cut every text exactly alike.
import { EXTENDED_PICTOGRAPHIC_RANGES, PARTING_RANGES, WORD_BREAK_RANGES } from "./wordBreakTable";

// ICU's numbering of the Word_Break values.
const ALETTER = 1;
const FORMAT = 2;
const KATAKANA = 3;
const MIDLETTER = 4;
const MIDNUM = 5;
const NUMERIC = 6;
const EXTENDNUMLET = 7;
const CR = 8;
const EXTEND = 9;
const LF = 10;
const MIDNUMLET = 11;
const NEWLINE = 12;
const REGIONAL_INDICATOR = 13;
const HEBREW_LETTER = 14;
const SINGLE_QUOTE = 15;
const DOUBLE_QUOTE = 16;
const ZWJ = 21;
const WSEGSPACE = 22;
const OTHER = 0;
const END = -1;

function lookup(ranges: readonly number[], stride: number, cp: number): number {
  let low = 0;
  let high = ranges.length / stride - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    const start = ranges[mid * stride];
    const end = ranges[mid * stride + 1];
    if (cp < start) high = mid - 1;
    else if (cp > end) low = mid + 1;
    else return stride === 3 ? ranges[mid * stride + 2] : 1;
  }
  return 0;
}

const ignorable = (wb: number) => wb === EXTEND || wb === FORMAT || wb === ZWJ;
const ahLetter = (wb: number) => wb === ALETTER || wb === HEBREW_LETTER;
const midLetterQ = (wb: number) => wb === MIDLETTER || wb === MIDNUMLET || wb === SINGLE_QUOTE;
const midNumQ = (wb: number) => wb === MIDNUM || wb === MIDNUMLET || wb === SINGLE_QUOTE;
const lineEnd = (wb: number) => wb === CR || wb === LF || wb === NEWLINE;

interface Char {
  wb: number;
  pictographic: boolean;
  offset: number; // UTF-16 offset in the text
}

// The character that rule WB4 lets stand for position `at`, with the ignorables before it.
function effectiveBefore(chars: Char[], at: number): number {
  while (at > 0 && ignorable(chars[at].wb) && !lineEnd(chars[at - 1].wb)) at--;
  return at;
}

function classAt(chars: Char[], at: number): number {
  if (at < 0) return END;
  return ignorable(chars[at].wb) ? OTHER : chars[at].wb;
}

function nextClass(chars: Char[], after: number): number {
  let at = after + 1;
  while (at < chars.length && ignorable(chars[at].wb)) at++;
  return at < chars.length ? chars[at].wb : END;
}

function isBoundary(chars: Char[], i: number): boolean {
  const prevRaw = chars[i - 1].wb;
  const cur = chars[i].wb;
  if (prevRaw === CR && cur === LF) return false; // WB3
  if (lineEnd(prevRaw) || lineEnd(cur)) return true; // WB3a, WB3b
  if (prevRaw === ZWJ && chars[i].pictographic) return false; // WB3c
  if (prevRaw === WSEGSPACE && cur === WSEGSPACE) return false; // WB3d
  if (ignorable(cur)) return false; // WB4
  const p = effectiveBefore(chars, i - 1);
  const prev = classAt(chars, p);
  const beforePrev = p > 0 ? classAt(chars, effectiveBefore(chars, p - 1)) : END;
  const next = nextClass(chars, i);
  if (ahLetter(prev) && ahLetter(cur)) return false; // WB5
  if (ahLetter(prev) && midLetterQ(cur) && ahLetter(next)) return false; // WB6
  if (ahLetter(beforePrev) && midLetterQ(prev) && ahLetter(cur)) return false; // WB7
  if (prev === HEBREW_LETTER && cur === SINGLE_QUOTE) return false; // WB7a
  if (prev === HEBREW_LETTER && cur === DOUBLE_QUOTE && next === HEBREW_LETTER) return false;
  if (beforePrev === HEBREW_LETTER && prev === DOUBLE_QUOTE && cur === HEBREW_LETTER) return false;
  if (prev === NUMERIC && cur === NUMERIC) return false; // WB8
  if (ahLetter(prev) && cur === NUMERIC) return false; // WB9
  if (prev === NUMERIC && ahLetter(cur)) return false; // WB10
  if (beforePrev === NUMERIC && midNumQ(prev) && cur === NUMERIC) return false; // WB11
  if (prev === NUMERIC && midNumQ(cur) && next === NUMERIC) return false; // WB12
  if (prev === KATAKANA && cur === KATAKANA) return false; // WB13
  if (
    (ahLetter(prev) || prev === NUMERIC || prev === KATAKANA || prev === EXTENDNUMLET) &&
    cur === EXTENDNUMLET
  )
    return false; // WB13a
  if (prev === EXTENDNUMLET && (ahLetter(cur) || cur === NUMERIC || cur === KATAKANA)) return false;
  if (prev === REGIONAL_INDICATOR && cur === REGIONAL_INDICATOR) {
    // WB15, WB16: regional indicators pair up
    let run = 0;
    for (
      let at = p;
      at >= 0 && chars[at].wb === REGIONAL_INDICATOR;
      at = at > 0 ? effectiveBefore(chars, at - 1) : -1
    ) {
      run++;
    }
    return run % 2 === 0;
  }
  return true; // WB999
}

/** The pieces of `text` between consecutive word boundaries, as UTF-16 ranges [start, end). */
export function wordPieces(text: string): Array<[number, number]> {
  const chars: Char[] = [];
  for (let offset = 0; offset < text.length;) {
    const cp = text.codePointAt(offset) ?? 0xfffd;
    chars.push({
      wb: lookup(WORD_BREAK_RANGES, 3, cp),
      pictographic: lookup(EXTENDED_PICTOGRAPHIC_RANGES, 2, cp) === 1,
      offset,
    });
    offset += cp > 0xffff ? 2 : 1;
  }
  const pieces: Array<[number, number]> = [];
  let begin = 0;
  for (let i = 1; i < chars.length; i++) {
    if (!isBoundary(chars, i)) continue;
    pieces.push([begin, chars[i].offset]);
    begin = chars[i].offset;
  }
  if (chars.length > 0) pieces.push([begin, text.length]);
  return pieces;
}

/**
 * Whether a character parts two words the word rules join, so that a name can be read on either
 * side of it: a connector, a full stop, a colon, white space ("Åse_Lund", "Slutt.Åse", "Navn:Åse").
 */
export function partsWords(cp: number): boolean {
  return lookup(PARTING_RANGES, 2, cp) === 1;
}
