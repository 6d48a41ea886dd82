// Exporting projects into a bundle: a preview of what will be written, one bundle or one per
// project, progress and cancel, then what was written.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { cancelBundleTransfer, exportVnkBundle, previewVnkExport } from "../ipc/commands";
import { BUNDLE_EXTENSIONS, EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import type { BundlePreview, Replies } from "../ipc/replies";
import { openDialog, revealItemInDir, saveDialog } from "../ipc/shell";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import { bundleSize, plural } from "./size";

// Coding applies to exports only: the bundle carries the transcript as stored.
const FULL_COPY_LINE =
  "A bundle is a full copy: it holds the names and other personal data in clear, even where an export would code them.";

type Written = Replies["export_vnk_bundle"];
type Phase = "configuring" | "exporting" | "done" | "error";

function missingLine(names: string[]): string {
  const shown = names.slice(0, 4).join(", ");
  const more = names.length > 4 ? ` and ${names.length - 4} more` : "";
  return `${plural(names.length, "source file", "source files")} missing: ${shown}${more}. These export without media.`;
}

/** The bundle's choices, its preview and progress, and what it wrote. */
function useBundleExport(jobIds: string[]) {
  const [includeMedia, setIncludeMedia] = useState(true);
  const [separate, setSeparate] = useState(false);
  const [phase, setPhase] = useState<Phase>("configuring");
  const [percent, setPercent] = useState(0);
  const [written, setWritten] = useState<Written | null>(null);
  const [error, setError] = useState<string | null>(null);

  const previewed = useQuery({
    queryKey: queryKeys.bundlePreview(jobIds, includeMedia),
    queryFn: () =>
      previewVnkExport({ jobIds, includeMedia }).catch((failure: unknown) => {
        console.error("[Tolvanmere] preview_vnk_export failed:", failure);
        throw failure;
      }),
    retry: false,
  });
  const preview: BundlePreview | null = previewed.data ?? null;

  useListener<{ event: string; stage?: string; percent?: number }>(
    EVENTS.transcription,
    ({ payload }) => {
      if (payload.event === "progress" && payload.stage === "vnk-export")
        setPercent(payload.percent ?? 0);
    },
  );

  const start = async () => {
    let destination: string | string[] | null;
    try {
      destination = separate
        ? await openDialog({ directory: true, title: "Choose a folder for the .tolvanmere files" })
        : await saveDialog({
            title: "Save Vornik bundle",
            defaultPath: preview?.suggested_file_name ?? "Tolvanmere projects.tolvanmere",
            filters: [{ name: "Tolvanmere bundle", extensions: [...BUNDLE_EXTENSIONS] }],
          });
    } catch (failure) {
      setError(errorMessage(failure));
      setPhase("error");
      return;
    }
    if (typeof destination !== "string") return;
    setPhase("exporting");
    setPercent(0);
    try {
      const answer = await exportVnkBundle({
        jobIds,
        destination,
        includeMedia,
        separateFiles: separate,
      });
      setWritten(answer);
      setPhase("done");
    } catch (failure) {
      setError(errorMessage(failure));
      setPhase("error");
    }
  };

  const mediaLine = !includeMedia
    ? "Transcripts only, a few MB."
    : !preview
      ? "Calculating…"
      : preview.media_count === 0
        ? "No source files found."
        : `${plural(preview.media_count, "source file", "source files")} · about ${bundleSize(preview.media_bytes)}`;
  const total = written?.bundles.reduce((sum, b) => sum + b.bytes, 0) ?? 0;
  const running = phase === "exporting";

  return {
    includeMedia,
    setIncludeMedia,
    separate,
    setSeparate,
    phase,
    percent,
    written,
    error,
    preview,
    start,
    mediaLine,
    total,
    running,
  };
}

type BundleExport = ReturnType<typeof useBundleExport>;

/** The choices before the export: source files or not, one bundle or one per project. */
function ExportChoices({ bundle, jobCount }: { bundle: BundleExport; jobCount: number }) {
  const { includeMedia, setIncludeMedia, mediaLine, preview, separate, setSeparate } = bundle;
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p className="text-amber-700 dark:text-amber-300" data-testid="bundle-clear-names">
        {FULL_COPY_LINE}
      </p>
      <label className="flex items-center gap-2">
        <Checkbox checked={includeMedia} onCheckedChange={(v) => setIncludeMedia(v === true)} />
        Include source files
      </label>
      <p className="text-muted-foreground" data-testid="bundle-media-line">
        {mediaLine}
      </p>
      {includeMedia && preview && preview.missing_media.length > 0 && (
        <p className="text-amber-700 dark:text-amber-300">{missingLine(preview.missing_media)}</p>
      )}
      {jobCount > 1 && (
        <fieldset className="flex flex-col gap-1">
          <legend className="font-medium">Bundle layout</legend>
          <label className="flex items-center gap-2">
            <input type="radio" checked={!separate} onChange={() => setSeparate(false)} /> One
            bundle
          </label>
          <label className="flex items-center gap-2">
            <input type="radio" checked={separate} onChange={() => setSeparate(true)} /> One file
            per project
          </label>
        </fieldset>
      )}
    </div>
  );
}

function WrittenBundles({ written, total }: { written: Written; total: number }) {
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p>
        {written.bundles.length === 0
          ? "Nothing was written."
          : `Wrote ${plural(written.bundles.length, "bundle", "bundles")} · ${bundleSize(total)}`}
      </p>
      {written.bundles.map((b) => (
        <p key={b.path} className="truncate" title={b.path}>
          {b.path}
        </p>
      ))}
      {written.warnings.map((w) => (
        <p key={w} className="text-amber-700 dark:text-amber-300">
          {w}
        </p>
      ))}
    </div>
  );
}

export function BundleExportDialog({ jobIds, onClose }: { jobIds: string[]; onClose: () => void }) {
  const bundle = useBundleExport(jobIds);
  const { phase, percent, written, error, running, separate } = bundle;
  return (
    <Dialog open onOpenChange={(open) => !open && !running && onClose()}>
      <DialogContent>
        <DialogTitle>Export Tolvanmere bundle</DialogTitle>
        <DialogDescription>
          Contains transcripts, speakers, edits, highlights and notes.
        </DialogDescription>
        {phase === "configuring" && <ExportChoices bundle={bundle} jobCount={jobIds.length} />}
        {running && <p className="text-sm">Writing bundle… {Math.floor(percent)}%</p>}
        {phase === "done" && written && <WrittenBundles written={written} total={bundle.total} />}
        {phase === "error" && error && (
          <p className="rounded-md border border-red-300 bg-red-50 p-2 text-sm text-red-700">
            {error}
          </p>
        )}
        <DialogFooter>
          {running ? (
            <Button variant="outline" onClick={() => void cancelBundleTransfer()}>
              Cancel
            </Button>
          ) : (
            <Button variant="outline" onClick={onClose}>
              {phase === "configuring" ? "Cancel" : "Done"}
            </Button>
          )}
          {phase === "done" && written && written.bundles.length > 0 && (
            <Button
              onClick={() =>
                revealItemInDir(written.bundles[0].path).catch((failure: unknown) =>
                  console.error("[Tolvanmere] revealItemInDir failed:", failure),
                )
              }
            >
              Show in folder
            </Button>
          )}
          {phase === "configuring" && (
            <Button disabled={jobIds.length === 0} onClick={() => void bundle.start()}>
              {separate ? "Choose folder…" : "Choose location…"}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
