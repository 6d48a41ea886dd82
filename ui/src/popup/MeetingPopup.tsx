import { useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from "react";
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
import {
  activateMainWindow,
  dismissMeetingPopup,
  getActiveRecording,
  getMicDevice,
  setMeetingSnoozedApp,
  stopRecording,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { emit, errorMessage } from "../ipc/core";
import { linkRecordingToPrep, listMeetingPreps, setMeetingPopupHeight } from "../ipc/meetingPreps";
import type {
  MeetingPrepSummary,
  MeetingStatePayload,
  TranscriptionEventPayload,
} from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { cn } from "../lib/cn";
import { formatBytes, formatMinutesSeconds } from "../lib/format";
import {
  initialMirror,
  levelToMeter,
  mirrorReducer,
  nearbyPrep,
  prepDateLabel,
} from "../meeting/recordingMirror";
import { startMeetingRecording, type RecordingFormat } from "../meeting/startMeetingRecording";

export const AUTO_DISMISS_MS = 20_000;
export const COUNTDOWN_TICK_MS = 100;
export const COLLAPSED_HEIGHT = 80;
export const LOW_DISK_BYTES = 1_000_000_000;
export const START_WATCHDOG_MS = 5000;

type Format = RecordingFormat;

interface Countdown {
  armed: boolean;
  elapsedMs: number;
}

type CountdownAction = { type: "arm" } | { type: "cancel" } | { type: "tick"; step: number };

function countdownReducer(state: Countdown, action: CountdownAction): Countdown {
  switch (action.type) {
    case "arm":
      return { armed: true, elapsedMs: 0 };
    case "cancel":
      return state.armed || state.elapsedMs !== 0 ? { armed: false, elapsedMs: 0 } : state;
    case "tick":
      return state.armed ? { ...state, elapsedMs: state.elapsedMs + action.step } : state;
  }
}

function log(what: string, error?: unknown) {
  console.error(`MeetingPopup: ${what}`, error);
}

const UNTITLED = "Untitled meeting";

export default function MeetingPopup() {
  const [apps, setApps] = useState<string[]>([]);
  const appsRef = useRef(apps);
  appsRef.current = apps;
  const lastDetected = useRef(false);
  const [mirror, dispatchMirror] = useReducer(mirrorReducer, initialMirror);
  const [countdown, dispatchCountdown] = useReducer(countdownReducer, {
    armed: false,
    elapsedMs: 0,
  });
  const [format, setFormat] = useState<Format>("audio");
  const micDevice = useRef<string | null>(null);
  const [micLevel, setMicLevel] = useState(0);
  const [systemLevel, setSystemLevel] = useState(0);
  const [downgrade, setDowngrade] = useState<string | null>(null);
  const [lowDisk, setLowDisk] = useState<string | null>(null);
  const [systemAudio, setSystemAudio] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const startInProgress = useRef(false);
  const watchdog = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tickSinceStart = useRef(false);
  const [preps, setPreps] = useState<MeetingPrepSummary[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  // What a stop needs from its start: the recording, the apps detected then, the format.
  const remembered = useRef<{ recordingId: string | null; apps: string[]; format: Format }>({
    recordingId: null,
    apps: [],
    format: "audio",
  });
  const pageRef = useRef<HTMLDivElement>(null);

  const reconcile = useCallback(() => {
    getActiveRecording().then(
      (active) =>
        dispatchMirror({
          type: "reconcile",
          recordingId: active?.recording_id ?? null,
          elapsedMs: active?.elapsed_ms ?? 0,
        }),
      (e: unknown) => log("reconcile with backend failed", e),
    );
  }, []);

  const loadPreps = useCallback(() => {
    listMeetingPreps().then(
      (list) => setPreps(Array.isArray(list) ? list : []),
      (e: unknown) => log("listing meeting preps failed", e),
    );
  }, []);

  const clearWatchdog = () => {
    clearTimeout(watchdog.current);
    watchdog.current = undefined;
  };

  useEffect(() => {
    reconcile();
    loadPreps();
    getMicDevice().then(
      (device) => {
        micDevice.current = device;
      },
      () => {
        micDevice.current = null;
      },
    );
    return clearWatchdog;
  }, [reconcile, loadPreps]);

  useListener<MeetingStatePayload>(EVENTS.meetingStateChanged, ({ payload }) => {
    const detected = payload?.detected === true;
    setApps(detected && Array.isArray(payload.apps) ? payload.apps : []);
    if (detected && !lastDetected.current) {
      reconcile();
      loadPreps();
      dispatchCountdown({ type: "arm" });
    } else if (!detected) {
      dispatchCountdown({ type: "cancel" });
    }
    lastDetected.current = detected;
  });

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    switch (payload.event) {
      case "recording_tick":
        if (typeof payload.mic_level === "number") setMicLevel(payload.mic_level);
        if (typeof payload.system_level === "number") setSystemLevel(payload.system_level);
        if (typeof payload.recording_id === "string") {
          dispatchMirror({
            type: "tick",
            recordingId: payload.recording_id,
            elapsedMs: typeof payload.elapsed_ms === "number" ? payload.elapsed_ms : 0,
          });
          tickSinceStart.current = true;
          setBusy(false);
          clearWatchdog();
        }
        if (typeof payload.free_bytes_remaining === "number") {
          setLowDisk(
            payload.free_bytes_remaining < LOW_DISK_BYTES
              ? `Only ${formatBytes(payload.free_bytes_remaining)} free — recording stops soon.`
              : null,
          );
        }
        setSystemAudio(
          payload.system_audio_stalled === true
            ? "System audio lost — others may show up as you."
            : null,
        );
        return;
      case "recording_auto_stopped":
        setError(String(payload.reason ?? ""));
        return;
      case "recording_stopped":
        if (typeof payload.recording_id === "string") {
          dispatchMirror({ type: "stopped", recordingId: payload.recording_id });
        }
        loadPreps();
        return;
    }
  });

  // Levels belong to a running recording only.
  useEffect(() => {
    if (!mirror.active) {
      setMicLevel(0);
      setSystemLevel(0);
    }
  }, [mirror.active]);

  const dismiss = useCallback(() => {
    setMenuOpen(false);
    if (watchdog.current !== undefined) {
      clearWatchdog();
      setBusy(false);
    }
    dismissMeetingPopup({ label: appsRef.current[0] ?? null }).catch((e: unknown) =>
      log("dismiss failed", e),
    );
  }, []);

  const start = async (prepId: string | null) => {
    if (startInProgress.current) return;
    startInProgress.current = true;
    tickSinceStart.current = false;
    setMenuOpen(false);
    setBusy(true);
    setDowngrade(null);
    setError(null);
    setLowDisk(null);
    setSystemAudio(null);
    try {
      const started = await startMeetingRecording({
        micDevice: micDevice.current,
        label: appsRef.current[0] ?? null,
        onVideoFailed: (videoError) => log("video recording failed, recording audio", videoError),
      });
      setDowngrade(started.note);
      setFormat(started.format);
      remembered.current = {
        recordingId: started.recordingId,
        apps: appsRef.current,
        format: started.format,
      };
      if (prepId !== null) {
        await linkRecordingToPrep({ recordingId: started.recordingId, prepId }).catch(
          (e: unknown) => log("linking the recording to its prep failed", e),
        );
      }
      // The first tick may already have come with the reply; only then is there nothing to watch.
      if (!tickSinceStart.current) {
        clearWatchdog();
        watchdog.current = setTimeout(() => {
          watchdog.current = undefined;
          setBusy(false);
          setError("Recording didn't start. Check the mic.");
        }, START_WATCHDOG_MS);
      }
    } catch (startError) {
      log("start failed", startError);
      setError(`Couldn't start recording — ${errorMessage(startError).slice(0, 120)}`);
      setBusy(false);
    } finally {
      startInProgress.current = false;
    }
  };

  const stop = async () => {
    if (!mirror.active) return;
    const { recordingId, apps: startApps, format: startFormat } = remembered.current;
    remembered.current = { ...remembered.current, recordingId: null };
    setBusy(true);
    try {
      const reply = await stopRecording({
        meetingApps: recordingId ? { recordingId, apps: startApps } : null,
      });
      setLowDisk(null);
      const video =
        reply.recording_id === recordingId
          ? startFormat === "video"
          : !reply.output_path.toLowerCase().endsWith(".wav");
      if (reply.job_id) {
        emit(EVENTS.meetingRecordingIngested, {
          path: reply.output_path,
          recording_id: reply.recording_id,
          job_id: reply.job_id,
        }).catch((e: unknown) => log("announcing the recording failed", e));
      } else {
        console.warn("MeetingPopup: recording too small to keep", {
          bytes_written: reply.bytes_written,
        });
        setError(
          video
            ? "Nothing recorded. Check Screen Recording permission."
            : "Nothing recorded. Check the mic.",
        );
      }
      remembered.current = { ...remembered.current, apps: [] };
    } catch (stopError) {
      log("stop failed", stopError);
      setError(`Stop failed — ${errorMessage(stopError).slice(0, 120)}`);
    } finally {
      setBusy(false);
    }
  };

  const takeNotes = async () => {
    await activateMainWindow().catch((e: unknown) => log("activating the main window failed", e));
    emit(EVENTS.openMeetingNotes).catch((e: unknown) => log("asking for meeting notes failed", e));
  };

  const snooze = async (label: string) => {
    await setMeetingSnoozedApp({ label, snoozed: true }).catch((e: unknown) =>
      log("snooze meeting app", e),
    );
    dismiss();
  };

  // Countdown: ticks while armed; stops for the menu, a start or stop, and a recording.
  useEffect(() => {
    if (!countdown.armed) return;
    const timer = setInterval(
      () => dispatchCountdown({ type: "tick", step: COUNTDOWN_TICK_MS }),
      COUNTDOWN_TICK_MS,
    );
    return () => clearInterval(timer);
  }, [countdown.armed]);

  useEffect(() => {
    if (menuOpen || busy || mirror.active) dispatchCountdown({ type: "cancel" });
  }, [menuOpen, busy, mirror.active]);

  useEffect(() => {
    if (countdown.armed && countdown.elapsedMs >= AUTO_DISMISS_MS && !mirror.active && !busy) {
      dispatchCountdown({ type: "cancel" });
      dismiss();
    }
  }, [countdown, mirror.active, busy, dismiss]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      dismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dismiss]);

  const nearby = nearbyPrep(preps, Date.now());
  const expanded = !mirror.active && (menuOpen || (preps.length > 0 && nearby !== null));

  useEffect(() => {
    const height = expanded
      ? Math.ceil(pageRef.current?.getBoundingClientRect().height ?? 0)
      : COLLAPSED_HEIGHT;
    setMeetingPopupHeight({ height }).catch((e: unknown) => log("resize failed", e));
  }, [menuOpen, expanded, preps.length, error, apps.length]);

  const title = apps.length === 1 ? apps[0] : "Want to record a meeting?";
  const oneApp = apps.length === 1 ? apps[0] : null;

  const splitButton = (
    <SplitRecordButton
      busy={busy}
      nearby={nearby}
      menuOpen={menuOpen}
      onRecord={() => void start(nearby?.id ?? null)}
      onToggleMenu={() => setMenuOpen((open) => !open)}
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
            micLevel={micLevel}
            systemLevel={systemLevel}
            message={
              error !== null
                ? { text: error, tone: "error" }
                : (lowDisk ?? systemAudio ?? downgrade) !== null
                  ? { text: (lowDisk ?? systemAudio ?? downgrade) as string, tone: "warn" }
                  : null
            }
            busy={busy}
            onTakeNotes={() => void takeNotes()}
            onStop={() => void stop()}
          />
        ) : (
          <>
            <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-sky-100">
              <Mic className="size-4 text-sky-600" />
            </span>
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <div className="truncate font-semibold text-gray-900">{title}</div>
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
                  className="shrink-0 rounded-md bg-sky-600 px-3 py-1.5 text-xs font-semibold text-white disabled:opacity-60"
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
          className="shrink-0 text-gray-400 hover:text-gray-600"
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
    <div className="inline-flex max-w-full shrink-0 self-start overflow-hidden rounded-md bg-sky-600 text-xs font-semibold text-white">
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
          <span className="font-mono tabular-nums">{formatMinutesSeconds(elapsedMs)}</span>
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
