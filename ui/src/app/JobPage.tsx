import { useQuery } from "@tanstack/react-query";
import { ArrowLeft } from "lucide-react";
import { Button } from "../components/ui/button";
import { ExportButton } from "../export/ExportMenu";
import { JobExportDialogs, useJobExport } from "../export/JobExport";
import { errorMessage } from "../ipc/core";
import type { JobRecord, Segment, Speaker } from "../ipc/types";
import { cn } from "../lib/cn";
import { formatDuration, formatLocalDateTime, formatSegmentTime } from "../lib/format";
import { spokenLanguage } from "../lib/languages";
import { stageLabel } from "../lib/stages";
import { PlainErrorText } from "../components/PlainErrorText";
import { sourceNotice } from "../library/rules";
import { readablePath } from "../lib/pathText";
import { queryKeys } from "../queryKeys";
import { readJobDetail } from "../transcript/readDetail";

const CHIP_COLOURS = [
  "bg-sky-100 text-sky-800",
  "bg-rose-100 text-rose-700",
  "bg-emerald-100 text-emerald-800",
  "bg-amber-100 text-amber-800",
  "bg-violet-100 text-violet-800",
  "bg-cyan-100 text-cyan-800",
];

export function speakerChip(key: string | null | undefined, speakers: Speaker[]) {
  const index = speakers.findIndex((s) => s.speaker_key === key);
  if (index < 0) return { name: key ?? "", colour: "bg-muted text-(--graphite)" };
  const speaker = speakers[index];
  return {
    name: speaker.display_name || speaker.speaker_key,
    colour: CHIP_COLOURS[index % CHIP_COLOURS.length],
  };
}

function languageOf(job: JobRecord): string {
  const language =
    job.language === "auto" ? spokenLanguage(job.detected_language) : spokenLanguage(job.language);
  return (language ?? "—").toUpperCase();
}

function Summary({ job }: { job: JobRecord }) {
  return (
    <div className="rounded-md border bg-card p-3 font-mono text-xs leading-relaxed tabular-nums">
      <div>
        status: <b>{job.status}</b>
        {job.stage ? ` · stage: ${stageLabel(job.stage)}` : ""}
      </div>
      <div>
        model: {job.model_id ?? "—"} · language: {languageOf(job)} · duration:{" "}
        {formatDuration(job.duration_seconds)}
      </div>
      <div>
        created: {formatLocalDateTime(job.created_at)}
        {job.finished_at ? ` · finished: ${formatLocalDateTime(job.finished_at)}` : ""}
      </div>
      {job.error_message && (
        <div className="text-red-700 dark:text-destructive">
          error: <PlainErrorText message={job.error_message} facts={{ code: job.failure_code }} />
        </div>
      )}
    </div>
  );
}

function SegmentRow({ segment, speakers }: { segment: Segment; speakers: Speaker[] }) {
  const chip = speakerChip(segment.speaker_key, speakers);
  return (
    <div className="flex flex-col gap-1 py-2">
      <div className="flex items-center gap-2">
        {chip.name && (
          <span className={cn("rounded-full px-2 py-0.5 text-xs", chip.colour)}>{chip.name}</span>
        )}
        <span className="font-mono text-xs text-muted-foreground tabular-nums">
          {formatSegmentTime(segment.start_seconds)}–{formatSegmentTime(segment.end_seconds)}
        </span>
      </div>
      <p className="text-sm whitespace-pre-wrap">{segment.text}</p>
    </div>
  );
}

/** A job that is not finished: its state, and whatever segments it has so far. */
export function JobPage({
  jobId,
  refreshKey,
  onClose,
}: {
  jobId: string;
  refreshKey: number;
  onClose: () => void;
}) {
  const query = useQuery({
    queryKey: queryKeys.job(jobId, refreshKey),
    queryFn: () => readJobDetail(jobId),
  });
  const detail = query.data;
  const segments = detail?.segments ?? [];
  const notice = detail ? sourceNotice(detail.job) : null;

  const exporting = useJobExport({
    job: detail?.job ?? { id: jobId, name: "", source_kind: null },
  });

  return (
    <section className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-6">
      <header className="flex items-start gap-3">
        <Button variant="outline" size="sm" onClick={onClose}>
          <ArrowLeft className="size-4" />
          Library
        </Button>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-xl font-semibold">
            {detail ? detail.job.name : "Loading…"}
          </h1>
          {detail?.job.original_path && (
            <p className="truncate text-xs text-muted-foreground">
              {readablePath(detail.job.original_path)}
            </p>
          )}
          {notice && (
            <p className="text-xs text-muted-foreground" data-source-notice="">
              {notice}
            </p>
          )}
        </div>
        <ExportButton menu={exporting.menu} disabled={segments.length === 0} variant="outline" />
        <JobExportDialogs exporting={exporting} />
      </header>
      {query.isPending && <p className="text-sm text-muted-foreground">Loading transcript…</p>}
      {query.error && (
        <p className="text-sm text-red-700 dark:text-destructive">{errorMessage(query.error)}</p>
      )}
      {detail && (
        <>
          <Summary job={detail.job} />
          {segments.length === 0 ? (
            <p className="text-sm text-muted-foreground">No transcript yet.</p>
          ) : (
            <div className="divide-y">
              {segments.map((segment) => (
                <SegmentRow key={segment.id} segment={segment} speakers={detail.speakers ?? []} />
              ))}
            </div>
          )}
        </>
      )}
    </section>
  );
}
