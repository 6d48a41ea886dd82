// The redaction review beside a transcript: finds personal data in the project, lists every
// span with its words, and lets the user confirm or reject each one.
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Check, X } from "lucide-react";
import { Button } from "../components/ui/button";
import { confirmRedaction, detectRedactions, rejectRedaction } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { entityLabel, redactionSpans, spanPlace, spanText } from "./redaction";

interface ReviewProps {
  jobId: string;
  segments: readonly { id: number; text: string }[];
  redactions: readonly unknown[] | undefined;
  /** Reads the project again after a change. */
  reload(): void;
  onClose(): void;
}

export function RedactionReview({ jobId, segments, redactions, reload, onClose }: ReviewProps) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Without a local AI model the search covers patterns only (addresses, numbers); names stay.
  const [namesMissed, setNamesMissed] = useState(false);
  const texts = new Map(segments.map((s) => [s.id, s.text]));
  const passages = new Map(segments.map((s, index) => [s.id, index]));
  const spans = redactionSpans(redactions);
  const suggested = spans.filter((s) => !s.confirmed).length;

  const run = async (what: () => Promise<unknown>, done?: (value: unknown) => string | null) => {
    setBusy(true);
    setError(null);
    try {
      const value = await what();
      setStatus(done ? done(value) : null);
      reload();
      // The library shows each project's span count.
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const detect = () =>
    run(
      () => detectRedactions({ jobId }),
      (value) => {
        const { inserted, names_searched } = value as {
          inserted: number;
          total: number;
          names_searched?: boolean;
        };
        setNamesMissed(names_searched === false);
        return inserted === 0
          ? "No new personal data found."
          : `Found ${inserted} new span${inserted === 1 ? "" : "s"}.`;
      },
    );

  return (
    <aside
      className="flex w-80 shrink-0 flex-col border-l"
      aria-label="Redactions"
      data-testid="redaction-review"
    >
      <div className="flex items-center gap-2 border-b px-3 py-2">
        <h2 className="flex-1 text-sm font-medium">Redactions</h2>
        <Button variant="ghost" size="icon" aria-label="Close redactions" onClick={onClose}>
          <X className="size-4" />
        </Button>
      </div>
      <div className="flex flex-col gap-2 border-b px-3 py-2">
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void detect()}>
          {busy ? "Working…" : "Find personal data"}
        </Button>
        <p className="text-xs text-muted-foreground">
          {spans.length === 0
            ? "No redactions yet."
            : `${spans.length} span${spans.length === 1 ? "" : "s"}, ${suggested} to review.`}
        </p>
        {status && (
          <p className="text-xs" role="status">
            {status}
          </p>
        )}
        {namesMissed && (
          <p
            className="text-xs text-amber-700 dark:text-amber-300"
            data-testid="redaction-names-missed"
          >
            Names were not searched: no local AI model. Check the text for names yourself, or pick a
            local model in Settings → AI.
          </p>
        )}
        {error && (
          <p className="text-xs text-red-700 dark:text-destructive" role="alert">
            {error}
          </p>
        )}
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto">
        {spans.map((span) => {
          const place = spanPlace(span, passages.get(span.segmentId));
          return (
            <li
              key={span.id}
              className="flex items-center gap-2 border-b px-3 py-1.5 text-sm"
              data-testid="redaction-row"
              data-state={span.confirmed ? "confirmed" : "suggested"}
            >
              <span className="min-w-0 flex-1">
                <span
                  className={
                    span.confirmed
                      ? "transcript-redacted-confirmed"
                      : "transcript-redacted-suggested"
                  }
                >
                  {spanText(texts.get(span.segmentId) ?? "", span.start, span.end)}
                </span>
                <span className="block text-xs text-muted-foreground">
                  {entityLabel(span.entityType)}
                  {span.confirmed ? " · confirmed" : " · suggested"}
                  {place && ` · ${place}`}
                </span>
              </span>
              {!span.confirmed && (
                <Button
                  variant="ghost"
                  size="icon"
                  disabled={busy}
                  aria-label="Confirm redaction"
                  title="Confirm"
                  onClick={() => void run(() => confirmRedaction({ jobId, redactionId: span.id }))}
                >
                  <Check className="size-4" />
                </Button>
              )}
              <Button
                variant="ghost"
                size="icon"
                disabled={busy}
                aria-label="Reject redaction"
                title="Reject"
                onClick={() => void run(() => rejectRedaction({ jobId, redactionId: span.id }))}
              >
                <X className="size-4" />
              </Button>
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
