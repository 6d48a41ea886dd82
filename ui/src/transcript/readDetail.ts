// A job's whole detail, read as the backend hands it out: the first range of segments comes with
// the job, the rest in further ranges, so that no single reply grows with the transcript.
import { getJob, getJobSegments } from "../ipc/commands";
import type { TranscriptDetail } from "./document";

/** Segments asked for per read; the backend serves at most this many at once. */
export const SEGMENT_RANGE = 2000;

/** The detail with every segment of the job, in position order. */
export async function readJobDetail(jobId: string): Promise<TranscriptDetail> {
  const detail = (await getJob({ jobId })) as TranscriptDetail;
  const total = detail.segment_count ?? detail.segments.length;
  const segments = [...detail.segments];
  // The ranges are asked for at once and joined in order.
  const offsets: number[] = [];
  for (let offset = segments.length; offset < total; offset += SEGMENT_RANGE) offsets.push(offset);
  const ranges = await Promise.all(
    offsets.map((offset) => getJobSegments({ jobId, offset, limit: SEGMENT_RANGE })),
  );
  for (const range of ranges) {
    segments.push(...range.segments);
    // The transcript shrank while it was read: what there is, is all there is.
    if (range.segments.length < SEGMENT_RANGE) break;
  }
  return { ...detail, segment_count: segments.length, segments };
}
