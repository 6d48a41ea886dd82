// How long the chosen files will take: from the speed this machine measured on its last run of
// the engine, else from its hardware. One figure: a range is read as its far end.
import type { EngineFamily, HardwareInfo, JobRow, MediaDuration } from "../ipc/types";
import { machineTier, type MachineTier } from "../models/tier";

const DIARIZATION_FACTOR = 1.3;

/** Times faster than real time, slow and fast. */
const WHISPER_SPEEDS: Record<MachineTier, [number, number]> = {
  great: [1.2, 9],
  good: [0.8, 5],
  modest: [0.5, 3],
  limited: [0.3, 1],
};
const PARAKEET_SPEEDS: [number, number] = [3, 10];

interface Run {
  rtf: number;
  diarization: boolean;
}

const positive = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value > 0;

/** A finished run's profile, when it is one the estimate can use. */
function measuredRun(row: JobRow, family: EngineFamily): Run | null {
  const { job } = row;
  if (job.status !== "done" || job.source_kind !== "audio" || !job.pipeline_profile_json)
    return null;
  let profile: unknown;
  try {
    profile = JSON.parse(job.pipeline_profile_json);
  } catch {
    return null;
  }
  if (typeof profile !== "object" || profile === null) return null;
  const p = profile as Record<string, unknown>;
  if (p.v !== 1 || !positive(p.duration_s) || !positive(p.total_ms) || !positive(p.rtf))
    return null;
  if (typeof p.diarization !== "boolean" || typeof p.model_id !== "string") return null;
  // The job's engine is its last run's: the job keeps the model id of the run it profiles.
  if (job.engine_family !== family) return null;
  return { rtf: p.rtf, diarization: p.diarization };
}

/**
 * The real-time factor of the engine's newest finished run (the list is newest first), for the
 * dialog's speaker setting: a run made with the other setting is scaled by the speaker labels'
 * share; null before any run.
 */
export function measuredRtf(jobs: JobRow[], family: EngineFamily, diarize: boolean): number | null {
  for (const row of jobs) {
    const run = measuredRun(row, family);
    if (!run) continue;
    if (run.diarization === diarize) return run.rtf;
    return diarize ? run.rtf * DIARIZATION_FACTOR : run.rtf / DIARIZATION_FACTOR;
  }
  return null;
}

/** Seconds as "40s", "12 min" or "1 h 30 min", to the nearest second and minute. */
export function formatEstimateDuration(seconds: number): string {
  const secs = Math.round(seconds);
  if (secs < 60) return `${Math.max(1, secs)}s`;
  const minutes = Math.round(secs / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

/** A running job's time left, as its row shows it: "about 12 min left". */
export function timeLeftText(seconds: number): string {
  return `about ${formatEstimateDuration(seconds)} left`;
}

export interface EstimateInput {
  paths: string[];
  /** The probe's reply; a path missing from it counts as one without a length. */
  durations: MediaDuration[];
  jobs: JobRow[];
  family: EngineFamily;
  diarize: boolean;
  hardware: HardwareInfo | null;
}

/** The line under the file list, or null when there is nothing to say. */
export function estimateLine(input: EstimateInput): string | null {
  const { paths, durations, jobs, family, diarize, hardware } = input;
  const byPath = new Map(durations.map((entry) => [entry.path, entry.duration_s]));
  let total = 0;
  let unknown = 0;
  for (const path of paths) {
    const seconds = byPath.get(path);
    if (positive(seconds)) total += seconds;
    else unknown += 1;
  }
  if (total === 0) return null;

  let seconds: number;
  const rtf = measuredRtf(jobs, family, diarize);
  if (rtf !== null) {
    seconds = total * rtf;
  } else {
    if (!hardware) return null;
    const [slow, fast] =
      family === "parakeet" ? PARAKEET_SPEEDS : WHISPER_SPEEDS[machineTier(hardware)];
    // The middle of the tier's speeds, on the scale of ratios.
    seconds = (total / Math.sqrt(slow * fast)) * (diarize ? DIARIZATION_FACTOR : 1);
  }
  let line = `${formatEstimateDuration(total)} of audio · about ${formatEstimateDuration(seconds)}`;
  if (unknown > 0) line += ` · ${unknown} ${unknown === 1 ? "file" : "files"} of unknown length`;
  return line;
}
