// A document project read as rendered Markdown, with its redactions marked.
import { useMemo } from "react";
import { Markdown, markRedactions, type RedactionRange } from "../lib/markdown";
import type { TranscriptDetail } from "./document";

interface RedactionRow {
  segment_id?: unknown;
  start_char?: unknown;
  end_char?: unknown;
  user_confirmed?: unknown;
}

/** The redacted ranges of each segment, from the job detail's redaction rows. */
export function redactionsBySegment(rows: readonly unknown[] | undefined): Map<number, RedactionRange[]> {
  const out = new Map<number, RedactionRange[]>();
  for (const raw of rows ?? []) {
    const row = raw as RedactionRow;
    const id = Number(row.segment_id);
    const start = Number(row.start_char);
    const end = Number(row.end_char);
    if (!Number.isInteger(id) || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    const list = out.get(id) ?? [];
    list.push({ start, end, confirmed: row.user_confirmed === true || row.user_confirmed === 1 });
    out.set(id, list);
  }
  return out;
}

export function DocumentPreview({ detail }: { detail: TranscriptDetail }) {
  const marks = useMemo(() => redactionsBySegment(detail.redactions), [detail.redactions]);
  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-testid="document-preview">
      <article className="mx-auto flex max-w-3xl flex-col gap-3 px-6 py-6 leading-relaxed">
        {detail.segments.map((segment) => (
          <Markdown key={segment.id} allowHtml text={markRedactions(segment.text, marks.get(segment.id) ?? [])} />
        ))}
      </article>
    </div>
  );
}
