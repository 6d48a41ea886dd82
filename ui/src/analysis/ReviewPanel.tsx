// The review panel beside the transcript: a header with its one action, a status line, notices,
// and groups of proposed changes that the user settles one at a time. The analysis puts its
// corrections and speaker names in it; other kinds of proposals join as further groups.
import { Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../components/ui/button";
import { confidenceLevel } from "./analysis";

export interface ReviewGroup {
  key: string;
  title: string;
  items: ReactNode[];
}

export interface ReviewPanelProps {
  title: string;
  action?: { label: string; busy?: boolean; disabled?: boolean; onClick: () => void };
  running?: boolean;
  status?: ReactNode;
  notices?: ReactNode[];
  groups: ReviewGroup[];
  empty?: ReactNode;
  footer?: ReactNode;
  onClose?: () => void;
}

export function ReviewPanel({
  title,
  action,
  running,
  status,
  notices = [],
  groups,
  empty,
  footer,
  onClose,
}: ReviewPanelProps) {
  const shown = groups.filter((g) => g.items.length > 0);
  return (
    <aside
      aria-label={title}
      className="flex w-80 shrink-0 flex-col border-l bg-background"
      data-review-panel=""
    >
      <div className="relative flex items-center gap-2 border-b px-3 py-2">
        <h2 className="flex-1 text-sm font-semibold">{title}</h2>
        {action && (
          <Button
            variant="outline"
            size="sm"
            disabled={action.disabled || action.busy}
            onClick={action.onClick}
          >
            {action.busy && <Loader2 className="size-3 animate-spin" />}
            {action.label}
          </Button>
        )}
        {onClose && (
          <button
            type="button"
            aria-label={`Close ${title}`}
            className="text-xs text-muted-foreground"
            onClick={onClose}
          >
            ✕
          </button>
        )}
        {running && (
          <span className="absolute right-0 bottom-0 left-0 h-0.5 animate-pulse bg-primary" />
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2 text-sm">
        {status && <p className="mb-2 text-xs text-muted-foreground">{status}</p>}
        {notices.map((notice, i) => (
          <p
            key={i}
            role="status"
            className="mb-2 rounded border border-amber-300 bg-amber-50 px-2 py-1 text-xs"
          >
            {notice}
          </p>
        ))}
        {shown.length === 0 && empty}
        {shown.map((group) => (
          <section key={group.key} className="mb-3">
            <h3 className="mb-1 text-xs font-medium uppercase text-muted-foreground">{`${group.title} · ${group.items.length}`}</h3>
            <ul className="flex flex-col gap-2">{group.items}</ul>
          </section>
        ))}
        {footer && <p className="mt-2 text-xs text-muted-foreground">{footer}</p>}
      </div>
    </aside>
  );
}

const DOT = { high: "bg-green-500", medium: "bg-amber-500", low: "bg-gray-400" } as const;

export function ConfidenceDot({ confidence }: { confidence: number }) {
  return (
    <span
      title={`Confidence ${Math.round(confidence * 100)}%`}
      className={`inline-block size-2 shrink-0 rounded-full ${DOT[confidenceLevel(confidence)]}`}
    />
  );
}
