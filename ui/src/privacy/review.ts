// The review's reading of a registry view: who is coded, how often each identity is mentioned,
// which spots wait for a decision, the code table as text, and a segment's text with its coded
// mentions shown as their codes.
import {
  normalizeForMatching,
  type MentionConfidence,
  type Occurrence,
  type PiiCategory,
  type PiiEntity,
} from "./mentions";
import type { PiiFinding as Finding, PiiState as PiiStateView } from "../ipc/replies";
export type { Finding, PiiStateView };

export const CATEGORY_LABELS: Record<PiiCategory, string> = {
  PERSON: "Person",
  ORG: "Organization",
  LOCATION: "Place",
  EMAIL: "Email",
  PHONE: "Phone",
  ID: "ID number",
  ACCOUNT: "Account",
  DATE: "Date",
  ROLE: "Role",
  AGE: "Age",
  OTHER: "Other",
};

/** The categories in menu order, named as the settings list them. */
export const CATEGORY_SETTINGS_LABELS: Record<PiiCategory, string> = {
  PERSON: "People",
  ORG: "Organizations",
  LOCATION: "Places and addresses",
  EMAIL: "Email addresses",
  PHONE: "Phone numbers",
  ID: "ID and passport numbers",
  ACCOUNT: "Bank accounts and cards",
  DATE: "Dates tied to a person",
  ROLE: "Job titles",
  AGE: "Ages",
  OTHER: "Other identifiers",
};

const GREY = "hsl(0 0% 50%)";

export const CATEGORY_COLORS: Record<PiiCategory, string> = {
  PERSON: "hsl(0 72% 58%)",
  ORG: "hsl(28 85% 55%)",
  LOCATION: "hsl(48 90% 48%)",
  EMAIL: "hsl(215 80% 58%)",
  PHONE: "hsl(195 75% 50%)",
  ID: "hsl(270 60% 60%)",
  ACCOUNT: "hsl(150 55% 42%)",
  DATE: "hsl(95 50% 45%)",
  ROLE: GREY,
  AGE: GREY,
  OTHER: GREY,
};

/** A category outside the table takes the colour of OTHER. */
export function categoryColor(category: string): string {
  return CATEGORY_COLORS[category as PiiCategory] ?? CATEGORY_COLORS.OTHER;
}

export function categoryLabel(category: string): string {
  return CATEGORY_LABELS[category as PiiCategory] ?? category;
}

/** An entity is shown by its label when it has one, else by its code. */
export function displayCode(entity: Pick<PiiEntity, "code" | "label">): string {
  const label = entity.label?.trim();
  return label ? label : entity.code;
}

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export interface Spot {
  segmentId: number;
  position: number;
  occurrence: Occurrence;
}

/** A place in the transcript: the segment's position and a character in its text. */
export interface TextPlace {
  position: number;
  offset: number;
}

export interface Review {
  byId: Map<string, PiiEntity>;
  mentions: Map<string, number>;
  /** Each identity's first mention: lowest segment position, then lowest start. */
  first: Map<string, TextPlace>;
  /** Each coded identity's spots to decide. */
  toCheck: Map<string, number>;
  spots: Spot[];
  coded: PiiEntity[];
  uncoded: PiiEntity[];
  suggested: PiiEntity[];
}

export function review(state: PiiStateView, positions: ReadonlyMap<number, number>): Review {
  const byId = new Map(state.entities.map((e) => [e.id, e] as const));
  const mentions = new Map<string, number>();
  const first = new Map<string, TextPlace>();
  const toCheck = new Map<string, number>();
  const spots: Spot[] = [];
  for (const group of state.occurrences) {
    const position = positions.get(group.segment_id) ?? 0;
    for (const occurrence of group.spans) {
      mentions.set(occurrence.entity_id, (mentions.get(occurrence.entity_id) ?? 0) + 1);
      const known = first.get(occurrence.entity_id);
      if (
        !known ||
        position < known.position ||
        (position === known.position && occurrence.char_start < known.offset)
      ) {
        first.set(occurrence.entity_id, { position, offset: occurrence.char_start });
      }
      const entity = byId.get(occurrence.entity_id);
      if (entity?.status === "coded" && occurrence.confidence !== "exact") {
        spots.push({ segmentId: group.segment_id, position, occurrence });
        toCheck.set(occurrence.entity_id, (toCheck.get(occurrence.entity_id) ?? 0) + 1);
      }
    }
  }
  spots.sort(
    (a, b) => a.position - b.position || a.occurrence.char_start - b.occurrence.char_start,
  );
  return {
    byId,
    mentions,
    first,
    toCheck,
    spots,
    coded: state.entities.filter((e) => e.status === "coded"),
    uncoded: state.entities.filter((e) => e.status === "excluded"),
    suggested: state.entities.filter((e) => e.status === "suggested"),
  };
}

/** How long a scan took: "<1 s", whole seconds under a minute, else minutes and seconds. */
export function scanDuration(ms: number): string {
  if (ms < 1000) return "<1 s";
  const seconds = Math.floor(ms / 1000);
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

/** The summary line's " · last scan …" part, or nothing when the last run took no time. */
export function lastScanText(run: PiiStateView["run"]): string {
  if (!run || !(typeof run.elapsed_ms === "number" && run.elapsed_ms > 0)) return "";
  return ` · last scan ${scanDuration(run.elapsed_ms)}${run.llm_used === false ? ", patterns only" : ""}`;
}

/** An identity's other written forms: its variants apart from the canonical form. */
export function otherForms(entity: PiiEntity): string[] {
  const canonical = entity.canonical.trim().toLowerCase();
  const seen = new Set<string>();
  return entity.variants
    .map((v) => v.text)
    .filter((text) => {
      const key = text.trim().toLowerCase();
      if (key === canonical || key === "" || seen.has(key)) return false;
      seen.add(key);
      return true;
    });
}

export const SPOT_REASONS: Record<MentionConfidence, string> = {
  exact: "",
  unsafe_form: "short form — could be an ordinary word",
  suffix: "inflected form",
  lowercased: "written lowercase here",
};

/** Tab-separated: coded entities first, then the uncoded ones; suggestions are left out. */
export function codeTable(r: Review): string {
  const rows = [
    ["Code", "Category", "Original", "Also written as", "Mentions", "Status"].join("\t"),
  ];
  const row = (e: PiiEntity, status: string) =>
    [
      displayCode(e),
      categoryLabel(e.category).toLowerCase(),
      e.canonical,
      e.variants
        .map((v) => v.text)
        .filter((t) => t !== e.canonical)
        .join("; "),
      String(r.mentions.get(e.id) ?? 0),
      status,
    ].join("\t");
  for (const e of r.coded) rows.push(row(e, "coded"));
  for (const e of r.uncoded) rows.push(row(e, "not coded"));
  return rows.join("\n");
}

export type CodedPiece =
  { text: string } | { code: string; entity: PiiEntity; occurrence: Occurrence };

/** A segment's text cut into plain runs and the coded mentions that its codes replace. */
export function codedPieces(
  text: string,
  spans: readonly Occurrence[],
  byId: ReadonlyMap<string, PiiEntity>,
): CodedPiece[] {
  const pieces: CodedPiece[] = [];
  let at = 0;
  for (const span of [...spans].sort((a, b) => a.char_start - b.char_start)) {
    const entity = byId.get(span.entity_id);
    if (entity?.status !== "coded" || span.char_start < at) continue;
    if (span.char_start > at) pieces.push({ text: text.slice(at, span.char_start) });
    pieces.push({ code: displayCode(entity), entity, occurrence: span });
    at = span.char_end;
  }
  if (at < text.length) pieces.push({ text: text.slice(at) });
  return pieces;
}

/** A segment's text with every mention of a coded entity replaced by the entity's code. */
export function codedText(
  text: string,
  spans: readonly Occurrence[],
  byId: ReadonlyMap<string, PiiEntity>,
): string {
  return codedPieces(text, spans, byId)
    .map((p) => ("code" in p ? p.code : p.text))
    .join("");
}

/** Up to 24 characters each side of the spot, white space collapsed. */
export function snippet(text: string, start: number, end: number): string {
  const squash = (s: string) => s.replace(/\s+/g, " ");
  return `…${squash(text.slice(Math.max(0, start - 24), start))}[${text.slice(start, end)}]${squash(text.slice(end, end + 24))}…`;
}

/** The code (or label) of the coded person whose written forms include a speaker's name. */
export function speakerCode(name: string, entities: readonly PiiEntity[]): string | null {
  const norm = normalizeForMatching(name);
  if (!norm) return null;
  const person = entities.find(
    (e) =>
      e.category === "PERSON" &&
      e.status === "coded" &&
      [e.canonical, ...e.variants.map((v) => v.text)].some(
        (form) => normalizeForMatching(form) === norm,
      ),
  );
  return person ? displayCode(person) : null;
}

export interface TimedWord {
  start: number;
  end: number;
  charStart: number;
  charEnd: number;
}

export interface TimeSpan {
  start: number;
  end: number;
}

/**
 * Where the audio speaks a coded name: per exact mention of a coded identity, from the start of
 * the first word it overlaps to the end of the last; in time order, overlaps joined.
 */
export function codedAudioSpans(
  state: PiiStateView,
  wordsOf: (segmentId: number) => readonly TimedWord[],
): TimeSpan[] {
  const coded = new Set(state.entities.filter((e) => e.status === "coded").map((e) => e.id));
  const spans: TimeSpan[] = [];
  for (const group of state.occurrences) {
    const words = wordsOf(group.segment_id);
    for (const o of group.spans) {
      if (o.confidence !== "exact" || !coded.has(o.entity_id)) continue;
      const touched = words.filter((w) => w.charStart < o.char_end && w.charEnd > o.char_start);
      if (touched.length > 0)
        spans.push({ start: touched[0].start, end: touched[touched.length - 1].end });
    }
  }
  spans.sort((a, b) => a.start - b.start);
  // Overlapping or touching spans become one, so a single jump clears them.
  const merged: TimeSpan[] = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last && span.start <= last.end) last.end = Math.max(last.end, span.end);
    else merged.push({ ...span });
  }
  return merged;
}

/** Where playback at `seconds` goes instead: 1 ms past the coded span it is in, or null. */
export function skipPast(spans: readonly TimeSpan[], seconds: number): number | null {
  let lo = 0;
  let hi = spans.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (spans[mid].start <= seconds) lo = mid + 1;
    else hi = mid;
  }
  const span = spans[lo - 1];
  return span && seconds < span.end ? span.end + 0.001 : null;
}

/**
 * A language model's reply with the codes of coded entities, where they stand as words, shown
 * as the names they stand for (the reply is stored as the model wrote it).
 */
export function shownNames(text: string, entities: readonly PiiEntity[]): string {
  const names = new Map<string, string>();
  for (const e of entities) {
    if (e.status !== "coded") continue;
    const code = displayCode(e);
    const name = e.canonical.trim() ? e.canonical : (e.variants[0]?.text ?? code);
    if (code && !names.has(code)) names.set(code, name);
  }
  if (names.size === 0) return text;
  const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const codes = [...names.keys()].sort((a, b) => b.length - a.length).map(escape);
  const pattern = new RegExp(`(?<![\\p{L}\\p{N}_])(${codes.join("|")})(?![\\p{L}\\p{N}_])`, "gu");
  return text.replace(pattern, (code) => names.get(code) ?? code);
}
