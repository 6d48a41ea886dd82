// Failure texts as a user reads them. Backend messages of the commands keep their own words, but
// some carry a tool's raw output (a media converter's whole error stream, a transfer library's
// connection report): those become one sentence with what to do, and the raw text stays behind
// "Details".

export interface PlainError {
  /** The sentence shown. */
  text: string;
  /** The raw text behind "Details", or null when the sentence is the whole message. */
  details: string | null;
  /** Whether trying the same again can help. */
  retry: boolean;
}

export const DAMAGED_MEDIA = "This file is damaged or not a media file.";

// The media converter's own words: its stream prefixes ("[mp3float @ 0x55…]") and the reports it
// gives for input it cannot read.
const MEDIA_FAILURE =
  /\[[\w.-]+ @ 0x[0-9a-f]+\]|Invalid data found when processing input|moov atom not found|Header missing|could not find codec parameters|does not contain any stream|ffmpeg exited|ffmpeg did not read/i;
const CONNECT_FAILURE =
  /Failed to connect to ([^\s]+) port (\d+)|Couldn't connect to server|Connection refused/i;
const LONG = 160;

function host(name: string): string {
  return name === "127.0.0.1" || name === "::1" ? "localhost" : name;
}

/** The plain form of a failure message. */
export function plainError(message: string): PlainError {
  const raw = message.trim();
  if (MEDIA_FAILURE.test(raw)) return { text: DAMAGED_MEDIA, details: raw, retry: false };
  const connect = CONNECT_FAILURE.exec(raw);
  if (connect) {
    const where = connect[1] ? `${host(connect[1])}:${connect[2]}` : null;
    const text = where
      ? `The AI server at ${where} is not answering — is it running? Settings › Built-in AI`
      : "The AI server is not answering — is it running? Settings › Built-in AI";
    return { text, details: raw, retry: true };
  }
  const firstLine = raw.split("\n")[0];
  if (firstLine.length > LONG)
    return { text: `${firstLine.slice(0, LONG).trimEnd()}…`, details: raw, retry: true };
  if (firstLine !== raw) return { text: firstLine, details: raw, retry: true };
  return { text: raw, details: null, retry: true };
}
