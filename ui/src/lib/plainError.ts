// Failure texts as a user reads them. Backend messages keep their own words, but some carry a
// tool's raw output (a media converter's whole error stream, a transfer library's connection
// report): the failure's code says which, and those become one sentence with what to do while the
// raw text stays behind "Details".

import type { ErrorCode } from "../ipc/errors";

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

/** The plain form of a failure message. */
export function plainError(message: string, facts: FailureFacts = {}): PlainError {
  const raw = message.trim();
  if (facts.code === "bad_media") return { text: DAMAGED_MEDIA, details: raw, retry: false };
  if (facts.code === "unavailable" && facts.server) {
    const text = `The AI server at ${hostPort(facts.server)} is not answering — is it running? Settings › Built-in AI`;
    return { text, details: raw, retry: true };
  }
  const firstLine = raw.split("\n")[0];
  if (firstLine.length > LONG)
    return { text: `${firstLine.slice(0, LONG).trimEnd()}…`, details: raw, retry: true };
  if (firstLine !== raw) return { text: firstLine, details: raw, retry: true };
  return { text: raw, details: null, retry: true };
}
