// "Export redacted copies": redacted copies of many projects written into one folder, with the
// marker style and file-name suffix remembered after a successful export.
import { useEffect, useState } from "react";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import {
  bulkExportRedactedJobs,
  getRedactExportDefaults,
  setRedactExportDefaults,
  type MarkerStyle,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openDialog, revealItemInDir } from "../ipc/shell";

interface BulkJob {
  id: string;
  name: string;
  source_kind?: string | null;
}

interface BulkResult {
  job_id: string;
  job_name: string;
  status: string;
  applied_count?: number;
  output_path?: string;
  error?: string;
  warnings?: { kind: string; redaction_id?: number; detail?: string }[];
}

function resultLine(r: BulkResult): string {
  const notes = (r.warnings ?? []).filter((w) => w.kind !== "unscanned_parts").length;
  switch (r.status) {
    case "ok":
    case "partial":
      return `${r.applied_count ?? 0} redaction(s)${notes > 0 ? `, ${notes} warning(s)` : ""}${
        r.status === "partial" ? " — not every span was found" : ""
      }`;
    case "skipped_audio":
      return "Skipped — audio job";
    case "skipped_no_confirmed":
      return "Skipped — no confirmed redactions";
    case "error":
      return r.error || "Error";
    default:
      return r.status;
  }
}

export function BulkRedactedDialog({ jobs, onClose }: { jobs: BulkJob[]; onClose(): void }) {
  const [folder, setFolder] = useState("");
  const [suffix, setSuffix] = useState("_redacted");
  const [style, setStyle] = useState<MarkerStyle>("black_box");
  const [skipClean, setSkipClean] = useState(true);
  const [includeSuggested, setIncludeSuggested] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [results, setResults] = useState<BulkResult[] | null>(null);
  const audio = jobs.filter((j) => j.source_kind === "audio").length;
  const exportable = jobs.length - audio;

  useEffect(() => {
    getRedactExportDefaults()
      .then((d) => {
        if (d.marker_style === "labeled_bracket" || d.marker_style === "black_box") setStyle(d.marker_style);
        if (d.suffix) setSuffix(d.suffix);
      })
      .catch(() => undefined);
  }, []);

  const pick = async () => {
    const chosen = await openDialog({ directory: true, title: "Output folder" }).catch(() => null);
    if (typeof chosen === "string") setFolder(chosen);
  };

  const run = async () => {
    setRunning(true);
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
      setResults(reply.results as unknown as BulkResult[]);
      await setRedactExportDefaults({ markerStyle: style, suffix }).catch(() => undefined);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setRunning(false);
    }
  };

  const written = (results ?? []).filter((r) => r.output_path);
  return (
    <Dialog open onOpenChange={(open) => !open && !running && onClose()}>
      <DialogContent>
        {results ? (
          <>
            <DialogTitle>Export results</DialogTitle>
            <DialogDescription>{results.length} jobs processed.</DialogDescription>
            <p className="text-sm">
              {`${results.filter((r) => r.status === "ok").length} ok · ${
                results.filter((r) => r.status.startsWith("skipped")).length
              } skipped · ${results.filter((r) => r.status === "error" || r.status === "partial").length} errors`}
            </p>
            <ul className="flex max-h-80 flex-col gap-1 overflow-y-auto text-sm" aria-label="Results">
              {results.map((r, i) => (
                <li key={`${r.job_id}-${i}`} data-testid="bulk-redacted-result" data-status={r.status}>
                  <span className="font-medium">{r.job_name}</span>
                  <span className="block text-xs text-muted-foreground">{resultLine(r)}</span>
                </li>
              ))}
            </ul>
            <DialogFooter>
              <Button
                variant="outline"
                disabled={written.length === 0}
                onClick={() => void revealItemInDir(written[0]!.output_path!).catch(() => undefined)}
              >
                Open output folder
              </Button>
              <Button onClick={onClose}>Done</Button>
            </DialogFooter>
          </>
        ) : (
          <>
            <DialogTitle>Export redacted copies</DialogTitle>
            <DialogDescription>
              {"Copies with confirmed redactions applied. Originals stay untouched."}
              {audio > 0 &&
                ` Skips ${audio} audio job${audio === 1 ? "" : "s"}: only documents and subtitles can be redacted.`}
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
                <RadioGroup value={style} onValueChange={(v) => setStyle(v as MarkerStyle)} className="flex gap-4">
                  <label className="flex items-center gap-2">
                    <RadioItem value="black_box" aria-label="blocks" />█ blocks
                  </label>
                  <label className="flex items-center gap-2">
                    <RadioItem value="labeled_bracket" aria-label="labels" />[REDACTED] labels
                  </label>
                </RadioGroup>
              </div>
              <label className="flex items-center gap-2">
                <Checkbox checked={skipClean} onCheckedChange={(v) => setSkipClean(v === true)} />
                Skip files with no confirmed redactions
              </label>
              <label className="flex items-center gap-2">
                <Checkbox checked={includeSuggested} onCheckedChange={(v) => setIncludeSuggested(v === true)} />
                <span>
                  Include suggested redactions
                  <span className="block text-xs text-muted-foreground">Not reviewed yet, so may redact too much.</span>
                </span>
              </label>
              {error && (
                <p role="alert" className="text-destructive">
                  {error}
                </p>
              )}
            </div>
            <DialogFooter>
              <Button variant="outline" disabled={running} onClick={onClose}>
                Cancel
              </Button>
              <Button disabled={running || !folder || exportable === 0} onClick={() => void run()}>
                {running ? "Exporting…" : `Export ${exportable} job${exportable === 1 ? "" : "s"}`}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}
