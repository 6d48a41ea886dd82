// How long the chosen files will take: from this machine's past runs when there are enough of
// them, else from its hardware.
import type { EngineFamily, HardwareInfo, JobRow, MediaDuration } from "../ipc/types";
import { machineTier, type MachineTier } from "../models/tier";

const MIN_MEASURED = 3;
const MAX_MEASURED = 12;
const DIARIZATION_FACTOR = 1.3;

/** Times faster than real time, low and high. */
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

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The median real-time factor of up to 12 recent comparable runs; null with fewer than 3. */
export function measuredRtf(jobs: JobRow[], family: EngineFamily, diarize: boolean): number | null {
  const runs = jobs
    .map((row) => measuredRun(row, family))
    .filter((run): run is Run => run !== null);
  const same = runs.filter((run) => run.diarization === diarize);
  const used = same.length >= MIN_MEASURED ? same : runs;
  if (used.length < MIN_MEASURED) return null;
  return median(used.slice(0, MAX_MEASURED).map((run) => run.rtf));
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

  let low: number;
  let high: number;
  const rtf = measuredRtf(jobs, family, diarize);
  if (rtf !== null) {
    low = total * rtf * 0.75;
    high = total * rtf * 1.25;
  } else {
    if (!hardware) return null;
    const [slow, fast] =
      family === "parakeet" ? PARAKEET_SPEEDS : WHISPER_SPEEDS[machineTier(hardware)];
    const factor = diarize ? DIARIZATION_FACTOR : 1;
    low = (total / fast) * factor;
    high = (total / slow) * factor;
  }
  const lowText = formatEstimateDuration(low);
  const highText = formatEstimateDuration(high);
  const range = lowText === highText ? lowText : `${lowText}–${highText}`;
  let line = `${formatEstimateDuration(total)} of audio · about ${range}`;
  if (unknown > 0) line += ` · ${unknown} ${unknown === 1 ? "file" : "files"} of unknown length`;
  return line;
}
