// A job's whole detail, read as the backend hands it out: the first range of segments comes with
// the job, the rest in further ranges, so that no single reply grows with the transcript.
import { getJob, getJobSegments } from "../ipc/commands";
import type { Segment } from "../ipc/replies";
import type { TranscriptDetail } from "./document";

/** Segments asked for per read; the backend serves at most this many at once. */
export const SEGMENT_RANGE = 2000;

interface Span {
  segments: Segment[];
  /** Whether the transcript held the whole span when it was read. */
  whole: boolean;
}

/**
 * The segments at places [offset, end). A reply is bounded in bytes as well, so one may hold fewer
 * than were asked for: the next read starts after its last segment.
 */
async function readSpan(jobId: string, offset: number, end: number): Promise<Span> {
  const segments: Segment[] = [];
  let at = offset;
  let last = end;
  while (at < last) {
    // A span is never longer than one range: what is left of it fits in one read.
    const limit = SEGMENT_RANGE - (at - offset);
    const range = await getJobSegments({ jobId, offset: at, limit });
    const got = range.segments.slice(0, last - at);
    segments.push(...got);
    at += got.length;
    last = Math.min(last, range.total);
    if (got.length === 0) break;
  }
  return { segments, whole: at >= end };
}

/** The detail with every segment of the job, in position order. */
export async function readJobDetail(jobId: string): Promise<TranscriptDetail> {
  const detail = (await getJob({ jobId })) as TranscriptDetail;
  const total = detail.segment_count ?? detail.segments.length;
  const segments = [...detail.segments];
  // The spans are asked for at once and joined in order.
  const offsets: number[] = [];
  for (let offset = segments.length; offset < total; offset += SEGMENT_RANGE) offsets.push(offset);
  const spans = await Promise.all(
    offsets.map((offset) => readSpan(jobId, offset, Math.min(offset + SEGMENT_RANGE, total))),
  );
  for (const span of spans) {
    segments.push(...span.segments);
    // The transcript shrank while it was read: what there is, is all there is.
    if (!span.whole) break;
  }
  return { ...detail, segment_count: segments.length, segments };
}
