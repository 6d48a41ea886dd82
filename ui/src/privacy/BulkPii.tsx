// Find personal data for a selection of the library: the detector offer, one bulk run, the
// result banner and the toast of the projects that failed; and the banner that follows any
// run over several projects while it goes on.
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import type { ShellAction, ShellState } from "../shell/shellState";
import { ProgressBar } from "../components/ProgressBar";
import { bulkRunPiiDetection } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { JobRow } from "../ipc/types";
import { toldByCode } from "../lib/plainError";
import { stageLabel } from "../lib/stages";
import { queryKeys } from "../queryKeys";
import { useDetectorOffer } from "./DetectorOffer";

type Results = Awaited<ReturnType<typeof bulkRunPiiDetection>>;

/** The banner after a bulk run, and the toast's text when some projects failed. */
export function bulkOutcome(reply: Results): { banner: string; toast: string | null } {
  const total = reply.total_created;
  const failed = reply.errors;
  const n = reply.results.length + failed.length;
  let banner = `${total} new ${total === 1 ? "code" : "codes"} in ${n} ${n === 1 ? "file" : "files"}.`;
  if (failed.length > 0) banner += ` ${failed.length} failed.`;
  banner += " Open each file to review, then export.";
  const toast =
    failed.length > 0
      ? `Find personal data: ${failed.length} project(s) failed: ${failed
          .slice(0, 3)
          .map((r) => `${r.id}: ${toldByCode(r.code) ?? r.text}`)
          .join("; ")}`
      : null;
  return { banner, toast };
}

export function useBulkPii(dispatch: (action: ShellAction) => void) {
  const queryClient = useQueryClient();
  const detector = useDetectorOffer();
  const [running, setRunning] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const run = async (jobIds: string[]) => {
    if (jobIds.length === 0 || !(await detector.offer())) return;
    setRunning(true);
    try {
      const reply = await bulkRunPiiDetection({ jobIds });
      const outcome = bulkOutcome(reply);
      setBanner(outcome.banner);
      // Many registries changed: each held view is read again when shown.
      void queryClient.invalidateQueries({ queryKey: queryKeys.piiStates });
      void queryClient.invalidateQueries({ queryKey: queryKeys.editorPii });
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
      if (outcome.toast) dispatch({ type: "error", message: outcome.toast });
    } catch (error) {
      dispatch({ type: "error", message: `Find personal data: ${errorMessage(error)}` });
    } finally {
      setRunning(false);
    }
  };
  return { run, running, banner, dismissBanner: () => setBanner(null), detector };
}

/** The outcome of the last bulk run until dismissed. */
export function BulkPiiBanner({ bulkPii }: { bulkPii: ReturnType<typeof useBulkPii> }) {
  return (
    bulkPii.banner && (
      <div
        role="status"
        className="flex items-center gap-2 rounded-md border bg-muted/40 px-3 py-2 text-sm"
        data-pii-bulk-result=""
      >
        <span className="flex-1">{bulkPii.banner}</span>
        <button type="button" className="text-xs underline" onClick={bulkPii.dismissBanner}>
          Dismiss
        </button>
      </div>
    )
  );
}

/** Whether a run over several projects looks for personal data (rather than exporting copies). */
export function scansPersonalData(progress: ShellState["bulkProgress"]): boolean {
  return progress?.stage === "pii-detect" || progress?.stage === "redact-detect";
}

/** The progress of a run over several projects, from the main window's progress events. */
export function BulkProgressBanner({
  progress,
  jobs,
}: {
  progress: ShellState["bulkProgress"];
  jobs: readonly JobRow[];
}) {
  if (!progress) return null;
  const name = progress.jobId
    ? jobs.find((r) => r.job.id === progress.jobId)?.job.name || progress.jobId
    : null;
  const percent = Math.round(progress.percent);
  return (
    <div
      role="status"
      aria-label="Bulk progress"
      className="flex flex-col gap-1 rounded-md border px-3 py-2 text-sm"
    >
      <span>
        {stageLabel(progress.stage)}
        {name && ` (${name})`} {percent}%
      </span>
      <ProgressBar value={progress.percent} />
    </div>
  );
}
