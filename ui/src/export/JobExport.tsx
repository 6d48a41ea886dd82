// The export flow of one job: pick a format (exported at once with the stored options) or open
// the options dialog; the file's place is chosen in the save dialog, then the application shell
// exports, shows the file in the file manager and refreshes the lists.
import { useEffect, useRef, useState } from "react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogTitle } from "../components/ui/dialog";
import { exportJob, exportJobText, exportRedactedJob, type ExportFormat } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { writeClipboardText } from "../lib/clipboard";
import { openDialog, revealItemInDir, saveDialog } from "../ipc/shell";
import type { JobRecord } from "../ipc/types";
import { useOptionalShell, type ShellOperations } from "../shell/shellContext";
import type { ExportMenuProps } from "./ExportMenu";
import { BundleExportDialog } from "../bundles/BundleExportDialog";
import { ExportOptionsDialog } from "./ExportOptionsDialog";
import { fileKind } from "../lib/fileKinds";
import {
  redactedFileName,
  type NameForm,
  redactedFormats,
  redactionSpans,
  warningsMessage,
} from "../redaction/redaction";
import {
  FORMAT_LABELS,
  formatExtension,
  formatsForKind,
  loadExportOptions,
  privacyNote,
  storeExportOptions,
  type ExportOptions,
} from "./options";

const QUALITATIVE: { tool: string; button: string; format: ExportFormat; steps: string }[] = [
  {
    tool: "MaxQDA",
    button: "Export .docx",
    format: "maxqda_docx",
    steps: "In MaxQDA: Import → Transcripts, then link the media.",
  },
  {
    tool: "NVivo",
    button: "Export .csv",
    format: "nvivo_csv",
    steps: "In NVivo: import the media, then this .csv as its transcript.",
  },
  {
    tool: "ATLAS.ti",
    button: "Export .srt",
    format: "srt",
    steps: "In ATLAS.ti: add the recording, then import this .srt.",
  },
];

function QualitativeDialog({
  onClose,
  onGenerate,
}: {
  onClose(): void;
  onGenerate(format: ExportFormat): void;
}) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Qualitative analysis export</DialogTitle>
        <div className="flex flex-col gap-3">
          {QUALITATIVE.map((card) => (
            <div key={card.tool} className="flex items-center gap-3 rounded-md border p-3">
              <div className="flex-1">
                <div className="font-medium">{card.tool}</div>
                <div className="text-xs text-muted-foreground">{card.steps}</div>
              </div>
              <Button size="sm" onClick={() => onGenerate(card.format)}>
                {card.button}
              </Button>
            </div>
          ))}
        </div>
      </DialogContent>
    </Dialog>
  );
}

const LAST_FOLDER_KEY = "tolvanmere.lastExportFolder";

// Formats that share an extension with another carry the tool's name, so that the analysis copy
// never proposes to replace the Word or CSV export.
const NAME_SUFFIXES: Partial<Record<ExportFormat, string>> = {
  maxqda_docx: " (MaxQDA)",
  nvivo_csv: " (NVivo)",
};

/** The name an export suggests: the project's name without the media or source extension that an
 * imported file's name still carries ("talk.wav" gives "talk"), and the format's own suffix. */
export function exportFileName(name: string, extension: string, format?: ExportFormat): string {
  // A slash would name a folder in the save dialog.
  const base = name.trim().replaceAll("/", "-") || "transcript";
  const dot = base.lastIndexOf(".");
  const stem = dot > 0 && fileKind(base) !== "unsupported" ? base.slice(0, dot) : base;
  return `${stem}${(format && NAME_SUFFIXES[format]) ?? ""}.${extension}`;
}

/** Where the save dialog starts: the folder of the last export, else the dialog's own choice
 * (the user's Documents folder). */
export function suggestedExportPath(fileName: string): string {
  let folder: string | null;
  try {
    folder = localStorage.getItem(LAST_FOLDER_KEY);
  } catch {
    folder = null;
  }
  return folder ? `${folder.replace(/\/+$/, "")}/${fileName}` : fileName;
}

export function rememberExportFolder(path: string): void {
  const slash = path.lastIndexOf("/");
  if (slash <= 0) return;
  try {
    localStorage.setItem(LAST_FOLDER_KEY, path.slice(0, slash));
  } catch {
    // A full or blocked store only loses the remembered folder.
  }
}

type ExportedJob = Pick<JobRecord, "id" | "name" | "source_kind"> &
  Partial<JobRecord> & { segment_count?: number };

export interface JobExportOptions {
  job: ExportedJob;
  /** A selection of the library: every job is exported into one folder chosen for them all. */
  selection?: ExportedJob[];
  hasCodedData?: boolean;
  /** Offer copying the transcript and the qualitative-analysis entry (the project page). */
  full?: boolean;
  /** The project's redaction spans (its detail's rows): redacted copies are offered with them. */
  redactions?: readonly unknown[];
  /** Called after a redacted copy was written (the project records it). */
  onRedactedExport?: () => void;
  /** The names a redacted copy's proposed file name leaves out. */
  nameForms?: readonly NameForm[];
}

type ExportDialog = "options" | "qualitative" | "bundle";

/** The export menu's props, and what the dialogs beside it show (JobExportDialogs draws them). */
export interface JobExport {
  menu: ExportMenuProps;
  dialogs: {
    open: ExportDialog | null;
    close: () => void;
    formats: ExportFormat[];
    projectOffset: number | null;
    hasCodedData: boolean;
    /** The projects a bundle holds. */
    bundleJobIds: string[];
    /** Exports in the format with the options chosen in the options dialog, and keeps them. */
    confirmOptions: (format: ExportFormat, options: ExportOptions) => void;
    /** Exports in the format the qualitative-analysis dialog chose. */
    generate: (format: ExportFormat) => void;
  };
}

/** Exports every job of a selection that has the format into one folder chosen for them. */
async function exportSelection(
  shell: ShellOperations | null,
  jobs: ExportedJob[],
  format: ExportFormat,
  options: ExportOptions,
) {
  let folder: string | string[] | null;
  try {
    folder = await openDialog({ directory: true, title: "Export to folder" });
  } catch (error) {
    shell?.dispatch({ type: "error", message: errorMessage(error) });
    return;
  }
  if (typeof folder !== "string") return;
  rememberExportFolder(`${folder}/`);
  for (const one of jobs.filter((j) => formatsForKind(j.source_kind).includes(format))) {
    if (shell)
      await shell.exportOneJob({
        jobId: one.id,
        format,
        destDir: folder,
        options: { ...options },
      });
    else await exportJob({ jobId: one.id, format, destDir: folder, options: { ...options } });
  }
}

/** Writes a redacted copy where the user chooses, and shows it. */
async function exportRedacted(
  shell: ShellOperations | null,
  job: ExportedJob,
  extension: string,
  nameForms: readonly NameForm[] | undefined,
  onRedactedExport: (() => void) | undefined,
) {
  let outputPath: string | null;
  try {
    outputPath = await saveDialog({
      title: "Export redacted copy",
      defaultPath: redactedFileName(job.original_path, extension, nameForms),
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
  } catch (error) {
    shell?.dispatch({ type: "error", message: errorMessage(error) });
    return;
  }
  if (!outputPath) return;
  try {
    const result = await exportRedactedJob({ jobId: job.id, outputPath });
    if (result.warnings.length > 0) {
      console.warn("[Tolvanmere] Redacted export warnings:", result.warnings);
      shell?.dispatch({
        type: "error",
        message: warningsMessage(result.applied_count, result.warnings),
      });
    }
    try {
      await revealItemInDir(result.output_path);
    } catch (error) {
      console.error("[Tolvanmere] revealItemInDir failed:", error);
    }
    onRedactedExport?.();
  } catch (error) {
    shell?.dispatch({ type: "error", message: errorMessage(error) });
  }
}

/** The menu's copy of the transcript, and the label that says how it went for a moment. */
function useTranscriptCopy(jobId: string) {
  const [copyLabel, setCopyLabel] = useState("Copy to clipboard");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  // The clipboard write starts within the click, before the text arrives (see writeClipboardText).
  const copy = async () => {
    let label = "Copied to clipboard";
    try {
      await writeClipboardText(exportJobText({ jobId, options: { ...loadExportOptions() } }));
    } catch (error) {
      console.error("[Tolvanmere] copying the transcript failed:", error);
      label = "Copy failed";
    }
    setCopyLabel(label);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopyLabel("Copy to clipboard"), 1500);
  };
  return { copyLabel, copy };
}

export function useJobExport({
  job,
  selection,
  hasCodedData = false,
  full = false,
  redactions,
  onRedactedExport,
  nameForms,
}: JobExportOptions): JobExport {
  const shell = useOptionalShell();
  const [dialog, setDialog] = useState<ExportDialog | null>(null);
  const { copyLabel, copy } = useTranscriptCopy(job.id);
  // The export confirmation's "Change…" opens the options of the project whose names it coded.
  const asked = shell?.state.exportOptionsAsked ?? 0;
  const [seenAsked, setSeenAsked] = useState(asked);
  if (asked !== seenAsked) {
    setSeenAsked(asked);
    if (hasCodedData && !selection) setDialog("options");
  }
  const formats = selection
    ? formatsForKind(selection.every((j) => j.source_kind === "document") ? "document" : "audio")
    : formatsForKind(job.source_kind);

  const noteOf = (options: ExportOptions) => (hasCodedData ? privacyNote(options.privacy) : null);

  const exportAs = async (format: ExportFormat, options: ExportOptions) => {
    if (selection) return exportSelection(shell, selection, format, options);
    const extension = formatExtension(format);
    let destPath: string | null;
    try {
      destPath = await saveDialog({
        title: `Export ${FORMAT_LABELS[format]}`,
        defaultPath: suggestedExportPath(exportFileName(job.name, extension, format)),
        filters: [{ name: FORMAT_LABELS[format], extensions: [extension] }],
      });
    } catch (error) {
      if (shell) shell.dispatch({ type: "error", message: errorMessage(error) });
      else console.error("[Tolvanmere] the save dialog failed:", error);
      return;
    }
    if (!destPath) return;
    rememberExportFolder(destPath);
    if (shell) {
      await shell.exportOneJob({
        jobId: job.id,
        format,
        destPath,
        options: { ...options },
        note: noteOf(options),
      });
      return;
    }
    try {
      const { path } = await exportJob({
        jobId: job.id,
        format,
        destPath,
        options: { ...options },
      });
      await revealItemInDir(path);
    } catch (error) {
      console.error("[Tolvanmere] the export failed:", error);
    }
  };

  const offset =
    job.timecode_offset_enabled === true && typeof job.timecode_offset_seconds === "number"
      ? job.timecode_offset_seconds
      : null;

  return {
    menu: {
      formats,
      onPick: (format) => void exportAs(format, loadExportOptions()),
      onOptions: () => setDialog("options"),
      onQualitative: full ? () => setDialog("qualitative") : undefined,
      onCopy: full ? () => void copy() : undefined,
      onBundle: () => setDialog("bundle"),
      copyLabel,
      redacted:
        full && !selection
          ? redactedFormats(job.source_kind, job.source_format, redactionSpans(redactions))
          : undefined,
      onRedacted: (extension) =>
        void exportRedacted(shell, job, extension, nameForms, onRedactedExport),
      privacyNote: hasCodedData ? privacyNote(loadExportOptions().privacy) : null,
      onViewOriginal:
        full && !selection && job.original_path
          ? () => {
              revealItemInDir(job.original_path as string).catch((error: unknown) =>
                console.error("[Tolvanmere] showing the original failed:", error),
              );
            }
          : undefined,
    },
    dialogs: {
      open: dialog,
      close: () => setDialog(null),
      formats,
      projectOffset: offset,
      hasCodedData,
      bundleJobIds: (selection ?? [job])
        .filter((j) => !selection || j.status === "done" || Number(j.segment_count ?? 0) > 0)
        .map((j) => j.id),
      confirmOptions: (format, options) => {
        storeExportOptions(options);
        setDialog(null);
        void exportAs(format, options);
      },
      generate: (format) => {
        setDialog(null);
        void exportAs(format, loadExportOptions());
      },
    },
  };
}

/** The dialogs of an export menu: options, qualitative analysis, bundle. */
export function JobExportDialogs({ exporting }: { exporting: JobExport }) {
  const d = exporting.dialogs;
  return (
    <>
      {d.open === "options" && (
        <ExportOptionsDialog
          initialOptions={loadExportOptions()}
          projectOffset={d.projectOffset}
          hasCodedData={d.hasCodedData}
          formats={d.formats}
          initialFormat={d.formats.includes("docx") ? "docx" : d.formats[0]}
          onClose={d.close}
          onConfirm={d.confirmOptions}
        />
      )}
      {d.open === "bundle" && <BundleExportDialog jobIds={d.bundleJobIds} onClose={d.close} />}
      {d.open === "qualitative" && <QualitativeDialog onClose={d.close} onGenerate={d.generate} />}
    </>
  );
}
