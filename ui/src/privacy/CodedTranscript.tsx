// The transcript as it will be shared: read-only, every mention of a coded identity shown as its
// code.
import { useMemo } from "react";
import type { PanelSegment } from "./PrivacyPanel";
import { codedText, type PiiStateView } from "./review";

export function CodedTranscript({ segments, state }: { segments: readonly PanelSegment[]; state: PiiStateView }) {
  const byId = useMemo(() => new Map(state.entities.map((e) => [e.id, e] as const)), [state]);
  const spans = useMemo(() => new Map(state.occurrences.map((g) => [g.segment_id, g.spans] as const)), [state]);
  return (
    <div data-coded-transcript="" aria-readonly="true" className="flex flex-col gap-2">
      {segments.map((segment) => (
        <p key={segment.id} data-segment-id={segment.id}>
          {codedText(segment.text, spans.get(segment.id) ?? [], byId)}
        </p>
      ))}
    </div>
  );
}
