import type { JobRow } from "../ipc/types";
import { clockTime } from "./format";
import { modelName } from "./modelNames";

// Texts written for developers (a log line, a failure's chain of steps) as a user reads them. The
// shape of a text decides only whether it can be shown as it is; what happened is decided by the
// failure's code elsewhere.

/** The marks of a developer's text, each with what it is. */
const INTERNAL: readonly (readonly [string, RegExp])[] = [
  // "pipeline: …", "prepare list speakers: …": a step chain in front of the cause.
  ["step prefix", /^[a-z][a-z0-9_-]*(?: [a-z0-9_-]+)*: /],
  ["path", /(?:^|[\s("'=])(?:~|\.{1,2}|…)?(?:\/[^\s/()'"]+){2,}|[A-Za-z]:\\[^\s]+/],
  ["digest", /\b(?:sha256|sha1|md5)\b|\b[0-9a-f]{16,}\b|\b0x[0-9a-f]{6,}\b/i],
  [
    "loopback address",
    /\b(?:https?|wss?):\/\/(?:localhost|127\.\d+\.\d+\.\d+|\[::1\])|\b127\.0\.0\.1\b/i,
  ],
  ["model file", /\b[\w.-]+\.(?:onnx|gguf|ggml|safetensors|bin|pt)\b/i],
  ["label", /\b[A-Za-z][A-Za-z0-9]*_[A-Za-z0-9_]+\b/],
];

/** What in a text is meant for a developer; empty when a user can read it as it is. */
export function internalMarks(text: string): string[] {
  return INTERNAL.filter(([, pattern]) => pattern.test(text)).map(([name]) => name);
}

export function readsPlainly(text: string): boolean {
  return internalMarks(text).length === 0;
}

const STEP = /^[a-z][a-z0-9_-]*(?: [a-z0-9_-]+)*: /;

/** The text without the steps in front of its cause ("pipeline: decode: x" gives "x"). */
export function withoutSteps(text: string): string {
  let rest = text.trim();
  for (let step = STEP.exec(rest); step; step = STEP.exec(rest)) rest = rest.slice(step[0].length);
  return rest;
}

export function sentence(text: string): string {
  const trimmed = text.trim();
  return trimmed ? trimmed[0].toUpperCase() + trimmed.slice(1) : trimmed;
}

/** The part of a text a user can read: the cause without its steps, or its last clause. */
export function readablePart(text: string): string | null {
  const cause = withoutSteps(text);
  const last = cause.slice(cause.lastIndexOf(": ") + 1).trim();
  const found = [cause, last].find((part) => part && readsPlainly(part));
  return found ? sentence(found) : null;
}

// Lines of the backend's log by the work they report; the raw line stays in the copied log.
const LOG_LINES: readonly (readonly [string, string])[] = [
  ["parallel arms done", "Words and speakers are ready."],
  ["meeting done", "Meeting transcribed."],
  ["meeting", "Transcribing the meeting…"],
  ["downloading", "Downloading a model…"],
  ["resuming", "Resuming a model download…"],
  ["downloaded", "A model finished downloading."],
  ["ingest start", "Reading the document…"],
  ["ingest parsed", "Document read."],
  ["ingest persisted", "Document stored in the library."],
  ["ingest done", "Document ready."],
  ["exported", "Export written."],
  ["imported", "Projects imported."],
  ["relinked", "Media found again."],
  ["transcribe_test", "Test transcription started."],
  ["transcribed", "Test transcription finished."],
];

// A model download's lines: the model's label, then in brackets its id (and file) for the log.
const MODEL_LINES: readonly (readonly [RegExp, (name: string) => string])[] = [
  [/^downloading (.+) \(([\w.-]+)\) from \S+$/, (name) => `Downloading ${name}…`],
  [/^resuming (.+) \(([\w.-]+)\) at \d+ bytes$/, (name) => `Resuming the download of ${name}…`],
  [/^downloaded (.+) \(([\w.-]+), [^,\s]+, \d+ bytes\b/, (name) => `${name} finished downloading.`],
];

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

/** "3 s", "2 min 5 s": how long a step took, to the second. */
export function tookText(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  const rest = seconds % 60;
  return `${Math.floor(seconds / 60)} min${rest ? ` ${rest} s` : ""}`;
}

const RECORDING = "the recording";

/** The file of a start line whose job is not listed yet: "job <id> (.wav)" names only its kind. */
function startedFile(named: string): string {
  const kind = /^job \S+ \((?:\.([^)\s]+)|no extension)\)$/.exec(named);
  if (!kind) return named;
  return kind[1] ? `a .${kind[1].toLowerCase()} file` : RECORDING;
}

/** Null for a line that adds nothing a user reads. */
type JobLine = (found: RegExpExecArray, what: string) => string | null;

// A transcription's own lines, with the figures a user cares about: how long the recording is
// and how long the work took. `what` is the file's name, or "the recording".
const JOB_LINES: readonly (readonly [RegExp, JobLine])[] = [
  [
    /^pipeline start(?: \([a-z]+\))?: (?:.*\/)?([^/]+)$/i,
    (m, what) => `Transcribing ${what === RECORDING ? startedFile(m[1]) : what}…`,
  ],
  [
    /^pipeline done(?: \([a-z]+\))?: ([\d.]+)s, no speech/i,
    (m, what) => `No speech found in ${what} (${clockTime(Number(m[1]))}).`,
  ],
  [
    /^pipeline done(?: \([a-z]+\))?: ([\d.]+)s of pictures without sound/i,
    (_, what) => `There is no sound to transcribe in ${what}.`,
  ],
  [
    /^pipeline done(?: \([a-z]+\))?: ([\d.]+)s in (\d+) ms/i,
    (m, what) => `Transcribed ${what} (${clockTime(Number(m[1]))}) in ${tookText(Number(m[2]))}.`,
  ],
  [
    /^decoded ([\d.]+)s of audio/i,
    (m, what) => `Read the audio of ${what} (${clockTime(Number(m[1]))}).`,
  ],
  [
    /^vad found (\d+) speech segments/i,
    (m, what) =>
      Number(m[1]) === 0
        ? `Found no speech in ${what}.`
        : `Found ${plural(Number(m[1]), "stretch", "stretches")} of speech in ${what}.`,
  ],
  [
    /^chunker packed \d+ vad segments into (\d+) asr chunks/i,
    // No part at all follows "Found no speech", which said it already.
    (m) =>
      Number(m[1]) === 0 ? null : `Transcribing it in ${plural(Number(m[1]), "part", "parts")}…`,
  ],
];

/** The file a job's lines are about, from a job list when it holds the job. */
export function jobSubject(rows: unknown, jobId: string): string | undefined {
  if (!Array.isArray(rows)) return undefined;
  const job = (rows as JobRow[]).find((row) => row.job.id === jobId)?.job;
  if (!job) return undefined;
  const path = job.original_path ?? "";
  return path.split(/[\\/]/).filter(Boolean).at(-1) ?? job.name;
}

/** What the line is about: the job's file, when the line names one. */
export interface ActivitySubject {
  name?: string | null;
}

/**
 * A log line of the Activity panel in plain words; null for a developer's line with nothing a
 * user can read in it, which stays in the copied log only.
 */
export function activityText(line: string, subject: ActivitySubject = {}): string | null {
  const text = line.trim();
  const what = subject.name?.trim() || RECORDING;
  for (const [pattern, say] of JOB_LINES) {
    const found = pattern.exec(text);
    if (found) return say(found, what);
  }
  for (const [pattern, say] of MODEL_LINES) {
    const found = pattern.exec(text);
    if (found) return say(modelName(found[2], found[1]));
  }
  const lower = text.toLowerCase();
  const known = LOG_LINES.find(([start]) => lower.startsWith(start));
  if (known) return known[1];
  if (readsPlainly(text)) return sentence(text);
  return readablePart(text);
}
