// What the suggestions, summary and translation views compute from the stored records: which
// suggestions still fit the transcript, the transcript's text hash, confidence levels, and the
// short texts of elapsed time, age and language names.
import type { Correction, SpeakerLabel, PendingAnalysis } from "../ipc/replies";
import { spokenLanguage } from "../lib/languages";
export type { Correction, SpeakerLabel, PendingAnalysis };

/** Shown wherever a language-model feature is asked for while no model is set up. */
export const NO_PROVIDER_TEXT =
  "No language model is set up. Choose one in Settings → Built-in AI.";

export interface SegmentState {
  id: number;
  text: string;
  edit_version: number;
  speaker_key?: string | null;
}

export interface Visible {
  corrections: Correction[];
  speakers: SpeakerLabel[];
  hidden: number;
}

/** Suggestions that still fit: confident enough, their segment unchanged, the speaker not renamed since. */
export function visibleSuggestions(
  pending: PendingAnalysis | null,
  segments: SegmentState[],
  names: Map<string, string>,
  minVocab = 0.5,
  minSpeaker = 0.6,
): Visible {
  if (!pending) return { corrections: [], speakers: [], hidden: 0 };
  const versions = new Map(segments.map((s) => [s.id, s.edit_version]));
  const snapshot = new Map(pending.speakers_snapshot.map((s) => [s.speaker_key, s.display_name]));
  const fits = (id: number, version: number) => versions.get(id) === version;
  const corrections = pending.corrections.filter(
    (c) => c.confidence >= minVocab && fits(c.example_segment_id, c.segment_edit_version),
  );
  const speakers = pending.speaker_labels.filter((s) => {
    const before = snapshot.get(s.speaker_key);
    const now = names.get(s.speaker_key);
    return (
      s.confidence >= minSpeaker &&
      fits(s.evidence_segment_id, s.segment_edit_version) &&
      before !== undefined &&
      now !== undefined &&
      before === now
    );
  });
  const hidden =
    pending.corrections.length +
    pending.speaker_labels.length -
    corrections.length -
    speakers.length;
  return { corrections, speakers, hidden };
}

/** SHA-256 of every text followed by a line feed, as lower-case hex: the backend's snapshot hash. */
export async function transcriptHash(texts: string[]): Promise<string> {
  const bytes = await encodedLines(texts);
  const digest = await crypto.subtle.digest("SHA-256", bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** Characters encoded between two turns of the page. */
const ENCODE_SLICE = 1 << 20;

/** The UTF-8 bytes of the texts, each followed by a line break, encoded a slice at a time with
 * the page's other work let through between slices: at 70 MB, encoding the joined text at once
 * held the window for half a second after every save. */
async function encodedLines(texts: string[]): Promise<Uint8Array<ArrayBuffer>> {
  const encoder = new TextEncoder();
  let bytes: Uint8Array<ArrayBuffer> = new Uint8Array(texts.reduce((n, t) => n + t.length + 1, 0));
  let at = 0;
  let since = 0;
  const put = (piece: string) => {
    for (let rest = piece; ;) {
      const { read, written } = encoder.encodeInto(rest, bytes.subarray(at));
      at += written;
      if (read >= rest.length) return;
      rest = rest.slice(read);
      const grown = new Uint8Array(Math.max(bytes.length * 2, at + rest.length * 3));
      grown.set(bytes.subarray(0, at));
      bytes = grown;
    }
  };
  for (const text of texts) {
    for (let from = 0; from < text.length;) {
      let to = Math.min(text.length, from + ENCODE_SLICE);
      // A surrogate pair stays whole: its halves apart would each encode as a replacement.
      const code = text.charCodeAt(to - 1);
      if (to < text.length && code >= 0xd800 && code <= 0xdbff) to += 1;
      put(text.slice(from, to));
      since += to - from;
      from = to;
      if (since >= ENCODE_SLICE) {
        since = 0;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    put("\n");
  }
  return bytes.subarray(0, at);
}

/** Where a suggestion's evidence sits in its paragraph: the first whole-word match of the text
 * in any case, else its first occurrence in any case, else the paragraph's start. */
export function evidenceOffset(paragraph: string, text: string): number {
  const needle = text.trim();
  if (needle === "") return 0;
  const escaped = needle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const word = new RegExp(`(?<![\\p{L}\\p{N}_])${escaped}(?![\\p{L}\\p{N}_])`, "iu").exec(
    paragraph,
  );
  if (word) return word.index;
  const loose = paragraph.toLowerCase().indexOf(needle.toLowerCase());
  return loose >= 0 ? loose : 0;
}

export function confidenceLevel(confidence: number): "high" | "medium" | "low" {
  if (confidence >= 0.8) return "high";
  if (confidence >= 0.6) return "medium";
  return "low";
}

export function elapsedLabel(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}

/** "2 min ago" and the like, rounded at each step. */
export function relativeAge(elapsedMs: number): string {
  const n = Math.round(elapsedMs / 1000);
  if (n < 60) return `${n}s ago`;
  const m = Math.round(n / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.round(h / 24)}d ago`;
}

export const TRANSLATION_LANGUAGES: [string, string][] = [
  ["en", "English"],
  ["fr", "Français"],
  ["de", "Deutsch"],
  ["es", "Español"],
  ["it", "Italiano"],
  ["pt", "Português"],
  ["nl", "Nederlands"],
  ["pl", "Polski"],
  ["el", "Ελληνικά"],
  ["ar", "العربية"],
  ["ja", "日本語"],
  ["zh", "中文"],
  ["vi", "Tiếng Việt"],
  ["ko", "한국어"],
];

export function translationLanguageName(code: string): string {
  return TRANSLATION_LANGUAGES.find(([c]) => c === code)?.[1] ?? code.toUpperCase();
}

/** The job's own language when known: the chosen one unless "auto", else the detected one. */
export function sourceLanguage(job: {
  language?: string | null;
  detected_language?: string | null;
}): string | null {
  return spokenLanguage(job.language) ?? spokenLanguage(job.detected_language);
}

/** Cut to 24 characters with an ellipsis; the full text goes in the tooltip. */
export function shortError(message: string): string {
  return message.length > 24 ? `${message.slice(0, 23)}…` : message;
}

export interface AutoInput {
  running: boolean;
  storedHash: string | null;
  currentHash: string | null;
  providerId: string;
  consented: boolean;
  vocab: boolean;
  speakers: boolean;
  autoShort: boolean;
  autoLong: boolean;
  durationSeconds: number | null;
  totalChars: number;
}

export type AutoDecision =
  | { kind: "wait" }
  | { kind: "reuse" }
  | { kind: "skip"; reason: string }
  | { kind: "run"; vocab: boolean; speakers: boolean };

const LOCAL_PROVIDERS = new Set(["local_llama", "disabled"]);

/** Whether opening a transcript starts an analysis by itself; the first rule that applies decides. */
export function autoAnalysisDecision(input: AutoInput): AutoDecision {
  if (input.running) return { kind: "wait" };
  if (input.storedHash && input.storedHash === input.currentHash) return { kind: "reuse" };
  if (input.storedHash) return { kind: "skip", reason: "already analysed" };
  if (input.providerId === "disabled") return { kind: "skip", reason: "no model" };
  if (!LOCAL_PROVIDERS.has(input.providerId) && !input.consented)
    return { kind: "skip", reason: "no consent" };
  if (!input.vocab && !input.speakers) return { kind: "skip", reason: "nothing asked for" };
  const both = (on: boolean): AutoDecision =>
    on
      ? { kind: "run", vocab: input.vocab, speakers: input.speakers }
      : { kind: "skip", reason: "off" };
  const d = input.durationSeconds;
  if (d !== null && d < 1800) return both(input.autoShort);
  if (d !== null && d < 7200) {
    return input.autoLong && input.vocab
      ? { kind: "run", vocab: true, speakers: false }
      : { kind: "skip", reason: "off" };
  }
  if (d !== null) return { kind: "skip", reason: "too long" };
  if (input.totalChars > 50_000) return { kind: "skip", reason: "too long" };
  return both(input.autoShort);
}
