import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { Folder, JobRecord, JobRow } from "../ipc/types";
import { settle, type MockBridge } from "../test/mockBridge";
import { jobRow } from "../test/jobs";
import { renderShell } from "../test/renderShell";

const row = (id: string, job: Partial<JobRecord> = {}, extra: Partial<JobRow> = {}) =>
  jobRow(
    id,
    {
      language: "en",
      model_id: "whisper-small",
      created_at: 1_700_000_000_000,
      updated_at: 1_700_000_000_000,
      ...job,
    },
    { segment_count: 0, preview_text: null, ...extra },
  );

const FOLDERS: Folder[] = [
  { id: "work", name: "Work", parent_id: null },
  { id: "clients", name: "Clients", parent_id: "work" },
];

const setup = (
  jobs: JobRow[] | (() => JobRow[]),
  folders: Folder[] = FOLDERS,
  configure?: (mock: MockBridge) => void,
) => renderShell({ jobs, folders, configure });

const shownRow = (id: string) => {
  const element = document.querySelector(`[data-job-id="${id}"]`);
  if (!(element instanceof HTMLElement)) throw new Error(`no row for ${id}`);
  return element;
};

async function openMenu(trigger: HTMLElement) {
  fireEvent.keyDown(trigger, { key: "Enter" });
  return screen.findByRole("menu");
}

async function rowAction(id: string, item: string) {
  await openMenu(within(shownRow(id)).getByRole("button", { name: "Project actions" }));
  fireEvent.click(await screen.findByRole("menuitem", { name: item }));
}

async function moveTo(subTrigger: string, folder: string) {
  const trigger = await screen.findByRole("menuitem", { name: subTrigger });
  fireEvent.keyDown(trigger, { key: "ArrowRight" });
  fireEvent.click(await screen.findByRole("menuitemcheckbox", { name: folder }));
}

const countLine = () => document.querySelector("[data-count-line]")?.textContent;

describe("project table", () => {
  it("shows a damaged file in one sentence without Retry, and a recording without speech", async () => {
    const raw =
      "pipeline: ffmpeg exited with status 183: [mp3float @ 0x55d0c1a2b340] Header missing\n    Last message repeated 60 times";
    setup([
      row("mp3", {
        name: "Corrupt",
        status: "error",
        error_code: "pipeline",
        error_message: raw,
        failure_code: "bad_media",
      }),
      // A row that failed before codes were stored: its tool's words are no sentence either.
      row("old", { name: "Older", status: "error", error_code: "pipeline", error_message: raw }),
      row("quiet", { name: "Silence" }, { segment_count: 0 }),
      row(
        "picture",
        { name: "Screen only", media_kind: "video", metadata_json: '{"no_audio_stream":true}' },
        { segment_count: 0 },
      ),
      // Other facts in the metadata, or a text that is no JSON, say nothing about the sound.
      row(
        "other",
        { name: "Marked", metadata_json: '{"made_by_assistant":"Claude"}' },
        { segment_count: 0 },
      ),
      row("garbled", { name: "Garbled", metadata_json: "{no_audio_stream" }, { segment_count: 0 }),
    ]);
    await waitFor(() => expect(shownRow("mp3")).toBeTruthy());
    const broken = within(shownRow("mp3"));
    expect(broken.getByText("This file is damaged or not a media file.")).toBeTruthy();
    expect(broken.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(shownRow("mp3").querySelector("details pre")?.textContent).toBe(raw);
    expect(shownRow("mp3").querySelector("details summary")?.textContent).toBe("Details");
    const old = within(shownRow("old"));
    expect(old.getByText("Something went wrong.")).toBeTruthy();
    expect(shownRow("old").querySelector("details pre")?.textContent).toBe(raw);
    expect(old.queryByText("This file is damaged or not a media file.")).toBeNull();
    expect(old.getByRole("button", { name: "Retry" })).toBeTruthy();
    for (const quiet of ["quiet", "other", "garbled"]) {
      expect(
        within(shownRow(quiet)).getByText(
          "No speech recognised — open it to try another model or engine.",
        ),
      ).toBeTruthy();
    }
    const picture = within(shownRow("picture"));
    expect(picture.getByText("This video has no sound to transcribe.")).toBeTruthy();
    expect(picture.queryByText(/No speech recognised/)).toBeNull();
    expect(picture.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  it("shows each job's row with its status, badge, preview, failure and live progress", async () => {
    const mock = setup([
      row(
        "done",
        {
          name: "Board call",
          origin: "meeting",
          language: "auto",
          detected_language: "de",
          duration_seconds: 125,
        },
        { preview_text: "Hello all", segment_count: 3 },
      ),
      row("doc", {
        name: "Plan",
        source_kind: "document",
        source_format: "application/pdf",
        duration_seconds: null,
      }),
      row("bad", {
        name: "Broken",
        status: "error",
        error_code: "decode_failed",
        error_message: "cannot decode",
      }),
      row("run", { name: "Ongoing", status: "running", progress_pct: 42 }),
    ]);
    await waitFor(() => expect(shownRow("done")).toBeTruthy());
    expect(countLine()).toBe("4 projects");

    const done = within(shownRow("done"));
    expect(done.getByText("Meeting").title).toBe("Meeting recording");
    expect(done.getByText("Hello all")).toBeTruthy();
    expect(done.getByText("de").title).toBe("Detected automatically");
    expect(done.getByText("2:05")).toBeTruthy();
    expect(done.getByRole("img", { name: "Status: done" })).toBeTruthy();

    const doc = within(shownRow("doc"));
    expect(doc.getByText("PDF").title).toBe("Document (PDF)");
    expect(doc.getAllByText("—", { selector: "td" })).toHaveLength(2);

    const bad = within(shownRow("bad"));
    expect(bad.getByText("cannot decode")).toBeTruthy();
    fireEvent.click(bad.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(mock.callsOf("retry_job")).toStrictEqual([{ jobId: "bad" }]));

    const running = within(shownRow("run"));
    expect(running.getByText("Starting…")).toBeTruthy();
    expect(running.getByText("42%")).toBeTruthy();
    act(() =>
      mock.emit("transcription-event", {
        event: "progress",
        job_id: "run",
        stage: "diarize",
        percent: 61.6,
      }),
    );
    expect(running.getByText("Identifying speakers")).toBeTruthy();
    expect(running.getByText("62%")).toBeTruthy();
    act(() =>
      mock.emit("transcription-event", {
        event: "progress",
        job_id: "run",
        stage: "warmup",
        percent: 70,
      }),
    );
    expect(running.getByText("Working")).toBeTruthy();
  });
});

describe("project table: time left", () => {
  it("shows a running job's time left once its run sends one, and drops it when it stops", async () => {
    const mock = setup([row("run", { name: "Long", status: "running", progress_pct: 5 })]);
    await waitFor(() => expect(shownRow("run")).toBeTruthy());
    const running = within(shownRow("run"));
    const progress = (fields: Record<string, unknown>) =>
      act(() => mock.emit("transcription-event", { event: "progress", job_id: "run", ...fields }));
    const left = () => shownRow("run").querySelector("[data-time-left]")?.textContent ?? null;
    progress({ stage: "vad", percent: 100 });
    expect(left()).toBeNull();
    progress({ stage: "transcribe", percent: 4, remaining_s: 7050 });
    expect(left()).toBe("about 1 h 58 min left");
    progress({ stage: "transcribe", percent: 40, remaining_s: 372 });
    expect(left()).toBe("about 6 min left");
    expect(running.getByText("40%")).toBeTruthy();
    for (const bad of [null, "soon", Number.NaN]) {
      progress({ stage: "transcribe", percent: 41, remaining_s: bad });
      expect(left()).toBeNull();
    }
    progress({ stage: "diarize", percent: 90, remaining_s: 20 });
    expect(left()).toBe("about 20s left");
  });
});

describe("project table: opening a job", () => {
  it("opens a done job or one with segments on a click, but not from its tick box", async () => {
    setup(
      [
        row("fresh", { status: "queued" }),
        row("partial", { status: "error" }, { segment_count: 2 }),
      ],
      [],
      (m) =>
        m.on("get_job", {
          job: row("partial", { status: "error" }).job,
          segments: [],
          speakers: [],
        }),
    );
    await waitFor(() => expect(shownRow("fresh")).toBeTruthy());
    fireEvent.click(shownRow("fresh"));
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
    fireEvent.click(within(shownRow("partial")).getByRole("checkbox"));
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
    expect(screen.getByText("1 selected")).toBeTruthy();
    fireEvent.click(shownRow("partial"));
    expect(await screen.findByRole("heading", { name: "Job partial" })).toBeTruthy();
  });
});

describe("project table: keyboard, filters and pages", () => {
  it("reaches rows with Tab and the arrows, and opens the focused one with Enter", async () => {
    setup(
      [
        row("fresh", { status: "queued" }),
        row("partial", { status: "error" }, { segment_count: 2 }),
      ],
      [],
      (m) =>
        m.on("get_job", {
          job: row("partial", { status: "error" }).job,
          segments: [],
          speakers: [],
        }),
    );
    await waitFor(() => expect(shownRow("fresh")).toBeTruthy());
    expect(shownRow("fresh").tabIndex).toBe(0);
    shownRow("fresh").focus();
    fireEvent.keyDown(shownRow("fresh"), { key: "Enter" });
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
    const [first, second] = [...document.querySelectorAll<HTMLTableRowElement>("tr[data-job-id]")];
    first.focus();
    fireEvent.keyDown(first, { key: "ArrowDown" });
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second, { key: "ArrowDown" });
    expect(document.activeElement).toBe(second);
    fireEvent.keyDown(second, { key: "ArrowUp" });
    expect(document.activeElement).toBe(first);
    // Enter on the row's tick box ticks it; it does not open the project.
    fireEvent.keyDown(within(shownRow("partial")).getByRole("checkbox"), { key: "Enter" });
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
    shownRow("partial").focus();
    fireEvent.keyDown(shownRow("partial"), { key: "Enter" });
    expect(await screen.findByRole("heading", { name: "Job partial" })).toBeTruthy();
  });

  it("filters by name and menu filters, with chips that remove them", async () => {
    setup([
      row("a", { name: "Kick-off call", folder_id: "clients" }),
      row("b", { name: "Budget", status: "error" }),
      row("c", { name: "Kick-off notes", source_kind: "document" }),
    ]);
    await waitFor(() => expect(shownRow("a")).toBeTruthy());
    const search = screen.getByRole("textbox", { name: "Library search" });
    fireEvent.change(search, { target: { value: "kick work" } });
    expect(countLine()).toBe("1 of 3 projects");
    expect(shownRow("a")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(document.activeElement).toBe(search);
    expect(countLine()).toBe("3 projects");

    await openMenu(screen.getByRole("button", { name: "Filters" }));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Document" }));
    expect(countLine()).toBe("1 of 3 projects");
    expect(screen.getByRole("button", { name: /Filters\s*1/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove type filter" }));
    expect(countLine()).toBe("3 projects");

    await openMenu(screen.getByRole("button", { name: "Filters" }));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Cancelled" }));
    expect(screen.getByText("No projects match your search.")).toBeTruthy();
    await openMenu(screen.getByRole("button", { name: /Filters/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Clear all filters" }));
    expect(countLine()).toBe("3 projects");
  });

  it("pages by 10, sorts by a clicked column and selects across pages", async () => {
    const jobs = Array.from({ length: 25 }, (_, i) =>
      row(`j${i}`, { created_at: 1000 + i, duration_seconds: i === 3 ? null : i * 10 }),
    );
    const mock = setup(jobs, [], (m) =>
      m.on("bulk_delete_jobs", {
        deleted: 24,
        errors: [{ id: "j7", text: "delete job j7 (segments): locked", code: "unavailable" }],
      }),
    );
    await waitFor(() => expect(shownRow("j24")).toBeTruthy());
    const pager = screen.getByRole("navigation", { name: "Pages" });
    expect(
      within(pager)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toStrictEqual(["Previous", "1", "2", "3", "Next"]);
    fireEvent.click(within(pager).getByRole("button", { name: "3" }));
    expect(document.querySelectorAll("[data-job-id]")).toHaveLength(5);
    expect(shownRow("j0")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Duration" }));
    expect(within(pager).getByRole("button", { name: "1" }).getAttribute("aria-current")).toBe(
      "page",
    );
    const firstIds = () =>
      [...document.querySelectorAll("[data-job-id]")].map((e) => e.getAttribute("data-job-id"));
    expect(firstIds()[0]).toBe("j24");
    fireEvent.click(screen.getByRole("button", { name: "Duration" }));
    expect(firstIds()[0]).toBe("j3");

    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    expect(screen.getByText("25 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete 25" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete 25 projects?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete 25" }));
    await waitFor(() => expect(mock.callsOf("bulk_delete_jobs")).toHaveLength(1));
    expect(
      (mock.callsOf("bulk_delete_jobs")[0].request as { job_ids: string[] }).job_ids,
    ).toHaveLength(25);
    expect((await screen.findByRole("alert")).textContent).toContain(
      "Deleted 24, 1 errors: Job j7: delete job j7 (segments): locked",
    );
    expect(screen.queryByText("25 selected")).toBeNull();
  });
});

describe("bulk deletion", () => {
  it("keeps what it knows of the jobs the reply names as failed", async () => {
    let jobs = [
      row("r1", { name: "One", status: "running", progress_pct: 10 }),
      row("r2", { name: "Two", status: "running", progress_pct: 10 }),
    ];
    const mock = setup(
      () => jobs,
      [],
      (m) =>
        m.on("bulk_delete_jobs", () => {
          jobs = jobs.filter((j) => j.job.id === "r2");
          return {
            deleted: 1,
            errors: [
              { id: "r2", text: "delete job r2 (segments): database is locked", code: "internal" },
            ],
          };
        }),
    );
    await waitFor(() => expect(shownRow("r2")).toBeTruthy());
    for (const id of ["r1", "r2"]) {
      act(() =>
        mock.emit("transcription-event", {
          event: "progress",
          job_id: id,
          stage: "diarize",
          percent: 61.6,
        }),
      );
    }
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete 2" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete 2 projects?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete 2" }));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "Deleted 1, 1 errors: Two: delete job r2 (segments): database is locked",
    );
    await waitFor(() => expect(document.querySelector('[data-job-id="r1"]')).toBeNull());
    // The failed job's live progress stays; a deleted job's would have gone with it.
    expect(within(shownRow("r2")).getByText("62%")).toBeTruthy();
  });
});

const PARAKEET_INSTALLED = {
  engine: "whisper",
  next_job_model: "whisper-large-v3-turbo",
  parakeet: { id: "parakeet-orvex", installed: true },
};
const ACTION_JOBS = [
  row("q", { status: "queued" }),
  row("r", { status: "running" }),
  row("e", { status: "error" }),
  row("c", { status: "cancelled", folder_id: "clients" }),
  row("w", { status: "done", model_id: "whisper-large-v3-turbo" }),
  row("p", { status: "done", model_id: "parakeet-orvex", engine_family: "parakeet" }),
];

describe("job actions", () => {
  it.each([
    ["q", "Remove from queue", "cancel_job", { jobId: "q" }],
    ["r", "Cancel", "cancel_job", { jobId: "r" }],
    ["e", "Retry", "retry_job", { jobId: "e" }],
    ["c", "Retry", "retry_job", { jobId: "c" }],
    [
      "w",
      "Transcribe again with Parakeet Orvex",
      "transcribe_again",
      { request: { jobId: "w", engine: "parakeet" } },
    ],
    [
      "p",
      "Transcribe again with Whisper",
      "transcribe_again",
      { request: { jobId: "p", engine: "whisper" } },
    ],
  ])("job %s: %s calls %s", async (id, item, command, args) => {
    const mock = setup(ACTION_JOBS, FOLDERS, (m) => m.on("get_speech_models", PARAKEET_INSTALLED));
    await waitFor(() => expect(shownRow(id)).toBeTruthy());
    await waitFor(() => expect(mock.callsOf("get_speech_models").length).toBeGreaterThan(0));
    await settle();
    const listed = mock.callsOf("list_jobs").length;
    await rowAction(id, item);
    await waitFor(() => expect(mock.callsOf(command)).toStrictEqual([args]));
    await waitFor(() => expect(mock.callsOf("list_jobs").length).toBeGreaterThan(listed));
  });

  it.each([
    ["q", "Queued"],
    ["r", "Transcribing…"],
    ["e", "Failed"],
    ["c", "Cancelled"],
    ["w", "Done"],
  ])("says row %s is %s in words, not by its dot's colour alone", async (id, words) => {
    setup(ACTION_JOBS);
    await waitFor(() => expect(shownRow(id)).toBeTruthy());
    const status = within(shownRow(id)).getByRole("img", { name: /^Status: / }).parentElement;
    expect(status?.textContent).toBe(words);
  });

  it("offers only the actions that fit the job", async () => {
    setup(ACTION_JOBS);
    await waitFor(() => expect(shownRow("q")).toBeTruthy());
    await openMenu(within(shownRow("q")).getByRole("button", { name: "Project actions" }));
    const items = screen.getAllByRole("menuitem").map((item) => item.textContent);
    expect(items).toStrictEqual(["Move to folder…", "Rename…", "Remove from queue", "Delete…"]);
  });

  it.each([
    ["Clients", "clients"],
    ["Unfiled", null],
  ])("moves a job to %s", async (name, folderId) => {
    const mock = setup(ACTION_JOBS, FOLDERS, (m) =>
      m.on("move_jobs_to_folder", { moved: 1, errors: [] }),
    );
    await waitFor(() => expect(shownRow("q")).toBeTruthy());
    await openMenu(within(shownRow("c")).getByRole("button", { name: "Project actions" }));
    const trigger = await screen.findByRole("menuitem", { name: "Move to folder…" });
    fireEvent.keyDown(trigger, { key: "ArrowRight" });
    const current = await screen.findByRole("menuitemcheckbox", { name: "Clients" });
    expect(current.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name }));
    await waitFor(() =>
      expect(mock.callsOf("move_jobs_to_folder")).toStrictEqual([
        { request: { job_ids: ["c"], folder_id: folderId } },
      ]),
    );
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("renames in a dialog that stays open when the rename fails", async () => {
    const mock = setup(ACTION_JOBS, FOLDERS, (m) =>
      m.fail("rename_job", "rename job q: name too long"),
    );
    await waitFor(() => expect(shownRow("q")).toBeTruthy());
    await rowAction("q", "Rename…");
    const dialog = await screen.findByRole("dialog", { name: "Rename project" });
    const field = within(dialog).getByRole("textbox", { name: "Name" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(
      (within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    fireEvent.change(field, { target: { value: "  Weekly sync " } });
    fireEvent.submit(field);
    // The notice sits under the dialog, outside what assistive technology reads meanwhile.
    expect((await screen.findByRole("alert", { hidden: true })).textContent).toContain(
      "rename job q: name too long",
    );
    expect(screen.getByRole("dialog", { name: "Rename project" })).toBeTruthy();

    mock.on("rename_job", null);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(screen.queryByRole("dialog", { name: "Rename project" })).toBeNull(),
    );
    expect(mock.callsOf("rename_job")).toStrictEqual([
      { jobId: "q", name: "Weekly sync" },
      { jobId: "q", name: "Weekly sync" },
    ]);
  });

  it("deletes after confirmation and closes the open page of the deleted job", async () => {
    let jobs = ACTION_JOBS;
    const mock = setup(
      () => jobs,
      FOLDERS,
      (m) =>
        m.on("delete_job", () => {
          jobs = jobs.filter(({ job }) => job.id !== "e");
          return null;
        }),
    );
    await waitFor(() => expect(shownRow("e")).toBeTruthy());
    await rowAction("e", "Delete…");
    const dialog = await screen.findByRole("dialog", { name: "Delete project?" });
    expect(dialog.textContent).toContain(
      `Deletes "Job e" and its transcript. This can't be undone.`,
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(mock.callsOf("delete_job")).toStrictEqual([{ jobId: "e" }]);
    await waitFor(() => expect(document.querySelector('[data-job-id="e"]')).toBeNull());
  });
});

describe("job actions on a selection", () => {
  it("renames a selection with prefix and suffix as typed and reports partial failures", async () => {
    const mock = setup(ACTION_JOBS, FOLDERS, (m) =>
      m.on("bulk_rename_jobs", {
        renamed: 1,
        errors: [{ id: "e", text: "job not found: e", code: "not_found" }],
      }),
    );
    await waitFor(() => expect(shownRow("q")).toBeTruthy());
    fireEvent.click(within(shownRow("q")).getByRole("checkbox"));
    fireEvent.click(within(shownRow("e")).getByRole("checkbox"));
    await openMenu(screen.getByRole("button", { name: "Actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    const dialog = await screen.findByRole("dialog", { name: "Rename 2 projects" });
    const confirm = within(dialog).getByRole("button", { name: "Rename 2" }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Prefix" }), {
      target: { value: "  " },
    });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Prefix" }), {
      target: { value: "2026 — " },
    });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Suffix" }), {
      target: { value: " (draft)" },
    });
    expect(dialog.querySelector("[data-preview]")?.textContent).toBe(
      "Preview: 2026 — Original name (draft)",
    );
    fireEvent.click(confirm);
    await waitFor(() =>
      expect(mock.callsOf("bulk_rename_jobs")).toStrictEqual([
        { request: { job_ids: ["q", "e"], prefix: "2026 — ", suffix: " (draft)" } },
      ]),
    );
    expect((await screen.findByRole("alert")).textContent).toContain(
      "Renamed 1, 1 errors. Job e: job not found: e",
    );
    expect(screen.queryByText("2 selected")).toBeNull();
  });

  it("moves a selection to a folder, clears it and names each project it could not move", async () => {
    const mock = setup(ACTION_JOBS, FOLDERS, (m) =>
      m.on("move_jobs_to_folder", {
        moved: 1,
        errors: [
          { id: "p", text: "job not found", code: "not_found" },
          { id: "w", text: "write jobs: No space left on device", code: "disk_full" },
        ],
      }),
    );
    await waitFor(() => expect(shownRow("q")).toBeTruthy());
    fireEvent.click(within(shownRow("w")).getByRole("checkbox"));
    fireEvent.click(within(shownRow("p")).getByRole("checkbox"));
    await openMenu(screen.getByRole("button", { name: "Actions" }));
    await moveTo("Move to…", "Work");
    await waitFor(() =>
      expect(mock.callsOf("move_jobs_to_folder")).toStrictEqual([
        { request: { job_ids: ["w", "p"], folder_id: "work" } },
      ]),
    );
    await waitFor(() => expect(screen.queryByText("2 selected")).toBeNull());
    expect((await screen.findByRole("alert")).textContent).toContain(
      "Moved 1, 2 not moved: Job p: job not found; The disk is full",
    );
  });
});

const FOLDER_JOBS = [
  row("a", { folder_id: "work" }),
  row("b", { folder_id: "clients" }),
  row("c", { folder_id: null }),
];

async function openFolderDeletion(mock: MockBridge) {
  const tree = await screen.findByRole("group", { name: "Folders" });
  await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());
  const work = tree.querySelector('[data-folder-id="work"]') as HTMLElement;
  fireEvent.click(within(work).getByRole("button", { name: "Work" }));
  await openMenu(within(work).getByRole("button", { name: "Folder options" }));
  fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
  void mock;
  return screen.findByRole("dialog", { name: "Delete “Work”?" });
}

describe("folders", () => {
  it("counts folders with their subfolders and selects one as the page", async () => {
    setup(FOLDER_JOBS);
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() =>
      expect(within(tree).getByRole("button", { name: /All projects/ }).textContent).toContain("3"),
    );
    expect(within(tree).getByRole("button", { name: /Unfiled/ }).textContent).toContain("1");
    const work = tree.querySelector('[data-folder-id="work"]') as HTMLElement;
    expect(work.textContent).toContain("2");
    expect(tree.querySelector('[data-folder-id="clients"]')).toBeNull();
    fireEvent.click(within(work).getByRole("button", { name: "Expand" }));
    expect((tree.querySelector('[data-folder-id="clients"]') as HTMLElement).textContent).toContain(
      "1",
    );

    fireEvent.click(within(work).getByRole("button", { name: "Work" }));
    expect(screen.getByRole("heading", { name: "Work" })).toBeTruthy();
    expect(countLine()).toBe("2 projects");
    fireEvent.click(within(tree).getByRole("button", { name: /Unfiled/ }));
    expect(screen.getByRole("heading", { name: "Unfiled" })).toBeTruthy();
    expect(shownRow("c")).toBeTruthy();
  });

  it("creates top-level folders and subfolders, and renames by double-click", async () => {
    const mock = setup(FOLDER_JOBS);
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());

    fireEvent.click(within(tree).getByRole("button", { name: "New folder" }));
    const blank = within(tree).getByRole("textbox", { name: "Folder name" });
    fireEvent.keyDown(blank, { key: "Enter" });
    expect(within(tree).queryByRole("textbox")).toBeNull();
    fireEvent.click(within(tree).getByRole("button", { name: "New folder" }));
    const name = within(tree).getByRole("textbox", { name: "Folder name" });
    expect(name.getAttribute("placeholder")).toBe("Folder name");
    fireEvent.change(name, { target: { value: "  Archive " } });
    fireEvent.keyDown(name, { key: "Enter" });
    await waitFor(() =>
      expect(mock.callsOf("create_folder")).toStrictEqual([
        { request: { name: "Archive", parent_id: null } },
      ]),
    );

    const work = tree.querySelector('[data-folder-id="work"]') as HTMLElement;
    await openMenu(within(work).getByRole("button", { name: "Folder options" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "New subfolder" }));
    const sub = await within(tree).findByRole("textbox", { name: "Folder name" });
    fireEvent.change(sub, { target: { value: "Q3" } });
    fireEvent.blur(sub);
    await waitFor(() =>
      expect(mock.callsOf("create_folder").at(-1)).toStrictEqual({
        request: { name: "Q3", parent_id: "work" },
      }),
    );

    fireEvent.doubleClick(within(work).getByRole("button", { name: "Work" }));
    const rename = within(tree).getByRole("textbox", { name: "Folder name" });
    fireEvent.change(rename, { target: { value: "Job" } });
    fireEvent.keyDown(rename, { key: "Escape" });
    expect(mock.callsOf("rename_folder")).toHaveLength(0);
    fireEvent.doubleClick(within(work).getByRole("button", { name: "Work" }));
    fireEvent.change(within(tree).getByRole("textbox", { name: "Folder name" }), {
      target: { value: "Office" },
    });
    fireEvent.keyDown(within(tree).getByRole("textbox", { name: "Folder name" }), { key: "Enter" });
    await waitFor(() =>
      expect(mock.callsOf("rename_folder")).toStrictEqual([
        { request: { folder_id: "work", name: "Office" } },
      ]),
    );
  });
});

describe("folders: renaming and deleting", () => {
  it("renames the selected folder from the page title only when the name changed", async () => {
    const mock = setup(FOLDER_JOBS);
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());
    fireEvent.click(
      within(tree.querySelector('[data-folder-id="work"]') as HTMLElement).getByRole("button", {
        name: "Work",
      }),
    );
    const header = screen.getByRole("heading", { name: "Work" }).parentElement as HTMLElement;
    await openMenu(within(header).getByRole("button", { name: "Folder options" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const field = await within(header).findByRole("textbox", { name: "Folder name" });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: " Work " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settle();
    expect(mock.callsOf("rename_folder")).toHaveLength(0);
    expect(screen.getByRole("heading", { name: "Work" })).toBeTruthy();

    await openMenu(within(header).getByRole("button", { name: "Folder options" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    const again = await within(header).findByRole("textbox", { name: "Folder name" });
    fireEvent.change(again, { target: { value: "Office " } });
    fireEvent.blur(again);
    await waitFor(() =>
      expect(mock.callsOf("rename_folder")).toStrictEqual([
        { request: { folder_id: "work", name: "Office" } },
      ]),
    );
  });

  it("keeps the folder when not every project inside could be deleted", async () => {
    const mock = setup(FOLDER_JOBS, FOLDERS, (m) =>
      m.on("bulk_delete_jobs", {
        deleted: 1,
        errors: [
          { id: "b", text: "delete job b (segments): database is locked", code: "unavailable" },
        ],
      }),
    );
    const dialog = await openFolderDeletion(mock);
    expect(dialog.textContent).toContain(
      "Its 1 subfolder will be deleted too. It holds 2 projects.",
    );
    expect(within(dialog).getByText("Otherwise they move to Unfiled.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete folder and 2 projects" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(mock.callsOf("bulk_delete_jobs")).toStrictEqual([{ request: { job_ids: ["a", "b"] } }]);
    expect(mock.callsOf("delete_folder")).toHaveLength(0);
    expect(screen.getByRole("alert").textContent).toContain(
      "Deleted 1 of 2 projects — folder kept. Job b: delete job b (segments): database is locked",
    );
    expect(screen.getByRole("heading", { name: "Work" })).toBeTruthy();
  });

  it("deletes a folder, leaving its projects unfiled, and goes back to All projects", async () => {
    const mock = setup(FOLDER_JOBS);
    const dialog = await openFolderDeletion(mock);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete folder" }));
    await waitFor(() =>
      expect(mock.callsOf("delete_folder")).toStrictEqual([{ folderId: "work" }]),
    );
    expect(mock.callsOf("bulk_delete_jobs")).toHaveLength(0);
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();
  });
});
