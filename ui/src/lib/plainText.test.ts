import { describe, expect, it } from "vitest";
import { activityText, internalMarks, readablePart, withoutSteps } from "./plainText";

describe("a developer's text", () => {
  it.each<[string, string[]]>([
    ["pipeline: no speech detected", ["step prefix"]],
    ["prepare list speakers: database is locked", ["step prefix"]],
    ["expected at /home/ann/.local/share/models/x", ["path"]],
    ["sha256=9c54 differs", ["digest"]],
    ["checksum 9c54aa10b3e4f00d9c54aa10 differs", ["digest"]],
    ["[mp3 @ 0x55d0c1a2b340] Header missing", ["digest"]],
    ["connect to http://127.0.0.1:8080/v1 refused", ["loopback address"]],
    ["missing bge-m3-int8.onnx", ["model file"]],
    ["open_job_row failed for SPEAKER_00", ["label"]],
    // What a user reads: sentences, a remote server, a project's name, a time, a percentage.
    ["No speech was recognised in this recording.", []],
    ["The AI server at ai.example.lan:8080 is not answering", []],
    ["Harbour survey.docx · Page 2", []],
    ["Library failed to load: database is locked", []],
    ["Transcribing 40%", []],
  ])("%j is marked %j", (text, marks) => {
    expect(internalMarks(text)).toStrictEqual(marks);
  });

  it("takes the steps off the front of a cause and keeps its readable part", () => {
    expect(withoutSteps("pipeline: decode: file is empty")).toBe("file is empty");
    expect(withoutSteps("Library failed to load: x")).toBe("Library failed to load: x");
    expect(readablePart("network error: connect: Failed at 127.0.0.1 port 9: Refused")).toBe(
      "Refused",
    );
    expect(readablePart("store: /var/tmp/a/b.db is locked")).toBeNull();
  });
});

describe("Activity panel lines", () => {
  it.each([
    [
      "downloaded bge-m3-int8.onnx (1704496 bytes, sha256=9c54aa10b3e4f00d, 40 ms)",
      "A model finished downloading.",
    ],
    [
      "downloading bge-m3-int8 from http://127.0.0.1:4321/m/bge-m3-int8.onnx",
      "Downloading a model…",
    ],
    ["pipeline start: /home/ann/recordings/talk.wav", "Transcription started."],
    ["ingest start: /home/ann/papers/Harbour survey.docx", "Reading the document…"],
    ["exported 4f0c2d1e-77aa as docx → /home/ann/Documents/talk.docx", "Export written."],
    ["model loaded", "Model loaded"],
    [
      "Speech in this language is not well supported.",
      "Speech in this language is not well supported.",
    ],
    ["frobnicated widget_state at /tmp/a/b", "A background step finished."],
  ])("%j reads %j", (line, shown) => {
    const text = activityText(line);
    expect(text).toBe(shown);
    expect(internalMarks(text)).toStrictEqual([]);
  });
});
