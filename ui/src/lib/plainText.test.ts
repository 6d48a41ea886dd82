import { describe, expect, it } from "vitest";
import { activityText, internalMarks, jobSubject, readablePart, withoutSteps } from "./plainText";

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
      "downloaded BGE-M3 int8 (bge-m3-int8, bge-m3-int8.onnx, 1704496 bytes, sha256=9c54aa10b3e4f00d, 40 ms)",
      "Search finished downloading.",
    ],
    [
      "downloading WeSpeaker ResNet34 (VoxCeleb LM) (wespeaker-resnet34) from http://127.0.0.1:4321/m/w.onnx",
      "Downloading Speaker voices…",
    ],
    [
      "resuming Whisper Small (whisper-small) at 180000 bytes",
      "Resuming the download of Whisper Small…",
    ],
    // A download line from elsewhere that names no model still says what goes on.
    ["downloading bge-m3-tokenizer", "Downloading a model…"],
    ["pipeline start: /home/ann/recordings/talk.wav", "Transcribing talk.wav…"],
    ["ingest start: /home/ann/papers/Harbour survey.docx", "Reading the document…"],
    ["exported 4f0c2d1e-77aa as docx → /home/ann/Documents/talk.docx", "Export written."],
    ["model loaded", "Model loaded"],
    [
      "Speech in this language is not well supported.",
      "Speech in this language is not well supported.",
    ],
  ])("%j reads %j", (line, shown) => {
    const text = activityText(line);
    expect(text).toBe(shown);
    expect(internalMarks(text ?? "")).toStrictEqual([]);
  });

  // The figures of a transcription's lines as the user reads them, about the job's own file.
  it.each([
    [
      "pipeline done (parallel): 14.87s in 3344 ms (RTF 0.225, 1 chunks, warm=true)",
      "Transcribed dialogue.wav (0:14) in 3 s.",
    ],
    ["pipeline done: 10798.40s in 111000 ms", "Transcribed dialogue.wav (2:59:58) in 1 min 51 s."],
    ["pipeline done (parallel): 4.00s, no speech", "No speech found in dialogue.wav (0:04)."],
    [
      "pipeline done: 3.00s of pictures without sound, nothing to transcribe",
      "There is no sound to transcribe in dialogue.wav.",
    ],
    [
      "decoded 14.87s of audio in 210 ms (peak |amp| 0.811)",
      "Read the audio of dialogue.wav (0:14).",
    ],
    [
      "VAD found 4 speech segments (9.10s speech / 14.87s total, max p=1.000 mean p=0.795, 12 ms); padded to 10.20s at 200 ms",
      "Found 4 stretches of speech in dialogue.wav.",
    ],
    ["VAD found 1 speech segments (1.00s speech)", "Found 1 stretch of speech in dialogue.wav."],
    ["VAD found 0 speech segments (0.00s speech)", "Found no speech in dialogue.wav."],
    [
      "chunker packed 4 VAD segments into 1 ASR chunks (0 ms, speaker-agnostic)",
      "Transcribing it in 1 part…",
    ],
    ["pipeline start (parallel): /home/ann/x/dialogue.wav", "Transcribing dialogue.wav…"],
  ])("%j about a job reads %j", (line, shown) => {
    expect(activityText(line, { name: "dialogue.wav" })).toBe(shown);
  });

  it("names a job's first line by its file's kind while the job is not listed yet", () => {
    const id = "3f2a9c1e-5b7d-4e21-9a0f-2c6d8e4b1a70";
    expect(activityText(`pipeline start: job ${id} (.WAV)`)).toBe("Transcribing a .wav file…");
    expect(activityText(`pipeline start (parallel): job ${id} (no extension)`)).toBe(
      "Transcribing the recording…",
    );
    expect(activityText(`pipeline start: job ${id} (.wav)`, { name: "talk.wav" })).toBe(
      "Transcribing talk.wav…",
    );
    const rows = [{ job: { id, name: "Talk", original_path: "/home/ann/rec/talk.wav" } }];
    expect(jobSubject(rows, id)).toBe("talk.wav");
    expect(jobSubject([{ job: { id, name: "Meeting", original_path: null } }], id)).toBe("Meeting");
    expect(jobSubject(rows, "another")).toBeUndefined();
    expect(jobSubject(null, id)).toBeUndefined();
  });

  it("names the recording without a file, and lists no developer line it cannot word", () => {
    expect(activityText("pipeline done: 65.2s in 900 ms")).toBe(
      "Transcribed the recording (1:05) in 1 s.",
    );
    expect(activityText("frobnicated widget_state at /tmp/a/b")).toBeNull();
    expect(activityText("chunker packed 0 VAD segments into 0 ASR chunks (0 ms)")).toBeNull();
  });
});
