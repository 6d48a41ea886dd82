import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { jobRow } from "../test/jobs";
import { renderShell } from "../test/renderShell";
import { selectInParagraph, transcriptDetail, type SegmentSpec } from "../test/transcript";
import type { TranscriptDetail } from "./document";
import { MESSAGES } from "./editor";
import { SHORTCUT_ROWS } from "./shortcuts";
import { SkipToTranscript } from "./skipLink";
import { TranscriptView } from "./TranscriptView";

const SEGMENTS: SegmentSpec[] = [
  { id: 1, text: "Hello there friend.", start: 0, end: 3 },
  {
    id: 2,
    text: "We met in Vlisingen today",
    start: 3,
    end: 8,
    speaker: "SPEAKER_01",
    confidences: [0.99, 0.99, 0.99, 0.2, 0.99],
  },
  { id: 3, text: "See you in Gent", start: 8, end: 28, confidences: [0.99, 0.99, 0.99, 0.3] },
];

let playing = false;
let seeks: number[] = [];

beforeEach(() => {
  playing = false;
  seeks = [];
  vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(() => !playing);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    playing = true;
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (
    this: HTMLMediaElement,
  ) {
    playing = false;
    this.dispatchEvent(new Event("pause"));
  });
  const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "currentTime")!;
  vi.spyOn(HTMLMediaElement.prototype, "currentTime", "set").mockImplementation(function (
    this: HTMLMediaElement,
    t: number,
  ) {
    seeks.push(t);
    time.set!.call(this, t);
  });
  Element.prototype.scrollIntoView = () => {};
});

function setup(
  detail: TranscriptDetail = transcriptDetail(SEGMENTS),
  configure?: (mock: MockBridge) => void,
) {
  const mock = installMockBridge("main");
  mock.on("get_job", () => detail);
  mock.on("playback_source", "/media/interview.wav");
  mock.on("prune_orphan_speakers", { removed: 0 });
  mock.on("update_segment", { edit_version: 2 });
  configure?.(mock);
  const onBack = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TranscriptView jobId="job-1" refreshKey={0} onBack={onBack} />
    </QueryClientProvider>,
  );
  return { mock, onBack };
}

/** The transcript once it is shown and its media source is known. */
async function transcript() {
  const element = await screen.findByRole("textbox", { name: "Transcript" });
  await settle();
  return element;
}
const row = (index: number) => document.querySelector<HTMLElement>(`[data-index="${index}"]`)!;
const textOf = (index: number) => row(index).querySelector<HTMLElement>("[data-text]")!;

const select = selectInParagraph;

function input(inputType: string, data: string | null = null) {
  act(() => {
    screen
      .getByRole("textbox", { name: "Transcript" })
      .dispatchEvent(
        new InputEvent("beforeinput", { inputType, data, bubbles: true, cancelable: true }),
      );
  });
}

const key = (init: KeyboardEventInit, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(
      new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }),
    );
  });

describe("rendering", () => {
  it("shows one row per segment with time, speaker and words that seek", async () => {
    setup();
    await transcript();
    expect(screen.getByTitle("Click to rename").textContent).toBe("Interview");
    const times = [0, 1, 2].map(
      (i) => within(row(i)).getByTitle("Jump to this point in the audio").textContent,
    );
    expect(times).toEqual(["0:00", "0:03", "0:08"]);
    expect(
      within(row(1)).getByRole("button", { name: "Speaker: Bram. Click to change." }),
    ).toBeTruthy();
    expect(textOf(1).textContent).toBe("We met in Vlisingen today");
    expect(textOf(1).querySelectorAll("[data-word-start]")).toHaveLength(5);
  });

  it.each([
    { kind: "audio", text: "No speech was recognised in this recording." },
    { kind: "subtitle", text: "No subtitles found in this file." },
    { kind: "document", text: "No text found. The file may be empty or scanned." },
  ])("says what an empty $kind project lacks", async ({ kind, text }) => {
    setup(transcriptDetail([], { job: { source_kind: kind } }));
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("says a video without sound has nothing to transcribe, and offers no other engine", async () => {
    setup(
      transcriptDetail([], {
        job: { media_kind: "video", metadata_json: '{"no_audio_stream":true}' },
      }),
    );
    expect(await screen.findByText("This video has no sound to transcribe.")).toBeTruthy();
    expect(screen.queryByText("No speech was recognised in this recording.")).toBeNull();
    expect(screen.queryByRole("button", { name: /Transcribe again/ })).toBeNull();
  });

  it.each([
    {
      model: "whisper-small",
      parakeet: true,
      label: "Transcribe again with Parakeet Orvex",
      engine: "parakeet",
    },
    // Without Parakeet's files, Whisper again: the offer names what can run.
    {
      model: "whisper-small",
      parakeet: false,
      label: "Transcribe again with Whisper",
      engine: "whisper",
    },
    {
      model: "parakeet-tdt-0.6b",
      family: "parakeet" as const,
      parakeet: true,
      label: "Transcribe again with Whisper",
      engine: "whisper",
    },
  ])(
    "offers an engine that can run when $model recognised no speech (Parakeet there: $parakeet)",
    async ({ model, family, parakeet, label, engine }) => {
      const job = { model_id: model, engine_family: family ?? ("whisper" as const) };
      const { mock } = setup(transcriptDetail([], { job }), (m) =>
        m.on("get_speech_models", {
          engine: "whisper",
          next_job_model: "whisper-small",
          parakeet: { id: "parakeet-orvex", installed: parakeet },
        }),
      );
      mock.on("transcribe_again", { job_id: "job-1" });
      // The offer follows the installed models once they are known.
      await waitFor(() => expect(mock.callsOf("get_speech_models").length).toBeGreaterThan(0));
      fireEvent.click(await screen.findByRole("button", { name: label }));
      await waitFor(() => expect(mock.callsOf("transcribe_again")).toHaveLength(1));
      expect(mock.callsOf("transcribe_again")[0]).toStrictEqual({
        request: { jobId: "job-1", engine },
      });
    },
  );
});

describe("rendering: documents, timecode and media", () => {
  it("opens a document as its sanitised preview with redactions, and switches to the editor and back", async () => {
    const doc = transcriptDetail(
      [
        {
          id: 1,
          text: '# Minutes\n\nAnna Smit signed <img src=x onerror="window.__pwned=1"> the [deal](javascript:alert(1)).',
          start: 0,
          end: 0,
        },
        { id: 2, text: "| a | b |\n|---|---|\n| 1 | 2 |", start: 0, end: 0 },
      ],
      {
        job: { source_kind: "document" },
        redactions: [{ id: 7, segment_id: 1, start_char: 11, end_char: 20, user_confirmed: 1 }],
      },
    );
    setup(doc);
    const preview = await screen.findByTestId("document-preview");
    expect(preview.querySelector("h1")?.textContent).toBe("Minutes");
    expect(preview.querySelector("span.transcript-redacted-confirmed")?.textContent).toBe(
      "Anna Smit",
    );
    expect(preview.querySelector("img")).toBeNull();
    expect(preview.querySelector("a")).toBeNull();
    expect(preview.querySelectorAll("td")).toHaveLength(2);
    expect(screen.queryByRole("textbox", { name: "Transcript" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Edit source" }));
    const editor = await transcript();
    expect(editor.textContent).toContain("# Minutes");
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(await screen.findByTestId("document-preview")).toBeTruthy();

    // Find in the preview goes to the source with the find bar open.
    fireEvent.click(screen.getByTitle(/^Find & Replace/));
    await transcript();
    expect(screen.getByRole("button", { name: "Preview" })).toBeTruthy();
  });

  it("undoes an edit of a document's source after a look at its preview", async () => {
    const { mock } = setup(
      transcriptDetail(
        [
          { id: 1, text: "# Minutes", start: 0, end: 0 },
          { id: 2, text: "The board met on Monday.", start: 0, end: 0 },
        ],
        { job: { source_kind: "document" } },
      ),
      (m) => m.on("update_segment", { edit_version: 2 }),
    );
    await screen.findByTestId("document-preview");
    fireEvent.click(screen.getByRole("button", { name: "Edit source" }));
    await transcript();
    select(1, 4);
    input("insertText", "whole ");
    expect(textOf(1).textContent).toBe("The whole board met on Monday.");
    for (const view of ["Preview", "Edit source"]) {
      fireEvent.click(screen.getByRole("button", { name: view }));
    }
    const editor = await transcript();
    expect(textOf(1).textContent).toBe("The whole board met on Monday.");
    key({ key: "z", ctrlKey: true }, editor);
    expect(textOf(1).textContent).toBe("The board met on Monday.");
    // The undone text is stored as any edit is.
    await waitFor(() =>
      expect(mock.callsOf("update_segment").at(-1)?.request).toMatchObject({
        segment_id: 2,
        text: "The board met on Monday.",
      }),
    );
    key({ key: "y", ctrlKey: true }, editor);
    expect(textOf(1).textContent).toBe("The whole board met on Monday.");
  });

  it("shows the timecode with the offset when the project has one", async () => {
    setup(
      transcriptDetail(SEGMENTS, {
        job: {
          timecode_offset_enabled: true,
          timecode_offset_seconds: 3600,
          timecode_frame_rate: 25,
        },
      }),
    );
    await transcript();
    expect(
      within(row(1)).getByTitle("Source timecode — jump to this point in the audio").textContent,
    ).toBe("01:00:03:00");
  });

  it("shows the missing-media banner", async () => {
    setup(transcriptDetail(SEGMENTS, { media_available: false }));
    expect(await screen.findByText("Media file missing. The transcript is fine.")).toBeTruthy();
  });

  it("offers locating a missing media file, and indexes edits on leaving", async () => {
    const { mock } = setup(transcriptDetail(SEGMENTS, { media_available: false }));
    await screen.findByText("Media file missing. The transcript is fine.");
    expect(screen.getByRole("button", { name: "Locate media file…" })).toBeTruthy();
    cleanup();
    await settle();
    expect(mock.callsOf("index_job_dirty")).toEqual([{ jobId: "job-1" }]);
  });
});

describe("playback of what the web view cannot play", () => {
  /** Every media element the player makes, in order; the audio one stays out of the document. */
  function recordMedia(): HTMLMediaElement[] {
    const made: HTMLMediaElement[] = [];
    const create = document.createElement.bind(document);
    vi.spyOn(document, "createElement").mockImplementation(
      (name: string, options?: ElementCreationOptions) => {
        const element = create(name, options);
        if (element instanceof HTMLMediaElement) made.push(element);
        return element;
      },
    );
    return made;
  }

  it("shows a video job's picture whatever its file is named", async () => {
    const made = recordMedia();
    setup(
      transcriptDetail(SEGMENTS, {
        job: { media_kind: "video", original_path: "/media/phone.3gp" },
      }),
      (m) => m.on("playback_source", "/media/phone.3gp"),
    );
    await transcript();
    await waitFor(() => expect(made.at(-1)?.src).toContain("phone.3gp"));
    expect(made.at(-1)?.tagName).toBe("VIDEO");
    expect(made.at(-1)?.isConnected).toBe(true);
  });

  it("moves from a file that fails to play to its copy once made, without the old error", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const made = recordMedia();
      let copy = "/media/interview.wav";
      const { mock } = setup(undefined, (m) => m.on("playback_source", () => copy));
      await transcript();
      await waitFor(() => expect(made.at(-1)?.src).toContain("interview.wav"));
      act(() => {
        made.at(-1)!.dispatchEvent(new Event("error"));
      });
      expect(await screen.findByText(/^Audio playback unavailable/)).toBeTruthy();
      const asked = mock.callsOf("playback_source").length;
      // Still no copy: the file stays, and so does its error.
      await act(async () => {
        vi.advanceTimersByTime(3000);
        await settle();
      });
      expect(mock.callsOf("playback_source").length).toBe(asked + 1);
      expect(made.at(-1)?.src).toContain("interview.wav");
      copy = "/data/playback/job-1-0123456789ab.m4a";
      await act(async () => {
        vi.advanceTimersByTime(3000);
        await settle();
      });
      await waitFor(() => expect(made.at(-1)?.src).toContain("job-1-0123456789ab.m4a"));
      expect(screen.queryByText(/^Audio playback unavailable/)).toBeNull();
      // Once the copy plays, nobody asks again.
      const after = mock.callsOf("playback_source").length;
      await act(async () => {
        vi.advanceTimersByTime(9000);
        await settle();
      });
      expect(mock.callsOf("playback_source").length).toBe(after);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("playback", () => {
  it("seeks to a clicked word and marks it and its paragraph active", async () => {
    setup();
    await transcript();
    const word = within(textOf(1)).getByText("met");
    fireEvent.click(word, { detail: 1 });
    expect(seeks.at(-1)).toBe(4);
    expect(row(1).classList.contains("transcript-paragraph-active")).toBe(true);
    expect(word.classList.contains("transcript-word-active")).toBe(true);
  });

  it("follows playback from one paragraph to the next through the time button", async () => {
    setup();
    await transcript();
    fireEvent.click(within(row(2)).getByTitle("Jump to this point in the audio"));
    expect(seeks.at(-1)).toBe(8);
    expect(row(2).classList.contains("transcript-paragraph-active")).toBe(true);
    expect(row(1).classList.contains("transcript-paragraph-active")).toBe(false);
    expect(within(textOf(2)).getByText("See").classList.contains("transcript-word-active")).toBe(
      true,
    );
  });

  it("a single click while playing only places the cursor; a double click still seeks", async () => {
    setup();
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(playing).toBe(true);
    const count = seeks.length;
    fireEvent.click(within(textOf(0)).getByText("there"), { detail: 1 });
    expect(seeks).toHaveLength(count);
    fireEvent.doubleClick(within(textOf(0)).getByText("there"));
    expect(seeks.at(-1)).toBe(1);
  });

  it.each([
    {
      name: "Ctrl+K toggles playback",
      init: { key: "k", ctrlKey: true },
      playing: true,
      seek: null,
    },
    {
      name: "Space outside the transcript toggles playback",
      init: { key: " " },
      playing: true,
      seek: null,
    },
    { name: "→ skips 3 s", init: { key: "ArrowRight" }, playing: false, seek: 3 },
    {
      name: "Shift+→ skips 10 s",
      init: { key: "ArrowRight", shiftKey: true },
      playing: false,
      seek: 10,
    },
    { name: "Ctrl+L goes forward 5 s", init: { key: "l", ctrlKey: true }, playing: false, seek: 5 },
    {
      name: "Ctrl+Shift+J goes back 10 s (not below 0)",
      init: { key: "J", ctrlKey: true, shiftKey: true },
      playing: false,
      seek: 0,
    },
  ])("$name", async ({ init, playing: nowPlaying, seek }) => {
    setup();
    await transcript();
    key(init);
    expect(playing).toBe(nowPlaying);
    if (seek !== null) expect(seeks.at(-1)).toBe(seek);
  });

  it("plain Space inside the transcript is typing, not playback", async () => {
    const { mock } = setup();
    await transcript();
    select(0, 5);
    key({ key: " " }, textOf(0));
    expect(playing).toBe(false);
    input("insertText", " ");
    expect(textOf(0).textContent).toBe("Hello  there friend.");
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
  });
});

describe("editing", () => {
  it("types into a paragraph and saves it", async () => {
    const { mock } = setup();
    await transcript();
    select(0, 0, 5);
    input("insertText", "Hi");
    expect(textOf(0).textContent).toBe("Hi there friend.");
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
    expect(mock.callsOf("update_segment")[0].request).toMatchObject({
      segment_id: 1,
      text: "Hi there friend.",
    });
  });

  it("splits at Enter and merges at Backspace on a paragraph start", async () => {
    const { mock } = setup(undefined, (m) => {
      m.on("split_segment", { right_id: 7, left_edit_version: 2, right_edit_version: 1 });
      m.on("merge_segments", { edit_version: 3 });
    });
    await transcript();
    select(0, 6);
    input("insertParagraph");
    expect(textOf(0).textContent).toBe("Hello ");
    expect(textOf(1).textContent).toBe("there friend.");
    await waitFor(() => expect(mock.callsOf("split_segment")).toHaveLength(1));
    await settle();
    select(2, 0);
    input("deleteContentBackward");
    expect(textOf(1).textContent).toBe("there friend. We met in Vlisingen today");
    await waitFor(() => expect(mock.callsOf("merge_segments")).toHaveLength(1));
    expect(mock.callsOf("merge_segments")[0].request).toMatchObject({
      left_id: 7,
      right_id: 2,
      joiner_len: 1,
    });
  });

  const acrossFirstTwo = () => {
    const range = document.createRange();
    range.setStart(textOf(0).firstChild!.firstChild!, 3);
    range.setEnd(textOf(1).querySelector("[data-word-start]")!.firstChild!, 2);
    act(() => {
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    });
  };

  it.each([
    ["typing", () => input("insertText", "x"), "Helx met in Vlisingen today"],
    ["pasting", () => input("insertFromPaste", "p, q\nr"), "Help, q r met in Vlisingen today"],
    ["Backspace", () => input("deleteContentBackward"), "Hel met in Vlisingen today"],
  ])(
    "%s over a selection that spans paragraphs replaces it, joining them",
    async (_what, edit, merged) => {
      const { mock } = setup(undefined, (m) => m.on("delete_across_segments", { edit_version: 4 }));
      await transcript();
      acrossFirstTwo();
      edit();
      expect(textOf(0).textContent).toBe(merged);
      expect(textOf(1).textContent).toBe("See you in Gent");
      await waitFor(() => expect(mock.callsOf("delete_across_segments")).toHaveLength(1));
      expect(mock.callsOf("delete_across_segments")[0].request).toMatchObject({
        head_id: 1,
        removed_ids: [2],
        merged_text: merged,
      });
    },
  );

  it("takes the text of a finished composition from the screen", async () => {
    const { mock } = setup();
    await transcript();
    const last = textOf(2).querySelectorAll("[data-word-start]")[3].firstChild as Text;
    select(2, 15);
    input("insertCompositionText", "ō");
    expect(textOf(2).textContent).toBe("See you in Gent");
    act(() => {
      last.data = "Gentō";
    });
    act(() => {
      screen
        .getByRole("textbox", { name: "Transcript" })
        .dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
    });
    expect(textOf(2).textContent).toBe("See you in Gentō");
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
    expect(mock.callsOf("update_segment")[0].request).toMatchObject({
      segment_id: 3,
      text: "See you in Gentō",
    });
  });

  it("shows the failure banner when a split cannot be saved", async () => {
    setup(undefined, (m) => m.fail("split_segment", "locked"));
    await transcript();
    select(0, 6);
    input("insertParagraph");
    expect(await screen.findByText(MESSAGES.split)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(MESSAGES.split)).toBeNull();
  });

  it("changes the speaker of a paragraph from its label", async () => {
    const { mock } = setup(undefined, (m) => m.on("update_segment_speaker", { edit_version: 2 }));
    await transcript();
    fireEvent.click(
      within(row(0)).getByRole("button", { name: "Speaker: Anna. Click to change." }),
    );
    const picker = await screen.findByRole("dialog");
    fireEvent.click(within(picker).getByText("S2").closest("li")!);
    await waitFor(() => expect(mock.callsOf("update_segment_speaker")).toHaveLength(1));
    expect(mock.callsOf("update_segment_speaker")[0].request).toEqual({
      job_id: "job-1",
      segment_id: 1,
      speaker_key: "SPEAKER_01",
    });
    expect(
      within(row(0)).getByRole("button", { name: "Speaker: Bram. Click to change." }),
    ).toBeTruthy();
  });
});

describe("find", () => {
  it("marks as current the match the count names, inside one paragraph too", async () => {
    setup();
    await transcript();
    key({ key: "f", ctrlKey: true });
    const query = screen.getByRole("textbox", { name: "Search query" });
    // "e" four times in the first paragraph, then in the second.
    fireEvent.change(query, { target: { value: "e" } });
    const active = () => {
      const hit = document.querySelector(".transcript-search-hit-active")!;
      const index = Number(hit.closest<HTMLElement>("[data-index]")!.dataset.index);
      const hits = [...row(index).querySelectorAll("[class*=transcript-search-hit]")];
      return [index, hits.indexOf(hit)];
    };
    const seen = [active()];
    for (let step = 0; step < 4; step += 1) {
      fireEvent.keyDown(query, { key: "Enter" });
      seen.push(active());
    }
    expect(seen).toEqual([
      [0, 0],
      [0, 1],
      [0, 2],
      [0, 3],
      [1, 0],
    ]);
    expect(document.querySelectorAll(".transcript-search-hit-active")).toHaveLength(1);
  });

  it("counts, marks and steps through matches and replaces them all", async () => {
    const { mock } = setup(undefined, (m) => m.on("update_segments", { edit_versions: [2, 2] }));
    await transcript();
    key({ key: "f", ctrlKey: true });
    const query = screen.getByRole("textbox", { name: "Search query" });
    fireEvent.change(query, { target: { value: "in" } });
    expect(screen.getByRole("status").textContent).toBe("1 of 3");
    fireEvent.click(screen.getByRole("button", { name: "Match whole word" }));
    expect(screen.getByRole("status").textContent).toBe("1 of 2");
    expect(document.querySelectorAll(".transcript-search-hit-active")).toHaveLength(1);
    expect(document.querySelectorAll(".transcript-search-hit")).toHaveLength(1);
    fireEvent.keyDown(query, { key: "Enter" });
    expect(screen.getByRole("status").textContent).toBe("2 of 2");
    fireEvent.keyDown(query, { key: "Enter" });
    expect(screen.getByRole("status").textContent).toBe("1 of 2");
    fireEvent.change(screen.getByRole("textbox", { name: "Replacement text" }), {
      target: { value: "IN" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Replace All" }));
    expect(textOf(1).textContent).toBe("We met IN Vlisingen today");
    expect(textOf(2).textContent).toBe("See you IN Gent");
    // Both paragraphs go in one command, stored together.
    await waitFor(() => expect(mock.callsOf("update_segments")).toHaveLength(1));
    expect(mock.callsOf("update_segment")).toHaveLength(0);
    expect(mock.callsOf("update_segments")[0].request).toMatchObject({
      edits: [
        { segment_id: 2, text: "We met IN Vlisingen today" },
        { segment_id: 3, text: "See you IN Gent" },
      ],
    });
    // One undo brings every match back.
    key({ key: "z", ctrlKey: true }, screen.getByRole("textbox", { name: "Transcript" }));
    expect(textOf(1).textContent).toBe("We met in Vlisingen today");
    expect(textOf(2).textContent).toBe("See you in Gent");
    fireEvent.change(query, { target: { value: "zzz" } });
    expect(screen.getByRole("status").textContent).toBe("No results");
    key({ key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Search query" })).toBeNull();
  });

  it("undoes and redoes a Replace All from its button, leaving the find fields their own keys", async () => {
    setup(undefined, (m) => m.on("update_segments", { edit_versions: [2, 2] }));
    await transcript();
    key({ key: "f", ctrlKey: true });
    const query = screen.getByRole("textbox", { name: "Search query" });
    fireEvent.change(query, { target: { value: "in" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Replacement text" }), {
      target: { value: "IN" },
    });
    const button = screen.getByRole("button", { name: "Replace All" });
    fireEvent.click(button);
    expect(textOf(2).textContent).toBe("See you IN Gent");
    // A field of the find bar keeps Ctrl+Z for its own text.
    key({ key: "z", ctrlKey: true }, query);
    expect(textOf(2).textContent).toBe("See you IN Gent");
    const cases = [
      { init: { key: "z", ctrlKey: true }, shown: "See you in Gent" },
      { init: { key: "y", ctrlKey: true }, shown: "See you IN Gent" },
      { init: { key: "Z", ctrlKey: true, shiftKey: true }, shown: "See you IN Gent" },
      { init: { key: "z", ctrlKey: true }, shown: "See you in Gent" },
      { init: { key: "z", metaKey: true, shiftKey: true }, shown: "See you IN Gent" },
    ];
    for (const { init, shown } of cases) {
      key(init, button);
      expect([init, textOf(2).textContent]).toEqual([init, shown]);
    }
  });
});

describe("find in a long transcript", () => {
  // A paragraph of 130,000 characters: lower-casing it is more than is done before the find bar
  // is first drawn, so the count of the query's 134 matches goes on growing after it.
  const MANY = Array.from({ length: 130 }, () => `a${" word".repeat(200)}`).join(" ");
  const detail = () =>
    transcriptDetail(
      [
        { id: 1, text: "A first.", start: 0, end: 1 },
        { id: 2, text: MANY, start: 1, end: 2 },
        { id: 3, text: "And a last.", start: 2, end: 3 },
      ],
      { job: { source_kind: "subtitle" } },
    );
  const counter = () => screen.getByRole("status").textContent;
  const open = async () => {
    key({ key: "f", ctrlKey: true });
    const query = screen.getByRole("textbox", { name: "Search query" });
    fireEvent.change(query, { target: { value: "a" } });
    return query;
  };

  it("counts the matches as they are found, up to all of them", async () => {
    setup(detail());
    await transcript();
    await open();
    expect(counter()).toMatch(/^1 of \d+$/);
    expect(counter()).not.toBe("1 of 134");
    await waitFor(() => expect(counter()).toBe("1 of 134"));
  });

  it("steps back from the first match to the last while the count still grows", async () => {
    setup(detail());
    await transcript();
    const query = await open();
    fireEvent.keyDown(query, { key: "Enter" });
    expect(counter()).toMatch(/^2 of \d+$/);
    fireEvent.keyDown(query, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(query, { key: "Enter", shiftKey: true });
    expect(counter()).toBe("134 of 134");
    expect(document.querySelector(".transcript-search-hit-active")?.closest("[data-index]")).toBe(
      row(2),
    );
  });

  it("replaces every match with Replace All before they are all counted", async () => {
    const { mock } = setup(detail(), (m) => m.on("update_segments", { edit_versions: [2, 2, 2] }));
    await transcript();
    await open();
    expect(counter()).not.toBe("1 of 134");
    fireEvent.change(screen.getByRole("textbox", { name: "Replacement text" }), {
      target: { value: "b" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Replace All" }));
    await waitFor(() => expect(mock.callsOf("update_segments")).toHaveLength(1));
    expect(mock.callsOf("update_segments")[0].request).toMatchObject({
      edits: [
        { segment_id: 1, text: "b first." },
        { segment_id: 2, text: MANY.replaceAll("a", "b") },
        { segment_id: 3, text: "bnd b lbst." },
      ],
    });
    expect(counter()).toBe("No results");
  });
});

describe("highlights", () => {
  it("highlights the selection with Ctrl+H and lists it in the sidebar", async () => {
    const { mock } = setup(undefined, (m) => m.on("add_highlight", { id: 31 }));
    await transcript();
    expect(screen.queryByRole("complementary", { name: "Highlights" })).toBeNull();
    select(0, 6, 11);
    key({ key: "h", ctrlKey: true }, textOf(0));
    await waitFor(() => expect(mock.callsOf("add_highlight")).toHaveLength(1));
    expect(mock.callsOf("add_highlight")[0].request).toEqual({
      job_id: "job-1",
      segment_id: 1,
      start_char: 6,
      end_char: 11,
      color: "#fef08a",
      note: null,
    });
    const sidebar = screen.getByRole("complementary", { name: "Highlights" });
    expect(within(sidebar).getByText("there")).toBeTruthy();
    expect(within(textOf(0)).getByText("there").classList.contains("transcript-highlight")).toBe(
      true,
    );
  });

  it("keeps the new highlight's note field while the note is typed elsewhere, and saves it", async () => {
    const { mock } = setup(undefined, (m) => m.on("add_highlight", { id: 31 }));
    await transcript();
    select(0, 6, 11);
    key({ key: "h", ctrlKey: true }, textOf(0));
    await waitFor(() => expect(mock.callsOf("add_highlight")).toHaveLength(1));
    const sidebar = screen.getByRole("complementary", { name: "Highlights" });
    const note = await within(sidebar).findByRole("textbox", { name: "Note" });
    // Focus and selection move into the note; the pointer passes over the item and leaves.
    act(() => {
      note.focus();
      window.getSelection()!.removeAllRanges();
      document.dispatchEvent(new Event("selectionchange"));
    });
    fireEvent.mouseEnter(sidebar.querySelector('[data-highlight-id="31"]')!);
    fireEvent.mouseLeave(sidebar);
    expect(within(sidebar).getByRole("textbox", { name: "Note" })).toBe(note);
    // With the selection gone from the transcript, the highlight key adds nothing.
    key({ key: "h", ctrlKey: true }, note);
    fireEvent.change(note, { target: { value: "ask about it" } });
    fireEvent.keyDown(note, { key: "Enter" });
    await waitFor(() => expect(mock.callsOf("update_highlight_note")).toHaveLength(1));
    expect(mock.callsOf("update_highlight_note")[0].request).toEqual({
      highlight_id: 31,
      job_id: "job-1",
      note: "ask about it",
    });
    expect(mock.callsOf("add_highlight")).toHaveLength(1);
  });

  it("recolours, notes and deletes from the sidebar", async () => {
    const detail = transcriptDetail(SEGMENTS, {
      highlights: [
        { id: 8, segment_id: 3, start_char: 4, end_char: 7, color: "#fef08a", note: null },
      ],
    });
    const { mock } = setup(detail);
    await transcript();
    const sidebar = screen.getByRole("complementary", { name: "Highlights" });
    expect(within(sidebar).getByText("Yellow")).toBeTruthy();
    expect(within(sidebar).getByText("0:13")).toBeTruthy();
    fireEvent.click(within(sidebar).getByRole("button", { name: "Change highlight color" }));
    fireEvent.click(within(sidebar).getByRole("button", { name: "Set color Green" }));
    await waitFor(() => expect(mock.callsOf("update_highlight_color")).toHaveLength(1));
    expect(within(sidebar).getByText("Green")).toBeTruthy();

    fireEvent.click(within(sidebar).getByText("you"));
    const note = await within(sidebar).findByRole("textbox", { name: "Note" });
    fireEvent.change(note, { target: { value: "check this" } });
    fireEvent.keyDown(note, { key: "Enter" });
    await waitFor(() => expect(mock.callsOf("update_highlight_note")).toHaveLength(1));
    expect(mock.callsOf("update_highlight_note")[0].request).toEqual({
      highlight_id: 8,
      job_id: "job-1",
      note: "check this",
    });

    fireEvent.click(within(sidebar).getByRole("button", { name: "Delete highlight" }));
    await waitFor(() => expect(mock.callsOf("delete_highlight")).toHaveLength(1));
    expect(screen.queryByRole("complementary", { name: "Highlights" })).toBeNull();
  });
});

describe("spots to check", () => {
  it("goes to a spot, plays it and marks it correct", async () => {
    const { mock } = setup();
    await transcript();
    expect(screen.getByText("2 spots to check")).toBeTruthy();
    expect(textOf(1).querySelector(".transcript-low-conf")?.textContent).toBe("Vlisingen");
    key({ key: "ArrowDown", altKey: true });
    expect(window.getSelection()!.toString()).toBe("Vlisingen");
    expect(seeks.at(-1)).toBeCloseTo(5.5);
    expect(playing).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Correct" }));
    await waitFor(() => expect(mock.callsOf("set_word_checked")).toHaveLength(1));
    expect(mock.callsOf("set_word_checked")[0].request).toEqual({
      job_id: "job-1",
      start_ms: 6000,
      end_ms: 7000,
      checked: true,
    });
    expect(screen.getByText("1 spot to check")).toBeTruthy();
    expect(window.getSelection()!.toString()).toBe("Gent");
    key({ key: "Enter", altKey: true }, textOf(2));
    await waitFor(() => expect(screen.getByText("All 2 flagged spots checked")).toBeTruthy());
  });

  it("leaves out spots that were checked before", async () => {
    setup(transcriptDetail(SEGMENTS, { checked_words: [[6000, 7000]] }));
    await transcript();
    expect(screen.getByText("1 spot to check")).toBeTruthy();
  });
});

describe("project dialogs", () => {
  it("relinks missing media, showing a failure in the dialog first", async () => {
    const { mock } = setup(transcriptDetail(SEGMENTS, { media_available: false }), (m) => {
      m.on("plugin:dialog|open", "/new/place/interview.wav");
      m.fail("relink_job_media", "file is not readable");
    });
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Locate media file…" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("The source file was moved or deleted.")).toBeTruthy();
    expect(
      (within(dialog).getByRole("button", { name: "Link file" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose file…" }));
    expect(await within(dialog).findByText("interview.wav")).toBeTruthy();
    expect(mock.callsOf("plugin:dialog|open")[0].options).toMatchObject({
      title: "Locate the source file for “Interview”",
      filters: [
        {
          name: "Audio / Video",
          extensions: ["wav", "flac", "ogg", "mp3", "m4a", "aac", "mp4", "mov", "mkv", "webm"],
        },
      ],
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Link file" }));
    expect(await within(dialog).findByText("file is not readable")).toBeTruthy();
    mock.on("relink_job_media", null);
    fireEvent.click(within(dialog).getByRole("button", { name: "Link file" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(mock.callsOf("relink_job_media").at(-1)).toEqual({
      request: { job_id: "job-1", path: "/new/place/interview.wav", copy_into_library: true },
    });
    expect(mock.callsOf("get_job").length).toBeGreaterThan(1);
  });

  it("shows a Latin-1 path readably and hands the chosen file's address back unchanged", async () => {
    const picked = "file:///new/r%E9union/m%F8te.wav";
    const { mock } = setup(
      transcriptDetail(SEGMENTS, {
        media_available: false,
        job: { original_path: "file:///old/r%E9union/m%F8te.wav" },
      }),
      (m) => {
        m.on("plugin:dialog|open", picked);
        m.on("relink_job_media", null);
      },
    );
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Locate media file…" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("/old/réunion/møte.wav")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose file…" }));
    expect(await within(dialog).findByText("møte.wav")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Link file" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(mock.callsOf("relink_job_media").at(-1)).toEqual({
      request: { job_id: "job-1", path: picked, copy_into_library: true },
    });
  });

  it("saves the timecode offset and the paragraph style", async () => {
    const { mock } = setup(undefined, (m) =>
      m.on("update_paragraph_style", { appliedToExisting: false }),
    );
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Project settings" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("No timecode in this file.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("switch", { name: "Apply timecode offset" }));
    await waitFor(() => expect(mock.callsOf("update_project_timecode")).toHaveLength(1));
    expect(mock.callsOf("update_project_timecode")[0]).toEqual({
      request: { jobId: "job-1", enabled: true, offsetSeconds: 0, frameRate: 25, dropFrame: false },
    });
    const start = within(dialog).getByRole("textbox");
    fireEvent.change(start, { target: { value: "1:00:00" } });
    fireEvent.blur(start);
    expect(within(dialog).getByText("Enter a full timecode like 01:00:00:00.")).toBeTruthy();
    fireEvent.change(start, { target: { value: "1:00:00:00" } });
    fireEvent.blur(start);
    await waitFor(() => expect(mock.callsOf("update_project_timecode")).toHaveLength(2));
    expect((start as HTMLInputElement).value).toBe("01:00:00:00");
    expect(mock.callsOf("update_project_timecode")[1]).toMatchObject({
      request: { offsetSeconds: 3600 },
    });
    await settle();
    fireEvent.click(within(dialog).getByRole("radio", { name: "One paragraph per sentence" }));
    expect(await within(dialog).findByText("Saved. Applies when you re-transcribe.")).toBeTruthy();
    expect(mock.callsOf("update_paragraph_style")[0]).toEqual({
      request: { jobId: "job-1", style: "sentence" },
    });
  });
});

describe("reformat", () => {
  it("reflows the paragraphs, tells how many there are now and reloads", async () => {
    const { mock } = setup(undefined, (m) =>
      m.on("reformat_paragraphs", { segments_before: 3, segments_after: 4 }),
    );
    await transcript();
    const loads = mock.callsOf("get_job").length;
    fireEvent.keyDown(screen.getByRole("button", { name: "Actions" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Reformat" }));
    await waitFor(() =>
      expect(mock.callsOf("reformat_paragraphs")).toEqual([{ request: { job_id: "job-1" } }]),
    );
    await waitFor(() => expect(mock.callsOf("get_job").length).toBeGreaterThan(loads));
    fireEvent.keyDown(screen.getByRole("button", { name: "Actions" }), { key: "Enter" });
    expect(await screen.findByRole("menuitem", { name: "Split into 4" })).toBeTruthy();
  });
});

describe("from the library", () => {
  it("opens a finished job's transcript and goes back", async () => {
    renderShell({
      jobs: [jobRow("job-1", { name: "Interview" }, { segment_count: 3 })],
      configure: (mock) => {
        mock.on("get_job", transcriptDetail(SEGMENTS));
        mock.on("prune_orphan_speakers", { removed: 0 });
      },
    });
    fireEvent.click(await screen.findByText("Interview"));
    await transcript();
    expect(textOf(0).textContent).toBe("Hello there friend.");
    fireEvent.click(screen.getByRole("button", { name: "Library" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Transcript" })).toBeNull());
  });
});

describe("assistant edits", () => {
  const edits = [
    {
      id: 7,
      job_id: "job-1",
      segment_id: 2,
      word_start: 3,
      old_text: "Vlisingen",
      new_text: "Vlissingen",
      class: "sub_low",
      reason: null,
      audio_check: "new",
      status: "applied",
      client: "claude-code",
      batch_id: "b",
      created_at: 1,
      resolved_at: null,
    },
    pendingEdit,
  ];

  it("marks applied and pending edits, resolves one from its popover and all from the banner", async () => {
    let listed = edits;
    const { mock } = setup(
      transcriptDetail(
        SEGMENTS.map((s) => (s.id === 2 ? { ...s, text: "We met in Vlissingen today" } : s)),
      ),
      (m) => {
        m.on("list_assistant_edits", () => listed);
        m.on("resolve_assistant_edit", "stale");
        m.on("resolve_all_assistant_edits", { done: 1, stale: 0 });
      },
    );
    await transcript();
    await waitFor(() => expect(document.querySelector(".transcript-ai-applied")).toBeTruthy());
    expect(document.querySelector(".transcript-ai-applied")!.textContent).toBe("Vlissingen");
    const pending = document.querySelector<HTMLElement>(".transcript-ai-pending")!;
    expect(pending.textContent).toBe("Gent");
    expect(pending.dataset.aiNew).toBe("Ghent");
    const banner = screen.getByRole("region", { name: "Assistant changes" });
    expect(banner.textContent).toContain("Claude: 1 change applied · 1 change to review");

    fireEvent.click(document.querySelector(".transcript-ai-applied")!);
    const popover = await screen.findByRole("dialog", {
      name: "Claude changed this · Uncertain word replaced",
    });
    expect(popover.textContent).toContain(
      "Applied on its own: Vornik heard these words when it listened again.",
    );
    fireEvent.click(within(popover).getByRole("button", { name: "Undo" }));
    await waitFor(() =>
      expect(mock.callsOf("resolve_assistant_edit")).toEqual([{ id: 7, action: "undo" }]),
    );
    expect(await within(banner).findByRole("alert")).toHaveProperty(
      "textContent",
      "That change's words are no longer in the transcript, so it was set aside.",
    );

    fireEvent.click(within(banner).getByRole("button", { name: "Accept all" }));
    await waitFor(() =>
      expect(mock.callsOf("resolve_all_assistant_edits")).toEqual([
        { jobId: "job-1", action: "accept" },
      ]),
    );

    listed = [];
    act(() => mock.emit("assistant-edits-changed", { job_id: "job-1" }));
    await waitFor(() => expect(document.querySelector(".transcript-ai-pending")).toBeNull());
    expect(screen.queryByRole("region", { name: "Assistant changes" })).toBeNull();
  });
});

describe("project header while long actions run", () => {
  async function actionsMenu() {
    const trigger = await screen.findByRole("button", { name: /Actions/ });
    await waitFor(() => expect((trigger as HTMLButtonElement).disabled).toBe(false));
    fireEvent.keyDown(trigger, { key: "Enter" });
    return trigger;
  }

  it("spins the Actions button while a summary is made, and stops when it is done", async () => {
    let finish: (value: unknown) => void = () => {};
    const { mock } = setup(transcriptDetail(SEGMENTS), (m) =>
      m.on("get_active_llm_provider_id", "local_llama"),
    );
    mock.on("summarize_job", () => new Promise((resolve) => (finish = resolve)));
    await transcript();
    const trigger = await actionsMenu();
    expect(trigger.querySelector("[data-actions-busy]")).toBeNull();
    fireEvent.click(await screen.findByRole("menuitem", { name: "Summarize" }));
    await waitFor(() => expect(trigger.querySelector("[data-actions-busy]")).not.toBeNull());
    await act(async () => finish({ summary: "Short.", generated_at_ms: Date.now() }));
    await waitFor(() => expect(trigger.querySelector("[data-actions-busy]")).toBeNull());
  });

  it("hides Chat while a translation is shown, and shows it again for the source", async () => {
    setup(transcriptDetail(SEGMENTS, { available_languages: ["fr"] }), (m) => {
      m.on("get_active_llm_provider_id", "local_llama");
      m.on("list_translations", [{ segment_id: 1, text: "Bonjour", edited: false }]);
    });
    await transcript();
    expect(screen.getByRole("button", { name: "Chat" })).toBeTruthy();
    await actionsMenu();
    fireEvent.click(await screen.findByRole("menuitem", { name: /Language · / }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Français/ }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Chat" })).toBeNull());
    expect(document.querySelector("[data-translation-badge]")?.textContent).toBe(
      "Français translation",
    );
    await actionsMenu();
    fireEvent.click(await screen.findByRole("menuitem", { name: /Language · / }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /^Source/ }));
    expect(await screen.findByRole("button", { name: "Chat" })).toBeTruthy();
  });
});

describe("the side column", () => {
  const visiblePanels = () =>
    [...document.querySelectorAll<HTMLElement>("[data-side-panel]")]
      .filter((p) => !p.classList.contains("hidden") && p.childElementCount > 0)
      .map((p) => p.dataset.sidePanel);

  it("shows one side panel at a time, the one opened last, with tabs for the others", async () => {
    setup(transcriptDetail(SEGMENTS), (m) => m.on("list_chat_threads", []));
    await transcript();
    expect(screen.queryByRole("tablist", { name: "Side panels" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    await waitFor(() => expect(visiblePanels()).toStrictEqual(["chat"]));
    fireEvent.click(screen.getByRole("button", { name: "Redactions" }));
    await waitFor(() => expect(visiblePanels()).toStrictEqual(["redactions"]));
    const tabs = () =>
      within(screen.getByRole("tablist", { name: "Side panels" })).getAllByRole("tab");
    const selected = () =>
      tabs()
        .filter((t) => t.getAttribute("aria-selected") === "true")
        .map((t) => t.textContent);
    expect(tabs().map((t) => t.textContent)).toEqual(
      expect.arrayContaining(["Chat", "Redactions"]),
    );
    expect(selected()).toStrictEqual(["Redactions"]);
    fireEvent.click(screen.getByRole("tab", { name: "Chat" }));
    await waitFor(() => expect(visiblePanels()).toStrictEqual(["chat"]));
    expect(selected()).toStrictEqual(["Chat"]);
    // The chat kept its place while hidden; closing the redactions leaves it shown.
    fireEvent.click(screen.getByRole("button", { name: "Redactions" }));
    await waitFor(() => expect(screen.queryByRole("tab", { name: "Redactions" })).toBeNull());
    expect(visiblePanels()).toStrictEqual(["chat"]);
  });
});

describe("keyboard on the project page", () => {
  it("opens with the focus in the transcript, and the skip link leads back there", async () => {
    setup();
    await transcript();
    const text = screen.getByRole("textbox", { name: "Transcript" });
    await waitFor(() => expect(document.activeElement).toBe(text));
    render(<SkipToTranscript />);
    screen.getByRole("button", { name: "Project settings" }).focus();
    fireEvent.click(screen.getByRole("link", { name: "Skip to transcript" }));
    expect(document.activeElement).toBe(text);
  });

  it("lists undo and redo among the shortcuts", () => {
    expect(SHORTCUT_ROWS.map((r) => r.label)).toEqual(expect.arrayContaining(["Undo", "Redo"]));
    expect(SHORTCUT_ROWS.find((r) => r.label === "Redo")?.keys).toEqual(["Ctrl+Shift+Z", "Ctrl+Y"]);
  });
});

// A project with a French translation: segment 2 was left untranslated by the run; segment 3's
// translation was corrected before.
const FRENCH_ROWS = [
  { segment_id: 1, target_lang: "fr", text: "Bonjour mon ami.", edited: false, edit_version: 0 },
  { segment_id: 3, target_lang: "fr", text: "À bientôt à Gand", edited: true, edit_version: 2 },
];
const pendingEdit = {
  id: 8,
  job_id: "job-1",
  segment_id: 3,
  word_start: 3,
  old_text: "Gent",
  new_text: "Ghent",
  class: "format",
  reason: "format",
  audio_check: null,
  status: "pending",
  client: "claude-code",
  batch_id: "b",
  created_at: 1,
  resolved_at: null,
};

function setupTranslated(configure?: (mock: MockBridge) => void) {
  const detail = transcriptDetail(SEGMENTS, {
    available_languages: ["fr"],
    highlights: [
      { id: 5, segment_id: 1, start_char: 6, end_char: 11, color: "#fef08a", note: null },
    ],
  });
  return setup(detail, (m) => {
    m.on("get_active_llm_provider_id", "local_llama");
    m.on("list_translations", FRENCH_ROWS);
    m.on("list_assistant_edits", [pendingEdit]);
    m.on("update_segment_translation", { edit_version: 1 });
    m.on("list_chat_threads", []);
    configure?.(m);
  });
}

async function openActions() {
  const trigger = await screen.findByRole("button", { name: /Actions/ });
  await waitFor(() => expect((trigger as HTMLButtonElement).disabled).toBe(false));
  fireEvent.keyDown(trigger, { key: "Enter" });
}

async function showLanguage(name: RegExp) {
  await openActions();
  fireEvent.click(await screen.findByRole("menuitem", { name: /Language · / }));
  fireEvent.click(await screen.findByRole("menuitem", { name }));
}

async function showFrench() {
  await transcript();
  await showLanguage(/Français/);
  await waitFor(() =>
    expect(document.querySelector("[data-translation-editor='fr']")).not.toBeNull(),
  );
  await settle();
}

const marks = () =>
  document.querySelectorAll(
    ".transcript-highlight, .transcript-low-conf, .transcript-ai-pending, .transcript-ai-applied, [data-word-start]",
  ).length;

describe("a shown translation", () => {
  it("mounts the editor on the translation rows, the source text where a segment has none, without the source's marks", async () => {
    setupTranslated();
    await transcript();
    expect(marks()).toBeGreaterThan(0);
    await showFrench();
    expect([0, 1, 2].map((i) => textOf(i).textContent)).toStrictEqual([
      "Bonjour mon ami.",
      "We met in Vlisingen today",
      "À bientôt à Gand",
    ]);
    expect(
      screen.getByRole("textbox", { name: "Transcript" }).getAttribute("contenteditable"),
    ).toBe("true");
    expect(marks()).toBe(0);
    expect(screen.queryByRole("complementary", { name: "Highlights" })).toBeNull();
    const badge = document.querySelector<HTMLElement>("[data-translation-badge]")!;
    expect(badge.textContent).toBe("Français translation");
    expect(badge.title).toBe("Switch back under Actions → Language");
  });

  it("reports a translation that could not be saved", async () => {
    setupTranslated((m) => m.fail("update_segment_translation", "database is locked"));
    await showFrench();
    select(0, 0);
    input("insertText", "Oh, ");
    expect(await screen.findByText(MESSAGES.save)).toBeTruthy();
  });

  it("closes the chat, disables the other actions, and gives everything back for the source", async () => {
    setupTranslated();
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    await waitFor(() =>
      expect(document.querySelector("[data-side-panel='chat']")?.childElementCount).toBeGreaterThan(
        0,
      ),
    );
    await showFrench();
    expect(screen.queryByRole("button", { name: "Chat" })).toBeNull();
    expect(document.querySelector("[data-side-panel='chat']")?.childElementCount ?? 0).toBe(0);
    // The redaction review works on the source text.
    const redactions = screen.getByRole("button", { name: "Redactions" }) as HTMLButtonElement;
    expect([redactions.disabled, redactions.title]).toStrictEqual([
      true,
      "Switch to the source language first",
    ]);
    await openActions();
    for (const name of ["Reformat", "Summarize", "AI suggestions", "Find personal data"]) {
      const item = await screen.findByRole("menuitem", { name });
      expect([item.getAttribute("aria-disabled"), item.title]).toStrictEqual([
        "true",
        "Switch to the source language first",
      ]);
    }
    expect(
      screen.getByRole("menuitem", { name: /Language · Français/ }).getAttribute("aria-disabled"),
    ).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await showLanguage(/^Source/);
    await waitFor(() => expect(textOf(0).textContent).toBe("Hello there friend."));
    expect(marks()).toBeGreaterThan(0);
    expect(screen.getByRole("button", { name: "Chat" })).toBeTruthy();
    expect(document.querySelector("[data-side-panel='chat']")?.childElementCount ?? 0).toBe(0);
  });
});

describe("editing a shown translation", () => {
  it.each([
    {
      what: "a translated segment",
      index: 0,
      segmentId: 1,
      at: 8,
      typed: "cher ",
      text: "Bonjour cher mon ami.",
    },
    {
      what: "a segment the run left untranslated",
      index: 1,
      segmentId: 2,
      at: 0,
      typed: "Nous. ",
      text: "Nous. We met in Vlisingen today",
    },
  ])(
    "saves an edit of $what to the translation through the same queue",
    async ({ index, segmentId, at, typed, text }) => {
      const { mock } = setupTranslated();
      await showFrench();
      const listed = mock.callsOf("list_translations").length;
      select(index, at);
      input("insertText", typed);
      expect(textOf(index).textContent).toBe(text);
      await waitFor(() => expect(mock.callsOf("update_segment_translation")).toHaveLength(1));
      expect(mock.callsOf("update_segment_translation")[0]).toStrictEqual({
        request: { segment_id: segmentId, target_lang: "fr", text },
      });
      expect(mock.callsOf("update_segment")).toHaveLength(0);
      // The cached rows of the language are read again.
      await waitFor(() => expect(mock.callsOf("list_translations").length).toBeGreaterThan(listed));
      expect(textOf(index).textContent).toBe(text);
    },
  );

  it.each([
    { what: "Enter inside a paragraph", at: [0, 3, 6] as const, type: "insertParagraph" },
    {
      what: "Backspace at a paragraph's start",
      at: [1, 0, 0] as const,
      type: "deleteContentBackward",
    },
    { what: "Delete at a paragraph's end", at: [0, 16, 16] as const, type: "deleteContentForward" },
  ])("does nothing on $what", async ({ at: [index, from, to], type }) => {
    const { mock } = setupTranslated();
    await showFrench();
    select(index, from, to);
    input(type);
    await settle();
    expect([0, 1, 2].map((i) => textOf(i).textContent)).toStrictEqual([
      "Bonjour mon ami.",
      "We met in Vlisingen today",
      "À bientôt à Gand",
    ]);
    for (const command of ["split_segment", "merge_segments", "update_segment_translation"]) {
      expect(mock.callsOf(command)).toHaveLength(0);
    }
  });

  it("does not delete across paragraphs", async () => {
    const { mock } = setupTranslated();
    await showFrench();
    const firstText = (element: HTMLElement) =>
      document.createTreeWalker(element, NodeFilter.SHOW_TEXT).nextNode()!;
    const range = document.createRange();
    range.setStart(firstText(textOf(0)), 3);
    range.setEnd(firstText(textOf(1)), 2);
    act(() => {
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    });
    input("deleteContentBackward");
    await settle();
    expect(textOf(0).textContent).toBe("Bonjour mon ami.");
    expect(document.querySelectorAll("[data-index]")).toHaveLength(3);
    expect(mock.callsOf("delete_across_segments")).toHaveLength(0);
  });
});

// Spaces doubled here and there, which the drawn parts keep as no-break spaces.
const HUGE = Array.from({ length: 9000 }, (_, i) => `word${i}${i % 7 === 0 ? "  " : " "}`)
  .join("")
  .trimEnd();
const hugeDetail = () =>
  transcriptDetail(
    [
      { id: 1, text: "Before it.", start: 0, end: 1 },
      { id: 2, text: HUGE, start: 1, end: 2 },
      { id: 3, text: "After it.", start: 2, end: 3 },
    ],
    { job: { source_kind: "subtitle" } },
  );

describe("a huge paragraph", () => {
  const detail = hugeDetail;
  const copied = (target: Element) => {
    const data = new Map<string, string>();
    const event = new Event("copy", { bubbles: true, cancelable: true }) as Event & {
      clipboardData: unknown;
    };
    event.clipboardData = { setData: (kind: string, value: string) => data.set(kind, value) };
    act(() => {
      target.dispatchEvent(event);
    });
    return data.get("text/plain");
  };

  it("is drawn in parts that hold the model's offsets", async () => {
    setup(detail());
    await transcript();
    const parts = [...textOf(1).querySelectorAll<HTMLElement>("[data-part]")];
    expect(parts.length).toBeGreaterThan(10);
    const drawn = parts.map((p) => p.textContent).join("");
    expect(drawn).toContain("word6 word7 \u00a0word8");
    expect(drawn.replaceAll("\u00a0", " ")).toBe(HUGE);
    for (const p of parts)
      expect(p.textContent!.length).toBe(Number(p.dataset.to) - Number(p.dataset.from));
  });

  it("stores a key typed in a later part at its place in the model", async () => {
    const { mock } = setup(detail());
    await transcript();
    const at = HUGE.indexOf("word7000");
    select(1, at);
    input("insertText", "Z");
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
    expect(mock.callsOf("update_segment")[0].request).toMatchObject({
      segment_id: 2,
      text: `${HUGE.slice(0, at)}Z${HUGE.slice(at)}`,
    });
    expect(window.getSelection()!.anchorNode!.parentElement!.closest("[data-part]")).toBeTruthy();
  });

  it("deletes a word back and forth from a caret deep inside it", async () => {
    const { mock } = setup(detail());
    await transcript();
    const at = HUGE.indexOf("word8000") + 4;
    select(1, at);
    input("deleteWordBackward");
    select(1, at - 4);
    input("deleteWordForward");
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
    expect(mock.callsOf("update_segment")[0].request).toMatchObject({
      text: `${HUGE.slice(0, at - 4)}${HUGE.slice(at + 4)}`,
    });
  });

  it("copies the model's text within it and across paragraphs", async () => {
    setup(detail());
    const root = await transcript();
    const at = HUGE.indexOf("word5000");
    select(1, at - 12, at + 8);
    expect(copied(root)).toBe(HUGE.slice(at - 12, at + 8));
    const range = document.createRange();
    range.setStart(textOf(0).firstChild!.firstChild!, 3);
    const part = textOf(1).querySelector("[data-part]")!;
    range.setEnd(part.firstChild!.firstChild!, 20);
    act(() => {
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    });
    expect(copied(root)).toBe(`ore it.\n${HUGE.slice(0, 20)}`);
  });

  it("takes a finished composition from the part it was in, the rest as stored", async () => {
    const { mock } = setup(detail());
    await transcript();
    const at = HUGE.indexOf("word6000 ") + 8;
    select(1, at);
    input("insertCompositionText", "ō");
    const node = window.getSelection()!.anchorNode as Text;
    const offset = window.getSelection()!.anchorOffset;
    const first = textOf(1).querySelector("[data-part]")!;
    const composed = node.parentElement!.closest("[data-part]")!;
    act(() => {
      node.insertData(offset, "ō");
    });
    act(() => {
      screen
        .getByRole("textbox", { name: "Transcript" })
        .dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
    });
    await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
    expect(mock.callsOf("update_segment")[0].request).toMatchObject({
      segment_id: 2,
      text: `${HUGE.slice(0, at)}ō${HUGE.slice(at)}`,
    });
    // Only the composed part is drawn afresh; the row and its other parts stay as they were.
    expect(first.isConnected).toBe(true);
    expect(composed.isConnected).toBe(false);
    const now = [...textOf(1).querySelectorAll("[data-part]")].map((p) => p.textContent).join("");
    expect(now.replaceAll("\u00a0", " ")).toBe(`${HUGE.slice(0, at)}ō${HUGE.slice(at)}`);
  });
});

describe("a huge paragraph with parts left undrawn", () => {
  it("leaves the caret at a match in a part not drawn when Find closes at once", async () => {
    // Layout as the web view would give it: a view of 600 px, and each block of the paragraph as
    // tall as its space (0.2 px a character for a drawn part), so only the parts near the top are
    // text and the match's part stays space until something draws it.
    const box = (top: number, height: number) =>
      ({
        top,
        bottom: top + height,
        height,
        left: 0,
        right: 800,
        width: 800,
        x: 0,
        y: top,
      }) as DOMRect;
    const tall = (block: Element) => {
      const { style, dataset } = block as HTMLElement;
      return style.height
        ? parseFloat(style.height)
        : (Number(dataset.to) - Number(dataset.from)) * 0.2;
    };
    const layout = vi
      .spyOn(Element.prototype, "getBoundingClientRect")
      .mockImplementation(function (this: Element) {
        if (this === document.documentElement) return box(0, 600);
        const blocks = [...(this.closest("[data-parts]")?.children ?? [])];
        if (this.matches("[data-parts]"))
          return box(
            0,
            blocks.map(tall).reduce((a, b) => a + b, 0),
          );
        if (!this.parentElement?.matches("[data-parts]")) return box(0, 0);
        const above = blocks.slice(0, blocks.indexOf(this)).map(tall);
        return box(
          above.reduce((a, b) => a + b, 0),
          tall(this),
        );
      });
    try {
      const { mock } = setup(hugeDetail());
      await transcript();
      const at = HUGE.indexOf("word8000 ");
      const drawnAt = () =>
        [...textOf(1).querySelectorAll<HTMLElement>("[data-part]")].some(
          (p) => Number(p.dataset.from) <= at && at < Number(p.dataset.to),
        );
      expect(textOf(1).querySelectorAll("[data-part]").length).toBeGreaterThan(0);
      expect(drawnAt()).toBe(false);
      key({ key: "f", ctrlKey: true });
      const query = screen.getByRole("textbox", { name: "Search query" });
      fireEvent.change(query, { target: { value: "word8000 " } });
      expect(screen.getByRole("status").textContent).toBe("1 of 1");
      fireEvent.keyDown(query, { key: "Escape" });
      expect(screen.queryByRole("textbox", { name: "Search query" })).toBeNull();
      input("insertText", "Z");
      await waitFor(() => expect(mock.callsOf("update_segment")).toHaveLength(1));
      // Compared in pieces: a miss would print all 80,000 characters.
      const stored = mock.callsOf("update_segment")[0].request as {
        segment_id: number;
        text: string;
      };
      expect(stored.segment_id).toBe(2);
      expect(stored.text.slice(at - 5, at + 9)).toBe("7999 Zword8000");
      expect(stored.text === `${HUGE.slice(0, at)}Z${HUGE.slice(at)}`).toBe(true);
      expect(drawnAt()).toBe(true);
    } finally {
      layout.mockRestore();
    }
  });
});
