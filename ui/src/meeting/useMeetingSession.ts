// The Meeting tab's recording: attaching to one already running, start, stop and discard, the
// prep it is linked to, and the notes, whose draft is saved while it records.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  type RefObject,
} from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { cancelRecording, getActiveRecording, stopRecording } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { emit, errorMessage } from "../ipc/core";
import {
  getMeetingNoteDraft,
  getPrepForRecording,
  linkRecordingToPrep,
  listMeetingPreps,
  saveMeetingNoteDraft,
} from "../ipc/meetingPreps";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { useSaveQueue } from "../lib/saveQueue";
import { queryKeys } from "../queryKeys";
import {
  initialMeeting,
  meetingReducer,
  type MeetingAction,
  type MeetingState,
} from "./meetingState";
import { nearbyPrep } from "./recordingMirror";
import { startMeetingRecording } from "./startMeetingRecording";

type RecordingPrepLinked = { recording_id?: unknown; prep_id?: unknown };
type LinkedPrep = { title?: unknown } | null;

const DRAFT_DELAY_MS = 750;

/** The meeting state with a count of the times its notes changed from outside the editor. */
type SessionState = MeetingState & { notesGeneration: number };

// The editor is rebuilt only when the notes change from outside it (a draft loaded, a new
// meeting), never for what the user types.
function sessionReducer(state: SessionState, action: MeetingAction): SessionState {
  const next = meetingReducer(state, action);
  if (next === state) return state;
  const fromOutside = action.type !== "notes" && next.notes !== state.notes;
  return { ...state, ...next, notesGeneration: state.notesGeneration + (fromOutside ? 1 : 0) };
}

export function prepTitle(title: unknown): string {
  return typeof title === "string" && title.trim() ? title : "Untitled meeting";
}

export interface MeetingSessionOptions {
  autoStartNonce: number;
  autoStartHandled: number;
  onAutoStartHandled: (nonce: number) => void;
  lastMeetingJob: { recordingId: string; jobId: string } | null;
  prepId: string | null;
  onLeavePrep?: () => void;
  /** The microphone a recording started here takes; null for the system default. */
  micDevice: string | null;
}

type Dispatch = (action: MeetingAction) => void;

interface RecordingEvents {
  stateRef: RefObject<SessionState>;
  dispatch: Dispatch;
  attach: (recordingId: string, elapsedMs: number) => void;
  saveDraftNow: () => void;
  rememberLink: (recordingId: string, linked: string | null) => void;
  /** A recording here stopped: cancelled, or kept for transcribing. */
  onStopped: (cancelled: boolean) => void;
  onAutoStopped: (reason: string) => void;
}

/** The backend's word about recordings: ticks, stops, finished jobs and a prep linked elsewhere. */
function useRecordingEvents({
  stateRef,
  dispatch,
  attach,
  saveDraftNow,
  rememberLink,
  onStopped,
  onAutoStopped,
}: RecordingEvents) {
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
        onStopped(payload.outcome === "cancelled");
        dispatch({
          type: "stopped",
          recordingId: payload.recording_id,
          cancelled: payload.outcome === "cancelled",
        });
        return;
      case "recording_auto_stopped":
        if (payload.recording_id !== current.recordingId) return;
        saveDraftNow();
        if (typeof payload.reason === "string") onAutoStopped(payload.reason);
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
}

interface StartRecording {
  stateRef: RefObject<SessionState>;
  dispatch: Dispatch;
  setError: (error: string | null) => void;
  setFormatNote: (note: string | null) => void;
  micDevice: string | null;
  prepId: string | null;
  rememberLink: (recordingId: string, linked: string | null) => void;
}

/** Starts a recording with the notes typed so far, linked to the open or the nearby prep. */
function useStartRecording({
  stateRef,
  dispatch,
  setError,
  setFormatNote,
  micDevice,
  prepId,
  rememberLink,
}: StartRecording) {
  return useCallback(async () => {
    const current = stateRef.current;
    if (current.starting || current.recordingId) return;
    dispatch({ type: "starting" });
    setError(null);
    setFormatNote(null);
    try {
      const started = await startMeetingRecording({
        micDevice,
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
  }, [micDevice, prepId, rememberLink, stateRef, dispatch, setError, setFormatNote]);
}

/** The prep a running recording is linked to, and the preps it could be linked to instead. */
function useRecordingPrep(
  recordingId: string | null,
  recording: boolean,
  linkedPrep: string | null,
) {
  const recordingPrep = useQuery({
    queryKey: queryKeys.prepForRecording(recordingId ?? ""),
    queryFn: () => getPrepForRecording({ recordingId: recordingId ?? "" }) as Promise<LinkedPrep>,
    enabled: recording && recordingId !== null,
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

  return {
    id: linkedId,
    title: recording && recordingPrep.data ? prepTitle(recordingPrep.data.title) : null,
    preps: preps.data ?? [],
  };
}

/** The recording's note draft, saved through the shared queue while it is typed and at once
 * when asked. */
function useNoteDraft(stateRef: RefObject<SessionState>) {
  const queue = useSaveQueue<0>(
    { idleMs: DRAFT_DELAY_MS },
    {
      send: () => {
        const { recordingId, notes } = stateRef.current;
        if (!recordingId) return;
        return saveMeetingNoteDraft({ recordingId, contentMd: notes }).catch((failure: unknown) => {
          console.error("save the meeting note draft", failure);
          throw failure;
        });
      },
    },
  );
  const saveDraftNow = useCallback(() => {
    queue.mark(0);
    queue.flush(0);
  }, [queue]);
  const saveDraftSoon = () => queue.mark(0);
  const saveDraftIfDue = useCallback(() => queue.flush(0), [queue]);
  return { saveDraftNow, saveDraftSoon, saveDraftIfDue };
}

/** The prep the current recording is linked to, and the one the last recording was linked to. */
function usePrepLinks() {
  const queryClient = useQueryClient();
  const [linkedPrep, setLinkedPrep] = useState<string | null>(null);
  const linkedPrepRef = useRef<string | null>(null);
  const lastLinkedPrepRef = useRef<string | null>(null);
  const rememberLink = useCallback(
    (recordingId: string, linked: string | null) => {
      linkedPrepRef.current = linked;
      setLinkedPrep(linked);
      void queryClient.invalidateQueries({ queryKey: queryKeys.prepForRecording(recordingId) });
    },
    [queryClient],
  );
  const unlink = () => {
    linkedPrepRef.current = null;
    setLinkedPrep(null);
  };
  return { linkedPrep, linkedPrepRef, lastLinkedPrepRef, rememberLink, unlink };
}

/** Switching the running recording's prep, stopping it and discarding it. */
function useSessionActions({
  stateRef,
  dispatch,
  links,
  saveDraftNow,
  setError,
  readActiveRecording,
  attach,
}: {
  stateRef: RefObject<SessionState>;
  dispatch: (action: MeetingAction) => void;
  links: ReturnType<typeof usePrepLinks>;
  saveDraftNow: () => void;
  setError: (error: string | null) => void;
  readActiveRecording: () => Promise<{ recording_id: string; elapsed_ms: number } | null>;
  attach: (recordingId: string, elapsedMs: number) => void;
}) {
  const { linkedPrepRef, lastLinkedPrepRef, rememberLink } = links;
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

  const stop = async () => {
    saveDraftNow();
    try {
      const reply = await stopRecording();
      lastLinkedPrepRef.current = linkedPrepRef.current;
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
    links.unlink();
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
      const active = await readActiveRecording().catch(() => null);
      if (active) attach(active.recording_id, active.elapsed_ms);
    }
  };
  return { switchPrep, stop, discard };
}

export function useMeetingSession(options: MeetingSessionOptions) {
  const { autoStartNonce, autoStartHandled, onAutoStartHandled, lastMeetingJob, prepId } = options;
  const { micDevice, onLeavePrep } = options;
  const queryClient = useQueryClient();
  const [state, dispatch] = useReducer(sessionReducer, { ...initialMeeting, notesGeneration: 0 });
  const links = usePrepLinks();
  const { linkedPrepRef, lastLinkedPrepRef, rememberLink } = links;
  const [error, setError] = useState<string | null>(null);
  const [formatNote, setFormatNote] = useState<string | null>(null);
  // Handlers and events read the state as last rendered.
  const stateRef = useRef(state);
  useLayoutEffect(() => {
    stateRef.current = state;
  });
  const { saveDraftNow, saveDraftSoon, saveDraftIfDue } = useNoteDraft(stateRef);

  // Always asked afresh: the pop-up may have started or stopped one since.
  const readActiveRecording = useCallback(
    () =>
      queryClient.fetchQuery({
        queryKey: queryKeys.activeRecording,
        queryFn: () => getActiveRecording(),
        staleTime: 0,
      }),
    [queryClient],
  );

  const attach = useCallback((recordingId: string, elapsedMs: number) => {
    dispatch({ type: "attach", recordingId, elapsedMs, notes: "" });
    getMeetingNoteDraft({ recordingId }).then(
      (draft) => dispatch({ type: "draft-loaded", recordingId, notes: draft ?? "" }),
      () => {},
    );
  }, []);

  // Opening the tab: a running recording (from the pop-up, say) is attached to.
  useEffect(() => {
    let gone = false;
    readActiveRecording().then(
      (active) => {
        if (!gone && active) attach(active.recording_id, active.elapsed_ms);
      },
      () => {},
    );
    return () => {
      gone = true;
      saveDraftIfDue();
    };
  }, [attach, saveDraftIfDue, readActiveRecording]);

  useRecordingEvents({
    stateRef,
    dispatch,
    attach,
    saveDraftNow,
    rememberLink,
    onStopped: (cancelled) => {
      if (cancelled) {
        links.unlink();
      } else {
        lastLinkedPrepRef.current = linkedPrepRef.current;
      }
    },
    onAutoStopped: setError,
  });

  const start = useStartRecording({
    stateRef,
    dispatch,
    setError,
    setFormatNote,
    micDevice,
    prepId,
    rememberLink,
  });

  useEffect(() => {
    if (autoStartNonce === 0 || autoStartNonce === autoStartHandled) return;
    onAutoStartHandled(autoStartNonce);
    readActiveRecording().then(
      (active) => {
        if (!active && !stateRef.current.recordingId) void start();
      },
      () => {},
    );
  }, [autoStartNonce, autoStartHandled, onAutoStartHandled, start, readActiveRecording]);

  const { switchPrep, stop, discard } = useSessionActions({
    stateRef,
    dispatch,
    links,
    saveDraftNow,
    setError,
    readActiveRecording,
    attach,
  });

  const editNotes = (notes: string) => {
    dispatch({ type: "notes", notes });
    if (stateRef.current.recordingId) saveDraftSoon();
  };

  const jobReady =
    lastMeetingJob !== null &&
    lastMeetingJob.recordingId === state.lastRecordingId &&
    state.finishedJobs.includes(lastMeetingJob.jobId);
  const phase = state.phase === "transcribing" && jobReady ? "done" : state.phase;
  const recording = phase === "recording";

  const linked = useRecordingPrep(state.recordingId, recording, links.linkedPrep);

  const newMeeting = () => {
    if (prepId && lastLinkedPrepRef.current === prepId && onLeavePrep) {
      onLeavePrep();
      return;
    }
    lastLinkedPrepRef.current = null;
    dispatch({ type: "new-meeting" });
  };

  return {
    state,
    phase,
    recording,
    error,
    formatNote,
    /** The linked prep's title while recording, else null. */
    linkedPrepTitle: linked.title,
    linkedId: linked.id,
    preps: linked.preps,
    start,
    stop,
    discard,
    switchPrep,
    confirmDiscard: (shown: boolean) => dispatch({ type: "confirm-discard", shown }),
    editNotes,
    newMeeting,
  };
}
