import { describe, expect, it } from "vitest";
import { UNFILED } from "../shell/folders";
import type { Folder, JobRow, SpeechModels } from "../ipc/types";
import { jobRow } from "../test/jobs";
import {
  clampPage,
  countLine,
  filterJobs,
  folderDeletionFigures,
  folderPaths,
  foldersByName,
  folderTree,
  kindBadge,
  nextSort,
  pagerItems,
  hasNoSound,
  shownLanguage,
  sortJobs,
  sourceNotice,
  transcribeAgainChoice,
} from "./rules";
import { NO_FILTERS, type LibraryFilters } from "../shell/libraryFilters";

const folder = (id: string, name: string, parent_id: string | null = null): Folder => ({
  id,
  name,
  parent_id,
});

const row = jobRow;

// Work ⊃ Clients ⊃ Acme; Home on its own.
const FOLDERS = [
  folder("work", "Work"),
  folder("clients", "Clients", "work"),
  folder("acme", "Acme", "clients"),
  folder("home", "Home"),
];

const JOBS = [
  row("a", { name: "Kick-off call", folder_id: "acme", status: "done" }),
  row("b", { name: "Budget review", folder_id: "clients", status: "error", origin: "meeting" }),
  row("c", { name: "Interview", folder_id: "home", status: "running", source_kind: "audio" }),
  row("d", {
    name: "Notes",
    folder_id: null,
    status: "queued",
    source_kind: "document",
    original_path: "/docs/plan.md",
  }),
  row("e", { name: "Captions", folder_id: "work", status: "cancelled", source_kind: "subtitle" }),
];

const ids = (rows: JobRow[]) => rows.map(({ job }) => job.id);

describe("which jobs the library shows", () => {
  const cases: [string, string | null, Partial<LibraryFilters>, string[]][] = [
    ["all projects", null, {}, ["a", "b", "c", "d", "e"]],
    ["unfiled", UNFILED, {}, ["d"]],
    ["a folder with everything below it", "work", {}, ["a", "b", "e"]],
    ["a leaf folder", "acme", {}, ["a"]],
    ["status", null, { status: "error" }, ["b"]],
    ["type", null, { type: "document" }, ["d"]],
    ["origin", null, { origin: "meeting" }, ["b"]],
    ["filters combine with the folder", "work", { status: "done", origin: "batch" }, ["a"]],
    ["every word must occur, in any case", null, { query: "  KICK   call " }, ["a"]],
    ["words match the path", null, { query: "plan.md" }, ["d"]],
    ["words match any ancestor folder's name", null, { query: "work call" }, ["a"]],
    ["a folder word under Unfiled matches nothing", UNFILED, { query: "work" }, []],
    ["a query word not anywhere", null, { query: "kick zebra" }, []],
  ];
  it.each(cases)("%s", (_, selection, filters, expected) => {
    expect(ids(filterJobs(JOBS, FOLDERS, selection, { ...NO_FILTERS, ...filters }))).toStrictEqual(
      expected,
    );
  });

  it("ends on folder links that form a cycle", () => {
    const cyclic = [folder("x", "X", "y"), folder("y", "Y", "x")];
    const jobs = [row("1", { folder_id: "x" }), row("2", { folder_id: "y" })];
    expect(ids(filterJobs(jobs, cyclic, "x", { ...NO_FILTERS, query: "x y" }))).toStrictEqual([
      "1",
      "2",
    ]);
    expect(folderPaths(cyclic).get("x")).toStrictEqual(["Y", "X"]);
  });
});

describe("sorting and paging", () => {
  const rows = [
    row("short", { duration_seconds: 10, created_at: 3, updated_at: 9 }),
    row("none", { duration_seconds: null, created_at: 1, updated_at: 8 }),
    row("long", { duration_seconds: 600, created_at: 2, updated_at: 7 }),
  ];
  it.each([
    ["created_at", "desc", ["short", "long", "none"]],
    ["updated_at", "asc", ["long", "none", "short"]],
    ["duration", "desc", ["long", "short", "none"]],
    ["duration", "asc", ["none", "short", "long"]],
  ] as const)("by %s %s", (key, direction, expected) => {
    expect(ids(sortJobs(rows, { key, direction }))).toStrictEqual(expected);
  });

  it("flips the current column and starts another one descending", () => {
    expect(nextSort({ key: "created_at", direction: "desc" }, "created_at")).toStrictEqual({
      key: "created_at",
      direction: "asc",
    });
    expect(nextSort({ key: "created_at", direction: "asc" }, "duration")).toStrictEqual({
      key: "duration",
      direction: "desc",
    });
  });

  it.each([
    [0, 1, [1]],
    [3, 7, [1, 2, 3, 4, 5, 6, 7]],
    [0, 8, [1, 2, "…", 8]],
    [4, 10, [1, "…", 4, 5, 6, "…", 10]],
    [2, 10, [1, 2, 3, 4, "…", 10]],
    [9, 10, [1, "…", 9, 10]],
    [7, 10, [1, "…", 7, 8, 9, 10]],
  ])("page %i of %i shows %j", (current, pages, expected) => {
    expect(pagerItems(current, pages)).toStrictEqual(expected);
  });

  it("clamps the page to the last one when the list shrinks", () => {
    expect(clampPage(4, 21)).toBe(2);
    expect(clampPage(2, 0)).toBe(0);
  });

  it.each([
    [0, 0, "Drop files here to add them."],
    [1, 1, "1 project"],
    [12, 12, "12 projects"],
    [12, 3, "3 of 12 projects"],
    [1, 0, "0 of 1 projects"],
  ])("%i in the selection, %i shown: %s", (inSelection, shown, text) => {
    expect(countLine(inSelection, shown)).toBe(text);
  });
});

describe("labels", () => {
  it.each([
    [
      { origin: "meeting", source_kind: "audio" },
      { label: "Meeting", tooltip: "Meeting recording", accent: true },
    ],
    [{ source_kind: "audio" }, null],
    [
      { source_kind: "subtitle", source_format: "text/vtt" },
      { label: "VTT", tooltip: "Subtitle (VTT)", accent: false },
    ],
    [
      { source_kind: "subtitle", source_format: "application/x-foo" },
      { label: "SUB", tooltip: "Subtitle (SUB)", accent: false },
    ],
    [
      {
        source_kind: "document",
        source_format: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      },
      { label: "DOCX", tooltip: "Document (DOCX)", accent: false },
    ],
    [
      { source_kind: "document", source_format: null },
      { label: "DOC", tooltip: "Document (DOC)", accent: false },
    ],
  ])("kind badge of %j", (job, badge) => {
    expect(kindBadge(row("x", { origin: "batch", ...job }).job)).toStrictEqual(badge);
  });

  it.each([
    [
      { language: "auto", detected_language: "de" },
      { text: "de", detected: true },
    ],
    [
      { language: "auto", detected_language: null, status: "running" },
      { text: "Detecting language", detected: false },
    ],
    [
      { language: "auto", detected_language: null, status: "queued" },
      { text: "Auto-detect", detected: false },
    ],
    // A failed job found no language: "auto" is only the request.
    [
      { language: "auto", detected_language: null, status: "error" },
      { text: "—", detected: false },
    ],
    [
      { language: "fr", detected_language: "de" },
      { text: "fr", detected: false },
    ],
    // A document or subtitle holds no language: "na" is the library's mark, not a language.
    [
      { language: "na", detected_language: null },
      { text: "—", detected: false },
    ],
  ])("language column of %j", (job, shown) => {
    expect(shownLanguage(row("x", job).job)).toStrictEqual(shown);
  });

  const speech = (parakeetInstalled: boolean): SpeechModels => ({
    engine: "whisper",
    next_job_model: "whisper-small",
    parakeet: { id: "parakeet-orvex", installed: parakeetInstalled },
  });
  // The job's engine is the one the backend's catalogue names, whatever its model id reads like.
  it.each([
    ["parakeet-orvex", "parakeet", speech(true), "whisper", "Transcribe again with Whisper"],
    ["hand-placed", "parakeet", speech(true), "whisper", "Transcribe again with Whisper"],
    [
      "whisper-large-v3-turbo",
      "whisper",
      speech(true),
      "parakeet",
      "Transcribe again with Parakeet Orvex",
    ],
    ["parakeet-like", "whisper", speech(true), "parakeet", "Transcribe again with Parakeet Orvex"],
    [null, "whisper", speech(true), "parakeet", "Transcribe again with Parakeet Orvex"],
    // Parakeet is never offered while its files are not there, nor while that is not known.
    ["whisper-small", "whisper", speech(false), "whisper", "Transcribe again with Whisper"],
    ["whisper-small", "whisper", null, "whisper", "Transcribe again with Whisper"],
  ] as const)("transcribe again for model %s on %s", (model_id, family, models, engine, label) => {
    const job = row("x", { model_id, engine_family: family }).job;
    expect(transcribeAgainChoice(job, models)).toStrictEqual({
      engine,
      label,
    });
  });
});

describe("folder lists", () => {
  it("walks depth first in the given order and keeps folders caught in a cycle", () => {
    const folders = [
      folder("b", "beta"),
      folder("loop1", "L1", "loop2"),
      folder("a", "Alpha"),
      folder("a1", "child", "a"),
      folder("loop2", "L2", "loop1"),
    ];
    expect(folderTree(folders).map(({ folder: f, depth }) => `${f.id}@${depth}`)).toStrictEqual([
      "b@0",
      "a@0",
      "a1@1",
      "loop1@0",
      "loop2@1",
    ]);
    expect(foldersByName(folders).map(({ folder: f }) => f.name)).toStrictEqual([
      "Alpha",
      "child",
      "beta",
      "L1",
      "L2",
    ]);
  });

  it("counts what a folder deletion takes: subfolders and every job below", () => {
    const figures = folderDeletionFigures(FOLDERS, JOBS, "work");
    expect(figures).toStrictEqual({
      folderId: "work",
      name: "Work",
      subfolders: 2,
      jobIds: ["a", "b", "e"],
    });
    expect(folderDeletionFigures(FOLDERS, JOBS, "home").subfolders).toBe(0);
  });
});

describe("the stored marks of a project's metadata", () => {
  const notice = "This recording was still being written when it was added.";
  it.each([
    ["none stored", null, false, null],
    ["no object", "[1]", false, null],
    ["not JSON", "{", false, null],
    ["a notice", JSON.stringify({ source_notice: notice }), false, notice],
    ["an empty notice", JSON.stringify({ source_notice: "" }), false, null],
    ["a notice that is no text", JSON.stringify({ source_notice: 3 }), false, null],
    ["both marks", JSON.stringify({ no_audio_stream: true, source_notice: notice }), true, notice],
  ])("%s", (_, metadata, noSound, shown) => {
    const job = { metadata_json: metadata ?? undefined };
    expect(hasNoSound(job)).toBe(noSound);
    expect(sourceNotice(job)).toBe(shown);
  });
});
