// What the library shows and in which order: filters, sorting, paging, folder paths, labels.
import { folderAndDescendants, jobsInSelection } from "../shell/folders";
import type {
  LibraryFilters,
  OriginFilter,
  StatusFilter,
  TypeFilter,
} from "../shell/libraryFilters";
import type { Folder, JobRecord, JobRow, SpeechModels } from "../ipc/types";
import { spokenLanguage } from "../lib/languages";

export const PAGE_SIZE = 10;

export const STATUS_CHOICES: { value: StatusFilter; label: string }[] = [
  { value: "all", label: "All statuses" },
  { value: "queued", label: "Queued" },
  { value: "running", label: "Running" },
  { value: "done", label: "Done" },
  { value: "error", label: "Error" },
  { value: "cancelled", label: "Cancelled" },
];

export const TYPE_CHOICES: { value: TypeFilter; label: string }[] = [
  { value: "all", label: "All types" },
  { value: "audio", label: "Audio" },
  { value: "subtitle", label: "Subtitle" },
  { value: "document", label: "Document" },
];

export const ORIGIN_CHOICES: { value: OriginFilter; label: string }[] = [
  { value: "all", label: "All projects" },
  { value: "meeting", label: "Meetings" },
  { value: "batch", label: "Batch" },
];

/** Status dot colour class and legend label. */
export const STATUS_LOOK: Record<string, { dot: string; label: string }> = {
  queued: { dot: "bg-amber-500", label: "Queued" },
  running: { dot: "bg-blue-500 animate-pulse", label: "Transcribing…" },
  done: { dot: "bg-green-500", label: "Done" },
  error: { dot: "bg-red-500", label: "Failed" },
  cancelled: { dot: "bg-slate-400", label: "Cancelled" },
};

export function activeFilterCount(filters: LibraryFilters): number {
  return [filters.status, filters.type, filters.origin].filter((value) => value !== "all").length;
}

/** Each folder's id to its path of names from the top, each folder entered once. */
export function folderPaths(folders: Folder[]): Map<string, string[]> {
  const byId = new Map(folders.map((folder) => [folder.id, folder]));
  const paths = new Map<string, string[]>();
  for (const folder of folders) {
    const names: string[] = [];
    const seen = new Set<string>();
    let current: Folder | undefined = folder;
    while (current && !seen.has(current.id)) {
      seen.add(current.id);
      names.unshift(current.name);
      current = current.parent_id === null ? undefined : byId.get(current.parent_id);
    }
    paths.set(folder.id, names);
  }
  return paths;
}

function matchesQuery(job: JobRecord, words: string[], paths: Map<string, string[]>): boolean {
  if (words.length === 0) return true;
  const folderText = job.folder_id ? (paths.get(job.folder_id) ?? []).join(" ") : "";
  const haystack = `${job.name} ${job.original_path ?? ""} ${folderText}`.toLowerCase();
  return words.every((word) => haystack.includes(word));
}

/** The jobs of the folder selection that pass the status, type, origin and name filters. */
export function filterJobs(
  jobs: JobRow[],
  folders: Folder[],
  selection: string | null,
  filters: LibraryFilters,
): JobRow[] {
  const words = filters.query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const paths = folderPaths(folders);
  return jobsInSelection(jobs, folders, selection).filter(({ job }) => {
    if (filters.status !== "all" && job.status !== filters.status) return false;
    if (filters.type !== "all" && job.source_kind !== filters.type) return false;
    if (filters.origin !== "all" && job.origin !== filters.origin) return false;
    return matchesQuery(job, words, paths);
  });
}

export type SortKey = "created_at" | "updated_at" | "duration";
export type SortDirection = "desc" | "asc";
export interface Sort {
  key: SortKey;
  direction: SortDirection;
}

export const DEFAULT_SORT: Sort = { key: "created_at", direction: "desc" };

function timeValue(value: string | number | null | undefined): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? 0 : parsed;
  }
  return 0;
}

function sortValue(job: JobRecord, key: SortKey): number {
  switch (key) {
    case "created_at":
      return timeValue(job.created_at);
    case "updated_at":
      return timeValue(job.updated_at);
    case "duration":
      return typeof job.duration_seconds === "number" ? job.duration_seconds : -1;
  }
}

export function sortJobs(rows: JobRow[], sort: Sort): JobRow[] {
  const sign = sort.direction === "desc" ? -1 : 1;
  return [...rows].sort((a, b) => sign * (sortValue(a.job, sort.key) - sortValue(b.job, sort.key)));
}

/** A click on a sortable column: the same column flips, another one starts descending. */
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, direction: current.direction === "desc" ? "asc" : "desc" };
  return { key, direction: "desc" };
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export function clampPage(page: number, total: number): number {
  return Math.min(Math.max(0, page), pageCount(total) - 1);
}

/** Page numbers (1-based) for the pager, with "…" where pages are left out. */
export function pagerItems(current: number, pages: number): (number | "…")[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i + 1);
  const page = current + 1;
  const start = Math.max(2, page - 1);
  const end = Math.min(pages - 1, page + 1);
  const items: (number | "…")[] = [1];
  if (start > 2) items.push("…");
  for (let n = start; n <= end; n += 1) items.push(n);
  if (end < pages - 1) items.push("…");
  items.push(pages);
  return items;
}

/** The line under the page title. */
export function countLine(inSelection: number, shown: number): string {
  if (inSelection === 0) return "Drop files here to add them.";
  if (shown === inSelection) return `${inSelection} ${inSelection === 1 ? "project" : "projects"}`;
  return `${shown} of ${inSelection} projects`;
}

const FORMAT_LABELS: Record<string, string> = {
  "text/srt": "SRT",
  "text/vtt": "VTT",
  "application/pdf": "PDF",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "DOCX",
  "text/plain": "TXT",
  "text/markdown": "MD",
};

export interface KindBadge {
  label: string;
  tooltip: string;
  accent: boolean;
}

/** The badge after a project's name; none for an audio project. */
export function kindBadge(job: JobRecord): KindBadge | null {
  if (job.origin === "meeting")
    return { label: "Meeting", tooltip: "Meeting recording", accent: true };
  if (job.source_kind === "audio") return null;
  const subtitle = job.source_kind === "subtitle";
  const label = FORMAT_LABELS[job.source_format ?? ""] ?? (subtitle ? "SUB" : "DOC");
  return { label, tooltip: `${subtitle ? "Subtitle" : "Document"} (${label})`, accent: false };
}

/** The language column: the detected language where detection was asked for and ran. */
export function shownLanguage(job: JobRecord): { text: string; detected: boolean } {
  const detected = job.language === "auto" ? spokenLanguage(job.detected_language) : null;
  if (detected) return { text: detected, detected: true };
  // "auto" means a language still to be found; a job that ended without finding one has none.
  if (job.language === "auto" && job.status === "running")
    return { text: "Detecting language", detected: false };
  if (job.language === "auto" && job.status === "queued")
    return { text: "Auto-detect", detected: false };
  const text = spokenLanguage(job.language) ?? "—";
  return { text, detected: false };
}

/** Whether a row opens its project: done, or with at least one segment. */
export function opensProject(row: JobRow): boolean {
  return row.job.status === "done" || (row.segment_count ?? 0) > 0;
}

export const NO_SOUND_TEXT = "This video has no sound to transcribe.";

function metadataOf(job: Pick<JobRecord, "metadata_json">): Record<string, unknown> {
  try {
    const metadata: unknown = JSON.parse(job.metadata_json ?? "{}");
    return typeof metadata === "object" && metadata !== null && !Array.isArray(metadata)
      ? (metadata as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/** Media with pictures and no sound, as the pipeline marks a job it finished without a
 * transcript for that reason. */
export function hasNoSound(job: Pick<JobRecord, "metadata_json">): boolean {
  return metadataOf(job).no_audio_stream === true;
}

/** What the pipeline did about the file as it read it (it was still being written), in its own
 * words as it stored them on the project; null when there is nothing to tell. */
export function sourceNotice(job: Pick<JobRecord, "metadata_json">): string | null {
  const notice = metadataOf(job).source_notice;
  return typeof notice === "string" && notice !== "" ? notice : null;
}

/** A finished recording in which no speech was recognised: done, with no segment at all. */
export function hasNoSpeech(row: JobRow): boolean {
  const kind = row.job.source_kind ?? "audio";
  return row.job.status === "done" && kind === "audio" && row.segment_count === 0;
}

const AGAIN_WITH_WHISPER = { engine: "whisper", label: "Transcribe again with Whisper" } as const;
const AGAIN_WITH_PARAKEET = {
  engine: "parakeet",
  label: "Transcribe again with Parakeet Orvex",
} as const;

/**
 * The other engine, when it can run; else Whisper, with the Whisper model installed or the one
 * the program downloads. Parakeet is offered only while its files are there (`speech` null:
 * not known yet).
 */
export function transcribeAgainChoice(
  job: JobRecord,
  speech: SpeechModels | null,
): { engine: "whisper" | "parakeet"; label: string } {
  if (job.engine_family === "parakeet") return AGAIN_WITH_WHISPER;
  return speech?.parakeet?.installed === true ? AGAIN_WITH_PARAKEET : AGAIN_WITH_WHISPER;
}

export interface FolderEntry {
  folder: Folder;
  depth: number;
}

function childrenByParent(folders: Folder[]): { roots: Folder[]; children: Map<string, Folder[]> } {
  const ids = new Set(folders.map((folder) => folder.id));
  const roots: Folder[] = [];
  const children = new Map<string, Folder[]>();
  for (const folder of folders) {
    if (folder.parent_id === null || !ids.has(folder.parent_id)) {
      roots.push(folder);
      continue;
    }
    const list = children.get(folder.parent_id) ?? [];
    list.push(folder);
    children.set(folder.parent_id, list);
  }
  return { roots, children };
}

/**
 * The folders depth first from the top. Folders that stored links leave without a way up
 * (a cycle) are listed as top-level ones, so none is lost; each folder appears once.
 */
export function folderTree(
  folders: Folder[],
  order?: (a: Folder, b: Folder) => number,
): FolderEntry[] {
  const { roots, children } = childrenByParent(folders);
  const sorted = (list: Folder[]) => (order ? [...list].sort(order) : list);
  const entries: FolderEntry[] = [];
  const seen = new Set<string>();
  const visit = (folder: Folder, depth: number) => {
    if (seen.has(folder.id)) return;
    seen.add(folder.id);
    entries.push({ folder, depth });
    for (const child of sorted(children.get(folder.id) ?? [])) visit(child, depth + 1);
  };
  for (const root of sorted(roots)) visit(root, 0);
  for (const folder of sorted(folders)) visit(folder, 0);
  return entries;
}

/** The "Move to" list: sorted by name at every level. */
export function foldersByName(folders: Folder[]): FolderEntry[] {
  return folderTree(folders, (a, b) => a.name.localeCompare(b.name));
}

export function hasSubfolders(folders: Folder[], folderId: string): boolean {
  return folders.some((folder) => folder.parent_id === folderId && folder.id !== folderId);
}

export interface FolderDeletionFigures {
  folderId: string;
  name: string;
  subfolders: number;
  jobIds: string[];
}

export function folderDeletionFigures(
  folders: Folder[],
  jobs: JobRow[],
  folderId: string,
): FolderDeletionFigures {
  const subtree = folderAndDescendants(folders, folderId);
  return {
    folderId,
    name: folders.find((folder) => folder.id === folderId)?.name ?? "",
    subfolders: subtree.size - 1,
    jobIds: jobs
      .filter(({ job }) => job.folder_id != null && subtree.has(job.folder_id))
      .map(({ job }) => job.id),
  };
}

export function countOf(n: number, singular: string, plural: string): string {
  return `${n} ${n === 1 ? singular : plural}`;
}
