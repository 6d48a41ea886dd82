import { useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Check, Copy } from "lucide-react";
import { listJobs } from "../ipc/commands";
import { usePreferences, type EventEntry } from "../prefs/store";
import { formatLogTime } from "../lib/format";
import { activityText, jobSubject } from "../lib/plainText";
import { queryKeys } from "../queryKeys";

/** A stored "[level] message" line as the panel shows it: the message in plain words, or null
 * for a developer's line that only the copied log holds. A job's first lines can come before
 * the job list holds it; they name its file once the list does. */
function shownLine(entry: EventEntry, jobs: unknown): string | null {
  const name = entry.subject ?? (entry.jobId ? jobSubject(jobs, entry.jobId) : undefined);
  return activityText(entry.message.replace(/^\[[a-z]+\] /, ""), { name });
}

export function logLines(entries: EventEntry[]): string {
  return entries.map((entry) => `${formatLogTime(entry.timestamp)} ${entry.message}`).join("\n");
}

/** The sidebar's short log of recent events. */
export function ActivityPanel() {
  const entries = usePreferences((state) => state.recentEvents);
  // The window's own job list, read here without a fetch of its own.
  const jobs = useQuery({ queryKey: queryKeys.jobs, queryFn: () => listJobs(), enabled: false });
  const [copied, setCopied] = useState(false);
  const logRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const log = logRef.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [entries]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    navigator.clipboard.writeText(logLines(entries)).then(
      () => setCopied(true),
      () => {
        // Nothing to tell: the log stays where it is.
      },
    );
  };

  const copyLabel = copied ? "Copied" : "Copy log lines";
  const shown = entries.flatMap((entry) => {
    const text = shownLine(entry, jobs.data);
    return text === null ? [] : [{ entry, text }];
  });
  return (
    <section className="rounded-md border border-(--line) bg-(--paper)">
      <header className="flex items-center gap-2 border-b border-(--line) px-2 py-1">
        <span className="font-mono text-[9px] font-medium tracking-[0.18em] text-(--mute-col) uppercase">
          Activity
        </span>
        <span className="flex-1" />
        <button
          type="button"
          title={copyLabel}
          aria-label={copyLabel}
          disabled={entries.length === 0}
          onClick={copy}
          className="text-(--mute-col) disabled:opacity-50"
        >
          {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
        </button>
        <span
          className="size-1.5 rounded-full"
          style={{ background: "oklch(0.70 0.15 145)" }}
          title="Isolated: all processing stays on this computer"
        />
      </header>
      <div
        ref={logRef}
        data-testid="activity-log"
        className="h-[84px] overflow-y-auto px-2 py-1 font-mono text-[10px] leading-[1.4] text-(--graphite)"
      >
        {shown.length === 0 ? (
          <div className="text-(--mute-col)">— idle —</div>
        ) : (
          shown.map(({ entry, text }) => (
            <div key={entry.id} className="truncate" title={entry.message} data-activity-line="">
              <span className="text-(--mute-col)">{formatLogTime(entry.timestamp)}</span> {text}
            </div>
          ))
        )}
      </div>
    </section>
  );
}
