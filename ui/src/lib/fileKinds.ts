// How a file enters the library, decided by its extension.
import { BUNDLE_EXTENSIONS } from "../ipc/constants";
import type { DialogFilter } from "../ipc/shell";
import { readablePath } from "../lib/pathText";

export type FileKind = "audio" | "subtitle" | "document" | "bundle" | "unsupported";

// What phones, recorders and cameras write, taken at once; a file of another extension is taken
// when the media converter finds sound or pictures in it (see `probeUnknown`).
const AUDIO = [
  ...["wav", "flac", "ogg", "mp3", "m4a", "aac", "mp4", "mov", "mkv", "webm"],
  ...["opus", "oga", "aiff", "aif", "wma", "amr", "3gp", "avi", "wmv", "mpeg", "mpg", "m4v", "caf"],
];
const VIDEO = new Set(["mp4", "mov", "mkv", "webm", "avi", "wmv", "mpeg", "mpg", "m4v", "ts"]);
// Shown in the file chooser, though not taken without a probe: ".ts" also names program text.
const PROBED_IN_PICKER = ["ts", "mts", "m2ts"];
const SUBTITLE = ["srt", "vtt"];
const DOCUMENT = ["txt", "md", "markdown", "pdf", "docx"];

const KINDS = new Map<string, FileKind>([
  ...AUDIO.map((ext) => [ext, "audio"] as const),
  ...SUBTITLE.map((ext) => [ext, "subtitle"] as const),
  ...DOCUMENT.map((ext) => [ext, "document"] as const),
  ...BUNDLE_EXTENSIONS.map((ext) => [ext, "bundle"] as const),
]);

export function fileName(path: string): string {
  const shown = readablePath(path);
  return shown.split(/[\\/]/).filter(Boolean).at(-1) ?? shown;
}

/** The lower-cased text after the last point of the file name; empty without one. */
export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The file name without its extension. */
export function baseName(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

export function fileKind(path: string): FileKind {
  return KINDS.get(extensionOf(path)) ?? "unsupported";
}

export function isVideo(path: string): boolean {
  return VIDEO.has(extensionOf(path));
}

/** Documents and subtitles: what vocabulary drop targets take. */
export function isDocumentOrSubtitle(path: string): boolean {
  const kind = fileKind(path);
  return kind === "document" || kind === "subtitle";
}

export interface SortedPaths {
  audio: string[];
  /** Documents and subtitles, in the order given. */
  documents: string[];
  bundles: string[];
  unsupported: string[];
}

export function sortByKind(paths: string[]): SortedPaths {
  const sorted: SortedPaths = { audio: [], documents: [], bundles: [], unsupported: [] };
  for (const path of paths) {
    const kind = fileKind(path);
    if (kind === "audio") sorted.audio.push(path);
    else if (kind === "subtitle" || kind === "document") sorted.documents.push(path);
    else if (kind === "bundle") sorted.bundles.push(path);
    else sorted.unsupported.push(path);
  }
  return sorted;
}

export const PICKER_FILTERS: DialogFilter[] = [
  {
    name: "Audio / Video / Subtitle / Document",
    extensions: [...AUDIO, ...PROBED_IN_PICKER, ...SUBTITLE, ...DOCUMENT, ...BUNDLE_EXTENSIONS],
  },
  { name: "Tolvanmere bundle", extensions: [...BUNDLE_EXTENSIONS] },
];

/** The path's last 55 characters behind "…" when it is longer. */
export function shortPath(path: string): string {
  const shown = readablePath(path);
  const chars = [...shown];
  return chars.length <= 55 ? shown : `…${chars.slice(-55).join("")}`;
}
