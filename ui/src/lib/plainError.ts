// Failure texts as a user reads them. Backend messages keep their own words, but some carry a
// tool's raw output (a media converter's whole error stream, a transfer library's connection
// report): the failure's code says which, and those become one sentence with what to do while the
// raw text stays behind "Details".

import type { ErrorCode } from "../ipc/errors";
import type { RowFailure } from "../ipc/replies";
import { readablePart, readsPlainly, withoutSteps } from "./plainText";

export interface PlainError {
  /** The sentence shown. */
  text: string;
  /** The raw text behind "Details", or null when the sentence is the whole message. */
  details: string | null;
  /** Whether trying the same again can help. */
  retry: boolean;
}

/** What the backend says about a failure besides its text. */
export interface FailureFacts {
  /** The failure's code; null for a failure without one (an old job row, a shell service). */
  code?: ErrorCode | string | null;
  /** The "host:port" no server answered at, when the failure names one. */
  server?: string | null;
}

export const DAMAGED_MEDIA = "This file is damaged or not a media file.";
const LONG = 160;

function hostPort(server: string): string {
  const at = server.lastIndexOf(":");
  const name = at > 0 ? server.slice(0, at) : server;
  const local = name === "127.0.0.1" || name === "::1" || name === "[::1]";
  return local ? `localhost${at > 0 ? server.slice(at) : ""}` : server;
}

// What a failure means when its own words are a developer's, by its code.
const BY_CODE: Record<string, string> = {
  not_found: "Something this needs could not be found.",
  invalid_args: "This could not be done with what was given.",
  io: "A file could not be read or written.",
  unavailable: "This is not available right now.",
  no_output: "This gave no result.",
  cancelled: "This was stopped before it finished.",
  stale: "This changed meanwhile. Try again.",
  disk_full: "The disk is full",
  out_of_memory:
    "There is not enough memory for this right now. Close other programs and try again.",
};
// Codes whose sentence says all a user needs, whatever the text's own last words are.
const TOLD_BY_CODE: ReadonlySet<string> = new Set(["disk_full"]);
const SOMETHING_WRONG = "Something went wrong.";

/**
 * The sentence for a text a user cannot read as it is: its code's where the code tells the cause,
 * else its readable part, else its code's.
 */
function sentenceFor(firstLine: string, code: FailureFacts["code"]): string {
  return (
    toldByCode(code) ??
    readablePart(firstLine) ??
    (code ? BY_CODE[code] : undefined) ??
    SOMETHING_WRONG
  );
}

/** The raw text without the lines that only repeat the sentence; null when nothing else is left. */
function beyond(raw: string, text: string): string | null {
  const rest = raw
    .split("\n")
    .filter((line) => line.trim() !== text)
    .join("\n")
    .trim();
  return rest || null;
}

/**
 * The sentence a code says all with ("The disk is full"), for a row of a bulk result that shows
 * its failure's text otherwise; null for every other code.
 */
export function toldByCode(code: FailureFacts["code"]): string | null {
  return code && TOLD_BY_CODE.has(code) ? BY_CODE[code] : null;
}

/**
 * The failures of a bulk reply's rows as shown: each row named (by `nameOf`, else its id) before
 * its failure's text, a code that says all in place of the row's text and named once. A failure
 * of the batch as a whole (no id) reads as it is.
 */
export function rowFailures(
  rows: readonly RowFailure[],
  nameOf: (id: string) => string | undefined = () => undefined,
): string[] {
  const shown = rows.map((row) => {
    const told = toldByCode(row.code);
    if (told) return told;
    return row.id ? `${nameOf(row.id) || row.id}: ${row.text}` : row.text;
  });
  return [...new Set(shown)];
}

/** The plain form of a failure message. */
export function plainError(message: string, facts: FailureFacts = {}): PlainError {
  const raw = message.trim();
  if (facts.code === "bad_media") {
    // The program's own account of the damage (how much could be read) is shown as it is.
    const [first, ...rest] = raw.split("\n");
    if (first && readsPlainly(first) && first.length <= LONG)
      return { text: first, details: rest.join("\n").trim() || null, retry: false };
    return { text: DAMAGED_MEDIA, details: raw, retry: false };
  }
  // A limit says all in its own words; the same file is refused again however often it is tried.
  if (facts.code === "too_large") {
    const [first] = raw.split("\n");
    return { text: withoutSteps(first), details: null, retry: false };
  }
  if (facts.code === "unavailable" && facts.server) {
    const text = `The AI server at ${hostPort(facts.server)} is not answering — is it running? Settings › Built-in AI`;
    return { text, details: beyond(raw, text), retry: true };
  }
  const [firstLine, ...rest] = raw.split("\n");
  if (!readsPlainly(firstLine))
    return { text: sentenceFor(firstLine, facts.code), details: raw, retry: true };
  if (firstLine.length > LONG)
    return { text: `${firstLine.slice(0, LONG).trimEnd()}…`, details: raw, retry: true };
  // Details hold what the sentence leaves out, not the sentence again.
  if (rest.length > 0) return { text: firstLine, details: rest.join("\n").trim(), retry: true };
  return { text: raw, details: null, retry: true };
}

/**
 * Whether a problem report can help with a failure: only one of the program's own (an internal
 * code). A network outage, a damaged file or the user's own stop is not a fault to report.
 */
export function reportable(code: FailureFacts["code"]): boolean {
  return code === "internal";
}
