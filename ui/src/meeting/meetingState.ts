// The Meeting tab's own state: its phase, the recording it records into, the levels and time of
// the latest tick, the notes, and the jobs seen finishing.

export type MeetingPhase = "idle" | "recording" | "transcribing" | "done";

export interface MeetingState {
  phase: MeetingPhase;
  recordingId: string | null;
  lastRecordingId: string | null;
  elapsedMs: number;
  micLevel: number;
  systemLevel: number;
  starting: boolean;
  confirmingDiscard: boolean;
  notes: string;
  finishedJobs: string[];
}

export type MeetingAction =
  | { type: "attach"; recordingId: string; elapsedMs: number; notes: string }
  | { type: "draft-loaded"; recordingId: string; notes: string }
  | { type: "notes-replaced"; recordingId: string; notes: string }
  | { type: "tick"; recordingId: string; elapsedMs: number; micLevel: number; systemLevel: number }
  | { type: "starting" }
  | { type: "started"; recordingId: string }
  | { type: "start-failed" }
  | { type: "stopped"; recordingId: string; cancelled: boolean }
  | { type: "discarded" }
  | { type: "confirm-discard"; shown: boolean }
  | { type: "job-done"; jobId: string }
  | { type: "new-meeting" }
  | { type: "notes"; notes: string };

export const initialMeeting: MeetingState = {
  phase: "idle",
  recordingId: null,
  lastRecordingId: null,
  elapsedMs: 0,
  micLevel: 0,
  systemLevel: 0,
  starting: false,
  confirmingDiscard: false,
  notes: "",
  finishedJobs: [],
};

const idle = (state: MeetingState): MeetingState => ({
  ...state,
  phase: "idle",
  recordingId: null,
  elapsedMs: 0,
  micLevel: 0,
  systemLevel: 0,
  confirmingDiscard: false,
  notes: "",
});

export function meetingReducer(state: MeetingState, action: MeetingAction): MeetingState {
  switch (action.type) {
    case "attach":
      return {
        ...state,
        phase: "recording",
        recordingId: action.recordingId,
        elapsedMs: action.elapsedMs,
        notes: action.notes,
        starting: false,
      };
    case "notes-replaced":
      if (action.recordingId !== state.recordingId) return state;
      return { ...state, notes: action.notes };
    case "draft-loaded":
      if (action.recordingId !== state.recordingId || state.notes) return state;
      return { ...state, notes: action.notes };
    case "tick":
      if (action.recordingId !== state.recordingId) return state;
      return {
        ...state,
        elapsedMs: action.elapsedMs,
        micLevel: action.micLevel,
        systemLevel: action.systemLevel,
      };
    case "starting":
      return { ...state, starting: true };
    case "started":
      return {
        ...state,
        phase: "recording",
        recordingId: action.recordingId,
        starting: false,
        elapsedMs: 0,
        micLevel: 0,
        systemLevel: 0,
      };
    case "start-failed":
      return { ...state, starting: false };
    case "stopped":
      if (action.recordingId !== state.recordingId) return state;
      if (action.cancelled) return idle(state);
      return {
        ...state,
        phase: "transcribing",
        lastRecordingId: action.recordingId,
        recordingId: null,
        micLevel: 0,
        systemLevel: 0,
        confirmingDiscard: false,
      };
    case "discarded":
      return idle(state);
    case "confirm-discard":
      return { ...state, confirmingDiscard: action.shown };
    case "job-done":
      if (state.finishedJobs.includes(action.jobId)) return state;
      return { ...state, finishedJobs: [...state.finishedJobs, action.jobId] };
    case "new-meeting":
      return { ...idle(state), lastRecordingId: null };
    case "notes":
      return { ...state, notes: action.notes };
  }
}
