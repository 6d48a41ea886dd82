// What the sidebar and the meeting pop-up share about a running recording, and the small
// functions around meeting preps that both use.
import type { MeetingPrepSummary } from "../ipc/types";

export interface MirrorState {
  active: boolean;
  recordingId: string | null;
  elapsedMs: number;
  lastStoppedId: string | null;
}

export type MirrorAction =
  | { type: "tick"; recordingId: string; elapsedMs: number }
  | { type: "stopped"; recordingId: string }
  | { type: "reconcile"; recordingId: string | null; elapsedMs: number };

export const initialMirror: MirrorState = {
  active: false,
  recordingId: null,
  elapsedMs: 0,
  lastStoppedId: null,
};

export function mirrorReducer(state: MirrorState, action: MirrorAction): MirrorState {
  switch (action.type) {
    case "tick":
      // A late tick of a recording already seen stopped must not bring it back.
      if (action.recordingId === state.lastStoppedId) return state;
      return {
        ...state,
        active: true,
        recordingId: action.recordingId,
        elapsedMs: action.elapsedMs,
      };
    case "stopped":
      if (state.recordingId !== null && state.recordingId !== action.recordingId) {
        return { ...state, lastStoppedId: action.recordingId };
      }
      return { ...initialMirror, lastStoppedId: action.recordingId };
    case "reconcile":
      if (action.recordingId === null)
        return { ...initialMirror, lastStoppedId: state.lastStoppedId };
      return {
        ...state,
        active: true,
        recordingId: action.recordingId,
        elapsedMs: action.elapsedMs,
      };
  }
}

/** Level (0..1 amplitude) to meter width on a −60..0 dB scale. */
export function levelToMeter(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return 0;
  const db = 20 * Math.log10(Math.max(level, 0.0001));
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

export const PREP_WINDOW_MS = 30 * 60 * 1000;

/** The dated prep closest to now within 30 minutes either way; the first wins a tie. */
export function nearbyPrep<T extends Pick<MeetingPrepSummary, "planned_at">>(
  preps: T[],
  now: number,
): T | null {
  let best: T | null = null;
  let bestDistance = Infinity;
  for (const prep of preps) {
    if (typeof prep.planned_at !== "number") continue;
    const distance = Math.abs(prep.planned_at - now);
    if (distance <= PREP_WINDOW_MS && distance < bestDistance) {
      best = prep;
      bestDistance = distance;
    }
  }
  return best;
}

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** "Today 14:05", "Tomorrow 09:00", "Mon 3 Mar 10:00", with the year when it differs. */
export function prepDateLabel(plannedAt: number | null, now: number = Date.now()): string {
  if (plannedAt === null) return "No date";
  const at = new Date(plannedAt);
  const today = new Date(now);
  const time = `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
  // Round: a day across a daylight-saving change is 23 or 25 hours long.
  const days = Math.round((localMidnight(at) - localMidnight(today)) / 86_400_000);
  if (days === 0) return `Today ${time}`;
  if (days === 1) return `Tomorrow ${time}`;
  if (days === -1) return `Yesterday ${time}`;
  const year = at.getFullYear() === today.getFullYear() ? "" : ` ${at.getFullYear()}`;
  return `${WEEKDAYS[at.getDay()]} ${at.getDate()} ${MONTHS[at.getMonth()]}${year} ${time}`;
}
