// The popover of a marked name in the transcript: what the mark means, and the decisions for
// that one spot or for the identity everywhere.
import { useRef } from "react";
import { Button } from "../components/ui/button";
import { setPiiOccurrenceOverride, updatePiiEntity } from "../ipc/commands";
import { useDismiss } from "../lib/useDismiss";
import { useMeasuredHeight } from "../lib/useMeasuredHeight";
import type { PiiMark } from "./marks";
import type { PiiEntity } from "./mentions";
import { categoryLabel } from "./review";
import { usePrivacyRegistry } from "./registry";
import { revealEntity } from "./viewStore";

export interface PiiPopoverProps {
  jobId: string;
  mark: PiiMark;
  entity: PiiEntity;
  anchor: { bottom: number; left: number };
  onClose: () => void;
}

const WIDTH = 288;
const EDGE = 8;

/** The line under the heading, by the mark's kind. */
export function markLine(mark: Pick<PiiMark, "kind" | "surface" | "code">): string {
  if (mark.kind === "review") return `“${mark.surface}” was held back for you to decide.`;
  if (mark.kind === "suggested") return `“${mark.surface}” is not coded yet.`;
  return `“${mark.surface}” is shown as ${mark.code}.`;
}

export function PiiPopover({ jobId, mark, entity, anchor, onClose }: PiiPopoverProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(ref, onClose);
  const height = useMeasuredHeight(ref, 200, mark);
  const registry = usePrivacyRegistry(jobId);
  const act = (call: Promise<unknown>) => {
    onClose();
    void registry.apply(call);
  };
  const decide = (decision: "include" | "exclude") =>
    act(
      setPiiOccurrenceOverride({
        jobId,
        segmentId: mark.segmentId,
        entityId: mark.entityId,
        surfaceNorm: mark.surfaceNorm,
        ordinal: mark.ordinal,
        decision,
      }),
    );
  const setStatus = (status: "coded" | "excluded") =>
    act(updatePiiEntity({ jobId, entityId: entity.id, status }));
  const left = Math.max(EDGE, Math.min(anchor.left, window.innerWidth - WIDTH - EDGE));
  const top = Math.max(EDGE, Math.min(anchor.bottom + 6, window.innerHeight - height - EDGE));
  return (
    <div
      ref={ref}
      data-pii-popover=""
      role="dialog"
      aria-label="Personal data"
      className="fixed z-40 rounded-md border bg-popover p-3 text-sm shadow-md"
      style={{ top, left, width: WIDTH }}
    >
      <div className="flex items-center gap-2">
        <span
          className="rounded border px-1 font-mono text-[11px]"
          style={{ borderColor: mark.color }}
        >
          {mark.code}
        </span>
        <span className="font-medium">{entity.canonical}</span>
        <span className="text-xs text-muted-foreground">{categoryLabel(entity.category)}</span>
      </div>
      <p className="mt-2 text-xs">{markLine(mark)}</p>
      <div className="mt-3 flex flex-col items-stretch gap-1">
        {mark.kind === "review" && (
          <>
            <Button size="sm" onClick={() => decide("include")}>
              Code it here
            </Button>
            <Button size="sm" variant="outline" onClick={() => decide("exclude")}>
              Leave it
            </Button>
          </>
        )}
        {mark.kind === "coded" && (
          <Button size="sm" variant="outline" onClick={() => decide("exclude")}>
            Leave this one uncoded
          </Button>
        )}
        {mark.kind === "suggested" && (
          <Button size="sm" onClick={() => setStatus("coded")}>
            Code it everywhere
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => setStatus("excluded")}>
          Leave {entity.canonical} uncoded everywhere
        </Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            onClose();
            revealEntity(jobId, entity.id);
          }}
        >
          Show in code table
        </Button>
      </div>
    </div>
  );
}
