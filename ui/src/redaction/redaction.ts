// What the interface knows of redaction spans and redacted copies: the span rows of a job's
// detail, the redacted formats a project offers, the proposed file name, and the text of a
// finished export's warnings.
import type { ExportWarningRow, BulkRedactedResult, PiiEntity } from "../ipc/replies";
import { displayCode } from "../privacy/review";
import { clockTime } from "../lib/format";
import { toldByCode } from "../lib/plainError";
export type { ExportWarningRow, BulkRedactedResult };

export interface RedactionSpan {
  id: number;
  segmentId: number;
  start: number;
  end: number;
  entityType: string;
  confirmed: boolean;
  /** Where the span starts in the media; null for a document's text, which has no timeline. */
  startMs: number | null;
}

const ENTITY_TYPES = new Set([
  "person",
  "email",
  "phone",
  "address",
  "organization",
  "credit_card",
  "ssn",
  "other",
]);

export function entityLabel(type: string): string {
  return ENTITY_TYPES.has(type) ? type : "other";
}

/** The span rows of a job detail's `redactions`, skipping rows that are not readable. */
export function redactionSpans(rows: readonly unknown[] | undefined): RedactionSpan[] {
  const out: RedactionSpan[] = [];
  for (const raw of rows ?? []) {
    const row = raw as Record<string, unknown>;
    const id = Number(row.id);
    const segmentId = Number(row.segment_id);
    const start = Number(row.start_char);
    const end = Number(row.end_char);
    if (![id, segmentId, start, end].every(Number.isInteger)) continue;
    const timed = Number.isInteger(row.start_ms) && Number.isInteger(row.end_ms);
    out.push({
      id,
      segmentId,
      start,
      end,
      entityType: typeof row.entity_type === "string" ? row.entity_type : "other",
      confirmed: row.user_confirmed === true || row.user_confirmed === 1,
      startMs: timed ? (row.start_ms as number) : null,
    });
  }
  return out;
}

/** Where a span stands: its time in the media, else (a document) the passage that holds it,
 * counted from 1 in the project's order; empty when neither is known. */
export function spanPlace(span: RedactionSpan, passage: number | undefined): string {
  if (span.startMs !== null) return clockTime(span.startMs / 1000);
  return passage === undefined ? "" : `passage ${passage + 1}`;
}

/** The stretch of `text` between two UTF-16 offsets, as the spans store them. */
export function spanText(text: string, start: number, end: number): string {
  return text.slice(Math.max(0, start), Math.max(0, end));
}

export interface RedactedFormat {
  label: string;
  extension: string;
}

const SOURCE_FORMATS: Record<string, RedactedFormat> = {
  "text/markdown": { label: "Redacted Markdown (.md)", extension: "md" },
  "text/srt": { label: "Redacted SubRip (.srt)", extension: "srt" },
  "text/vtt": { label: "Redacted WebVTT (.vtt)", extension: "vtt" },
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": {
    label: "Redacted Word (.docx)",
    extension: "docx",
  },
};

/** The redacted copies a project offers: none for audio or without a confirmed span. */
export function redactedFormats(
  sourceKind: string | null | undefined,
  sourceFormat: string | null | undefined,
  spans: readonly RedactionSpan[],
): RedactedFormat[] {
  if (!sourceKind || sourceKind === "audio" || !spans.some((s) => s.confirmed)) return [];
  const out: RedactedFormat[] = [{ label: "Redacted plain text (.txt)", extension: "txt" }];
  const own = sourceFormat ? SOURCE_FORMATS[sourceFormat] : undefined;
  if (own) out.push(own);
  return out;
}

/** A form a redacted copy's name leaves out, and what stands in its place. */
export interface NameForm {
  text: string;
  marker: string;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The name with every form replaced, in any case and across "_", "." and "-" joins. */
function leaveOut(name: string, forms: readonly NameForm[]): string {
  let out = name;
  for (const form of [...forms].sort((a, b) => b.text.length - a.text.length)) {
    const words = form.text
      .split(/[\s_.+-]+/u)
      .filter(Boolean)
      .map(escapeRegExp);
    if (words.length === 0) continue;
    const pattern = new RegExp(
      `(?<![\\p{L}\\p{N}])${words.join("[\\s_.+-]+")}(?![\\p{L}\\p{N}])`,
      "giu",
    );
    out = out.replace(pattern, () => form.marker.replaceAll("/", "-"));
  }
  return out;
}

/** The forms a copy's name leaves out: coded identities become their codes, confirmed spans
 * blocks, as the copies themselves and the coded exports have them. */
export function copyNameForms(
  entities: readonly PiiEntity[] | undefined,
  segments: readonly { id: number; text: string }[] | undefined,
  rows: readonly unknown[] | undefined,
): NameForm[] {
  const forms: NameForm[] = [];
  for (const entity of entities ?? []) {
    if (entity.status !== "coded") continue;
    for (const v of entity.variants) forms.push({ text: v.text, marker: displayCode(entity) });
  }
  const spans = redactionSpans(rows);
  // Looked up only where there are spans: this runs again whenever the transcript changes.
  const texts = new Map(
    spans.length > 0 ? (segments ?? []).map((s) => [s.id, s.text] as const) : [],
  );
  for (const span of spans) {
    const text = span.confirmed ? texts.get(span.segmentId) : undefined;
    if (text === undefined) continue;
    const literal = spanText(text, span.start, span.end);
    if (literal.trim()) forms.push({ text: literal, marker: "\u2588".repeat([...literal].length) });
  }
  return forms;
}

/** The name proposed for a redacted copy of the source file, its names left out. */
export function redactedFileName(
  originalPath: string | null | undefined,
  extension: string,
  forms: readonly NameForm[] = [],
): string {
  const name = (originalPath ?? "").split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  const base = leaveOut(dot > 0 ? name.slice(0, dot) : name, forms);
  return `${base || "redacted"}_redacted.${extension}`;
}

/** The toast text of an export that left warnings. */
export function warningsMessage(applied: number, warnings: readonly ExportWarningRow[]): string {
  const lines = [
    `Redacted export wrote ${applied} span(s); ${warnings.length} warning${warnings.length === 1 ? "" : "s"}:`,
  ];
  for (const w of warnings.slice(0, 5)) {
    const id = w.redaction_id ? ` (#${w.redaction_id})` : "";
    lines.push(`• ${w.kind}${id}: ${w.detail ?? ""}`);
  }
  if (warnings.length > 5) lines.push(`• …and ${warnings.length - 5} more`);
  return lines.join("\n");
}

/** The warning of a copy that left suggestions nobody confirmed as written. */
const UNREVIEWED_KIND = "unreviewed_suggestions";

/** Warnings that mean a span was left in the copy: such a copy is partly redacted. */
const MISSED_KINDS = new Set(["not_found", "spans_tab_or_break"]);

export function missedSpans(result: BulkRedactedResult): number {
  return (result.warnings ?? []).filter((w) => MISSED_KINDS.has(w.kind)).length;
}

/** The line under a project's name in the results of a bulk redacted export. */
export function bulkResultLine(result: BulkRedactedResult): string {
  const applied = `${result.applied_count ?? 0} redaction(s)`;
  const missed = missedSpans(result);
  const others = (result.warnings ?? []).filter(
    (w) => w.kind !== "unscanned_parts" && !MISSED_KINDS.has(w.kind),
  ).length;
  const more = others > 0 ? `, ${others} warning(s)` : "";
  switch (result.status) {
    case "ok":
      return `${applied}${more}`;
    case "partial": {
      // Nothing was redacted: the suggestions were never confirmed.
      const waiting = (result.warnings ?? []).find((w) => w.kind === UNREVIEWED_KIND);
      if (waiting && missed === 0 && !result.applied_count) return waiting.detail ?? "Not redacted";
      return `Partly redacted: ${applied}, ${missed} not found${more}`;
    }
    case "skipped_audio":
      return "Skipped — audio project";
    case "skipped_no_confirmed":
      return "Skipped — no confirmed redactions";
    case "error":
      return toldByCode(result.code) ?? (result.error || "Error");
    default:
      return result.status;
  }
}

/** The detail lines a result's "Show details" lists: its error, then each warning. */
export function bulkResultDetails(result: BulkRedactedResult): string[] {
  const lines: string[] = [];
  if (result.error) lines.push(result.error);
  for (const w of result.warnings ?? []) {
    if (w.kind === "unscanned_parts") {
      lines.push("Headers, footers and footnotes in this file aren't redacted.");
      continue;
    }
    const id = w.redaction_id ? ` #${w.redaction_id}` : "";
    lines.push(`${w.kind}${id}${w.detail ? `: ${w.detail}` : ""}`);
  }
  return lines;
}

export interface BulkRedactedCounts {
  ok: number;
  partial: number;
  skipped: number;
  errors: number;
}

export function bulkResultCounts(results: readonly BulkRedactedResult[]): BulkRedactedCounts {
  const counts = { ok: 0, partial: 0, skipped: 0, errors: 0 };
  for (const r of results) {
    if (r.status === "ok") counts.ok += 1;
    else if (r.status === "partial") counts.partial += 1;
    else if (r.status.startsWith("skipped")) counts.skipped += 1;
    else counts.errors += 1;
  }
  return counts;
}
