import { useEffect, useReducer } from "react";
import { getActiveRecording } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import {
  initialMirror,
  mirrorReducer,
  type MirrorAction,
  type MirrorState,
} from "./recordingMirror";

/** The mirror action a recording event stands for, if any. */
export function mirrorActionFor(payload: TranscriptionEventPayload): MirrorAction | null {
  if (typeof payload.recording_id !== "string") return null;
  if (payload.event === "recording_tick") {
    const elapsedMs = typeof payload.elapsed_ms === "number" ? payload.elapsed_ms : 0;
    return { type: "tick", recordingId: payload.recording_id, elapsedMs };
  }
  if (payload.event === "recording_stopped") {
    return { type: "stopped", recordingId: payload.recording_id };
  }
  return null;
}

/** Follows the running recording: ticks, stops, and one reconcile with the backend at start. */
export function useRecordingMirror(): MirrorState {
  const [mirror, dispatch] = useReducer(mirrorReducer, initialMirror);

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    const action = mirrorActionFor(payload);
    if (action) dispatch(action);
  });

  useEffect(() => {
    let gone = false;
    getActiveRecording().then(
      (active) => {
        if (gone) return;
        dispatch({
          type: "reconcile",
          recordingId: active?.recording_id ?? null,
          elapsedMs: active?.elapsed_ms ?? 0,
        });
      },
      () => {
        // The next tick tells the same.
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  return mirror;
}
