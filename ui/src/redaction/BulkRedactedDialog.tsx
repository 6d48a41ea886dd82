// "Export redacted copies": redacted copies of many projects written into one folder, with the
// marker style and file-name suffix remembered after a successful export.
import { useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, FolderOpen, MinusCircle, XCircle } from "lucide-react";
import { ProgressBar } from "../components/ProgressBar";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import {
  bulkExportRedactedJobs,
  getRedactExportDefaults,
  setRedactExportDefaults,
  type MarkerStyle,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import { openDialog, revealItemInDir } from "../ipc/shell";
import { useListener } from "../ipc/useListener";
import {
  bulkResultCounts,
  bulkResultDetails,
  bulkResultLine,
  type BulkRedactedResult,
} from "./redaction";

interface BulkJob {
  id: string;
  name: string;
  source_kind?: string | null;
}

interface ExportProgress {
  event: string;
  stage?: string;
  percent?: number;
  job_id?: string | null;
}

function reveal(path: string) {
  revealItemInDir(path).catch((failure: unknown) =>
    console.error("[Tolvanmere] revealItemInDir failed:", failure),
  );
}

function StatusIcon({ status }: { status: string }) {
  const props = { className: "mt-0.5 size-4 shrink-0", "aria-hidden": true } as const;
  if (status === "ok")
    return (
      <CheckCircle2
        {...props}
        className={`${props.className} text-emerald-700 dark:text-emerald-400`}
      />
    );
  if (status === "partial")
    return (
      <AlertTriangle
        {...props}
        className={`${props.className} text-amber-700 dark:text-amber-300`}
      />
    );
  if (status.startsWith("skipped"))
    return <MinusCircle {...props} className={`${props.className} text-muted-foreground`} />;
  return <XCircle {...props} className={`${props.className} text-red-700 dark:text-destructive`} />;
}

/** One project's outcome: its icon, name (opens the project), line, details and file. */
function ResultRow({ result, onOpen }: { result: BulkRedactedResult; onOpen(): void }) {
  const [open, setOpen] = useState(false);
  const details = bulkResultDetails(result);
  return (
    <li
      data-testid="bulk-redacted-result"
      data-status={result.status}
      className="flex items-start gap-2 py-1"
    >
      <StatusIcon status={result.status} />
      <div className="min-w-0 flex-1">
        <button
          type="button"
          className="truncate text-left font-medium hover:underline"
          onClick={onOpen}
        >
          {result.job_name}
        </button>
        <span className="block text-xs text-muted-foreground">{bulkResultLine(result)}</span>
        {details.length > 0 && (
          <>
            <button
              type="button"
              className="text-xs text-(--ink) underline"
              aria-expanded={open}
              onClick={() => setOpen((v) => !v)}
            >
              {open ? "Hide details" : "Show details"}
            </button>
            {open && (
              <ul
                className="mt-1 list-disc pl-4 text-xs text-muted-foreground"
                aria-label={`Details of ${result.job_name}`}
              >
                {details.map((line, i) => (
                  <li key={i} className="break-words">
                    {line}
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </div>
      {result.output_path && (
        <button
          type="button"
          title="Show in folder"
          aria-label={`Show ${result.job_name} in folder`}
          className="rounded p-1 text-muted-foreground hover:bg-accent"
          onClick={() => reveal(result.output_path!)}
        >
          <FolderOpen className="size-4" aria-hidden />
        </button>
      )}
    </li>
  );
}

function summaryText(counts: ReturnType<typeof bulkResultCounts>): string {
  const parts = [`${counts.ok} ok`];
  if (counts.partial > 0) parts.push(`${counts.partial} partly redacted`);
  parts.push(`${counts.skipped} skipped`, `${counts.errors} errors`);
  return parts.join(" · ");
}

/** The export's choices, its run with the progress events, and the results it reports. */
function useBulkRedacted(jobs: BulkJob[]) {
  const [folder, setFolder] = useState("");
  const [suffix, setSuffix] = useState("_redacted");
  const [style, setStyle] = useState<MarkerStyle>("black_box");
  const [skipClean, setSkipClean] = useState(true);
  const [includeSuggested, setIncludeSuggested] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [results, setResults] = useState<BulkRedactedResult[] | null>(null);
  const [percent, setPercent] = useState(0);
  const [current, setCurrent] = useState<string | null>(null);
  const runningRef = useRef(false);
  const audio = jobs.filter((j) => j.source_kind === "audio").length;
  const exportable = jobs.length - audio;

  useEffect(() => {
    getRedactExportDefaults()
      .then((d) => {
        if (d.marker_style === "labeled_bracket" || d.marker_style === "black_box")
          setStyle(d.marker_style);
        if (d.suffix) setSuffix(d.suffix);
      })
      .catch(() => undefined);
  }, []);

  const pick = async () => {
    const chosen = await openDialog({ directory: true, title: "Output folder" }).catch(() => null);
    if (typeof chosen === "string") setFolder(chosen);
  };

  useListener<ExportProgress>(EVENTS.transcription, ({ payload }) => {
    if (!runningRef.current || payload.event !== "progress" || payload.stage !== "redact-export")
      return;
    setPercent(payload.percent ?? 0);
    setCurrent(payload.job_id ? (jobs.find((j) => j.id === payload.job_id)?.name ?? null) : null);
  });

  const run = async () => {
    runningRef.current = true;
    setRunning(true);
    setPercent(0);
    setCurrent(null);
    setError(null);
    try {
      const reply = await bulkExportRedactedJobs({
        jobIds: jobs.map((j) => j.id),
        outputFolder: folder,
        suffix,
        markerStyle: style,
        includeSuggested,
        skipClean,
      });
      setResults(reply.results);
      await setRedactExportDefaults({ markerStyle: style, suffix }).catch(() => undefined);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  return {
    folder,
    suffix,
    setSuffix,
    style,
    setStyle,
    skipClean,
    setSkipClean,
    includeSuggested,
    setIncludeSuggested,
    running,
    error,
    results,
    percent,
    current,
    audio,
    exportable,
    pick,
    run,
  };
}

type BulkRedacted = ReturnType<typeof useBulkRedacted>;

function BulkResults({
  results,
  onClose,
  onOpenJob,
}: {
  results: BulkRedactedResult[];
  onClose(): void;
  onOpenJob?(jobId: string): void;
}) {
  const written = results.filter((r) => r.output_path);
  return (
    <>
      <DialogTitle>Export results</DialogTitle>
      <DialogDescription>{results.length} projects processed.</DialogDescription>
      <p className="text-sm" data-testid="bulk-redacted-summary">
        {summaryText(bulkResultCounts(results))}
      </p>
      <ul className="flex max-h-80 flex-col gap-1 overflow-y-auto text-sm" aria-label="Results">
        {results.map((r, i) => (
          <ResultRow
            key={`${r.job_id}-${i}`}
            result={r}
            onOpen={() => {
              onClose();
              onOpenJob?.(r.job_id);
            }}
          />
        ))}
      </ul>
      <DialogFooter>
        <Button
          variant="outline"
          disabled={written.length === 0}
          onClick={() => reveal(written[0]!.output_path!)}
        >
          Open output folder
        </Button>
        <Button onClick={onClose}>Done</Button>
      </DialogFooter>
    </>
  );
}

function BulkOptions({ bulk, onClose }: { bulk: BulkRedacted; onClose(): void }) {
  const { folder, suffix, setSuffix, style, setStyle, skipClean, setSkipClean } = bulk;
  const { includeSuggested, setIncludeSuggested, running, error, percent, current } = bulk;
  const { audio, exportable, pick, run } = bulk;
  return (
    <>
      <DialogTitle>Export redacted copies</DialogTitle>
      <DialogDescription>
        {"Copies with confirmed redactions applied. Originals stay untouched."}
        {audio > 0 &&
          ` Skips ${audio} audio project${audio === 1 ? "" : "s"}: only documents and subtitles can be redacted.`}
      </DialogDescription>
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex items-end gap-2">
          <div className="flex flex-1 flex-col gap-1">
            <Label htmlFor="redacted-folder">Output folder</Label>
            <Input id="redacted-folder" readOnly value={folder} placeholder="(pick a folder)" />
          </div>
          <Button variant="outline" disabled={running} onClick={() => void pick()}>
            Pick…
          </Button>
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="redacted-suffix">Filename suffix</Label>
          <Input id="redacted-suffix" value={suffix} onChange={(e) => setSuffix(e.target.value)} />
          <span className="text-xs text-muted-foreground">{`Example: report${suffix}.docx`}</span>
        </div>
        <div className="flex flex-col gap-1">
          <span>Marker style</span>
          <RadioGroup
            value={style}
            onValueChange={(v) => setStyle(v as MarkerStyle)}
            className="flex gap-4"
          >
            <label className="flex items-center gap-2">
              <RadioItem value="black_box" aria-label="blocks" />█ blocks
            </label>
            <label className="flex items-center gap-2">
              <RadioItem value="labeled_bracket" aria-label="labels" />
              [REDACTED] labels
            </label>
          </RadioGroup>
        </div>
        <label className="flex items-center gap-2">
          <Checkbox checked={skipClean} onCheckedChange={(v) => setSkipClean(v === true)} />
          Skip files with no confirmed redactions
        </label>
        <label className="flex items-center gap-2">
          <Checkbox
            checked={includeSuggested}
            onCheckedChange={(v) => setIncludeSuggested(v === true)}
          />
          <span>
            Include suggested redactions
            <span className="block text-xs text-muted-foreground">
              Not reviewed yet, so may redact too much.
            </span>
          </span>
        </label>
        {running && (
          <div className="flex flex-col gap-1" data-testid="bulk-redacted-progress">
            <span>{`Processing ${current ? `(${current})` : "…"} ${Math.floor(percent)}%`}</span>
            <ProgressBar value={percent} />
          </div>
        )}
        {error && (
          <p role="alert" className="text-red-700 dark:text-destructive">
            {error}
          </p>
        )}
      </div>
      <DialogFooter>
        <Button variant="outline" disabled={running} onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={running || !folder || exportable === 0} onClick={() => void run()}>
          {running ? "Exporting…" : `Export ${exportable} project${exportable === 1 ? "" : "s"}`}
        </Button>
      </DialogFooter>
    </>
  );
}

export function BulkRedactedDialog({
  jobs,
  onClose,
  onOpenJob,
}: {
  jobs: BulkJob[];
  onClose(): void;
  onOpenJob?(jobId: string): void;
}) {
  const bulk = useBulkRedacted(jobs);
  return (
    <Dialog open onOpenChange={(open) => !open && !bulk.running && onClose()}>
      <DialogContent>
        {bulk.results ? (
          <BulkResults results={bulk.results} onClose={onClose} onOpenJob={onOpenJob} />
        ) : (
          <BulkOptions bulk={bulk} onClose={onClose} />
        )}
      </DialogContent>
    </Dialog>
  );
}
