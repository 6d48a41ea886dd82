import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { Folder, JobRow } from "../ipc/types";
import { settle, type MockBridge } from "../test/mockBridge";
import { jobRow } from "../test/jobs";
import { renderShell } from "../test/renderShell";
import { registerDropTarget } from "../lib/dropTargets";

const FOLDERS: Folder[] = [{ id: "work", name: "Work", parent_id: null }];

const SPEECH_MODELS = {
  engine: "parakeet",
  next_job_model: "parakeet-orvex",
  parakeet_languages: ["en", "de", "fr"],
  whisper: { id: "whisper-large-v3-turbo", installed: false, download_bytes: 1_624_000_000 },
  parakeet: { id: "parakeet-orvex", installed: true, download_bytes: 640_000_000 },
};

const setup = (configure: (mock: MockBridge) => void = () => {}, jobs: JobRow[] = []) =>
  renderShell({ jobs, folders: FOLDERS, configure });

const dialog = () => screen.findByRole("dialog", { name: "Transcribe files" });
const listed = (d: HTMLElement) =>
  [...d.querySelectorAll("[data-path]")].map((e) => e.getAttribute("data-path"));
const handOver = (mock: MockBridge, paths: string[]) => {
  mock.on("take_pending_open_files", paths);
  act(() => mock.emit("open-files"));
};
const drag = (mock: MockBridge, payload: Record<string, unknown>) =>
  act(() => mock.emit("tolvanmere://drag-drop", payload, "main"));
const dragListening = (mock: MockBridge) =>
  waitFor(() =>
    expect(mock.callsOf("plugin:event|listen").map((a) => a.event)).toContain(
      "tolvanmere://drag-drop",
    ),
  );

afterEach(() => {
  Reflect.deleteProperty(document, "elementFromPoint");
});

describe("a drop of files the library holds, and of folders", () => {
  it("says which dropped file is already in the library, and opens it from there", async () => {
    // Still transcribing: its page is the plain one, with its name as the heading.
    const existing = jobRow("old", {
      name: "Harbour talk",
      original_path: "/in/talk.wav",
      status: "running",
    });
    const mock = setup(
      (m) => m.on("get_job", () => ({ job: existing.job, segments: [], speakers: [] })),
      [existing],
    );
    await dragListening(mock);
    drag(mock, {
      type: "drop",
      paths: ["/in/talk.wav", "/in/new.wav", "/in/notes.xyz"],
      position: { x: 5, y: 5 },
      folders_inside: 2,
    });
    const d = await dialog();
    const already = [...d.querySelectorAll("[data-already]")].map((e) => [
      e.closest("[data-path]")?.getAttribute("data-path"),
      e.textContent,
    ]);
    expect(already).toStrictEqual([
      ["/in/talk.wav", "Already in the library as “Harbour talk”. Open it or add another copy."],
    ]);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toContain(
      "1 file skipped: not audio, video or documents. 2 folders inside were not opened: drop them on their own.",
    );
    fireEvent.click(within(d).getByRole("button", { name: "Open it" }));
    expect(
      await screen.findByRole("heading", { name: "Harbour talk" }, { timeout: 20_000 }),
    ).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Transcribe files" })).toBeNull();
  }, 40_000);
});

describe("intake of paths", () => {
  it("opens the dialog with audio, queues documents into the selected folder and reports skipped files", async () => {
    const mock = setup();
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());
    fireEvent.click(within(tree).getByRole("button", { name: "Work" }));
    await dragListening(mock);

    drag(mock, {
      type: "drop",
      paths: ["/in/talk.wav", "/in/subs.srt", "/in/junk.xyz", "/in/plan.md"],
      position: { x: 5, y: 5 },
    });
    expect(listed(await dialog())).toStrictEqual(["/in/talk.wav"]);
    await waitFor(() =>
      expect(mock.callsOf("enqueue_document_job")).toStrictEqual([
        { request: { path: "/in/subs.srt", folder_id: "work" } },
        { request: { path: "/in/plan.md", folder_id: "work" } },
      ]),
    );
    expect(mock.callsOf("prewarm_asr")).toStrictEqual([{ modelId: null }]);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toContain(
      "1 file skipped: not audio, video or documents.",
    );
  });

  it("takes phone and recorder formats, asks the media probe about the rest, and says why it left some out", async () => {
    const kinds: Record<string, string> = {
      "/in/clip.ts": "media",
      "/in/app.ts": "other",
      "/in/Recordings": "folder",
      "/in/gone.qqq": "missing",
    };
    const mock = setup((m) =>
      m.on("probe_media_kinds", ({ request }: { request: { paths: string[] } }) =>
        request.paths.map((path) => ({ path, kind: kinds[path] })),
      ),
    );
    await settle();
    handOver(mock, [
      "/in/voice note.opus",
      "/in/clip.ts",
      "/in/app.ts",
      "/in/Recordings",
      "/in/gone.qqq",
      "/in/memo.AMR",
    ]);
    const d = await dialog();
    await waitFor(() =>
      expect(listed(d)).toStrictEqual(["/in/voice note.opus", "/in/memo.AMR", "/in/clip.ts"]),
    );
    // Only what the extension does not tell is probed.
    expect(mock.callsOf("probe_media_kinds")).toStrictEqual([
      { request: { paths: ["/in/clip.ts", "/in/app.ts", "/in/Recordings", "/in/gone.qqq"] } },
    ]);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toContain(
      "1 file skipped: not audio, video or documents. 1 file not found: it was moved or deleted. " +
        "1 folder not opened: drop it on the window to add the files inside.",
    );
  });

  it("adds only new audio to an open dialog, and removes files from it", async () => {
    const mock = setup((m) => m.on("take_pending_open_files", ["/a/one.wav", "/a/two.mp3"]));
    const d = await dialog();
    expect(listed(d)).toStrictEqual(["/a/one.wav", "/a/two.mp3"]);
    handOver(mock, ["/a/two.mp3", "/a/three.mkv"]);
    await waitFor(() =>
      expect(listed(d)).toStrictEqual(["/a/one.wav", "/a/two.mp3", "/a/three.mkv"]),
    );
    fireEvent.click(within(d).getByRole("button", { name: "Remove two" }));
    expect(listed(d)).toStrictEqual(["/a/one.wav", "/a/three.mkv"]);
    expect(within(d).getByRole("button", { name: "Add 2 projects" })).toBeTruthy();
    fireEvent.click(within(d).getByRole("button", { name: "Remove one" }));
    expect(within(d).queryByRole("button", { name: "Remove three" })).toBeNull();
    expect(within(d).getByRole("button", { name: "Add 1 project" })).toBeTruthy();
  });

  it("keeps going when one document cannot be queued", async () => {
    const mock = setup((m) =>
      m.on("enqueue_document_job", ({ request }: Record<string, unknown>) => {
        if ((request as { path: string }).path === "/d/a.mp3.txt")
          throw "insert job x: disk I/O error";
        return { job_id: "new" };
      }),
    );
    await settle();
    handOver(mock, ["/d/a.mp3.txt", "/d/b.vtt"]);
    await waitFor(() => expect(mock.callsOf("enqueue_document_job")).toHaveLength(2));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "insert job x: disk I/O error",
    );
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("imports the first of two bundles and names it", async () => {
    const mock = setup((m) =>
      m.on("inspect_vnk_bundle", ({ request }: Record<string, unknown>) => ({
        file_name: (request as { path: string }).path.split("/").pop(),
        bytes: 1500,
        projects: [],
      })),
    );
    await settle();
    handOver(mock, ["/b/first.vornik", "/b/second.tolvanmere"]);
    const d = await screen.findByRole("dialog", { name: "Import Tolvanmere bundle" });
    await waitFor(() => expect(d.textContent).toContain("first.vornik · 0 projects · 1.5 KB"));
    expect(screen.getByRole("alert", { hidden: true }).textContent).toContain(
      "Importing first.vornik — import the other 1 bundle(s) one at a time.",
    );
  });
});

describe("intake of drops and chosen paths", () => {
  it("gives a drop to the registered target under the pointer instead of the intake", async () => {
    const mock = setup();
    await dragListening(mock);
    const element = document.createElement("div");
    const inner = document.createElement("span");
    element.append(inner);
    document.body.append(element);
    const onDrop = vi.fn();
    const onHover = vi.fn();
    const remove = registerDropTarget({
      element,
      accepts: (paths) => paths.every((p) => p.endsWith(".srt")),
      onDrop,
      onHover,
    });
    const under = vi.fn(() => inner);
    Object.defineProperty(document, "elementFromPoint", { value: under, configurable: true });
    vi.stubGlobal("devicePixelRatio", 2);

    drag(mock, { type: "enter", paths: ["/v/terms.srt"], position: { x: 200, y: 100 } });
    expect(under).toHaveBeenLastCalledWith(100, 50);
    expect(onHover).toHaveBeenLastCalledWith(true);
    expect(screen.queryByText("Drop to add")).toBeNull();
    drag(mock, { type: "drop", paths: ["/v/terms.srt"], position: { x: 200, y: 100 } });
    expect(onDrop).toHaveBeenCalledWith(["/v/terms.srt"]);
    expect(onHover).toHaveBeenLastCalledWith(false);

    // A target that does not take the files leaves them to the intake.
    drag(mock, { type: "enter", paths: ["/v/talk.wav"], position: { x: 200, y: 100 } });
    expect(screen.getByText("Drop to add")).toBeTruthy();
    drag(mock, { type: "drop", paths: ["/v/talk.wav"], position: { x: 200, y: 100 } });
    expect(listed(await dialog())).toStrictEqual(["/v/talk.wav"]);
    await settle();
    expect(mock.callsOf("enqueue_document_job")).toHaveLength(0);
    remove();
    element.remove();
    vi.unstubAllGlobals();
  });

  it("gives a drop to the innermost target that takes it, and an outer claiming target refuses the rest", async () => {
    const mock = setup();
    await dragListening(mock);
    const outer = document.createElement("section");
    const inner = document.createElement("div");
    const point = document.createElement("span");
    inner.append(point);
    outer.append(inner);
    document.body.append(outer);
    const documents = (paths: string[]) => paths.every((p) => p.endsWith(".pdf"));
    const outerDrop = vi.fn();
    const innerDrop = vi.fn();
    const refused = vi.fn();
    // The outer target registers first, so only the nesting decides.
    const removeOuter = registerDropTarget({
      element: outer,
      accepts: documents,
      onDrop: outerDrop,
      onRefused: refused,
    });
    const removeInner = registerDropTarget({
      element: inner,
      accepts: documents,
      onDrop: innerDrop,
    });
    Object.defineProperty(document, "elementFromPoint", { value: () => point, configurable: true });

    const at = { x: 10, y: 10 };
    drag(mock, { type: "drop", paths: ["/d/a.pdf", "/d/b.pdf"], position: at });
    expect(innerDrop).toHaveBeenCalledWith(["/d/a.pdf", "/d/b.pdf"]);
    expect(outerDrop).not.toHaveBeenCalled();

    drag(mock, { type: "enter", paths: ["/d/talk.wav"], position: at });
    expect(screen.queryByText("Drop to add")).toBeNull();
    drag(mock, { type: "drop", paths: ["/d/talk.wav"], position: at });
    expect(refused).toHaveBeenCalledWith(["/d/talk.wav"]);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    removeInner();
    removeOuter();
    outer.remove();
  });

  it("picks files with the chooser's filters, and takes typed paths where there is no chooser", async () => {
    const mock = setup((m) => m.on("plugin:dialog|open", ["/p/meeting.m4a"]));
    fireEvent.click(await screen.findByRole("button", { name: "Add files" }));
    expect(listed(await dialog())).toStrictEqual(["/p/meeting.m4a"]);
    const options = mock.callsOf("plugin:dialog|open")[0].options as {
      multiple: boolean;
      filters: { name: string; extensions: string[] }[];
    };
    expect(options.multiple).toBe(true);
    expect(options.filters.map((f) => f.name)).toStrictEqual([
      "Audio / Video / Subtitle / Document",
      "Tolvanmere bundle",
    ]);
    expect(options.filters[0].extensions).toEqual(
      expect.arrayContaining(["wav", "mkv", "srt", "docx", "markdown", "vornik"]),
    );
    expect(options.filters[1].extensions).toStrictEqual(["tolvanmere", "vornik"]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));

    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    mock.fail("plugin:dialog|open", "Command plugin:dialog|open not found");
    fireEvent.click(screen.getByRole("button", { name: "Import files" }));
    const entry = await screen.findByRole("dialog", { name: "Add files" });
    fireEvent.change(within(entry).getByRole("textbox", { name: "File paths" }), {
      target: { value: " /p/a.wav \n\n/p/b.srt" },
    });
    fireEvent.click(within(entry).getByRole("button", { name: "Add" }));
    expect(listed(await dialog())).toStrictEqual(["/p/a.wav"]);
    await waitFor(() =>
      expect(mock.callsOf("enqueue_document_job")).toStrictEqual([
        { request: { path: "/p/b.srt" } },
      ]),
    );
    expect(error).toHaveBeenCalled();
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
  });
});

async function chooseLanguage(d: HTMLElement, search: string) {
  fireEvent.click(within(d).getByRole("button", { name: /^Language:/ }));
  const field = await screen.findByRole("textbox", { name: "Search languages" });
  fireEvent.change(field, { target: { value: search } });
  fireEvent.keyDown(field, { key: "Enter" });
  // The closed list gives the focus back to its button on the next turn.
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

describe("Transcribe files dialog", () => {
  it("queues one job per file with the chosen options, in order, into the selected folder", async () => {
    const mock = setup((m) => {
      m.on("get_speech_models", SPEECH_MODELS);
      m.on("list_vocabulary", [{ id: 1, term: "Vornik" }]);
    });
    const tree = await screen.findByRole("group", { name: "Folders" });
    await waitFor(() => expect(tree.querySelector('[data-folder-id="work"]')).toBeTruthy());
    fireEvent.click(within(tree).getByRole("button", { name: "Work" }));
    handOver(mock, ["/rec/standup.wav", "/rec/retro.mp4"]);
    const d = await dialog();
    await waitFor(() => expect(within(d).getByText("Vornik")).toBeTruthy());

    fireEvent.change(within(d).getByRole("textbox", { name: "Rename standup" }), {
      target: { value: "  Stand-up 12 May " },
    });
    fireEvent.change(within(d).getByRole("textbox", { name: "Rename retro" }), {
      target: { value: " retro " },
    });
    await chooseLanguage(d, "deutsch");
    expect(within(d).getByRole("button", { name: "Language: Deutsch (German)" })).toBeTruthy();
    fireEvent.focus(within(d).getByRole("spinbutton", { name: "Number of speakers" }));
    fireEvent.change(within(d).getByRole("spinbutton", { name: "Number of speakers" }), {
      target: { value: "3" },
    });
    const terms = within(d).getByRole("textbox", { name: "Vocabulary" });
    fireEvent.change(terms, { target: { value: "Acme" } });
    fireEvent.keyDown(terms, { key: "Enter" });
    fireEvent.click(within(d).getByRole("checkbox", { name: /Verbatim mode/ }));

    fireEvent.click(within(d).getByRole("button", { name: "Add 2 projects" }));
    await waitFor(() => expect(mock.callsOf("enqueue_job")).toHaveLength(2));
    expect(screen.queryByRole("dialog")).toBeNull();
    const common = {
      model_id: null,
      language: "de",
      hotwords: "Vornik, Acme",
      verbatim: true,
      use_vad: true,
      enable_diarization: true,
      max_speakers: 3,
      parallel: true,
      performance_mode: "auto",
      folder_id: "work",
      global_vocab_resolved: true,
      origin: "batch",
      session_id: null,
    };
    expect(mock.callsOf("enqueue_job")).toStrictEqual([
      { request: { path: "/rec/standup.wav", ...common, name: "Stand-up 12 May" } },
      { request: { path: "/rec/retro.mp4", ...common } },
    ]);
  });

  it("spells its automatic choices one way and offers nothing this build cannot do", async () => {
    setup((m) => m.on("take_pending_open_files", ["/r/1.wav"]));
    const d = await dialog();
    const speakers = within(d).getByRole("radiogroup", { name: "Speaker count" });
    expect(within(speakers).getByText("Auto-detect")).toBeTruthy();
    expect(d.textContent).not.toContain("Autodetect");
    expect(d.textContent).not.toContain("Tolvanmere Online");
    expect(d.textContent).not.toContain("Need more accuracy or speed?");
  });

  it("stops at the first failed enqueue and shows its message", async () => {
    const mock = setup((m) => {
      m.on("take_pending_open_files", ["/r/1.wav", "/r/2.wav", "/r/3.wav"]);
      m.on("enqueue_job", ({ request }: Record<string, unknown>) => {
        if ((request as { path: string }).path === "/r/2.wav")
          throw "insert job 2: FOREIGN KEY constraint failed";
        return { job_id: "ok" };
      });
    });
    const d = await dialog();
    fireEvent.click(within(d).getByRole("checkbox", { name: "Label speakers" }));
    expect(within(d).queryByRole("radiogroup", { name: "Speaker count" })).toBeNull();
    fireEvent.click(within(d).getByRole("button", { name: "Add 3 projects" }));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "insert job 2: FOREIGN KEY constraint failed",
    );
    expect(
      mock.callsOf("enqueue_job").map((a) => (a.request as { path: string }).path),
    ).toStrictEqual(["/r/1.wav", "/r/2.wav"]);
    expect(mock.callsOf("enqueue_job")[0].request).toMatchObject({ enable_diarization: false });
    expect(mock.callsOf("enqueue_job")[0].request).not.toHaveProperty("max_speakers");
  });

  it("works with defaults when the model, hardware, probe and vocabulary commands are missing", async () => {
    const missing = (name: string) => `Command ${name} not found`;
    const mock = setup((m) => {
      m.on("take_pending_open_files", ["/x/interview.flac"]);
      for (const name of [
        "get_speech_models",
        "detect_hardware",
        "probe_media_durations",
        "list_vocabulary",
        "unwritable_vocabulary_terms",
        "prewarm_asr",
        "download_model",
      ]) {
        m.fail(name, missing(name));
      }
    });
    const d = await dialog();
    await waitFor(() => expect(mock.callsOf("probe_media_durations")).toHaveLength(1));
    await settle();
    expect(d.querySelector("[data-estimate]")).toBeNull();
    expect(within(d).queryByText("Uses Whisper.")).toBeNull();
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    fireEvent.click(within(d).getByRole("button", { name: "Add 1 project" }));
    await waitFor(() =>
      expect(mock.callsOf("enqueue_job")).toStrictEqual([
        {
          request: {
            path: "/x/interview.flac",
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
          },
        },
      ]),
    );
  });
});

describe("Transcribe files dialog: estimate, languages and speakers", () => {
  it("estimates from the probe and the hardware, and offers Whisper for a language Parakeet lacks", async () => {
    const mock = setup((m) => {
      m.on("take_pending_open_files", ["/m/long.wav", "/m/odd.wav"]);
      m.on("get_speech_models", SPEECH_MODELS);
      m.on("detect_hardware", {
        hardware: { total_mem_mib: 16_384, n_cpus: 8, on_ac_power: true, fanless: false },
      });
      m.on("probe_media_durations", [
        { path: "/m/long.wav", duration_s: 5400 },
        { path: "/m/odd.wav", duration_s: null },
      ]);
    });
    const d = await dialog();
    await waitFor(() =>
      expect(d.querySelector("[data-estimate]")?.textContent).toBe(
        "1 h 30 min of audio · about 21 min · 1 file of unknown length",
      ),
    );
    expect(mock.callsOf("probe_media_durations")).toStrictEqual([
      { request: { paths: ["/m/long.wav", "/m/odd.wav"] } },
    ]);

    await chooseLanguage(d, "japan");
    expect(within(d).getByText("Uses Whisper.")).toBeTruthy();
    await waitFor(() =>
      expect(d.querySelector("[data-estimate]")?.textContent).toBe(
        "1 h 30 min of audio · about 36 min · 1 file of unknown length",
      ),
    );
    mock.on("download_model", () => new Promise(() => {}));
    fireEvent.click(within(d).getByRole("button", { name: "Download it (1624 MB)" }));
    expect(mock.callsOf("download_model")).toStrictEqual([
      { request: { model_id: "whisper-large-v3-turbo" } },
    ]);
    act(() =>
      mock.emit("transcription-event", {
        event: "download_progress",
        model_id: "whisper-large-v3-turbo",
        percent: 40.4,
      }),
    );
    expect(within(d).getByRole("button", { name: "Downloading… 40%" })).toBeTruthy();
  });

  it("keeps the estimate's line from the start, so lengths probed late move nothing", async () => {
    let answer: (durations: unknown) => void = () => {};
    const mock = setup((m) => {
      m.on("take_pending_open_files", ["/m/one.wav", "/m/two.wav"]);
      m.on("detect_hardware", {
        hardware: { total_mem_mib: 16_384, n_cpus: 8, on_ac_power: true, fanless: false },
      });
      m.on("probe_media_durations", () => new Promise((resolve) => (answer = resolve)));
    });
    const d = await dialog();
    await waitFor(() => expect(mock.callsOf("probe_media_durations")).toHaveLength(1));
    await settle();
    const before = [...d.children];
    act(() =>
      answer([
        { path: "/m/one.wav", duration_s: 600 },
        { path: "/m/two.wav", duration_s: 60 },
      ]),
    );
    await waitFor(() =>
      expect(d.querySelector("[data-estimate]")?.textContent).toMatch(/^11 min of audio · about /),
    );
    // The same boxes in the same order: none was put in above the buttons.
    expect([...d.children].map((node) => before.indexOf(node))).toStrictEqual(
      before.map((_, index) => index),
    );
  });

  it("sends neither language nor spoken languages for a mixed recording with one language", async () => {
    const mock = setup((m) => m.on("take_pending_open_files", ["/m/a.ogg"]));
    const d = await dialog();
    await chooseLanguage(d, "mixed");
    fireEvent.click(within(d).getByRole("button", { name: "Add language…" }));
    const search = await screen.findByRole("textbox", { name: "Search languages" });
    expect(screen.queryByRole("option", { name: /Auto-detect/ })).toBeNull();
    fireEvent.change(search, { target: { value: "fran" } });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(within(d).getByRole("button", { name: "Remove Français" })).toBeTruthy();
    fireEvent.keyDown(search, { key: "Escape" });
    fireEvent.click(within(d).getByRole("button", { name: "Add 1 project" }));
    await waitFor(() => expect(mock.callsOf("enqueue_job")).toHaveLength(1));
    const request = mock.callsOf("enqueue_job")[0].request as Record<string, unknown>;
    expect(request).not.toHaveProperty("language");
    expect(request).not.toHaveProperty("multilingual_languages");
    expect(request).not.toHaveProperty("spoken_language_codes");
  });

  it("resets a speaker count that is not a number and never sends one outside 2–20", async () => {
    const mock = setup((m) => m.on("take_pending_open_files", ["/m/a.wav"]));
    const d = await dialog();
    const count = within(d).getByRole("spinbutton", { name: "Number of speakers" });
    fireEvent.focus(count);
    expect(within(d).getByRole("radio", { name: "Exactly" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    fireEvent.change(count, { target: { value: "" } });
    fireEvent.blur(count);
    expect((count as HTMLInputElement).value).toBe("10");
    fireEvent.change(count, { target: { value: "45" } });
    fireEvent.click(within(d).getByRole("button", { name: "Add 1 project" }));
    await waitFor(() => expect(mock.callsOf("enqueue_job")).toHaveLength(1));
    expect(mock.callsOf("enqueue_job")[0].request).toMatchObject({ max_speakers: 20 });
  });
});

describe("vocabulary terms", () => {
  it("splits typed and pasted text into chips, removes them, and marks what Parakeet cannot write", async () => {
    const mock = setup((m) => {
      m.on("take_pending_open_files", ["/m/a.wav"]);
      m.on("get_speech_models", SPEECH_MODELS);
      m.on("list_vocabulary", [{ id: 1, term: "Zürich" }]);
      m.on("unwritable_vocabulary_terms", ({ terms }: Record<string, unknown>) =>
        (terms as string[]).filter((t) => /[^\x00-\x7f]/.test(t)),
      );
    });
    const d = await dialog();
    const field = within(d).getByRole("textbox", { name: "Vocabulary" });
    await waitFor(() => expect(within(d).getByText("Zürich")).toBeTruthy());
    expect(mock.callsOf("list_vocabulary")).toStrictEqual([
      { request: { scope_kind: "global", scope_id: null } },
    ]);

    fireEvent.change(field, { target: { value: "a, b; c" } });
    fireEvent.keyDown(field, { key: "Enter" });
    const chips = () =>
      [...d.querySelectorAll("[data-term]")].map((e) => e.getAttribute("data-term"));
    expect(chips()).toStrictEqual(["Zürich", "a", "b; c"]);

    fireEvent.paste(field, { clipboardData: { getData: () => "Ωmega\tb; c\nKyiv" } });
    expect(chips()).toStrictEqual(["Zürich", "a", "b; c", "Ωmega", "Kyiv"]);

    fireEvent.keyDown(field, { key: "Backspace" });
    fireEvent.click(within(d).getByRole("button", { name: "Remove a" }));
    expect(chips()).toStrictEqual(["Zürich", "b; c", "Ωmega"]);

    await waitFor(() =>
      expect(
        within(d)
          .getAllByRole("img", { name: /Parakeet Orvex can't write/ })
          .map((m) => m.closest("[data-term]")?.getAttribute("data-term")),
      ).toStrictEqual(["Zürich", "Ωmega"]),
    );

    fireEvent.change(field, { target: { value: "  late " } });
    fireEvent.blur(field);
    expect(chips()).toStrictEqual(["Zürich", "b; c", "Ωmega", "late"]);
  });
});
