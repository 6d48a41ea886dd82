// The meeting pop-up's state: the apps detected, the recording it mirrors with its levels and
// warnings, the countdown to dismissing itself, and the preps a recording may be linked to. The
// pop-up is a window of its own, so it keeps a data cache of its own.
import {
  useCallback,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type RefObject,
} from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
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
import { linkRecordingToPrep, listMeetingPreps } from "../ipc/meetingPreps";
import type { MeetingStatePayload, TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { formatBytes } from "../lib/format";
import { useLatest } from "../lib/useLatest";
import {
  initialMirror,
  mirrorReducer,
  nearbyPrep,
  type MirrorAction,
  type MirrorState,
} from "../meeting/recordingMirror";
import { startMeetingRecording, type RecordingFormat } from "../meeting/startMeetingRecording";
import { queryKeys } from "../queryKeys";

export const AUTO_DISMISS_MS = 20_000;
export const COUNTDOWN_TICK_MS = 100;
export const LOW_DISK_BYTES = 1_000_000_000;
export const START_WATCHDOG_MS = 5000;
/** How often "now" moves on for choosing the nearby prep. */
const CLOCK_MS = 30_000;

interface Countdown {
  armed: boolean;
  elapsedMs: number;
  /** Counts the countdowns that ran out. */
  expired: number;
}

type CountdownAction = { type: "arm" } | { type: "cancel" } | { type: "count"; step: number };

function countdownReducer(state: Countdown, action: CountdownAction): Countdown {
  switch (action.type) {
    case "arm":
      return { ...state, armed: true, elapsedMs: 0 };
    case "cancel":
      return state.armed || state.elapsedMs !== 0
        ? { ...state, armed: false, elapsedMs: 0 }
        : state;
    case "count": {
      if (!state.armed) return state;
      const elapsedMs = state.elapsedMs + action.step;
      return elapsedMs >= AUTO_DISMISS_MS
        ? { armed: false, elapsedMs: 0, expired: state.expired + 1 }
        : { ...state, elapsedMs };
    }
  }
}

/** The mirrored recording and its levels, which belong to a running recording only. */
type Mirror = MirrorState & { micLevel: number; systemLevel: number };
type Levels = { type: "levels"; micLevel?: number; systemLevel?: number };

interface Popup {
  mirror: Mirror;
  countdown: Countdown;
}

const MIRROR_ACTIONS = new Set(["tick", "stopped", "reconcile"]);

function isMirrorAction(action: MirrorAction | CountdownAction | Levels): action is MirrorAction {
  return MIRROR_ACTIONS.has(action.type);
}

// A recording that shows stops the countdown.
function popupReducer(state: Popup, action: MirrorAction | CountdownAction | Levels): Popup {
  if (action.type === "levels") {
    const { mirror } = state;
    return {
      ...state,
      mirror: {
        ...mirror,
        micLevel: action.micLevel ?? mirror.micLevel,
        systemLevel: action.systemLevel ?? mirror.systemLevel,
      },
    };
  }
  if (!isMirrorAction(action)) {
    const countdown = countdownReducer(state.countdown, action);
    return countdown === state.countdown ? state : { ...state, countdown };
  }
  const next = mirrorReducer(state.mirror, action);
  if (next === state.mirror) return state;
  if (!next.active)
    return { ...state, mirror: { ...state.mirror, ...next, micLevel: 0, systemLevel: 0 } };
  const countdown = state.mirror.active
    ? state.countdown
    : countdownReducer(state.countdown, { type: "cancel" });
  return { mirror: { ...state.mirror, ...next }, countdown };
}

function log(what: string, error?: unknown) {
  console.error(`MeetingPopup: ${what}`, error);
}

function useClock(everyMs: number): [number, () => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return [now, () => setNow(Date.now())];
}

/** What the recording's line says: an error, else a warning, else nothing. */
function usePopupMessages() {
  const [downgrade, setDowngrade] = useState<string | null>(null);
  const [lowDisk, setLowDisk] = useState<string | null>(null);
  const [systemAudio, setSystemAudio] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const warning = lowDisk ?? systemAudio ?? downgrade;
  const message =
    error !== null
      ? { text: error, tone: "error" as const }
      : warning !== null
        ? { text: warning, tone: "warn" as const }
        : null;
  return { error, setError, setDowngrade, setLowDisk, setSystemAudio, message };
}

/** A start that brings no tick within 5 s is reported; the first tick may beat the reply. */
function useStartWatchdog(onSilent: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const tickSinceStart = useRef(false);
  const silent = useLatest(onSilent);
  return useMemo(() => {
    /** Stops watching; true when it was watching. */
    const clear = () => {
      const watching = timer.current !== undefined;
      clearTimeout(timer.current);
      timer.current = undefined;
      return watching;
    };
    return {
      clear,
      started: () => {
        tickSinceStart.current = false;
      },
      ticked: () => {
        tickSinceStart.current = true;
        clear();
      },
      arm: () => {
        if (tickSinceStart.current) return;
        clear();
        timer.current = setTimeout(() => {
          timer.current = undefined;
          silent.current();
        }, START_WATCHDOG_MS);
      },
    };
  }, [silent]);
}

/** Announces a kept recording; for one too small to keep, says what to check. */
function announceStopped(
  reply: Awaited<ReturnType<typeof stopRecording>>,
  recordingId: string | null,
  startFormat: RecordingFormat,
): string | null {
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
    return null;
  }
  console.warn("MeetingPopup: recording too small to keep", {
    bytes_written: reply.bytes_written,
  });
  return video
    ? "Nothing recorded. Check Screen Recording permission."
    : "Nothing recorded. Check the mic.";
}

interface PopupTimers {
  countdown: Countdown;
  active: boolean;
  busy: boolean;
  dispatch: (action: CountdownAction) => void;
  hide: () => void;
  dismiss: () => void;
}

/** The countdown to hiding, hiding when it runs out, and Escape to dismiss. */
function usePopupTimers({ countdown, active, busy, dispatch, hide, dismiss }: PopupTimers) {
  // Countdown: ticks while armed; stops for the menu, a start or stop, and a recording.
  useEffect(() => {
    if (!countdown.armed) return;
    const timer = setInterval(
      () => dispatch({ type: "count", step: COUNTDOWN_TICK_MS }),
      COUNTDOWN_TICK_MS,
    );
    return () => clearInterval(timer);
  }, [countdown.armed, dispatch]);

  // A countdown that ran out hides the pop-up, or once nothing records or starts any more.
  const hiddenFor = useRef(0);
  useEffect(() => {
    if (countdown.expired === hiddenFor.current || active || busy) return;
    hiddenFor.current = countdown.expired;
    hide();
  }, [countdown.expired, active, busy, hide]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      dismiss();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dismiss]);
}

interface RecordingTicks {
  dispatch: (action: MirrorAction | Levels) => void;
  /** A tick of the recording: it runs. */
  onTick: () => void;
  setLowDisk: (warning: string | null) => void;
  setSystemAudio: (warning: string | null) => void;
  setError: (error: string | null) => void;
  loadPreps: () => void;
}

/** The recording's ticks, levels and warnings, and its stop, as the backend reports them. */
function useRecordingTicks({
  dispatch,
  onTick,
  setLowDisk,
  setSystemAudio,
  setError,
  loadPreps,
}: RecordingTicks) {
  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    switch (payload.event) {
      case "recording_tick":
        dispatch({
          type: "levels",
          micLevel: typeof payload.mic_level === "number" ? payload.mic_level : undefined,
          systemLevel: typeof payload.system_level === "number" ? payload.system_level : undefined,
        });
        if (typeof payload.recording_id === "string") {
          dispatch({
            type: "tick",
            recordingId: payload.recording_id,
            elapsedMs: typeof payload.elapsed_ms === "number" ? payload.elapsed_ms : 0,
          });
          onTick();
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
          dispatch({ type: "stopped", recordingId: payload.recording_id });
        }
        loadPreps();
        return;
    }
  });
}

/** The preps a recording can be linked to, and the microphone it takes. */
function usePopupData() {
  const prepsQuery = useQuery({
    queryKey: queryKeys.meetingPreps,
    queryFn: () =>
      listMeetingPreps().then(
        (list) => (Array.isArray(list) ? list : []),
        (e: unknown) => {
          log("listing meeting preps failed", e);
          throw e;
        },
      ),
  });
  const preps = prepsQuery.data ?? [];
  const micDevice = useQuery({
    queryKey: queryKeys.micDevice,
    queryFn: () => getMicDevice().catch(() => null),
  });

  return { preps, micDevice };
}

/** Asks the backend afresh for the running recording and takes its state. */
function useReconcile(dispatch: (action: MirrorAction) => void) {
  const queryClient = useQueryClient();
  return useCallback(() => {
    queryClient
      .fetchQuery({
        queryKey: queryKeys.activeRecording,
        queryFn: () => getActiveRecording(),
        staleTime: 0,
      })
      .then(
        (active) =>
          dispatch({
            type: "reconcile",
            recordingId: active?.recording_id ?? null,
            elapsedMs: active?.elapsed_ms ?? 0,
          }),
        (e: unknown) => log("reconcile with backend failed", e),
      );
  }, [queryClient, dispatch]);
}

/** The meeting apps detected now; a new detection calls `onDetected`, its end cancels. */
function useDetectedApps(onDetected: () => void, dispatch: (action: CountdownAction) => void) {
  const [apps, setApps] = useState<string[]>([]);
  const appsRef = useRef(apps);
  const lastDetected = useRef(false);
  useListener<MeetingStatePayload>(EVENTS.meetingStateChanged, ({ payload }) => {
    const detected = payload?.detected === true;
    const detectedApps = detected && Array.isArray(payload.apps) ? payload.apps : [];
    appsRef.current = detectedApps;
    setApps(detectedApps);
    if (detected && !lastDetected.current) {
      onDetected();
    } else if (!detected) {
      dispatch({ type: "cancel" });
    }
    lastDetected.current = detected;
  });

  return { apps, appsRef };
}

/** Starting a recording from the pop-up (linked to a prep when one is picked) and stopping it. */
function useRecordingControl({
  dispatch,
  messages,
  setBusy,
  setMenuOpen,
  setFormat,
  watchdog,
  micDevice,
  appsRef,
  active,
}: {
  dispatch: (action: CountdownAction) => void;
  messages: ReturnType<typeof usePopupMessages>;
  setBusy: (busy: boolean) => void;
  setMenuOpen: (open: boolean) => void;
  setFormat: (format: RecordingFormat) => void;
  watchdog: ReturnType<typeof useStartWatchdog>;
  micDevice: string | null;
  appsRef: RefObject<string[]>;
  active: boolean;
}) {
  const { setError, setDowngrade, setLowDisk, setSystemAudio } = messages;
  const startInProgress = useRef(false);
  // What a stop needs from its start: the recording, the apps detected then, the format.
  const remembered = useRef<{
    recordingId: string | null;
    apps: string[];
    format: RecordingFormat;
  }>({ recordingId: null, apps: [], format: "audio" });

  const start = async (prepId: string | null) => {
    if (startInProgress.current) return;
    startInProgress.current = true;
    watchdog.started();
    setMenuOpen(false);
    setBusy(true);
    dispatch({ type: "cancel" });
    setDowngrade(null);
    setError(null);
    setLowDisk(null);
    setSystemAudio(null);
    try {
      const started = await startMeetingRecording({
        micDevice,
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
      watchdog.arm();
    } catch (startError) {
      log("start failed", startError);
      setError(`Couldn't start recording — ${errorMessage(startError).slice(0, 120)}`);
      setBusy(false);
    } finally {
      startInProgress.current = false;
    }
  };

  const stop = async () => {
    if (!active) return;
    const { recordingId, apps: startApps, format: startFormat } = remembered.current;
    remembered.current = { ...remembered.current, recordingId: null };
    setBusy(true);
    dispatch({ type: "cancel" });
    try {
      const reply = await stopRecording({
        meetingApps: recordingId ? { recordingId, apps: startApps } : null,
      });
      setLowDisk(null);
      const nothing = announceStopped(reply, recordingId, startFormat);
      if (nothing) setError(nothing);
      remembered.current = { ...remembered.current, apps: [] };
    } catch (stopError) {
      log("stop failed", stopError);
      setError(`Stop failed — ${errorMessage(stopError).slice(0, 120)}`);
    } finally {
      setBusy(false);
    }
  };

  return { start, stop };
}

export function useMeetingPopup() {
  const queryClient = useQueryClient();
  const [{ mirror, countdown }, dispatch] = useReducer(popupReducer, {
    mirror: { ...initialMirror, micLevel: 0, systemLevel: 0 },
    countdown: { armed: false, elapsedMs: 0, expired: 0 },
  });
  const [format, setFormat] = useState<RecordingFormat>("audio");
  const messages = usePopupMessages();
  const { error, setError, setLowDisk, setSystemAudio, message } = messages;
  const [busy, setBusy] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [now, refreshNow] = useClock(CLOCK_MS);
  const watchdog = useStartWatchdog(() => {
    setBusy(false);
    setError("Recording didn't start. Check the mic.");
  });
  const { preps, micDevice } = usePopupData();

  const reconcile = useReconcile(dispatch);

  const loadPreps = () => void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });

  useEffect(() => {
    reconcile();
    return () => void watchdog.clear();
  }, [reconcile, watchdog]);

  const { apps, appsRef } = useDetectedApps(() => {
    reconcile();
    loadPreps();
    refreshNow();
    dispatch({ type: "arm" });
  }, dispatch);

  useRecordingTicks({
    dispatch,
    onTick: () => {
      watchdog.ticked();
      setBusy(false);
    },
    setLowDisk,
    setSystemAudio,
    setError,
    loadPreps,
  });

  const hide = useCallback(() => {
    dismissMeetingPopup({ label: appsRef.current[0] ?? null }).catch((e: unknown) =>
      log("dismiss failed", e),
    );
  }, [appsRef]);

  const dismiss = useCallback(() => {
    setMenuOpen(false);
    if (watchdog.clear()) setBusy(false);
    hide();
  }, [hide, watchdog]);

  const { start, stop } = useRecordingControl({
    dispatch,
    messages,
    setBusy,
    setMenuOpen,
    setFormat,
    watchdog,
    micDevice: micDevice.data ?? null,
    appsRef,
    active: mirror.active,
  });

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

  usePopupTimers({ countdown, active: mirror.active, busy, dispatch, hide, dismiss });

  const nearby = nearbyPrep(preps, now);

  return {
    apps,
    mirror,
    countdown,
    format,
    /** What the recording's line says: an error, else a warning, else nothing. */
    message,
    error,
    busy,
    menuOpen,
    toggleMenu: () => {
      refreshNow();
      if (!menuOpen) dispatch({ type: "cancel" });
      setMenuOpen(!menuOpen);
    },
    preps,
    nearby,
    start,
    stop,
    takeNotes,
    snooze,
    dismiss,
  };
}
