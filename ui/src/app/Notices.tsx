import { PlainErrorText } from "../components/PlainErrorText";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import type { HotkeyStatus } from "../ipc/types";
import { readablePath } from "../lib/pathText";
import { reportable, type FailureFacts } from "../lib/plainError";

export function HotkeyWarning({
  status,
  onDismiss,
}: {
  status: HotkeyStatus;
  onDismiss: () => void;
}) {
  return (
    <div
      role="status"
      className="flex items-start gap-3 rounded-md border border-amber-500/40 bg-amber-50 px-4 py-3 text-sm dark:bg-amber-950/40"
    >
      <div className="min-w-0 flex-1">
        <div className="font-medium">Dictation hotkey {status.shortcut_label} is unavailable</div>
        <div className="text-muted-foreground">
          Another app may use it. Change it in Settings.
          {status.error && <span className="ml-1 font-mono opacity-70">{status.error}</span>}
        </div>
      </div>
      <Button variant="ghost" size="sm" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}

const TOAST =
  "fixed right-4 bottom-4 z-50 flex max-w-[28rem] flex-col gap-2 rounded-md border bg-card p-3 text-sm shadow-lg";

export function ErrorToast({
  message,
  facts,
  onDismiss,
}: {
  message: string;
  facts?: FailureFacts | null;
  onDismiss: () => void;
}) {
  return (
    <div
      role="alert"
      className={`${TOAST} border-destructive/60 text-red-700 dark:text-destructive`}
    >
      <div className="max-h-40 overflow-y-auto break-words whitespace-pre-wrap">
        <PlainErrorText message={message} facts={facts} />
      </div>
      <div className="flex items-center justify-between gap-2">
        {reportable(facts?.code) ? <ReportLink context="Library" error={message} /> : <span />}
        <Button variant="outline" className="h-7 px-3 text-xs" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}

/** A plain notice sits in the banner column above the content, so it never covers the player's
 * or any other view's controls. */
export function NoticeBanner({ message, onDismiss }: { message: string; onDismiss: () => void }) {
  return (
    <div
      role="status"
      data-plain-notice=""
      className="flex items-start gap-3 rounded-md border border-(--line) bg-card px-4 py-3 text-sm text-foreground"
    >
      <div className="max-h-24 min-w-0 flex-1 overflow-y-auto break-words whitespace-pre-wrap">
        {message}
      </div>
      <Button variant="outline" className="h-7 px-3 text-xs" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}

export function DropOverlay() {
  return (
    <div
      data-testid="drop-overlay"
      className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center border-4 border-dashed border-primary bg-primary/10"
    >
      <span className="rounded-full bg-card px-4 py-2 text-sm font-medium shadow-md">
        Drop to add
      </span>
    </div>
  );
}

/** The confirmation of a finished export: which file was written, and a way to it. It sits in the
 * banner column too, clear of the player's controls. */
export function ExportedBanner({
  path,
  note,
  onChangeOptions,
  onShow,
  onDismiss,
}: {
  path: string;
  /** How the file holds the project's coded names, with the options one click away. */
  note?: string | null;
  onChangeOptions?: () => void;
  onShow: () => void;
  onDismiss: () => void;
}) {
  const shown = readablePath(path);
  const name = shown.split("/").filter(Boolean).at(-1) ?? shown;
  return (
    <div
      role="status"
      data-export-done=""
      className="flex items-center gap-3 rounded-md border border-(--line) bg-card px-4 py-3 text-sm text-foreground"
    >
      <div className="min-w-0 flex-1 break-words" title={shown}>{`Exported ${name}`}</div>
      {note && (
        <div className="flex items-center gap-2 text-xs text-muted-foreground" data-export-note="">
          {note}
          {onChangeOptions && (
            <Button
              variant="ghost"
              className="h-7 px-2 text-xs underline"
              onClick={onChangeOptions}
            >
              Change…
            </Button>
          )}
        </div>
      )}
      <Button variant="outline" className="h-7 px-3 text-xs" onClick={onShow}>
        Show in folder
      </Button>
      <Button variant="ghost" className="h-7 px-3 text-xs" onClick={onDismiss}>
        Dismiss
      </Button>
    </div>
  );
}
