// The export formats offered per kind of job, the stored export options and the time offset
// notation of the options dialog.
import type { ExportFormat } from "../ipc/commands";

export type PrivacyChoice = "coded" | "blocked" | "original";
export type CodeTableChoice = "none" | "codes" | "full";

export interface ExportOptions {
  offsetSeconds: number;
  includeSpeakerNames: boolean;
  colorSpeakers: boolean;
  includeEndTimecode: boolean;
  privacy: PrivacyChoice;
  codeTable: CodeTableChoice;
}

export const DEFAULT_EXPORT_OPTIONS: ExportOptions = {
  offsetSeconds: 0,
  includeSpeakerNames: true,
  colorSpeakers: true,
  includeEndTimecode: false,
  privacy: "coded",
  codeTable: "none",
};

/** How an export writes a project's coded names, in one sentence. */
export function privacyNote(privacy: PrivacyChoice): string {
  if (privacy === "coded") return "Names are written as codes (P1, ORG2).";
  if (privacy === "blocked") return "Names are blocked out (██).";
  return "Names are written as they are.";
}

export const EXPORT_OPTIONS_KEY = "tolvanmere.exportOptions";

export const FORMAT_LABELS: Record<ExportFormat, string> = {
  docx: "Word (.docx)",
  txt: "Plain text (.txt)",
  pdf: "PDF (.pdf)",
  csv: "CSV (.csv)",
  json: "JSON (.json)",
  srt: "SubRip (.srt)",
  vtt: "WebVTT (.vtt)",
  maxqda_docx: "MaxQDA (.docx)",
  nvivo_csv: "NVivo (.csv)",
};

const EXTENSIONS: Record<ExportFormat, string> = {
  docx: "docx",
  txt: "txt",
  pdf: "pdf",
  csv: "csv",
  json: "json",
  srt: "srt",
  vtt: "vtt",
  maxqda_docx: "docx",
  nvivo_csv: "csv",
};

export function formatExtension(format: ExportFormat): string {
  return EXTENSIONS[format];
}

/** The formats of the menu for a job's source kind; a missing kind counts as audio. */
export function formatsForKind(kind: string | null | undefined): ExportFormat[] {
  if (kind === "document") return ["txt", "docx", "csv", "json", "pdf"];
  return ["txt", "srt", "vtt", "docx", "csv", "json", "pdf"];
}

export const offsetApplies = (format: ExportFormat) => format !== "json";
export const timecodesApply = (format: ExportFormat) => !["json", "srt", "vtt"].includes(format);
export const coloursApply = (format: ExportFormat) => format === "docx" || format === "pdf";

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

function pick<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** The options last used; missing keys take their defaults, an unreadable entry gives them all. */
export function loadExportOptions(
  storage: Storage | null = globalThis.localStorage ?? null,
): ExportOptions {
  let stored: unknown;
  try {
    stored = JSON.parse(storage?.getItem(EXPORT_OPTIONS_KEY) ?? "null");
  } catch {
    stored = null;
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored))
    return { ...DEFAULT_EXPORT_OPTIONS };
  const o = stored as Record<string, unknown>;
  const d = DEFAULT_EXPORT_OPTIONS;
  const flag = (key: keyof ExportOptions, fallback: boolean) =>
    typeof o[key] === "boolean" ? (o[key] as boolean) : fallback;
  return {
    offsetSeconds:
      typeof o.offsetSeconds === "number" && Number.isFinite(o.offsetSeconds) ? o.offsetSeconds : 0,
    includeSpeakerNames: flag("includeSpeakerNames", d.includeSpeakerNames),
    colorSpeakers: flag("colorSpeakers", d.colorSpeakers),
    includeEndTimecode: flag("includeEndTimecode", d.includeEndTimecode),
    privacy: pick(o.privacy, ["coded", "blocked", "original"] as const, d.privacy),
    codeTable: pick(o.codeTable, ["none", "codes"] as const, "none"),
  };
}

/** Stores the options; the full key is never kept, so it has to be chosen for each export. */
export function storeExportOptions(
  options: ExportOptions,
  storage: Storage | null = globalThis.localStorage ?? null,
) {
  const kept = { ...options, codeTable: options.codeTable === "full" ? "none" : options.codeTable };
  try {
    storage?.setItem(EXPORT_OPTIONS_KEY, JSON.stringify(kept));
  } catch {
    // A full or blocked storage only loses the remembered choice.
  }
}

const two = (n: number) => String(n).padStart(2, "0");

/** "-HH:MM:SS.mmm" for an offset in seconds, rounded to milliseconds. */
export function formatOffset(seconds: number): string {
  const negative = seconds < 0;
  const ms = Math.round(Math.abs(seconds) * 1000);
  const whole = Math.floor(ms / 1000);
  const text = `${two(Math.floor(whole / 3600))}:${two(Math.floor(whole / 60) % 60)}:${two(whole % 60)}.${String(ms % 1000).padStart(3, "0")}`;
  return negative && ms > 0 ? `-${text}` : text;
}

/** Seconds from "-H:MM:SS(.fff)" or "-HH:MM:SS(.fff)"; null when the text is not such a time. */
export function parseOffset(text: string): number | null {
  const m = /^(-)?(\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))?$/.exec(text.trim());
  if (!m) return null;
  const ms = Number((m[5] ?? "").padEnd(3, "0"));
  const seconds = Number(m[2]) * 3600 + Number(m[3]) * 60 + Number(m[4]) + ms / 1000;
  return m[1] ? -seconds : seconds;
}
