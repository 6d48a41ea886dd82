// Patches of the cached job detail, so that the cache holds what the editor stored without a
// reload.
import { type HighlightRow, type SegmentRow, type TranscriptDetail } from "./document";

export /** Patches one cached segment; its edit version never goes back when replies arrive out of order. */
function patchSegment(
  detail: TranscriptDetail,
  id: number,
  fields: Partial<SegmentRow>,
): TranscriptDetail {
  const at = detail.segments.findIndex((s) => s.id === id);
  if (at < 0) return detail;
  const s = detail.segments[at];
  const version = Math.max(Number(s.edit_version ?? 0), Number(fields.edit_version ?? 0));
  // Every other row stays the same object: what reads the rows looks again at this one only.
  const segments = detail.segments.slice();
  segments[at] = { ...s, ...fields, edit_version: version };
  return { ...detail, segments };
}

export /** The fields a successful save writes into a cached segment row. */
function savedRow(
  text: string,
  wordsJson: string,
  version: number | undefined,
  end?: number,
): Partial<SegmentRow> {
  return {
    text,
    words_json: wordsJson,
    edited: true,
    edit_version: version,
    ...(end !== undefined ? { end_seconds: end } : {}),
  };
}

export /** Patches many cached segments in one pass. */
function patchSegments(
  detail: TranscriptDetail,
  rows: Map<number, Partial<SegmentRow>>,
): TranscriptDetail {
  return {
    ...detail,
    segments: detail.segments.map((s) => {
      const fields = rows.get(s.id);
      if (!fields) return s;
      const version = Math.max(Number(s.edit_version ?? 0), Number(fields.edit_version ?? 0));
      return { ...s, ...fields, edit_version: version };
    }),
  };
}

export function patchHighlightRow(
  d: TranscriptDetail,
  id: number,
  fields: Partial<HighlightRow>,
): TranscriptDetail {
  return {
    ...d,
    highlights: (d.highlights ?? []).map((row) => (row.id === id ? { ...row, ...fields } : row)),
  };
}

export function patchSpeakerVersion(
  d: TranscriptDetail,
  id: number,
  key: string,
  version?: number,
): TranscriptDetail {
  return patchSegment(d, id, { speaker_key: key, edited: true, edit_version: version });
}

export function removeRows(
  d: TranscriptDetail,
  headId: number,
  removedIds: number[],
  head: Partial<SegmentRow>,
): TranscriptDetail {
  const gone = new Set(removedIds);
  let removedBefore = 0;
  const segments: SegmentRow[] = [];
  for (const s of d.segments) {
    if (gone.has(s.id)) {
      removedBefore += 1;
      continue;
    }
    const moved =
      removedBefore > 0 && s.position !== undefined
        ? { ...s, position: Number(s.position) - removedBefore }
        : s;
    segments.push(s.id === headId ? { ...moved, ...head } : moved);
  }
  return { ...d, segments };
}

export /** The head's row rewritten and new rows after it, every later position moved down. */
function insertRows(
  d: TranscriptDetail,
  headId: number,
  head: Partial<SegmentRow>,
  rows: SegmentRow[],
): TranscriptDetail {
  const at = d.segments.findIndex((s) => s.id === headId);
  if (at < 0) return d;
  const position = Number(d.segments[at].position ?? at);
  const segments = d.segments.map((s, i) =>
    i > at ? { ...s, position: Number(s.position ?? i) + rows.length } : s,
  );
  segments[at] = { ...segments[at], ...head };
  segments.splice(at + 1, 0, ...rows.map((r, k) => ({ ...r, position: position + 1 + k })));
  return { ...d, segments };
}
