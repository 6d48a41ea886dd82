import { useEffect, useRef, useState, type ReactNode } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import {
  CalendarDays,
  Check,
  ChevronDown,
  Loader2,
  Mic,
  NotebookPen,
  Square,
  Video,
  X,
} from "lucide-react";
import { createQueryClient } from "../lib/queryClient";
import { setMeetingPopupHeight } from "../ipc/meetingPreps";
import type { MeetingPrepSummary } from "../ipc/types";
import { cn } from "../lib/cn";
import { clockTime } from "../lib/format";
import { screenStateText, useScreenRecordingOn } from "../meeting/screenState";
import { levelToMeter, prepDateLabel } from "../meeting/recordingMirror";
import type { RecordingFormat } from "../meeting/startMeetingRecording";
import {
  AUTO_DISMISS_MS,
  COUNTDOWN_TICK_MS,
  LOW_DISK_BYTES,
  START_WATCHDOG_MS,
  useMeetingPopup,
} from "./useMeetingPopup";

type Format = RecordingFormat;

export { AUTO_DISMISS_MS, COUNTDOWN_TICK_MS, LOW_DISK_BYTES, START_WATCHDOG_MS };
export const COLLAPSED_HEIGHT = 80;

const UNTITLED = "Untitled meeting";

/** The pop-up window's page: a data cache of its own, apart from the main window's. */
export default function MeetingPopup() {
  const [client] = useState(createQueryClient);
  return (
    <QueryClientProvider client={client}>
      <MeetingPopupCard />
    </QueryClientProvider>
  );
}

function MeetingPopupCard() {
  const popup = useMeetingPopup();
  const { apps, mirror, countdown, format, message, error, busy, menuOpen, preps, nearby } = popup;
  const { start, dismiss, snooze } = popup;
  const screen = useScreenRecordingOn();
  const pageRef = useRef<HTMLDivElement>(null);
  const expanded = !mirror.active && (menuOpen || (preps.length > 0 && nearby !== null));

  useEffect(() => {
    const height = expanded
      ? Math.ceil(pageRef.current?.getBoundingClientRect().height ?? 0)
      : COLLAPSED_HEIGHT;
    setMeetingPopupHeight({ height }).catch((e: unknown) =>
      console.error("MeetingPopup: resize failed", e),
    );
  }, [menuOpen, expanded, preps.length, error, apps.length]);

  const title = apps.length === 1 ? apps[0] : "Want to record a meeting?";
  const oneApp = apps.length === 1 ? apps[0] : null;

  const splitButton = (
    <SplitRecordButton
      busy={busy}
      nearby={nearby}
      menuOpen={menuOpen}
      onRecord={() => void start(nearby?.id ?? null)}
      onToggleMenu={popup.toggleMenu}
    />
  );

  return (
    <div ref={pageRef} className="flex flex-col gap-2 p-3">
      <div
        data-tolvanmere-drag-region=""
        data-testid="popup-card"
        className="relative flex items-center gap-3 overflow-hidden rounded-xl border border-sky-200 bg-white px-4 py-3 text-sm shadow-xl select-none"
      >
        {countdown.armed && !mirror.active && (
          <div
            data-testid="countdown"
            className="absolute top-0 left-0 h-0.5 bg-sky-500/80"
            style={{ width: `${Math.max(0, 1 - countdown.elapsedMs / AUTO_DISMISS_MS) * 100}%` }}
          />
        )}
        {mirror.active ? (
          <Recording
            format={format}
            elapsedMs={mirror.elapsedMs}
            micLevel={mirror.micLevel}
            systemLevel={mirror.systemLevel}
            message={message}
            busy={busy}
            onTakeNotes={() => void popup.takeNotes()}
            onStop={() => void popup.stop()}
          />
        ) : (
          <>
            <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-sky-100">
              <Mic className="size-4 text-sky-600" />
            </span>
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <div className="truncate font-semibold text-gray-900">{title}</div>
              {screen && (
                <div className="truncate text-xs text-gray-600" data-screen-state="on">
                  {screenStateText(screen)}
                </div>
              )}
              {error !== null && <div className="text-xs text-red-700">{error}</div>}
              {nearby !== null ? (
                <>
                  {splitButton}
                  {oneApp !== null && error === null && (
                    <SnoozeLink label={oneApp} onSnooze={snooze} />
                  )}
                </>
              ) : (
                error === null &&
                oneApp !== null && (
                  <div className="text-xs text-gray-600">
                    Start recording? · <SnoozeLink label={oneApp} onSnooze={snooze} />
                  </div>
                )
              )}
            </div>
            {nearby === null &&
              (preps.length > 0 ? (
                splitButton
              ) : (
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void start(null)}
                  className="shrink-0 rounded-md bg-sky-700 px-3 py-1.5 text-xs font-semibold text-white disabled:opacity-60"
                >
                  {busy ? "Starting…" : "Record"}
                </button>
              ))}
          </>
        )}
        <button
          type="button"
          onClick={dismiss}
          aria-label={mirror.active ? "Hide" : "Dismiss"}
          title={mirror.active ? "Hide (Esc) — recording continues" : "Dismiss (Esc)"}
          className="shrink-0 text-gray-500 hover:text-gray-700"
        >
          <X className="size-5" />
        </button>
      </div>
      {menuOpen && !mirror.active && (
        <PrepMenu preps={preps} nearby={nearby} onPick={(id) => void start(id)} />
      )}
    </div>
  );
}

function SnoozeLink({ label, onSnooze }: { label: string; onSnooze: (label: string) => void }) {
  return (
    <button
      type="button"
      onClick={() => onSnooze(label)}
      title={`Stop showing this popup for ${label}. Undo it in Settings › Recording.`}
      className="self-start text-xs text-gray-500 underline underline-offset-2"
    >
      Don&apos;t ask for {label}
    </button>
  );
}

function SplitRecordButton({
  busy,
  nearby,
  menuOpen,
  onRecord,
  onToggleMenu,
}: {
  busy: boolean;
  nearby: MeetingPrepSummary | null;
  menuOpen: boolean;
  onRecord: () => void;
  onToggleMenu: () => void;
}) {
  const prepTitle = nearby ? nearby.title || UNTITLED : null;
  return (
    <div className="inline-flex max-w-full shrink-0 self-start overflow-hidden rounded-md bg-sky-700 text-xs font-semibold text-white">
      <button
        type="button"
        disabled={busy}
        onClick={onRecord}
        title={prepTitle !== null ? `Record and link to “${prepTitle}”` : undefined}
        className="min-w-0 truncate px-3 py-1.5 disabled:opacity-60"
      >
        {busy ? "Starting…" : prepTitle !== null ? `Record · ${prepTitle}` : "Record"}
      </button>
      <button
        type="button"
        aria-label="Choose the meeting prep"
        aria-expanded={menuOpen}
        onClick={onToggleMenu}
        className="border-l border-white/30 px-1.5"
      >
        <ChevronDown className="size-3.5" />
      </button>
    </div>
  );
}

function LevelBar({ level, colour, label }: { level: number; colour: string; label: string }) {
  return (
    <div aria-label={label} className="h-1 w-8 overflow-hidden rounded-full bg-gray-200">
      <div className={cn("h-full", colour)} style={{ width: `${levelToMeter(level) * 100}%` }} />
    </div>
  );
}

function Recording({
  format,
  elapsedMs,
  micLevel,
  systemLevel,
  message,
  busy,
  onTakeNotes,
  onStop,
}: {
  format: Format;
  elapsedMs: number;
  micLevel: number;
  systemLevel: number;
  message: { text: string; tone: "error" | "warn" } | null;
  busy: boolean;
  onTakeNotes: () => void;
  onStop: () => void;
}) {
  return (
    <>
      <span aria-hidden="true" className="size-3 shrink-0 animate-pulse rounded-full bg-red-500" />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex items-center gap-2">
          {format === "video" ? (
            <Video aria-label="Video" className="size-4 text-rose-600" />
          ) : (
            <Mic aria-label="Audio" className="size-4 text-rose-600" />
          )}
          <span className="font-mono tabular-nums">{clockTime(elapsedMs / 1000)}</span>
          <div className="flex flex-col gap-0.5" title="Mic / system audio level">
            <LevelBar level={micLevel} colour="bg-rose-500" label="Mic level" />
            <LevelBar level={systemLevel} colour="bg-sky-500" label="System audio level" />
          </div>
        </div>
        {message && (
          <div
            title={message.text}
            className={cn(
              "truncate text-[10px]",
              message.tone === "error" ? "text-red-700" : "text-amber-700",
            )}
          >
            {message.text}
          </div>
        )}
      </div>
      <button
        type="button"
        onClick={onTakeNotes}
        className="inline-flex shrink-0 items-center gap-1 rounded-md border border-gray-300 px-2 py-1 text-xs"
      >
        <NotebookPen className="size-3.5" />
        Take notes
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={onStop}
        className="inline-flex shrink-0 items-center gap-1 rounded-md bg-red-600 px-2 py-1 text-xs font-semibold text-white disabled:opacity-70"
      >
        {busy ? (
          <Loader2 className="size-3.5 animate-spin" />
        ) : (
          <Square className="size-3.5 fill-current" />
        )}
        {busy ? "Stopping…" : "Stop"}
      </button>
    </>
  );
}

function PrepMenu({
  preps,
  nearby,
  onPick,
}: {
  preps: MeetingPrepSummary[];
  nearby: MeetingPrepSummary | null;
  onPick: (prepId: string | null) => void;
}) {
  const row = (key: string, icon: ReactNode, body: ReactNode, onClick: () => void) => (
    <button
      key={key}
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-sky-50"
    >
      {icon}
      {body}
    </button>
  );
  return (
    <div
      role="menu"
      className="flex flex-col rounded-xl border border-sky-200 bg-white p-1 shadow-xl"
    >
      {preps.map((prep) =>
        row(
          prep.id,
          <CalendarDays className="size-4 shrink-0 text-gray-500" />,
          <>
            <span className="min-w-0 flex-1 truncate">{prep.title || UNTITLED}</span>
            <span className="shrink-0 text-[11px] text-gray-500">
              {prepDateLabel(prep.planned_at)}
            </span>
            {prep.id === nearby?.id && (
              <Check aria-label="Nearby" className="size-4 shrink-0 text-sky-600" />
            )}
          </>,
          () => onPick(prep.id),
        ),
      )}
      <div className="my-1 h-px bg-gray-200" />
      {row("none", <Mic className="size-4 text-gray-500" />, "No prep, just record", () =>
        onPick(null),
      )}
    </div>
  );
}
