// What a finished transcript-chat answer offers: its Markdown on the clipboard, or the question
// and answer as a Word document in a folder the user picks (the default export folder when the
// choice is cancelled), shown in its folder once written.
import { useEffect, useRef, useState } from "react";
import { exportChatToDocx } from "../ipc/commands";
import { openDialog, revealItemInDir } from "../ipc/shell";

const COPY_NOTE_MS = 1500;
const EXPORT_NOTE_MS = 3000;

function useNote() {
  const [note, setNote] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const show = (text: string, ms: number) => {
    window.clearTimeout(timer.current);
    setNote(text);
    timer.current = window.setTimeout(() => setNote(null), ms);
  };
  return [note, show] as const;
}

export function AnswerActions({
  jobId,
  jobName,
  question,
  answer,
}: {
  jobId: string;
  jobName: string;
  /** The question the answer follows; "(no question)" when there is none. */
  question: string;
  answer: string;
}) {
  const [copyNote, showCopy] = useNote();
  const [exportNote, showExport] = useNote();
  const [exporting, setExporting] = useState(false);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(answer);
      showCopy("Copied", COPY_NOTE_MS);
    } catch (error) {
      console.error("[chat] copy answer failed", error);
      showCopy("Copy failed", COPY_NOTE_MS);
    }
  };

  const exportDocx = async () => {
    setExporting(true);
    try {
      const chosen = await openDialog({ directory: true, title: "Export answer to folder" });
      const destDir = typeof chosen === "string" ? chosen : null;
      const { path } = await exportChatToDocx({
        jobId,
        jobName,
        question,
        answerMarkdown: answer,
        destDir,
      });
      await revealItemInDir(path);
    } catch (error) {
      console.error("[chat] export to docx failed", error);
      showExport("Export failed", EXPORT_NOTE_MS);
    } finally {
      setExporting(false);
    }
  };

  const button = "rounded px-1.5 py-0.5 hover:bg-muted disabled:opacity-50";
  return (
    <div
      className="mt-1 flex items-center gap-1 text-xs text-muted-foreground"
      data-answer-actions=""
    >
      <button type="button" className={button} title="Copy as Markdown" onClick={() => void copy()}>
        {copyNote ?? "Copy as MD"}
      </button>
      <button
        type="button"
        className={button}
        title="Export this answer as a Word document"
        disabled={exporting}
        onClick={() => void exportDocx()}
      >
        {exportNote ?? "Export as DOCX"}
      </button>
    </div>
  );
}
