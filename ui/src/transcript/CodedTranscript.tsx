// The transcript as it will be shared: read-only, every mention of a coded identity shown as its
// code, and a speaker named as a coded person labelled by that code. A selection offers "Uncode",
// which leaves every coded mention it touches uncoded.
import { useCallback, useMemo, useRef, useState, type CSSProperties } from "react";
import { setPiiOccurrenceOverride } from "../ipc/commands";
import { FloatingToolbar } from "../components/FloatingToolbar";
import { useDismiss } from "../lib/useDismiss";
import { listRows, Spacer, useRowWindow } from "./useRowWindow";
import type { PanelSegment } from "../privacy/PrivacyPanel";
import { categoryColor, codedPieces, speakerCode, type PiiStateView } from "../privacy/review";
import { usePrivacyRegistry } from "../privacy/registry";

export function CodedTranscript({
  jobId,
  segments,
  state,
}: {
  jobId: string;
  segments: readonly PanelSegment[];
  state: PiiStateView;
}) {
  const byId = useMemo(() => new Map(state.entities.map((e) => [e.id, e] as const)), [state]);
  const spans = useMemo(
    () => new Map(state.occurrences.map((g) => [g.segment_id, g.spans] as const)),
    [state],
  );
  const registry = usePrivacyRegistry(jobId);
  const root = useRef<HTMLDivElement>(null);
  const [toolbar, setToolbar] = useState<{ top: number; left: number } | null>(null);

  const bar = useRef<HTMLDivElement>(null);
  const closeToolbar = useCallback(() => setToolbar(null), []);
  useDismiss(bar, closeToolbar);

  const onPointerUp = () => {
    const selection = window.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return;
    if (!root.current?.contains(selection.anchorNode)) return;
    const rect = selection.getRangeAt(0).getBoundingClientRect?.();
    setToolbar({ top: (rect?.top ?? 0) - 44, left: (rect?.left ?? 0) + (rect?.width ?? 0) / 2 });
  };

  const uncode = async () => {
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    const touched = range
      ? [...(root.current?.querySelectorAll<HTMLElement>("[data-pii-entity]") ?? [])].filter((el) =>
          range.intersectsNode(el),
        )
      : [];
    selection?.removeAllRanges();
    setToolbar(null);
    // One decision after another: each reply is the whole registry view the next one builds on.
    for (const el of touched) {
      await registry.apply(
        setPiiOccurrenceOverride({
          jobId,
          segmentId: Number(el.dataset.piiSegment),
          entityId: el.dataset.piiEntity ?? "",
          surfaceNorm: el.dataset.piiNorm ?? "",
          ordinal: Number(el.dataset.piiOrdinal),
          decision: "exclude",
        }),
      );
    }
  };

  // A long transcript keeps only the rows near the view in the document, as the editor does.
  const rows = useMemo(() => listRows(segments), [segments]);
  const { items, shown, spaceAbove, spaceBelow, measureRef } = useRowWindow(root, rows);

  return (
    <>
      <div
        ref={root}
        data-coded-transcript=""
        aria-readonly="true"
        className="flex flex-col gap-2"
        onPointerUp={onPointerUp}
      >
        {items && <Spacer height={spaceAbove} />}
        {shown.map((segment) => (
          <div
            key={segment.id}
            ref={measureRef}
            data-index={segment.position}
            className="flex flex-col gap-2"
          >
            {segment.speaker && (
              <span data-coded-speaker={segment.id} className="text-xs font-medium">
                {speakerCode(segment.speaker, state.entities) ?? segment.speaker}
              </span>
            )}
            <p data-segment-id={segment.id}>
              {codedPieces(segment.text, spans.get(segment.id) ?? [], byId).map((piece, i) =>
                "code" in piece ? (
                  <span
                    key={i}
                    className="transcript-pii transcript-pii-coded"
                    style={{ "--pii-color": categoryColor(piece.entity.category) } as CSSProperties}
                    data-pii-entity={piece.entity.id}
                    data-pii-segment={segment.id}
                    data-pii-norm={piece.occurrence.surface_norm}
                    data-pii-ordinal={piece.occurrence.ordinal}
                  >
                    {piece.code}
                  </span>
                ) : (
                  <span key={i}>{piece.text}</span>
                ),
              )}
            </p>
          </div>
        ))}
        {items && <Spacer height={spaceBelow} />}
      </div>
      {toolbar && (
        <FloatingToolbar ref={bar} data-uncode-toolbar="" aria-label="Selection" at={toolbar}>
          <button
            type="button"
            title="Leave the selected mentions uncoded"
            className="rounded border px-1.5 text-xs"
            onClick={() => void uncode()}
          >
            Uncode
          </button>
        </FloatingToolbar>
      )}
    </>
  );
}
