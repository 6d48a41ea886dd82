// Job details of finished transcripts for tests.
import { act } from "@testing-library/react";
import type { TranscriptDetail } from "../transcript/document";

export interface SegmentSpec {
  id: number;
  text: string;
  start: number;
  end: number;
  speaker?: string | null;
  /** Confidences per word, in order; words get equal shares of the segment's time. */
  confidences?: (number | null)[];
}

/** A segment row whose words split its time evenly, one word per whitespace-separated token. */
export function segmentRow(spec: SegmentSpec, position: number) {
  const tokens = spec.text.split(/\s+/).filter((t) => t !== "");
  const step = tokens.length > 0 ? (spec.end - spec.start) / tokens.length : 0;
  const words = tokens.map((word, i) => ({
    word,
    start: +(spec.start + i * step).toFixed(3),
    end: +(spec.start + (i + 1) * step).toFixed(3),
    confidence: spec.confidences?.[i] ?? 0.99,
  }));
  return {
    id: spec.id,
    job_id: "job-1",
    position,
    start_seconds: spec.start,
    end_seconds: spec.end,
    speaker_key: spec.speaker === undefined ? "SPEAKER_00" : spec.speaker,
    text: spec.text,
    words_json: JSON.stringify(words),
    edited: false,
    edit_version: 1,
  };
}

export function transcriptDetail(
  segments: SegmentSpec[],
  extra: Partial<Omit<TranscriptDetail, "job">> & { job?: Partial<TranscriptDetail["job"]> } = {},
): TranscriptDetail {
  const { job, ...rest } = extra;
  return {
    job: {
      id: "job-1",
      name: "Interview",
      status: "done",
      original_path: "/media/interview.wav",
      source_kind: "audio",
      model_id: "large-v3",
      engine_family: "whisper",
      duration_seconds: 60,
      ...job,
    },
    segments: segments.map(segmentRow),
    speakers: [
      { speaker_key: "SPEAKER_00", display_name: "Anna", color: null },
      { speaker_key: "SPEAKER_01", display_name: "Bram", color: null },
    ],
    highlights: [],
    redactions: [],
    available_languages: [],
    media_available: true,
    checked_words: [],
    ...rest,
  };
}

/** The text element of a paragraph of the mounted transcript. */
export const paragraphText = (index: number) =>
  document.querySelector<HTMLElement>(`[data-index="${index}"] [data-text]`)!;

/** Puts the selection at a character range of a paragraph, as a user's drag does. */
export function selectInParagraph(index: number, from: number, to = from) {
  selectAcross({ paragraph: index, offset: from }, { paragraph: index, offset: to });
}

/** Puts the selection from a place in one paragraph to a place in the same or a later one. */
export function selectAcross(
  from: { paragraph: number; offset: number },
  to: { paragraph: number; offset: number },
) {
  const point = ({ paragraph, offset }: typeof from) => {
    const walker = document.createTreeWalker(paragraphText(paragraph), NodeFilter.SHOW_TEXT);
    let left = offset;
    for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
      if (left <= n.data.length) return [n, left] as const;
      left -= n.data.length;
    }
    throw new Error("offset outside the paragraph");
  };
  const range = document.createRange();
  range.setStart(...point(from));
  range.setEnd(...point(to));
  act(() => {
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));
  });
}
