// The editor document built from the job detail reply.
import type {
  Highlight as HighlightRow,
  JobDetail as TranscriptDetail,
  JobRecord,
  Segment as SegmentRow,
  Speaker as SpeakerRow,
} from "../ipc/replies";
import type { Highlight } from "./highlights";
import type { SpeakerInfo } from "./speakers";
import { parseWords, type Word } from "./text";

/** The job detail as the transcript reads it, and its rows. */
export type { HighlightRow, SegmentRow, SpeakerRow, TranscriptDetail };

export interface Paragraph {
  id: number;
  speakerKey: string | null;
  start: number;
  end: number;
  edited: boolean;
  text: string;
}

export function paragraphOf(row: SegmentRow): Paragraph {
  return {
    id: row.id,
    speakerKey: row.speaker_key ?? null,
    start: row.start_seconds,
    end: row.end_seconds,
    edited: row.edited === true || row.edited === 1,
    text: row.text,
  };
}

export function highlightOf(row: HighlightRow): Highlight {
  return {
    id: row.id,
    segmentId: row.segment_id,
    charStart: row.start_char,
    charEnd: row.end_char,
    color: row.color,
    note: row.note ?? null,
  };
}

export function speakersOf(detail: TranscriptDetail): SpeakerInfo[] {
  return (detail.speakers ?? []).map((s) => ({
    key: s.speaker_key,
    name: s.display_name || s.speaker_key,
  }));
}

/** Rows read before, by the row object: a patch of the cached detail keeps the rows it did not
 * touch, and the editor and the page read the same rows. */
const parsedRows = new WeakMap<SegmentRow, Word[]>();

/** The words of one stored row, read once per row object. */
export function wordsOfRow(row: SegmentRow): Word[] {
  let words = parsedRows.get(row);
  if (!words) {
    words = parseWords(row.words_json, row.text);
    parsedRows.set(row, words);
  }
  return words;
}

export function wordsBySegment(detail: TranscriptDetail): Record<number, Word[]> {
  const words: Record<number, Word[]> = {};
  for (const row of detail.segments) words[row.id] = wordsOfRow(row);
  return words;
}

export function highlightsBySegment(rows: HighlightRow[] | undefined): Record<number, Highlight[]> {
  const out: Record<number, Highlight[]> = {};
  for (const row of rows ?? []) (out[row.segment_id] ??= []).push(highlightOf(row));
  return out;
}

export function checkedKeys(detail: TranscriptDetail): Set<string> {
  return new Set((detail.checked_words ?? []).map(([start, end]) => `${start}:${end}`));
}

/** Source kind of a job; a missing one means audio. */
export function sourceKind(job: JobRecord): string {
  return typeof job.source_kind === "string" && job.source_kind !== "" ? job.source_kind : "audio";
}

const VIDEO_EXTENSIONS = /\.(mp4|mov|webm|mkv|m4v|avi|wmv|mpeg|mpg|ts|mts|m2ts|ogv)$/i;

/** Whether a path or URL names a video file, by the extension before any query or fragment. */
export function isVideoPath(path: string): boolean {
  return VIDEO_EXTENSIONS.test(path.split(/[?#]/)[0]);
}

export function mediaPathOf(job: TranscriptDetail["job"]): string {
  return job.local_copy_path || job.original_path || "";
}

export function isVideoJob(job: TranscriptDetail["job"]): boolean {
  if (job.media_kind) return job.media_kind === "video";
  return isVideoPath(mediaPathOf(job));
}

/** One stored translated segment, as `list_translations` lists it. */
export interface TranslationRow {
  segment_id: number;
  text: string;
  edited: boolean;
}

/**
 * The job detail the editor mounts while a translation is shown: each segment takes its
 * translation's text and edited flag, or keeps its source text when it has none. Words,
 * highlights, checked words and redactions all belong to the source text and are left out.
 */
export function translatedDetail(
  detail: TranscriptDetail,
  rows: readonly TranslationRow[],
): TranscriptDetail {
  const byId = new Map(rows.map((r) => [r.segment_id, r]));
  return {
    ...detail,
    segments: detail.segments.map((s) => {
      const row = byId.get(s.id);
      return {
        ...s,
        text: row ? row.text : s.text,
        edited: row ? row.edited : false,
        words_json: null,
      };
    }),
    highlights: [],
    checked_words: [],
    redactions: [],
  };
}
