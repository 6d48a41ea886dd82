// Text helpers of the transcript: words with character ranges, tokens, time labels and timecodes.
import { hoursMinutesSeconds, minutesSeconds } from "../lib/format";

export interface Word {
  text: string;
  start: number;
  end: number;
  confidence?: number;
  charStart: number;
  charEnd: number;
}

export interface Token {
  text: string;
  start: number;
  end: number;
}

const TRAILING_PUNCT = /[.,!?;:]$/;

function indexFrom(
  text: string,
  word: string,
  from: number,
): { at: number; length: number } | null {
  const exact = text.indexOf(word, from);
  if (exact >= 0) return { at: exact, length: word.length };
  const lower = text.toLowerCase().indexOf(word.toLowerCase(), from);
  if (lower >= 0) return { at: lower, length: word.length };
  return null;
}

/** The stored words of a paragraph, each located in the paragraph text from a moving cursor. */
export function parseWords(wordsJson: string | null | undefined, text: string): Word[] {
  // Most paragraphs of a document have none: a failed parse per row costs seconds at 100,000.
  if (!wordsJson || wordsJson === "[]") return [];
  let entries: unknown;
  try {
    entries = JSON.parse(wordsJson ?? "");
  } catch {
    return [];
  }
  if (!Array.isArray(entries)) return [];
  const words: Word[] = [];
  let cursor = 0;
  for (const entry of entries) {
    if (!entry || typeof entry !== "object") continue;
    const raw = (entry as { word?: unknown }).word;
    const word = typeof raw === "string" ? raw.trim() : "";
    if (word === "") continue;
    while (cursor < text.length && /\s/.test(text[cursor])) cursor += 1;
    let found = indexFrom(text, word, cursor);
    if (!found && TRAILING_PUNCT.test(word)) found = indexFrom(text, word.slice(0, -1), cursor);
    if (!found) continue;
    const charEnd = Math.min(text.length, found.at + found.length);
    cursor = charEnd;
    const { start, end, confidence } = entry as {
      start?: unknown;
      end?: unknown;
      confidence?: unknown;
    };
    words.push({
      text: word,
      start: Number(start) || 0,
      end: Number(end) || 0,
      ...(typeof confidence === "number" ? { confidence } : {}),
      charStart: found.at,
      charEnd,
    });
  }
  return words;
}

/** Words as stored: {word, start, end, confidence} with null for words the editor invented. */
export function wordsToJson(words: Word[]): string {
  return JSON.stringify(
    words.map((w) => ({
      word: w.text,
      start: w.start,
      end: w.end,
      confidence: w.confidence ?? null,
    })),
  );
}

function isIdeographic(code: number): boolean {
  return (
    (code >= 0x3040 && code <= 0x309f) ||
    (code >= 0x30a0 && code <= 0x30ff) ||
    (code >= 0x31f0 && code <= 0x31ff) ||
    (code >= 0x3400 && code <= 0x4dbf) ||
    (code >= 0x4e00 && code <= 0x9fff) ||
    (code >= 0xf900 && code <= 0xfaff)
  );
}

/** Runs of non-whitespace; each kana or ideograph also ends the token before it and starts a new one. */
export function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let start = -1;
  const close = (end: number) => {
    if (start >= 0) tokens.push({ text: text.slice(start, end), start, end });
    start = -1;
  };
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    if (/\s/.test(ch)) {
      close(i);
      continue;
    }
    if (isIdeographic(ch.charCodeAt(0))) {
      close(i);
      start = i;
      continue;
    }
    if (start >= 0 && isIdeographic(text.charCodeAt(start))) close(i);
    if (start < 0) start = i;
  }
  close(text.length);
  return tokens;
}

/** The wide CJK class used to decide whether a seam needs a space. */
export function isWideCjk(ch: string | undefined): boolean {
  if (!ch) return false;
  const code = ch.charCodeAt(0);
  return (
    (code >= 0x3000 && code <= 0x303f) || isIdeographic(code) || (code >= 0xff00 && code <= 0xffef)
  );
}

export interface TimecodeSettings {
  enabled: boolean;
  offset: number;
  frameRate: number;
  dropFrame: boolean;
  source: string | null;
}

export function timecodeSettings(job: Record<string, unknown>): TimecodeSettings {
  const enabled = job.timecode_offset_enabled === true || job.timecode_offset_enabled === 1;
  const rawOffset = Number(job.timecode_offset_seconds);
  const rawRate = Number(job.timecode_frame_rate);
  return {
    enabled,
    offset: enabled && Number.isFinite(rawOffset) && rawOffset > 0 ? rawOffset : 0,
    frameRate: Number.isFinite(rawRate) && rawRate > 0 ? rawRate : 25,
    dropFrame: job.timecode_drop_frame === true || job.timecode_drop_frame === 1,
    source: typeof job.timecode_source === "string" ? job.timecode_source : null,
  };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

function dropInfo(rate: number, dropFrame: boolean) {
  const nominal = Math.max(1, Math.round(rate));
  const drop = dropFrame && (nominal === 30 || nominal === 60);
  return { nominal, drop, dropped: drop ? Math.round(nominal * 0.066666) : 0 };
}

/** SMPTE timecode of t seconds. */
export function formatTimecode(t: number, rate: number, dropFrame: boolean): string {
  const { nominal, drop, dropped } = dropInfo(rate, dropFrame);
  let frames = Math.round(Math.max(t, 0) * rate);
  if (drop) {
    const per10 = Math.round(rate * 600);
    const perMinute = nominal * 60 - dropped;
    const d = Math.floor(frames / per10);
    const m = frames % per10;
    frames += dropped * 9 * d;
    if (m > dropped) frames += dropped * Math.floor((m - dropped) / perMinute);
  }
  const ff = frames % nominal;
  const s = Math.floor(frames / nominal);
  const head = `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
  return `${head}${drop ? ";" : ":"}${pad2(ff)}`;
}

/** Seconds of a timecode text, or null when it is not a valid timecode at this rate. */
export function parseTimecode(text: string, rate: number): number | null {
  const match = /^(\d{1,2}):(\d{2}):(\d{2})([:;])(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const [h, m, s, ff] = [match[1], match[2], match[3], match[5]].map(Number);
  const { nominal, dropped } = dropInfo(rate, match[4] === ";");
  if (h > 23 || m > 59 || s > 59 || ff >= nominal) return null;
  let frames = (h * 3600 + m * 60 + s) * nominal + ff;
  if (dropped > 0) {
    const minutes = h * 60 + m;
    frames -= dropped * (minutes - Math.floor(minutes / 10));
  }
  return frames / rate;
}

/** A time label: SMPTE with the offset when enabled, else m:ss, or h:mm:ss for hour-long projects. */
export function timeLabel(t: number, timecode: TimecodeSettings, longProject: boolean): string {
  if (timecode.enabled)
    return formatTimecode(t + timecode.offset, timecode.frameRate, timecode.dropFrame);
  return longProject ? hoursMinutesSeconds(t) : minutesSeconds(t);
}

/** Over items sorted by start: the one holding t, else the last one starting before t, else -1. */
export function findAt<T>(items: T[], t: number, start: (item: T) => number): number {
  let lo = 0;
  let hi = items.length - 1;
  let before = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (start(items[mid]) <= t) {
      before = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (before < 0) return -1;
  return before;
}

/** Index of the word whose [start, end) holds t, or -1. */
export function wordAt(words: Word[], t: number): number {
  const i = findAt(words, t, (w) => w.start);
  return i >= 0 && t < words[i].end ? i : -1;
}
