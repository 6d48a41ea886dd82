import { describe, expect, it } from "vitest";
import {
  DAMAGED_MEDIA,
  plainError,
  reportable,
  rowFailures,
  type FailureFacts,
} from "./plainError";

const FFMPEG = `pipeline: decode: ffmpeg exited with status 183: [mp3float @ 0x55d0c1a2b340] Header missing
    Last message repeated 60 times
[mp3 @ 0x55d0c1a29f80] Could not find codec parameters for stream 0`;
const CONNECT =
  "network error: connect: Failed to connect to 127.0.0.1 port 11434 after 0 ms: Couldn't connect to server";
const answering = (at: string) =>
  `The AI server at ${at} is not answering — is it running? Settings › Built-in AI`;

describe("plain failure texts", () => {
  it.each<[string, FailureFacts, string, boolean]>([
    [FFMPEG, { code: "bad_media" }, DAMAGED_MEDIA, false],
    ["decode: anything at all", { code: "bad_media" }, DAMAGED_MEDIA, false],
    [
      "Only 0:01 of 0:20 of this file could be decoded; the rest is damaged and could not be read.",
      { code: "bad_media" },
      "Only 0:01 of 0:20 of this file could be decoded; the rest is damaged and could not be read.",
      false,
    ],
    [
      CONNECT,
      { code: "unavailable", server: "127.0.0.1:11434" },
      answering("localhost:11434"),
      true,
    ],
    [
      "connect: refused",
      { code: "unavailable", server: "[::1]:8080" },
      answering("localhost:8080"),
      true,
    ],
    [
      "network error: connect: refused",
      { code: "unavailable", server: "ai.example.lan:8080" },
      answering("ai.example.lan:8080"),
      true,
    ],
    ["The app closed.", { code: "internal" }, "The app closed.", true],
  ])("reads %j with %j as one sentence", (raw, facts, text, retry) => {
    const plain = plainError(raw, facts);
    expect(plain.text).toBe(text);
    expect(plain.retry).toBe(retry);
    expect(plain.details).toBe(text === raw ? null : raw.trim());
  });

  // The words of a tool decide nothing: without the code a message reads as it was written.
  it.each<[string, FailureFacts]>([
    ["Invalid data found when processing input", {}],
    ["[mov,mp4,m4a @ 0x1] moov atom not found", { code: null }],
    ["Couldn't connect to server", { code: "io" }],
    // Unavailable alone is not the AI server: the model may be off or the converter missing.
    ["LLM features are disabled in settings", { code: "unavailable" }],
    // A full disk told in a backend sentence of its own keeps that sentence.
    [
      "Whisper Tiny did not download: the disk that holds the models folder is full.",
      { code: "disk_full" },
    ],
  ])("keeps %j with %j as its own text", (raw, facts) => {
    expect(plainError(raw, facts)).toStrictEqual({ text: raw, details: null, retry: true });
  });

  it.each([
    [
      "ingest: huge2g.txt is larger than 256 MB, the most a document can be. Split it into smaller files and import those.",
      "huge2g.txt is larger than 256 MB, the most a document can be. Split it into smaller files and import those.",
    ],
    [
      "A part of this Word document (word/document.xml) is larger than 64 MB, the most one part can be. Split it into smaller documents and import those.",
      "A part of this Word document (word/document.xml) is larger than 64 MB, the most one part can be. Split it into smaller documents and import those.",
    ],
  ])("says a limit in its own words, with no retry and nothing behind Details: %j", (raw, text) => {
    expect(plainError(raw, { code: "too_large" })).toStrictEqual({
      text,
      details: null,
      retry: false,
    });
    expect(reportable("too_large")).toBe(false);
  });

  it("tells a shortage of memory in its own words, never as a fault to report", () => {
    const raw = "ingest: not enough memory for reading this document";
    expect(plainError(raw, { code: "out_of_memory" }).text).toBe(
      "Not enough memory for reading this document",
    );
    expect(reportable("out_of_memory")).toBe(false);
  });

  it("keeps only what the sentence leaves out behind Details", () => {
    const text = answering("localhost:11434");
    expect(
      plainError(`${text}\n${CONNECT}`, { code: "unavailable", server: "127.0.0.1:11434" }),
    ).toStrictEqual({ text, details: CONNECT, retry: true });
  });

  it("cuts a long or many-line message to its first line and keeps the rest behind Details", () => {
    const long = `Summary failed ${"x ".repeat(200)}end`;
    expect(plainError(long).text.length).toBeLessThanOrEqual(161);
    expect(plainError(long).details).toBe(long);
    expect(plainError("first line\nsecond line")).toStrictEqual({
      text: "first line",
      details: "second line",
      retry: true,
    });
  });

  // A developer's text (steps in front, a path, a digest, a loopback address, a label) never is
  // the sentence: its readable cause is, else what its code means; the raw text stays behind.
  it.each<[string, FailureFacts, string]>([
    ["pipeline: no speech detected", { code: "no_output" }, "No speech detected"],
    [
      "probe: Invalid data found when processing input",
      {},
      "Invalid data found when processing input",
    ],
    [CONNECT, { server: "127.0.0.1:11434" }, "Couldn't connect to server"],
    [
      "pipeline: parakeet-orvex not downloaded (expected at /home/a/.local/share/m/x-encoder.onnx)",
      { code: "not_found" },
      "Something this needs could not be found.",
    ],
    [
      "store: write failed for /var/tmp/a/b.db",
      { code: "io" },
      "A file could not be read or written.",
    ],
    ["checksum 9c54aa10b3e4f00d9c54aa10b3e4f00d differs", {}, "Something went wrong."],
    // A full disk is told by its code, whatever words its cause ends on.
    ["write /media/a/out.docx: the disk is full", { code: "disk_full" }, "The disk is full"],
    ["zip finish: Write error: No space left on device", { code: "disk_full" }, "The disk is full"],
    [
      "note /home/a/.local/x/1f2e.export: Disk quota exceeded",
      { code: "disk_full" },
      "The disk is full",
    ],
    // A shortage of memory whose words are a step's reads as what its code means.
    [
      "join ingest: std::bad_alloc",
      { code: "out_of_memory" },
      "There is not enough memory for this right now. Close other programs and try again.",
    ],
    ["open_job_row failed", { code: "internal" }, "Something went wrong."],
  ])("reads the developer text %j with %j as %j", (raw, facts, text) => {
    expect(plainError(raw, facts)).toStrictEqual({ text, details: raw, retry: true });
  });
});

describe("the failures of a bulk reply's rows", () => {
  const names: Record<string, string> = { a: "Standup", b: "Interview" };
  const row = (id: string, text: string, code = "internal") => ({ id, text, code });
  it.each([
    [
      "each row by its name",
      [row("a", "locked"), row("b", "gone")],
      ["Standup: locked", "Interview: gone"],
    ],
    [
      "a row no name is known for by its id",
      [row("z", "job not found", "not_found")],
      ["z: job not found"],
    ],
    ["codes that tell nothing more", [row("a", "locked", "unavailable")], ["Standup: locked"]],
    [
      "a full disk once, the other failures as they are",
      [
        row("a", "write x: No space left on device", "disk_full"),
        row("b", "locked", "unavailable"),
        row("c", "zip: Write error", "disk_full"),
      ],
      ["The disk is full", "Interview: locked"],
    ],
    [
      "a failure of the whole batch without a name",
      [row("", "deleted, but their text is not yet wiped: index busy", "unavailable")],
      ["deleted, but their text is not yet wiped: index busy"],
    ],
  ])("shows %s", (_what, rows, shown) => {
    expect(rowFailures(rows, (id) => names[id])).toStrictEqual(shown);
  });
});
