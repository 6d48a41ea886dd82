// The review of assistant edits above and inside the transcript: a banner for all open edits and
// a popover for the one whose mark was clicked.
import { useRef } from "react";
import { Button } from "../components/ui/button";
import { useDismiss } from "../lib/useDismiss";
import { useMeasuredHeight } from "../lib/useMeasuredHeight";
import { clientLabel } from "../settings/AssistantsSection";
import { type AssistantEdit, bannerText, isOpen, popoverTexts } from "./assistantEdits";

export interface BannerProps {
  edits: readonly AssistantEdit[];
  error: string | null;
  onNext: () => void;
  onAll: (action: "accept" | "reject" | "keep") => void;
}

export function AssistantEditsBanner({ edits, error, onNext, onAll }: BannerProps) {
  const text = bannerText(edits, clientLabel);
  if (text === null) return null;
  const open = edits.filter(isOpen);
  const pending = open.some((e) => e.status === "pending");
  const applied = open.some((e) => e.status === "applied");
  return (
    <div
      data-assistant-banner=""
      role="region"
      aria-label="Assistant changes"
      className="border-b bg-muted/40 px-4 py-2 text-sm"
    >
      <div className="flex flex-wrap items-center gap-2">
        <span aria-hidden className="size-2 rounded-full bg-[var(--g3)]" />
        <span className="mr-auto">{text}</span>
        <Button size="sm" variant="ghost" onClick={onNext}>
          Next
        </Button>
        {pending && (
          <>
            <Button size="sm" variant="outline" onClick={() => onAll("accept")}>
              Accept all
            </Button>
            <Button size="sm" variant="outline" onClick={() => onAll("reject")}>
              Reject all
            </Button>
          </>
        )}
        {applied && (
          <Button
            size="sm"
            variant="outline"
            title="Keep the applied changes and clear their marks"
            onClick={() => onAll("keep")}
          >
            Keep applied
          </Button>
        )}
      </div>
      {error && (
        <p role="alert" className="mt-1 text-xs text-red-700 dark:text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}

export interface PopoverProps {
  edit: AssistantEdit;
  anchor: { top: number; bottom: number; left: number };
  onResolve: (action: "accept" | "reject" | "keep" | "undo") => void;
  onClose: () => void;
}

const WIDTH = 288;

export function AssistantEditPopover({ edit, anchor, onResolve, onClose }: PopoverProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(ref, onClose);
  const { head, why } = popoverTexts(edit, clientLabel);
  const applied = edit.status === "applied";
  const height = useMeasuredHeight(ref, 160, edit);
  const below = anchor.bottom + 6;
  const top = below + height <= window.innerHeight ? below : Math.max(8, anchor.top - 6 - height);
  const left = Math.max(8, Math.min(anchor.left, window.innerWidth - 300));
  return (
    <div
      ref={ref}
      data-assistant-popover=""
      role="dialog"
      aria-label={head}
      className="fixed z-40 rounded-md border bg-popover p-3 text-sm shadow-md"
      style={{ top, left, width: WIDTH }}
    >
      <p className="text-xs font-medium text-muted-foreground">{head}</p>
      <p className="mt-2">
        <s>{edit.old_text || "—"}</s> <span aria-hidden>→</span>{" "}
        <span>{edit.new_text || "(remove these words)"}</span>
      </p>
      <p className="mt-2 text-xs text-muted-foreground">{why}</p>
      <div className="mt-3 flex justify-end gap-2">
        <Button size="sm" variant="outline" onClick={() => onResolve(applied ? "undo" : "reject")}>
          {applied ? "Undo" : "Reject"}
        </Button>
        <Button size="sm" onClick={() => onResolve(applied ? "keep" : "accept")}>
          {applied ? "Keep" : "Accept"}
        </Button>
      </div>
    </div>
  );
}
