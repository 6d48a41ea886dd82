import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import type { JobRow } from "../ipc/types";
import { preferenceStore } from "../prefs/store";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { Shell } from "./Shell";

const row = (id: string, status: string, extra: Record<string, unknown> = {}): JobRow => ({
  job: { id, name: `Job ${id}`, status, folder_id: null, engine_family: "whisper", ...extra },
});

function detail(id: string, status: string, extra: Record<string, unknown> = {}) {
  return {
    job: {
      id,
      name: `Job ${id}`,
      status,
      original_path: `/media/${id}.wav`,
      model_id: "large-v3",
      language: "auto",
      detected_language: "de",
      duration_seconds: 125,
      created_at: 1_700_000_000_000,
      ...extra,
    },
    segments: [],
    speakers: [],
  };
}

function setup(configure: (mock: MockBridge) => void = () => {}) {
  const mock = installMockBridge("main");
  mock.on("list_jobs", []);
  mock.on("list_folders", []);
  mock.on("take_pending_open_files", []);
  mock.on("take_pending_job_links", []);
  mock.on("get_dictation_hotkey_status", {
    registered: true,
    shortcut_label: "Ctrl+Shift+Space",
    error: null,
  });
  configure(mock);
  const client = createQueryClient();
  render(
    <QueryClientProvider client={client}>
      <Shell />
    </QueryClientProvider>,
  );
  return { mock, client };
}

const transcription = (mock: MockBridge, payload: Record<string, unknown>) =>
  act(() => mock.emit("transcription-event", payload));

afterEach(() => {
  preferenceStore.getState().setDictationPreWarm(false);
  preferenceStore.getState().clearEventMessage();
});

describe("start of the shell", () => {
  it("pushes the dictation preferences and pre-warms only when asked to", async () => {
    preferenceStore.getState().setDictationSilenceMs(2000);
    preferenceStore.getState().setDictationPreWarm(true);
    const { mock } = setup();
    await settle();
    expect(mock.callsOf("set_dictation_config")).toStrictEqual([
      {
        config: {
          mode: "tap",
          silence_to_end_ms: 2000,
          paste_mode: "auto_paste",
          trigger: "shortcut",
        },
      },
    ]);
    expect(mock.callsOf("set_dictation_prewarm")).toStrictEqual([{ enabled: true }]);

    act(() => preferenceStore.getState().setDictationMode("push_to_talk"));
    await settle();
    expect(mock.callsOf("set_dictation_config").at(-1)).toMatchObject({
      config: { mode: "push_to_talk" },
    });
    act(() => preferenceStore.getState().setDictationMode("tap"));
    preferenceStore.getState().setDictationSilenceMs(1500);
  });

  it("shows the library's load failure in the error toast", async () => {
    setup((mock) => mock.fail("list_jobs", "database is locked"));
    const toast = await screen.findByRole("alert");
    expect(toast.textContent).toContain("Library failed to load: database is locked");
  });
});

describe("navigation", () => {
  it("switches views from the sidebar, collapses it, and opens and leaves settings", async () => {
    setup();
    fireEvent.click(screen.getByRole("button", { name: "Ask anything" }));
    expect(
      await screen.findByRole("heading", { name: "Ask anything" }, { timeout: 20_000 }),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Vocabulary" }));
    expect(
      await screen.findByRole("heading", { name: "Vocabulary" }, { timeout: 20_000 }),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /All projects/ }));
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    expect(screen.queryByText("Activity")).toBeNull();
    expect(screen.queryByRole("button", { name: /All projects/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Ask anything" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Expand sidebar" }));
    expect(screen.getByText("Activity")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(
      await screen.findByRole("heading", { name: "Settings" }, { timeout: 20_000 }),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Ask anything" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
  });

  it("opens the meeting view from the record button and from the pop-up's notes request", async () => {
    const { mock } = setup();
    await settle();
    expect(document.querySelector("[data-screen-state]")?.textContent).toBe(
      "Records sound only, not the screen.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Start a meeting recording, sound only" }));
    expect(
      await screen.findByRole("heading", { name: "Meeting" }, { timeout: 20_000 }),
    ).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Ask anything" }));
    act(() => mock.emit("open-meeting-notes"));
    expect(
      await screen.findByRole("heading", { name: "Meeting" }, { timeout: 20_000 }),
    ).toBeTruthy();

    transcription(mock, { event: "recording_tick", recording_id: "r1", elapsed_ms: 65_000 });
    const button = screen.getByRole("button", { name: "Recording — open the Meeting tab" });
    expect(button.textContent).toContain("1:05");
  });
});

describe("the sidebar's record button", () => {
  it("says before the start that the screen is recorded too, and names what it does", async () => {
    setup((mock) => mock.on("get_meeting_recording_format", { format: "video" }));
    const record = await screen.findByRole("button", {
      name: "Start a meeting recording, with the screen",
    });
    expect(document.querySelector("[data-screen-state]")?.textContent).toBe(
      "Records your screen too.",
    );
    expect(record.getAttribute("title")).toContain("Records your screen too.");
  });
});

describe("deep links and hand-overs", () => {
  it("opens only the last waiting link, as the plain page of an unfinished job", async () => {
    setup((mock) => {
      mock.on("list_jobs", [row("j1", "done"), row("j2", "running", { stage: "transcribe" })]);
      mock.on("take_pending_job_links", [
        { job_id: "j1", seconds: 3 },
        { job_id: "j2", seconds: 9 },
      ]);
      mock.on("get_job", ({ jobId }: Record<string, unknown>) =>
        detail(String(jobId), "running", { stage: "transcribe" }),
      );
    });
    expect(await screen.findByRole("heading", { name: "Job j2" })).toBeTruthy();
    const summary = screen.getByText(/status:/).parentElement!;
    expect(summary.textContent).toContain("status: running · stage: Transcribing");
    expect(summary.textContent).toContain("language: DE · duration: 2:05");
    expect(screen.getByText("No transcript yet.")).toBeTruthy();
  });

  it("closes settings when a link arrives and shows the workspace once the job is done", async () => {
    let status = "running";
    const { mock } = setup((m) => {
      m.on("list_jobs", () => [row("j3", status)]);
      m.on("get_job", () => detail("j3", status));
    });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    mock.on("take_pending_job_links", [{ job_id: "j3", seconds: 1 }]);
    act(() => mock.emit("open-job-link"));
    expect(await screen.findByRole("heading", { name: "Job j3" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Settings" })).toBeNull();

    status = "done";
    transcription(mock, { event: "done", job_id: "j3" });
    expect(
      await screen.findByText("No speech was recognised in this recording.", undefined, {
        timeout: 20_000,
      }),
    ).toBeTruthy();
    expect(screen.getByTitle("Click to rename").textContent).toBe("Job j3");
  });

  it("takes files handed over at start and on every event into the intake", async () => {
    const { mock } = setup((m) => m.on("take_pending_open_files", ["/a/first.wav"]));
    expect(await screen.findByRole("textbox", { name: "Rename first" })).toBeTruthy();
    mock.on("take_pending_open_files", ["/a/second.mp3"]);
    act(() => mock.emit("open-files"));
    expect(await screen.findByRole("textbox", { name: "Rename second" })).toBeTruthy();
    expect(screen.getByText("/a/first.wav")).toBeTruthy();
  });

  it("shows the drop overlay while files hover and takes dropped files", async () => {
    const { mock } = setup();
    await waitFor(() =>
      expect(mock.callsOf("plugin:event|listen").map((a) => a.event)).toContain(
        "tolvanmere://drag-drop",
      ),
    );
    act(() =>
      mock.emit(
        "tolvanmere://drag-drop",
        { type: "enter", paths: ["/x.wav"], position: { x: 1, y: 1 } },
        "main",
      ),
    );
    expect(screen.getByText("Drop to add")).toBeTruthy();
    act(() => mock.emit("tolvanmere://drag-drop", { type: "leave" }, "main"));
    expect(screen.queryByText("Drop to add")).toBeNull();
    act(() =>
      mock.emit(
        "tolvanmere://drag-drop",
        { type: "drop", paths: ["/in/x.wav"], position: { x: 1, y: 1 } },
        "main",
      ),
    );
    expect(await screen.findByText("/in/x.wav")).toBeTruthy();
    expect(screen.queryByText("Drop to add")).toBeNull();
  });

  it("works without file drops when their listener cannot be registered", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    setup((mock) =>
      mock.on("plugin:event|listen", ({ event }: Record<string, unknown>) => {
        if (event === "tolvanmere://drag-drop")
          throw "Command plugin:event|listen not allowed by ACL";
        return null;
      }),
    );
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        "[Tolvanmere] Drag-drop listener unavailable:",
        expect.anything(),
      ),
    );
    fireEvent.click(screen.getByRole("button", { name: "Vocabulary" }));
    expect(
      await screen.findByRole("heading", { name: "Vocabulary" }, { timeout: 20_000 }),
    ).toBeTruthy();
  });
});

describe("transcription events", () => {
  it("logs info lines quietly, shows notices, and lets an error toast hide the notice", async () => {
    const { mock } = setup();
    await settle();
    transcription(mock, { event: "log", level: "info", message: "model loaded" });
    expect(within(screen.getByTestId("activity-log")).getByText(/Model loaded/)).toBeTruthy();
    // A developer's log line reads as what it reports; the raw line stays in its tooltip.
    const download = "downloaded bge-m3-int8.onnx (1704496 bytes, sha256=9c54aa10b3e4f00d, 40 ms)";
    transcription(mock, { event: "log", level: "info", message: download });
    const line = within(screen.getByTestId("activity-log")).getByText(/finished downloading/);
    expect(line.closest("[title]")?.getAttribute("title")).toBe(`[info] ${download}`);
    expect(screen.getByTestId("activity-log").textContent).not.toMatch(/onnx|sha256|\[info\]/);
    expect(screen.queryByRole("status")).toBeNull();

    transcription(mock, { event: "log", level: "notice", message: "Disk almost full" });
    expect(screen.getByRole("status").textContent).toContain("Disk almost full");
    // It sits in the banner column above the content, never floating over a view's controls.
    expect(screen.getByRole("main").contains(screen.getByRole("status"))).toBe(true);
    expect(screen.getByRole("status").className).not.toMatch(/\b(fixed|absolute)\b/);

    transcription(mock, {
      event: "error",
      job_id: "j1",
      code: "decode_failed",
      message: "bad file",
    });
    expect(screen.getByRole("alert").textContent).toContain("bad file");
    expect(screen.getByRole("alert").textContent).not.toContain("decode_failed");
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Dismiss" }));
    expect(screen.getByRole("status").textContent).toContain("Disk almost full");
  });

  it("shows a notice about the machine once for good, a job's notice every time", async () => {
    const gpu = "No compatible GPU found — transcribing on the CPU.";
    let { mock } = setup();
    await settle();
    transcription(mock, { event: "log", level: "notice", message: gpu });
    expect(screen.getByRole("status").textContent).toContain(gpu);
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Dismiss" }));
    cleanup();
    ({ mock } = setup());
    await settle();
    transcription(mock, { event: "log", level: "notice", message: gpu });
    expect(screen.queryByRole("status")).toBeNull();
    transcription(mock, {
      event: "log",
      level: "notice",
      message: "Speaker labels ran on the stand-in",
      job_id: "j1",
    });
    expect(screen.getByRole("status").textContent).toContain("Speaker labels ran on the stand-in");
  });

  it("shows a job's failure from its tool's output in one sentence, the output behind Details", async () => {
    const { mock } = setup();
    await settle();
    const raw = "ffmpeg exited with status 183: [mp3float @ 0x55d0c1a2b340] Header missing";
    transcription(mock, {
      event: "error",
      job_id: "j1",
      code: "pipeline",
      message: raw,
      failure_code: "bad_media",
    });
    const alert = screen.getByRole("alert");
    expect(alert.querySelector("[data-plain-error] > span")?.textContent).toContain(
      "This file is damaged or not a media file.",
    );
    expect(alert.querySelector("details pre")?.textContent).toContain(raw);
  });

  it("refreshes the job list once, 120 ms after a burst of progress", async () => {
    vi.useFakeTimers();
    const { mock } = setup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const before = mock.callsOf("list_jobs").length;
    for (const percent of [10, 20, 30]) {
      transcription(mock, { event: "progress", job_id: "j1", stage: "transcribe", percent });
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    expect(mock.callsOf("list_jobs").length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(mock.callsOf("list_jobs").length).toBe(before + 1);
  });

  it("refreshes after each job of a bulk run and when the run finishes", async () => {
    vi.useFakeTimers();
    const { mock } = setup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    const count = () => mock.callsOf("list_jobs").length;
    const start = count();
    transcription(mock, { event: "progress", stage: "pii-detect", job_id: "a", percent: 10 });
    transcription(mock, { event: "progress", stage: "pii-detect", job_id: "a", percent: 50 });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(count()).toBe(start);
    transcription(mock, { event: "progress", stage: "pii-detect", job_id: "b", percent: 60 });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(count()).toBe(start + 1);
    transcription(mock, { event: "progress", stage: "pii-detect", percent: 100 });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(count()).toBe(start + 2);
  });

  it("pre-warms and refreshes when a meeting recording was ingested with a job", async () => {
    const { mock } = setup();
    await settle();
    const before = mock.callsOf("list_jobs").length;
    act(() => mock.emit("meeting-recording-ingested", { recording_id: "r", path: "/r.wav" }));
    await settle();
    expect(mock.callsOf("prewarm_asr")).toHaveLength(0);
    act(() =>
      mock.emit("meeting-recording-ingested", { recording_id: "r", path: "/r.wav", job_id: "j9" }),
    );
    await waitFor(() => expect(mock.callsOf("list_jobs").length).toBe(before + 1));
    expect(mock.callsOf("prewarm_asr")).toStrictEqual([{ modelId: null }]);
  });
});

describe("an ingested meeting filed in the folder shown", () => {
  it.each([
    ["filed quietly", { moved: 1, errors: [] }, null],
    [
      "named with its failure when it could not be filed",
      { moved: 0, errors: [{ id: "j9", text: "job not found", code: "not_found" }] },
      "Not filed in the folder: Standup.wav: job not found",
    ],
  ])("is %s", async (_what, reply, shown) => {
    const { mock } = setup((m) => {
      m.on("list_folders", [{ id: "work", name: "Work", parent_id: null }]);
      m.on("list_jobs", [row("j9", "done", { original_path: "/rec/Standup.wav" })]);
      m.on("get_job", () => detail("j9", "done", { folder_id: null }));
      m.on("move_jobs_to_folder", reply);
    });
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());
    const work = tree.querySelector('[data-folder-id="work"]') as HTMLElement;
    fireEvent.click(within(work).getByRole("button", { name: "Work" }));
    act(() => mock.emit("meeting-recording-ingested", { recording_id: "r", job_id: "j9" }));
    await waitFor(() =>
      expect(mock.callsOf("move_jobs_to_folder")).toStrictEqual([
        { request: { job_ids: ["j9"], folder_id: "work" } },
      ]),
    );
    await settle();
    if (shown === null) expect(screen.queryByRole("alert")).toBeNull();
    else expect((await screen.findByRole("alert")).textContent).toContain(shown);
  });
});

describe("dictation hotkey warning", () => {
  it("shows an unavailable hotkey until dismissed, and stays dismissed when read again", async () => {
    const { client } = setup((mock) =>
      mock.on("get_dictation_hotkey_status", {
        registered: false,
        shortcut_label: "Ctrl+Shift+Space",
        error: "grab failed",
      }),
    );
    expect(
      await screen.findByText("Dictation hotkey Ctrl+Shift+Space is unavailable"),
    ).toBeTruthy();
    expect(screen.getByText("grab failed")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(/Dictation hotkey/)).toBeNull();
    await act(() => client.invalidateQueries({ queryKey: ["dictation-hotkey-status"] }));
    expect(screen.queryByText(/Dictation hotkey/)).toBeNull();
  });
});

describe("plain job page export", () => {
  async function openJobWithSegments(mock: MockBridge) {
    mock.on("list_jobs", [row("j5", "error")]);
    mock.on("take_pending_job_links", [{ job_id: "j5", seconds: 0 }]);
    mock.on("get_job", () => ({
      ...detail("j5", "error", { error_code: "interrupted", error_message: "The app closed." }),
      segments: [
        { id: 1, start_seconds: 1.26, end_seconds: 3.5, text: "Hello\nthere", speaker_key: "S1" },
      ],
      speakers: [{ speaker_key: "S1", display_name: "Ana" }],
    }));
  }

  async function exportAs(label: string) {
    const trigger = await screen.findByRole("button", { name: /Export/ });
    await waitFor(() => expect((trigger as HTMLButtonElement).disabled).toBe(false));
    fireEvent.keyDown(trigger, { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: label }));
  }

  it("asks where to save, exports, shows the file and keeps the segments readable", async () => {
    const { mock } = setup((m) => {
      void openJobWithSegments(m);
      m.on("plugin:dialog|save", "/out/j5.srt");
      m.on("export_job", { path: "/out/j5.srt" });
    });
    const failure = await screen.findByText("The app closed.");
    expect(failure.closest(".text-red-700")?.textContent).toBe("error: The app closed.");
    expect(screen.getByText("Ana")).toBeTruthy();
    expect(screen.getByText("0:01.2–0:03.5")).toBeTruthy();
    await exportAs("SubRip (.srt)");
    const done = await screen.findByText("Exported j5.srt");
    expect(mock.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(0);
    fireEvent.click(
      within(done.closest("[data-export-done]") as HTMLElement).getByRole("button", {
        name: "Show in folder",
      }),
    );
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|reveal_item_in_dir")).toStrictEqual([
        { paths: ["/out/j5.srt"] },
      ]),
    );
    expect(screen.queryByText("Exported j5.srt")).toBeNull();
    const [save] = mock.callsOf("plugin:dialog|save") as {
      options: { defaultPath: string; filters: unknown };
    }[];
    expect(save.options.defaultPath).toMatch(/\.srt$/);
    expect(save.options.filters).toStrictEqual([{ name: "SubRip (.srt)", extensions: ["srt"] }]);
    const [call] = mock.callsOf("export_job") as { request: Record<string, unknown> }[];
    expect(call.request).toMatchObject({
      job_id: "j5",
      format: "srt",
      dest_dir: null,
      dest_path: "/out/j5.srt",
    });
    expect(call.request.options).toMatchObject({
      privacy: "coded",
      codeTable: "none",
      offsetSeconds: 0,
    });
  });

  it("does nothing when the save dialog is cancelled and shows a failed export", async () => {
    const { mock } = setup((m) => {
      void openJobWithSegments(m);
      m.on("plugin:dialog|save", null);
    });
    await exportAs("Plain text (.txt)");
    await settle();
    expect(mock.callsOf("export_job")).toHaveLength(0);

    mock.on("plugin:dialog|save", "/out/j5.docx");
    mock.fail("export_job", "export: disk full");
    await exportAs("Word (.docx)");
    expect((await screen.findByRole("alert")).textContent).toContain("export: disk full");
  });
});
