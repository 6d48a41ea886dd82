// A job's segments and highlights kept as the library keeps them, answering the editing commands,
// for tests that compare what the editor shows with what it stored.
import type { HighlightRow, SegmentRow, TranscriptDetail } from "../transcript/document";
import type { MockBridge } from "./mockBridge";

type Request = Record<string, unknown>;
interface Offsets {
  id: number;
  start_char: number;
  end_char: number;
}
interface Mark {
  start_char: number;
  end_char: number;
  color: string;
  note: string | null;
}

export interface SegmentStore {
  /** The segments in order, with their highlights. */
  detail(): TranscriptDetail;
}

/** The rows and what each command does to them. */
class Library {
  rows: SegmentRow[];
  marks: HighlightRow[];
  private nextId = 1000;
  private nextMark = 5000;

  constructor(private readonly seed: TranscriptDetail) {
    this.rows = seed.segments.map((s) => ({ ...s }));
    this.marks = (seed.highlights ?? []).map((h) => ({ ...h }));
  }

  detail = (): TranscriptDetail => ({
    ...this.seed,
    segments: this.rows.map((r) => ({ ...r })),
    highlights: this.marks.map((m) => ({ ...m })),
  });

  private at(id: unknown) {
    const index = this.rows.findIndex((r) => r.id === id);
    if (index < 0) throw new Error(`no segment ${String(id)}`);
    return index;
  }

  private rewrite(id: unknown, text: unknown, words: unknown, end?: unknown) {
    const index = this.at(id);
    const version = Number(this.rows[index].edit_version ?? 0) + 1;
    this.rows[index] = {
      ...this.rows[index],
      text: String(text),
      words_json: String(words),
      ...(end !== undefined ? { end_seconds: Number(end) } : {}),
      edited: true,
      edit_version: version,
    };
    return version;
  }

  private insert(after: number, rows: Omit<SegmentRow, "id" | "job_id" | "position">[]) {
    const ids = rows.map(() => this.nextId++);
    const job = this.rows[after].job_id;
    this.rows.splice(after + 1, 0, ...rows.map((r, k) => ({ ...r, id: ids[k], job_id: job })));
    this.rows = this.rows.map((r, position) => ({ ...r, position }));
    return ids;
  }

  private remove(ids: Set<unknown>) {
    this.rows = this.rows.filter((r) => !ids.has(r.id)).map((r, position) => ({ ...r, position }));
  }

  private add(segment: number, m: Mark) {
    const id = this.nextMark++;
    this.marks.push({ id, segment_id: segment, ...m });
    return id;
  }

  save = (e: Request) => {
    const version = this.rewrite(e.segment_id, e.text, e.words_json);
    for (const h of e.highlights as Offsets[]) {
      this.marks = this.marks.map((m) =>
        m.id === h.id ? { ...m, start_char: h.start_char, end_char: h.end_char } : m,
      );
    }
    return version;
  };

  split = (r: Request) => {
    const left = this.at(r.left_id);
    const version = this.rewrite(r.left_id, r.left_text, r.left_words_json, r.left_end_seconds);
    const [id] = this.insert(left, [
      {
        start_seconds: Number(r.right_start_seconds),
        end_seconds: Number(r.right_end_seconds),
        speaker_key: (r.right_speaker_key as string | null) ?? null,
        text: String(r.right_text),
        words_json: String(r.right_words_json),
        edited: true,
        edit_version: 1,
      },
    ]);
    // Highlights past the cut move to the right half; one across it is cut in two.
    const cut = String(r.left_text).length;
    const kept: HighlightRow[] = [];
    for (const m of this.marks) {
      if (m.segment_id !== r.left_id || m.end_char <= cut) kept.push(m);
      else if (m.start_char >= cut)
        kept.push({
          ...m,
          segment_id: id,
          start_char: m.start_char - cut,
          end_char: m.end_char - cut,
        });
      else {
        kept.push({ ...m, end_char: cut });
        kept.push({
          ...m,
          id: this.nextMark++,
          segment_id: id,
          start_char: 0,
          end_char: m.end_char - cut,
        });
      }
    }
    this.marks = kept;
    return { right_id: id, left_edit_version: version, right_edit_version: 1 };
  };

  merge = (r: Request) => {
    const version = this.rewrite(
      r.left_id,
      r.merged_text,
      r.merged_words_json,
      r.merged_end_seconds,
    );
    this.remove(new Set([r.right_id]));
    const shift = Number(r.left_text_len) + Number(r.joiner_len);
    this.marks = this.marks.map((m) =>
      m.segment_id === r.right_id
        ? {
            ...m,
            segment_id: Number(r.left_id),
            start_char: m.start_char + shift,
            end_char: m.end_char + shift,
          }
        : m,
    );
    return { edit_version: version };
  };

  deleteAcross = (r: Request) => {
    const removed = new Set(r.removed_ids as number[]);
    const version = this.rewrite(
      r.head_id,
      r.merged_text,
      r.merged_words_json,
      r.merged_end_seconds,
    );
    this.remove(removed);
    this.marks = this.marks.filter((m) => m.segment_id !== r.head_id && !removed.has(m.segment_id));
    return { edit_version: version };
  };

  restore = (r: Request) => {
    const version = this.rewrite(r.head_id, r.head_text, r.head_words_json, r.head_end_seconds);
    const restored = r.restored as Request[];
    const ids = this.insert(
      this.at(r.head_id),
      restored.map((s) => ({
        start_seconds: Number(s.start_seconds),
        end_seconds: Number(s.end_seconds),
        speaker_key: s.speaker_key === "" ? null : (s.speaker_key as string),
        text: String(s.text),
        words_json: String(s.words_json),
        edited: true,
        edit_version: 1,
      })),
    );
    // The head's highlights are the ones given, as the deletion it undoes left none.
    this.marks = this.marks.filter((m) => m.segment_id !== r.head_id);
    const highlight_ids = [
      ...(r.head_highlights as Mark[]).map((m) => this.add(Number(r.head_id), m)),
      ...restored.flatMap((s, k) => (s.highlights as Mark[]).map((m) => this.add(ids[k], m))),
    ];
    return { head_edit_version: version, ids, highlight_ids };
  };
}

export function installSegmentStore(mock: MockBridge, seed: TranscriptDetail): SegmentStore {
  const library = new Library(seed);
  const on = (name: string, answer: (r: Request) => unknown) =>
    mock.on(name, (args: { request: Request }) => answer(args.request));
  on("update_segment", (r) => ({ edit_version: library.save(r) }));
  on("update_segments", (r) => ({ edit_versions: (r.edits as Request[]).map(library.save) }));
  on("split_segment", library.split);
  on("merge_segments", library.merge);
  on("delete_across_segments", library.deleteAcross);
  on("restore_segments", library.restore);
  mock.on("get_job", library.detail);
  return { detail: library.detail };
}
