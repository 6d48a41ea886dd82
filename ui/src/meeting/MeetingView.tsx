// The Meeting tab: a record bar over a notepad. Record captures the chosen microphone and the
// computer's own audio, and with "Record screen" on (the recording format "video") the screen
// too; Stop hands the recording to the library as a meeting job, and the tab follows that job
// until its transcript is ready.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, ChevronDown, Loader2, Mic, SlidersHorizontal, Video } from "lucide-react";
import { Button } from "../components/ui/button";
import { Switch } from "../components/ui/controls";
import { Menu, MenuContent, MenuItem, MenuSeparator, MenuTrigger } from "../components/ui/menu";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import {
  cancelRecording,
  getActiveRecording,
  getInputVolume,
  getMeetingRecordingFormat,
  getMicDevice,
  listInputDevices,
  setInputVolume,
  setMeetingRecordingFormat,
  setMicDevice,
  stopRecording,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { emit, errorMessage } from "../ipc/core";
import {
  getMeetingNoteDraft,
  getPrepForRecording,
  linkRecordingToPrep,
  listMeetingPreps,
  saveMeetingNoteDraft,
} from "../ipc/meetingPreps";
import { NotesEditor } from "../notes/NotesEditor";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { cn } from "../lib/cn";
import { queryKeys } from "../queryKeys";
import { levelToMeter, nearbyPrep, prepDateLabel } from "./recordingMirror";
import { initialMeeting, meetingReducer, timerText } from "./meetingState";
import type { SeriesSlot } from "./prepSeries";
import { PrepView } from "./PrepView";
import { startMeetingRecording } from "./startMeetingRecording";

export interface MeetingViewProps {
  autoStartNonce: number;
  autoStartHandled: number;
  onAutoStartHandled: (nonce: number) => void;
  lastMeetingJob: { recordingId: string; jobId: string } | null;
  onOpenJob: (jobId: string) => void;
  onShowPastMeetings?: () => void;
  /** The open prep: edited here while nothing records, linked to a recording started here. */
  prepId?: string | null;
  seriesSlot?: SeriesSlot | null;
  /** Leaves the open prep (the tab then opens empty). */
  onLeavePrep?: () => void;
}

type RecordingPrepLinked = { recording_id?: unknown; prep_id?: unknown };
type LinkedPrep = { title?: unknown } | null;

function prepTitle(title: unknown): string {
  return typeof title === "string" && title.trim() ? title : "Untitled meeting";
}

const DRAFT_DELAY_MS = 750;

function Meter({ label, level }: { label: string; level: number }) {
  const width = Math.round(levelToMeter(level) * 100);
  return (
    <div className="flex items-center gap-1 text-xs text-muted-foreground">
      <span>{label}</span>
      <div
        className="h-1.5 w-16 overflow-hidden rounded bg-(--line)"
        role="meter"
        aria-label={`${label} level`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width}
      >
        <div className="h-full bg-emerald-500" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}

export default function MeetingView(props: MeetingViewProps) {
  const {
    autoStartNonce,
    autoStartHandled,
    onAutoStartHandled,
    lastMeetingJob,
    onOpenJob,
    prepId = null,
  } = props;
  const queryClient = useQueryClient();
  const [state, dispatch] = useReducer(meetingReducer, initialMeeting);
  // The prep the current recording is linked to, and the one the last recording was linked to.
  const [linkedPrep, setLinkedPrep] = useState<string | null>(null);
  const linkedPrepRef = useRef<string | null>(null);
  const lastLinkedPrep = useRef<string | null>(null);
  const rememberLink = useCallback(
    (recordingId: string, linked: string | null) => {
      linkedPrepRef.current = linked;
      setLinkedPrep(linked);
      void queryClient.invalidateQueries({ queryKey: queryKeys.prepForRecording(recordingId) });
    },
    [queryClient],
  );
  const [devices, setDevices] = useState<{ name: string }[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [volume, setVolume] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The recording format as a switch: null until known.
  const [screen, setScreen] = useState<boolean | null>(null);
  const [formatNote, setFormatNote] = useState<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typedNotes = useRef<string | null>(null);
  const notesGenerationRef = useRef(0);

  const saveDraftNow = useCallback(() => {
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = null;
    const { recordingId, notes } = stateRef.current;
    if (!recordingId) return;
    saveMeetingNoteDraft({ recordingId, contentMd: notes }).catch(() => {});
  }, []);

  const attach = useCallback((recordingId: string, elapsedMs: number) => {
    dispatch({ type: "attach", recordingId, elapsedMs, notes: "" });
    getMeetingNoteDraft({ recordingId }).then(
      (draft) => dispatch({ type: "draft-loaded", recordingId, notes: draft ?? "" }),
      () => {},
    );
  }, []);

  // Opening the tab: a running recording (from the pop-up, say) is attached to; devices read.
  useEffect(() => {
    let gone = false;
    getActiveRecording().then(
      (active) => {
        if (!gone && active) attach(active.recording_id, active.elapsed_ms);
      },
      () => {},
    );
    getMeetingRecordingFormat().then(
      (info) => !gone && setScreen(info?.format === "video"),
      () => !gone && setScreen(false),
    );
    Promise.all([listInputDevices().catch(() => []), getMicDevice().catch(() => null)]).then(
      ([listed, chosen]) => {
        if (gone) return;
        const known = Array.isArray(listed) ? listed : [];
        setDevices(known);
        setSelected(chosen && known.some((d) => d.name === chosen) ? chosen : null);
      },
    );
    return () => {
      gone = true;
      if (draftTimer.current) saveDraftNow();
    };
  }, [attach, saveDraftNow]);

  useEffect(() => {
    let gone = false;
    if (devices.length === 0) return;
    getInputVolume({ device: selected }).then(
      (level) => !gone && setVolume(typeof level === "number" ? level : null),
      () => !gone && setVolume(null),
    );
    return () => {
      gone = true;
    };
  }, [devices, selected]);

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    const current = stateRef.current;
    switch (payload.event) {
      case "recording_tick": {
        if (typeof payload.recording_id !== "string") return;
        if (payload.recording_id !== current.recordingId && current.phase !== "recording") {
          attach(payload.recording_id, payload.elapsed_ms ?? 0);
        }
        dispatch({
          type: "tick",
          recordingId: payload.recording_id,
          elapsedMs: Number(payload.elapsed_ms ?? 0),
          micLevel: Number(payload.mic_level ?? 0),
          systemLevel: Number(payload.system_level ?? 0),
        });
        return;
      }
      case "recording_stopped":
        if (payload.recording_id !== current.recordingId) return;
        saveDraftNow();
        if (payload.outcome === "cancelled") {
          linkedPrepRef.current = null;
          setLinkedPrep(null);
        } else {
          lastLinkedPrep.current = linkedPrepRef.current;
        }
        dispatch({
          type: "stopped",
          recordingId: payload.recording_id,
          cancelled: payload.outcome === "cancelled",
        });
        return;
      case "recording_auto_stopped":
        if (payload.recording_id !== current.recordingId) return;
        saveDraftNow();
        if (typeof payload.reason === "string") setError(payload.reason);
        return;
      case "done":
        if (typeof payload.job_id === "string")
          dispatch({ type: "job-done", jobId: payload.job_id });
        return;
    }
  });

  useListener<RecordingPrepLinked>(EVENTS.recordingPrepLinked, ({ payload }) => {
    const recordingId = stateRef.current.recordingId;
    if (!recordingId || payload.recording_id !== recordingId) return;
    rememberLink(recordingId, typeof payload.prep_id === "string" ? payload.prep_id : null);
    getMeetingNoteDraft({ recordingId }).then(
      (draft) => {
        if (stateRef.current.recordingId !== recordingId) return;
        if (typeof draft === "string" && draft !== stateRef.current.notes) {
          dispatch({ type: "notes-replaced", recordingId, notes: draft });
        }
      },
      () => {},
    );
  });

  const switchPrep = async (pick: string | null) => {
    const recordingId = stateRef.current.recordingId;
    if (!recordingId || pick === linkedPrepRef.current) return;
    saveDraftNow();
    try {
      const draft = await linkRecordingToPrep({ recordingId, prepId: pick });
      rememberLink(recordingId, pick);
      if (
        stateRef.current.recordingId === recordingId &&
        typeof draft === "string" &&
        draft !== stateRef.current.notes
      ) {
        dispatch({ type: "notes-replaced", recordingId, notes: draft });
      }
    } catch (failure) {
      console.error("switch the recording's prep", failure);
    }
  };

  const start = useCallback(async () => {
    const current = stateRef.current;
    if (current.starting || current.recordingId) return;
    dispatch({ type: "starting" });
    setError(null);
    setFormatNote(null);
    try {
      const started = await startMeetingRecording({
        micDevice: selected,
        label: null,
        onVideoFailed: (videoError) => console.error("start screen recording", videoError),
      });
      setFormatNote(started.note);
      const reply = { recording_id: started.recordingId };
      dispatch({ type: "started", recordingId: reply.recording_id });
      if (current.notes.trim()) {
        await saveMeetingNoteDraft({
          recordingId: reply.recording_id,
          contentMd: current.notes,
        }).catch(() => {});
      }
      // The open prep, else the one planned within half an hour of now.
      let link = prepId;
      if (!link) {
        const preps = await listMeetingPreps().catch(() => []);
        link = nearbyPrep(Array.isArray(preps) ? preps : [], Date.now())?.id ?? null;
      }
      if (link) {
        // The prep's agenda joins the recording's draft, which comes back as the notes.
        const recordingId = reply.recording_id;
        const chosen = link;
        linkRecordingToPrep({ recordingId, prepId: chosen }).then(
          (draft) => {
            rememberLink(recordingId, chosen);
            if (typeof draft === "string" && draft !== stateRef.current.notes) {
              dispatch({ type: "notes-replaced", recordingId, notes: draft });
            }
          },
          (failure) => console.error("link recording to prep", failure),
        );
      }
    } catch (failure) {
      console.error("start meeting recording", failure);
      dispatch({ type: "start-failed" });
      setError(errorMessage(failure));
    }
  }, [selected, prepId, rememberLink]);

  useEffect(() => {
    if (autoStartNonce === 0 || autoStartNonce === autoStartHandled) return;
    onAutoStartHandled(autoStartNonce);
    getActiveRecording().then(
      (active) => {
        if (!active && !stateRef.current.recordingId) void start();
      },
      () => {},
    );
  }, [autoStartNonce, autoStartHandled, onAutoStartHandled, start]);

  const stop = async () => {
    saveDraftNow();
    try {
      const reply = await stopRecording();
      lastLinkedPrep.current = linkedPrepRef.current;
      dispatch({ type: "stopped", recordingId: reply.recording_id, cancelled: false });
      await emit(EVENTS.meetingRecordingIngested, {
        path: reply.output_path,
        recording_id: reply.recording_id,
        job_id: reply.job_id ?? null,
      }).catch(() => {});
    } catch (failure) {
      console.error("stop meeting recording", failure);
      setError(errorMessage(failure));
    }
  };

  const discard = async () => {
    const recordingId = stateRef.current.recordingId;
    const wasLinked = linkedPrepRef.current;
    dispatch({ type: "discarded" });
    linkedPrepRef.current = null;
    setLinkedPrep(null);
    try {
      await cancelRecording();
      if (recordingId && wasLinked) {
        await linkRecordingToPrep({ recordingId, prepId: null }).catch((failure) =>
          console.error("link recording to prep", failure),
        );
      }
    } catch (failure) {
      console.error("discard meeting recording", failure);
      setError(errorMessage(failure));
      // The microphone may still be recording: show what the backend has.
      const active = await getActiveRecording().catch(() => null);
      if (active) attach(active.recording_id, active.elapsed_ms);
    }
  };

  const chooseDevice = (name: string | null) => {
    setSelected(name);
    setMicDevice({ device: name }).catch((failure) => console.error("persist mic device", failure));
  };

  const chooseScreen = (on: boolean) => {
    setScreen(on);
    setMeetingRecordingFormat({ format: on ? "video" : "audio" }).catch((failure) => {
      console.error("persist recording format", failure);
      setScreen(!on);
    });
  };

  const changeVolume = (percent: number) => {
    setVolume(percent / 100);
    setInputVolume({ device: selected, level: percent / 100 }).catch((failure) =>
      console.error("set input volume", failure),
    );
  };

  // The editor is rebuilt only when the notes change from outside it (a draft loaded, a new
  // meeting), never for what the user types.
  if (state.notes !== typedNotes.current) {
    typedNotes.current = state.notes;
    notesGenerationRef.current += 1;
  }
  const notesGeneration = notesGenerationRef.current;

  const editNotes = (notes: string) => {
    typedNotes.current = notes;
    dispatch({ type: "notes", notes });
    if (!stateRef.current.recordingId) return;
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(saveDraftNow, DRAFT_DELAY_MS);
  };

  const jobReady =
    lastMeetingJob !== null &&
    lastMeetingJob.recordingId === state.lastRecordingId &&
    state.finishedJobs.includes(lastMeetingJob.jobId);
  const phase = state.phase === "transcribing" && jobReady ? "done" : state.phase;
  const recording = phase === "recording";

  const recordingPrep = useQuery({
    queryKey: queryKeys.prepForRecording(state.recordingId ?? ""),
    queryFn: () =>
      getPrepForRecording({ recordingId: state.recordingId ?? "" }) as Promise<LinkedPrep>,
    enabled: recording && state.recordingId !== null,
    staleTime: Infinity,
  });
  const preps = useQuery({
    queryKey: queryKeys.meetingPreps,
    queryFn: () => listMeetingPreps(),
    enabled: recording,
  });
  const linkedId =
    linkedPrep ??
    (typeof (recordingPrep.data as { id?: unknown } | null)?.id === "string"
      ? (recordingPrep.data as { id: string }).id
      : null);
  const heading = recording && recordingPrep.data ? prepTitle(recordingPrep.data.title) : "Meeting";

  const newMeeting = () => {
    if (prepId && lastLinkedPrep.current === prepId && props.onLeavePrep) {
      props.onLeavePrep();
      return;
    }
    lastLinkedPrep.current = null;
    dispatch({ type: "new-meeting" });
  };

  // With a prep open and nothing recording, the tab is the prep editor.
  if (prepId && phase === "idle" && !state.starting && !state.recordingId) {
    return (
      <PrepView
        key={prepId}
        prepId={prepId}
        seriesSlot={props.seriesSlot ?? null}
        onRecord={() => void start()}
        onClosed={() => props.onLeavePrep?.()}
      />
    );
  }

  return (
    <section className="flex flex-1 flex-col overflow-hidden" aria-label="Meeting">
      <header className="flex items-center justify-between px-6 pt-5">
        <h1 className="text-xl font-semibold text-(--slate)">{heading}</h1>
        {props.onShowPastMeetings && !prepId && (
          <Button variant="ghost" size="sm" onClick={props.onShowPastMeetings}>
            View past meetings →
          </Button>
        )}
      </header>
      <div className="mx-6 mt-3 flex flex-wrap items-center gap-4 rounded-lg border border-(--line) px-4 py-2">
        {phase === "idle" || phase === "recording" ? (
          <>
            <span className="flex items-center gap-2 text-sm">
              <span
                className={cn(
                  "size-2.5 rounded-full",
                  recording ? "animate-pulse bg-red-500" : "bg-slate-400",
                )}
                aria-hidden
              />
              {recording ? "Recording" : "Ready"}
            </span>
            <span className="font-mono text-sm tabular-nums" aria-label="Elapsed time">
              {timerText(state.elapsedMs)}
            </span>
            <Meter label="Mic" level={state.micLevel} />
            <Meter label="System" level={state.systemLevel} />
            <label
              className="flex items-center gap-1.5 text-xs"
              title="The desktop with the meeting's sound, as .mp4"
            >
              <Video className="size-3.5" aria-hidden />
              Record screen
              <Switch
                aria-label="Record screen"
                checked={screen ?? false}
                disabled={screen === null || recording || state.starting}
                onCheckedChange={chooseScreen}
              />
            </label>
            {devices.length > 0 && (devices.length > 1 || volume !== null) && (
              <Popover>
                <PopoverTrigger asChild>
                  <Button
                    size="sm"
                    variant="ghost"
                    aria-label="Audio input settings"
                    title="Audio input"
                  >
                    <SlidersHorizontal className="size-4" aria-hidden />
                  </Button>
                </PopoverTrigger>
                <PopoverContent className="flex w-72 flex-col gap-2 text-xs">
                  <label className="flex flex-col gap-1">
                    Input device
                    <select
                      value={selected ?? ""}
                      disabled={recording}
                      onChange={(event) => chooseDevice(event.target.value || null)}
                    >
                      <option value="">System default</option>
                      {devices.map((device) => (
                        <option key={device.name} value={device.name}>
                          {device.name}
                        </option>
                      ))}
                    </select>
                  </label>
                  {recording && (
                    <span className="text-muted-foreground">Locked while recording.</span>
                  )}
                  {volume !== null && (
                    <label className="flex flex-col gap-1">
                      <span>Input volume {Math.round(volume * 100)}%</span>
                      <input
                        type="range"
                        min={0}
                        max={100}
                        value={Math.round(volume * 100)}
                        onChange={(event) => changeVolume(Number(event.target.value))}
                      />
                      <span className="text-muted-foreground">Also changes it for other apps.</span>
                    </label>
                  )}
                </PopoverContent>
              </Popover>
            )}
            <div className="ml-auto flex items-center gap-2">
              {recording && (
                <Menu>
                  <MenuTrigger asChild>
                    <Button
                      size="sm"
                      variant="outline"
                      title={
                        recordingPrep.data
                          ? `Prep: ${prepTitle(recordingPrep.data.title)}`
                          : "Link to a prep"
                      }
                    >
                      {recordingPrep.data ? prepTitle(recordingPrep.data.title) : "No prep"}
                      <ChevronDown className="size-3" aria-hidden />
                    </Button>
                  </MenuTrigger>
                  <MenuContent>
                    {(preps.data ?? []).length === 0 ? (
                      <MenuItem disabled>No upcoming preps</MenuItem>
                    ) : (
                      (preps.data ?? []).map((prep) => (
                        <MenuItem key={prep.id} onSelect={() => void switchPrep(prep.id)}>
                          <span className="w-4">
                            {prep.id === linkedId ? (
                              <Check className="size-3" aria-label="Linked" />
                            ) : null}
                          </span>
                          <span className="flex-1">{prepTitle(prep.title)}</span>
                          <span className="text-xs text-muted-foreground">
                            {prepDateLabel(prep.planned_at)}
                          </span>
                        </MenuItem>
                      ))
                    )}
                    <MenuSeparator />
                    <MenuItem onSelect={() => void switchPrep(null)}>No prep</MenuItem>
                  </MenuContent>
                </Menu>
              )}
              {recording ? (
                state.confirmingDiscard ? (
                  <span className="flex items-center gap-2 text-sm">
                    Discard recording?
                    <Button size="sm" variant="outline" onClick={() => void discard()}>
                      Discard
                    </Button>
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() => dispatch({ type: "confirm-discard", shown: false })}
                    >
                      Keep
                    </Button>
                  </span>
                ) : (
                  <>
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() => dispatch({ type: "confirm-discard", shown: true })}
                    >
                      Discard
                    </Button>
                    <Button size="sm" onClick={() => void stop()}>
                      Stop
                    </Button>
                  </>
                )
              ) : (
                <Button size="sm" disabled={state.starting} onClick={() => void start()}>
                  <Mic className="size-4" />
                  {state.starting ? "Starting…" : "Start recording"}
                </Button>
              )}
            </div>
          </>
        ) : (
          <>
            <span className="flex items-center gap-2 text-sm">
              {phase === "done" ? (
                <Check className="size-4" />
              ) : (
                <Loader2 className="size-4 animate-spin" />
              )}
              {phase === "done" ? "Transcript ready" : "Transcribing…"}
            </span>
            <div className="ml-auto flex items-center gap-2">
              {phase === "done" && lastMeetingJob && (
                <Button size="sm" onClick={() => onOpenJob(lastMeetingJob.jobId)}>
                  Open transcript
                </Button>
              )}
              <Button size="sm" variant="outline" onClick={newMeeting}>
                New meeting
              </Button>
            </div>
          </>
        )}
      </div>
      {error && (
        <p role="alert" className="mx-6 mt-2 text-sm text-red-600">
          {error}
        </p>
      )}
      {formatNote && recording && <p className="mx-6 mt-2 text-xs text-amber-700">{formatNote}</p>}
      <div className="m-6 flex min-h-0 flex-1 flex-col">
        <NotesEditor
          key={`${notesGeneration}-${phase === "transcribing"}`}
          initialMarkdown={state.notes}
          placeholder="Notes…"
          label="Notes"
          readOnly={phase === "transcribing"}
          autoFocus={recording}
          onChange={editNotes}
        />
      </div>
    </section>
  );
}
