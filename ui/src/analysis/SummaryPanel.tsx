// The "AI summary" panel above the transcript: collapsed when a project opens, expanded when a
// summary is asked for; the stored summary rendered through the shared Markdown renderer.
import { ChevronDown, ChevronRight, Loader2, Sparkles } from "lucide-react";
import { Markdown } from "../lib/markdown";
import { useNow } from "../lib/useNow";
import { NO_PROVIDER_TEXT, relativeAge } from "./analysis";

export interface SummaryPanelProps {
  summary: string | null;
  generatedAt: number | null;
  running: boolean;
  expanded: boolean;
  onToggle: () => void;
  noProvider: boolean;
  onCancel: () => void;
}

export function SummaryPanel({
  summary,
  generatedAt,
  running,
  expanded,
  onToggle,
  noProvider,
  onCancel,
}: SummaryPanelProps) {
  // Read now and then so that the age stays current.
  const now = useNow(30_000);
  const text = summary?.trim() ?? "";
  if (!running && text === "" && !(expanded && noProvider)) return null;
  return (
    <div className="mx-4 mt-2 flex max-h-[50vh] flex-col rounded-md border" data-summary-panel="">
      <button
        type="button"
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm font-medium"
        aria-expanded={expanded}
        onClick={onToggle}
      >
        {expanded ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
        <Sparkles className="size-4" />
        <span className="flex-1">AI summary</span>
        {generatedAt ? (
          <span className="text-xs text-muted-foreground">{`generated ${relativeAge(Math.max(0, now - generatedAt))}`}</span>
        ) : null}
      </button>
      {expanded && (
        <div className="min-h-0 overflow-y-auto px-3 pb-3 text-sm">
          {running ? (
            <p className="flex items-center gap-2 text-muted-foreground">
              <Loader2 className="size-4 animate-spin" />
              Summarizing…
              <button type="button" className="text-xs underline" onClick={onCancel}>
                Cancel
              </button>
            </p>
          ) : noProvider && text === "" ? (
            <p className="text-muted-foreground">{NO_PROVIDER_TEXT}</p>
          ) : (
            <Markdown text={text} className="summary-text" />
          )}
        </div>
      )}
    </div>
  );
}
