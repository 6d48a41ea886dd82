import { describe, expect, it } from "vitest";
import { enqueueJob } from "../ipc/commands";
import type { EngineFamily, JobRow } from "../ipc/types";
import { estimateLine, formatEstimateDuration, measuredRtf } from "./estimate";
import { baseName, fileKind, shortPath, sortByKind } from "../lib/fileKinds";
import { enqueueRequest, targetFolder, type IntakeOptions } from "./submit";
import { installMockBridge } from "../test/mockBridge";
import { probeUnknown, skippedText, type Skipped } from "./useIntake";

describe("file kinds", () => {
  it.each([
    ["/m/Talk.WAV", "audio"],
    ["/m/clip.webm", "audio"],
    ["/m/movie.mkv", "audio"],
    ["/d/notes.Markdown", "document"],
    ["/d/report.docx", "document"],
    ["/d/subs.srt", "subtitle"],
    ["/d/subs.VTT", "subtitle"],
    ["/b/project.vornik", "bundle"],
    ["/b/project.tolvanmere", "bundle"],
    ["/x/file.xyz", "unsupported"],
    // What phones and recorders write.
    ["/v/voice note.OPUS", "audio"],
    ["/v/a.aiff", "audio"],
    ["/v/a.wma", "audio"],
    ["/v/a.amr", "audio"],
    // Voice memos of Apple phones, taken at once rather than after a probe of the converter.
    ["/v/memo.caf", "audio"],
    ["/v/a.3gp", "audio"],
    ["/v/a.avi", "audio"],
    ["/v/a.wmv", "audio"],
    ["/v/a.mpeg", "audio"],
    // Program text shares the extension: taken only when the probe finds media in it.
    ["/v/a.ts", "unsupported"],
    ["/x/README", "unsupported"],
    ["/x.wav/README", "unsupported"],
    ["/x/archive.wav.zip", "unsupported"],
  ])("%s is %s", (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });

  it("sorts a mixed hand-over, keeping the order within each kind", () => {
    expect(
      sortByKind(["/a.srt", "/b.wav", "/c.xyz", "/d.md", "/e.vornik", "/f.mp4", "/g"]),
    ).toStrictEqual({
      audio: ["/b.wav", "/f.mp4"],
      documents: ["/a.srt", "/d.md"],
      bundles: ["/e.vornik"],
      unsupported: ["/c.xyz", "/g"],
    });
  });

  it("shortens long paths to their last 55 characters and names files without extension", () => {
    const long = `/home/user/${"deep/".repeat(20)}interview-2026.wav`;
    expect(shortPath(long)).toBe(`…${long.slice(-55)}`);
    expect(shortPath("/a/b.wav")).toBe("/a/b.wav");
    expect(baseName("/a/Team call.final.mp3")).toBe("Team call.final");
  });

  // A name that is no UTF-8 comes as an escaped address the page hands back as it came.
  it("shows a Latin-1 name readably and keeps its kind", () => {
    const latin = "file:///home/ana/m%F8te%20ny.WAV";
    expect(shortPath(latin)).toBe("/home/ana/møte ny.WAV");
    expect(baseName(latin)).toBe("møte ny");
    expect(fileKind(latin)).toBe("audio");
    expect(sortByKind([latin]).audio).toStrictEqual([latin]);
  });
});

function profileJob(
  id: string,
  profile: Record<string, unknown>,
  job: Partial<JobRow["job"]> = {},
): JobRow {
  return {
    job: {
      id,
      name: id,
      status: "done",
      source_kind: "audio",
      engine_family: "whisper",
      pipeline_profile_json: JSON.stringify({
        v: 1,
        duration_s: 600,
        total_ms: 60_000,
        model_id: "whisper-small",
        ...profile,
      }),
      ...job,
    },
  };
}

const runs = (diarization: boolean, rtfs: number[], family: EngineFamily = "whisper") =>
  rtfs.map((rtf, i) =>
    profileJob(`${diarization}-${i}-${rtf}`, { rtf, diarization }, { engine_family: family }),
  );

describe("what a drop left out", () => {
  it.each<[Skipped, string | null]>([
    [{ files: 0 }, null],
    [{ files: 1 }, "1 file skipped: not audio, video or documents."],
    [{ files: 2 }, "2 files skipped: not audio, video or documents."],
    [{ files: 0, foldersInside: 1 }, "1 folder inside was not opened: drop it on its own."],
    [
      { files: 3, foldersInside: 2 },
      "3 files skipped: not audio, video or documents. 2 folders inside were not opened: drop them on their own.",
    ],
    // A folder handed over as a path is no file that is "not audio": it gets its own sentence.
    [
      { files: 0, folders: 1 },
      "1 folder not opened: drop it on the window to add the files inside.",
    ],
    [
      { files: 1, folders: 2, missing: 1 },
      "1 file skipped: not audio, video or documents. 1 file not found: it was moved or deleted. " +
        "2 folders not opened: drop them on the window to add the files inside.",
    ],
  ])("%j: %j", (skipped, text) => {
    expect(skippedText(skipped)).toBe(text);
  });
});

describe("files of extensions the intake does not know", () => {
  it("takes what the media probe finds media and counts the rest by why", async () => {
    const mock = installMockBridge("main");
    mock.on("probe_media_kinds", (args: { request: { paths: string[] } }) =>
      args.request.paths.map((path) => ({
        path,
        kind: path.endsWith(".ts")
          ? "media"
          : path.endsWith("dir")
            ? "folder"
            : path.endsWith(".gone")
              ? "missing"
              : "other",
      })),
    );
    const probed = await probeUnknown(["/r/clip.ts", "/r/dir", "/r/a.gone", "/r/notes.xyz"]);
    expect(probed).toStrictEqual({
      media: ["/r/clip.ts"],
      skipped: { files: 1, folders: 1, missing: 1 },
    });
    expect(mock.callsOf("probe_media_kinds")).toStrictEqual([
      { request: { paths: ["/r/clip.ts", "/r/dir", "/r/a.gone", "/r/notes.xyz"] } },
    ]);
    // Nothing to ask about, nothing asked.
    expect(await probeUnknown([])).toStrictEqual({
      media: [],
      skipped: { files: 0, folders: 0, missing: 0 },
    });
    expect(mock.callsOf("probe_media_kinds")).toHaveLength(1);
  });

  it("leaves everything out as not media when the probe fails", async () => {
    const mock = installMockBridge("main");
    mock.fail("probe_media_kinds", "ffmpeg sidecar spawn failed");
    expect(await probeUnknown(["/r/a.qqq", "/r/b.qqq"])).toStrictEqual({
      media: [],
      skipped: { files: 2, folders: 0, missing: 0 },
    });
  });
});

describe("time estimate", () => {
  it.each([
    [40, "40s"],
    [0.2, "1s"],
    [59.6, "1 min"],
    [12 * 60 + 20, "12 min"],
    [90 * 60, "1 h 30 min"],
    [120 * 60, "2 h"],
    [3599, "1 h"],
  ])("%f seconds read %s", (seconds, text) => {
    expect(formatEstimateDuration(seconds)).toBe(text);
  });

  it("takes the newest run, scaled when it was made with the other speaker setting", () => {
    const jobs = [...runs(true, [0.13, 0.5]), ...runs(false, [0.3, 0.7])];
    expect(measuredRtf(jobs, "whisper", true)).toBe(0.13);
    expect(measuredRtf(jobs, "whisper", false)).toBeCloseTo(0.1);
    expect(measuredRtf(runs(false, [0.2, 0.4, 0.6]), "whisper", true)).toBeCloseTo(0.26);
    expect(measuredRtf([], "whisper", false)).toBeNull();
  });

  it("counts a run for the engine its job names, whatever its model id reads like", () => {
    const parakeet = runs(false, [0.3, 0.3, 0.3], "parakeet");
    expect(measuredRtf(parakeet, "parakeet", false)).toBeCloseTo(0.3);
    expect(measuredRtf(parakeet, "whisper", false)).toBeNull();
  });

  it("ignores runs it cannot compare", () => {
    const unusable = [
      profileJob("v2", { v: 2, rtf: 0.1, diarization: false }),
      profileJob("no-rtf", { rtf: 0, diarization: false }),
      profileJob("inf", { rtf: "fast", diarization: false }),
      profileJob("no-flag", { rtf: 0.1 }),
      profileJob("other-engine", { rtf: 0.1, diarization: false }, { engine_family: "parakeet" }),
      profileJob("running", { rtf: 0.1, diarization: false }, { status: "running" }),
      profileJob("document", { rtf: 0.1, diarization: false }, { source_kind: "document" }),
      {
        job: {
          id: "broken",
          name: "b",
          status: "done",
          source_kind: "audio",
          engine_family: "whisper" as const,
          pipeline_profile_json: "{",
        },
      },
    ];
    expect(measuredRtf(unusable, "whisper", false)).toBeNull();
    expect(measuredRtf([...unusable, ...runs(false, [0.5, 0.9])], "whisper", false)).toBe(0.5);
  });

  const hardware = { total_mem_mib: 16_384, n_cpus: 8, on_ac_power: true, fanless: false };
  const paths = ["/a.wav", "/b.wav", "/c.wav"];
  const durations = [
    { path: "/a.wav", duration_s: 1800 },
    { path: "/b.wav", duration_s: 1800 },
    { path: "/c.wav", duration_s: null },
  ];

  it.each([
    [
      "measured speed",
      runs(false, [0.5, 0.1, 0.1]),
      "whisper",
      false,
      hardware,
      "1 h of audio · about 30 min · 1 file of unknown length",
    ],
    [
      "Parakeet hardware range",
      [],
      "parakeet",
      false,
      hardware,
      "1 h of audio · about 11 min · 1 file of unknown length",
    ],
    [
      "Whisper great tier with speakers",
      [],
      "whisper",
      true,
      hardware,
      "1 h of audio · about 24 min · 1 file of unknown length",
    ],
    [
      "one measured run outweighs the hardware",
      runs(false, [0.05]),
      "whisper",
      false,
      { ...hardware, total_mem_mib: 4096 },
      "1 h of audio · about 3 min · 1 file of unknown length",
    ],
    [
      "a slow machine without a run",
      [],
      "whisper",
      false,
      { ...hardware, total_mem_mib: 4096 },
      "1 h of audio · about 1 h 50 min · 1 file of unknown length",
    ],
    ["no measured speed and no hardware", [], "whisper", false, null, null],
  ] as const)("%s", (_, jobs, family, diarize, hw, line) => {
    expect(estimateLine({ paths, durations, jobs: [...jobs], family, diarize, hardware: hw })).toBe(
      line,
    );
  });

  it("says nothing when no length is known, and at least a second", () => {
    expect(
      estimateLine({
        paths: ["/x.wav"],
        durations: [],
        jobs: [],
        family: "whisper",
        diarize: false,
        hardware,
      }),
    ).toBeNull();
    const short = {
      paths: ["/x.wav"],
      durations: [{ path: "/x.wav", duration_s: 2 }],
      jobs: [],
      family: "parakeet" as const,
      diarize: false,
      hardware,
    };
    expect(estimateLine(short)).toBe("2s of audio · about 1s");
  });
});

const OPTIONS: IntakeOptions = {
  language: "",
  multilingualLanguages: [],
  enableDiarization: true,
  hotwords: [],
  verbatim: false,
  performanceMode: "auto",
  names: {},
};

/** The argument object that goes over the bridge for one file. */
const sent = (path: string, options: Partial<IntakeOptions>, folder: string | null = null) =>
  enqueueJob.buildArgs(enqueueRequest(path, { ...OPTIONS, ...options }, folder));

describe("enqueue request of the Transcribe dialog", () => {
  const base = {
    model_id: null,
    verbatim: false,
    use_vad: true,
    enable_diarization: true,
    parallel: true,
    performance_mode: "auto",
    folder_id: null,
    global_vocab_resolved: true,
    origin: "batch",
    session_id: null,
  };

  it.each([
    ["defaults: auto-detect, speakers labelled, no count", {}, null, { path: "/a.wav", ...base }],
    [
      "language, count, terms, verbatim, name and folder",
      {
        language: "de",
        maxSpeakers: 3,
        hotwords: ["Acme", "Vornik"],
        verbatim: true,
        performanceMode: "maxspeed" as const,
        names: { "/a.wav": "Board call" },
      },
      "f1",
      {
        path: "/a.wav",
        ...base,
        language: "de",
        hotwords: "Acme, Vornik",
        verbatim: true,
        max_speakers: 3,
        performance_mode: "maxspeed",
        name: "Board call",
        folder_id: "f1",
      },
    ],
    [
      "no count without speaker labels",
      { enableDiarization: false, maxSpeakers: 4 },
      null,
      { path: "/a.wav", ...base, enable_diarization: false },
    ],
    [
      "mixed with two languages sends their own names and codes",
      { language: "__mixed__", multilingualLanguages: ["de", "fr"] },
      null,
      {
        path: "/a.wav",
        ...base,
        multilingual_languages: ["Deutsch", "Français"],
        spoken_language_codes: ["de", "fr"],
      },
    ],
    [
      "mixed with one language sends neither",
      { language: "__mixed__", multilingualLanguages: ["de"] },
      null,
      { path: "/a.wav", ...base },
    ],
    [
      "spoken languages only count under mixed",
      { language: "en", multilingualLanguages: ["de", "fr"] },
      null,
      { path: "/a.wav", ...base, language: "en" },
    ],
  ])("%s", (_, options, folder, request) => {
    expect(JSON.parse(JSON.stringify(sent("/a.wav", options, folder)))).toStrictEqual({ request });
  });

  it.each([
    [null, null],
    ["__unfiled__", null],
    ["f9", "f9"],
  ])("folder selection %s files new jobs in %s", (selection, folder) => {
    expect(targetFolder(selection)).toBe(folder);
  });
});
