import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { transcriptDetail, type SegmentSpec } from "../test/transcript";
import { translatedDetail, type TranscriptDetail } from "./document";
import {
  MESSAGES,
  SAVE_DELAY_MS,
  TranscriptEditor,
  type FailureKind,
  type TranslationTarget,
} from "./editor";

const SEGMENTS: SegmentSpec[] = [
  { id: 1, text: "Hello there friend.", start: 0, end: 3 },
  { id: 2, text: "Second part here", start: 3, end: 6, speaker: "SPEAKER_01" },
  { id: 3, text: "Last one", start: 6, end: 8 },
];

let mock: MockBridge;
let cached: TranscriptDetail;
let reloads: number;
let reports: { kind: FailureKind; message: string }[];
// Every editor a test made: it is disposed when the test ends, as the view disposes its editor,
// so that no save timer of one test fires into the next one's bridge.
let mounted: TranscriptEditor[] = [];

function mount(
  detail: TranscriptDetail = transcriptDetail(SEGMENTS),
  translation?: TranslationTarget,
) {
  cached = detail;
  const editor = new TranscriptEditor(detail, {
    translation,
    jobId: "job-1",
    patch: (update) => {
      cached = update(cached);
    },
    reload: () => (reloads += 1),
    report: (kind, message) => reports.push({ kind, message }),
  });
  mounted.push(editor);
  return editor;
}

const request = (name: string, at = 0) =>
  mock.callsOf(name)[at]?.request as Record<string, unknown>;
const words = (json: unknown) =>
  (JSON.parse(String(json)) as { word: string }[]).map((w) => w.word);

beforeEach(() => {
  mock = installMockBridge();
  reloads = 0;
  reports = [];
});
afterEach(async () => {
  for (const editor of mounted) editor.dispose();
  mounted = [];
  await settle();
  vi.useRealTimers();
});

describe("text edits", () => {
  it("saves a paragraph 100 ms after the last change, with realigned words and moved highlights", async () => {
    vi.useFakeTimers();
    mock.on("update_segment", { edit_version: 5 });
    const editor = mount(
      transcriptDetail(SEGMENTS, {
        highlights: [
          { id: 40, segment_id: 1, start_char: 6, end_char: 11, color: "#fef08a", note: null },
        ],
      }),
    );
    editor.replaceRange(0, 0, 5, "Hi");
    editor.replaceRange(0, 2, 2, "!");
    expect(editor.getState().waiting.has(1)).toBe(true);
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1);
    expect(mock.callsOf("update_segment")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(mock.callsOf("update_segment")).toHaveLength(1);
    const sent = request("update_segment");
    expect(sent).toMatchObject({ job_id: "job-1", segment_id: 1, text: "Hi! there friend." });
    expect(sent.highlights).toEqual([{ id: 40, start_char: 4, end_char: 9 }]);
    expect(words(sent.words_json)).toEqual(["Hi!", "there", "friend."]);
    const row = cached.segments.find((s) => s.id === 1)!;
    expect(row).toMatchObject({ text: "Hi! there friend.", edited: true, edit_version: 5 });
    expect(editor.getState().waiting.size).toBe(0);
    expect(editor.getState().paragraphs[0].edited).toBe(true);
  });

  it.each([
    { keysPerSecond: 12, every: 83 },
    { keysPerSecond: 20, every: 50 },
  ])(
    "stores a paragraph typed at $keysPerSecond keys a second while the typing goes on",
    async ({ every }) => {
      vi.useFakeTimers();
      mock.on("update_segment", { edit_version: 1 });
      const editor = mount();
      const before = "Hello there friend.";
      let text = before;
      for (let now = 0; now < 4000; now += every) {
        text += "k";
        editor.setText(0, text);
        await vi.advanceTimersByTimeAsync(every);
      }
      // The keys each save holds: never more than about half a second of typing after the last.
      const sent = mock
        .callsOf("update_segment")
        .map((c) => String((c.request as { text: string }).text).length - before.length);
      expect(sent.length).toBeGreaterThanOrEqual(6);
      const gaps = sent.map((n, i) => n - (i > 0 ? sent[i - 1] : 0));
      expect(Math.max(...gaps) * every).toBeLessThanOrEqual(600);
    },
  );

  it("keeps a failed save waiting with its old words and reports it", async () => {
    mock.fail("update_segment", "disk full");
    const editor = mount();
    const before = editor.getState().words[1];
    editor.replaceRange(0, 0, 5, "Howdy");
    editor.flushAll();
    await settle();
    expect(reports).toEqual([{ kind: "save", message: MESSAGES.save }]);
    expect(editor.getState().words[1]).toBe(before);
    expect(editor.getState().waiting.has(1)).toBe(true);
    mock.on("update_segment", { edit_version: 2 });
    editor.flushAll();
    await settle();
    expect(mock.callsOf("update_segment")).toHaveLength(2);
    expect(editor.getState().waiting.size).toBe(0);
  });

  it("deletes a stored highlight that an edit emptied", async () => {
    const editor = mount(
      transcriptDetail(SEGMENTS, {
        highlights: [
          { id: 41, segment_id: 1, start_char: 6, end_char: 11, color: "#fef08a", note: null },
        ],
      }),
    );
    editor.replaceRange(0, 5, 12, " ");
    await settle();
    expect(request("delete_highlight")).toEqual({ highlight_id: 41, job_id: "job-1" });
    expect(editor.getState().highlights[1]).toEqual([]);
    editor.dispose();
  });

  it("counts correcting a low-confidence word as checking it", async () => {
    const detail = transcriptDetail([
      {
        id: 1,
        text: "We met in Vlisingen today",
        start: 0,
        end: 5,
        confidences: [0.99, 0.99, 0.99, 0.2, 0.99],
      },
    ]);
    mock.on("update_segment", { edit_version: 2 });
    const editor = mount(detail);
    editor.replaceRange(0, 10, 19, "Vlissingen");
    editor.flushAll();
    await settle();
    expect(request("set_word_checked")).toEqual({
      job_id: "job-1",
      start_ms: 3000,
      end_ms: 4000,
      checked: true,
    });
    expect(editor.getState().checked.has("3000:4000")).toBe(true);
    expect(cached.checked_words).toEqual([[3000, 4000]]);
  });
});

describe("structural edits", () => {
  it("splits a paragraph, sends both halves and takes the stored id of the right one", async () => {
    mock.on("split_segment", { right_id: 9, left_edit_version: 3, right_edit_version: 1 });
    mock.on("update_segment", { edit_version: 4 });
    const editor = mount();
    const caret = editor.split(0, 6);
    expect(caret).toEqual({ paragraph: 1, offset: 0 });
    const local = editor.getState().paragraphs[1];
    expect(local.id).toBeLessThan(0);
    expect(local.text).toBe("there friend.");
    await settle();
    expect(request("split_segment")).toEqual({
      job_id: "job-1",
      left_id: 1,
      left_text: "Hello ",
      left_words_json: expect.any(String),
      left_end_seconds: 1,
      right_text: "there friend.",
      right_words_json: expect.any(String),
      right_start_seconds: 1,
      right_end_seconds: 3,
      right_speaker_key: "SPEAKER_00",
    });
    expect(words(request("split_segment").left_words_json)).toEqual(["Hello"]);
    expect(words(request("split_segment").right_words_json)).toEqual(["there", "friend."]);
    expect(editor.getState().paragraphs.map((p) => p.id)).toEqual([1, 9, 2, 3]);
    expect(cached.segments.map((s) => [s.id, s.position])).toEqual([
      [1, 0],
      [9, 1],
      [2, 2],
      [3, 3],
    ]);
    expect(reloads).toBe(1);
  });

  it("saves typing done in the right half before the split was confirmed", async () => {
    let confirm: (value: unknown) => void = () => {};
    mock.on("split_segment", () => new Promise((resolve) => (confirm = resolve)));
    mock.on("update_segment", { edit_version: 4 });
    const editor = mount();
    editor.split(0, 6);
    editor.replaceRange(1, 0, 5, "THERE");
    confirm({ right_id: 9, left_edit_version: 3, right_edit_version: 1 });
    await settle();
    editor.flushAll();
    await settle();
    const saved = mock
      .callsOf("update_segment")
      .map((c) => c.request as { segment_id: number; text: string });
    expect(saved).toContainEqual(expect.objectContaining({ segment_id: 9, text: "THERE friend." }));
  });

  it.each([
    { name: "Backspace", caretAfterJoiner: true, caret: 20 },
    { name: "Delete", caretAfterJoiner: false, caret: 19 },
  ])(
    "merges with $name: one space at the seam and the right end",
    async ({ caretAfterJoiner, caret }) => {
      mock.on("merge_segments", { edit_version: 7 });
      const editor = mount();
      expect(editor.merge(0, caretAfterJoiner)).toEqual({ paragraph: 0, offset: caret });
      expect(editor.getState().paragraphs.map((p) => p.text)).toEqual([
        "Hello there friend. Second part here",
        "Last one",
      ]);
      await settle();
      expect(request("merge_segments")).toMatchObject({
        left_id: 1,
        right_id: 2,
        merged_text: "Hello there friend. Second part here",
        merged_end_seconds: 6,
        left_text_len: 19,
        joiner_len: 1,
      });
      expect(words(request("merge_segments").merged_words_json)).toHaveLength(6);
      expect(cached.segments.map((s) => [s.id, s.position])).toEqual([
        [1, 0],
        [3, 1],
      ]);
    },
  );

  it("merges two Japanese paragraphs without a space and moves the right highlights", async () => {
    mock.on("merge_segments", { edit_version: 2 });
    const editor = mount(
      transcriptDetail(
        [
          { id: 1, text: "日本", start: 0, end: 1 },
          { id: 2, text: "語です", start: 1, end: 2 },
        ],
        {
          highlights: [
            { id: 5, segment_id: 2, start_char: 1, end_char: 3, color: "#bbf7d0", note: null },
          ],
        },
      ),
    );
    editor.merge(0, true);
    expect(editor.getState().paragraphs[0].text).toBe("日本語です");
    expect(editor.getState().highlights[1].map((h) => [h.id, h.charStart, h.charEnd])).toEqual([
      [5, 3, 5],
    ]);
    await settle();
    expect(request("merge_segments")).toMatchObject({ left_text_len: 2, joiner_len: 0 });
  });
});

describe("structural edits: deletion across paragraphs and failures", () => {
  it("deletes across paragraphs: prefix plus suffix, the last end, the removed ids", async () => {
    mock.on("delete_across_segments", { edit_version: 8 });
    const editor = mount();
    expect(editor.deleteAcross({ paragraph: 0, offset: 6 }, { paragraph: 2, offset: 5 })).toEqual({
      paragraph: 0,
      offset: 6,
    });
    expect(editor.getState().paragraphs.map((p) => [p.id, p.text, p.end])).toEqual([
      [1, "Hello one", 8],
    ]);
    await settle();
    expect(request("delete_across_segments")).toMatchObject({
      job_id: "job-1",
      head_id: 1,
      removed_ids: [2, 3],
      merged_text: "Hello one",
      merged_end_seconds: 8,
    });
    expect(words(request("delete_across_segments").merged_words_json)).toEqual(["Hello", "one"]);
    expect(cached.segments.map((s) => s.id)).toEqual([1]);
  });

  it.each([
    {
      name: "split",
      run: (e: TranscriptEditor) => e.split(0, 3),
      command: "split_segment",
      kind: "split",
      message: MESSAGES.split,
    },
    {
      name: "merge",
      run: (e: TranscriptEditor) => e.merge(0, true),
      command: "merge_segments",
      kind: "merge",
      message: MESSAGES.merge,
    },
    {
      name: "deletion",
      run: (e: TranscriptEditor) =>
        e.deleteAcross({ paragraph: 0, offset: 1 }, { paragraph: 1, offset: 1 }),
      command: "delete_across_segments",
      kind: "merge",
      message: MESSAGES.deletion,
    },
  ])("reports a failed $name", async ({ run, command, kind, message }) => {
    mock.fail(command, "locked");
    const editor = mount();
    run(editor);
    await settle();
    expect(reports).toEqual([{ kind, message }]);
    expect(cached.segments.map((s) => s.id)).toEqual([1, 2, 3]);
  });
});

describe("highlights", () => {
  it("adds one highlight per paragraph part and replaces the temporary id", async () => {
    let next = 100;
    mock.on("add_highlight", () => ({ id: next++ }));
    const editor = mount();
    editor.addHighlights(
      [
        { paragraph: 0, from: 6, to: 19 },
        { paragraph: 1, from: 0, to: 16 },
        { paragraph: 2, from: 0, to: 0 },
      ],
      "#bae6fd",
    );
    expect(
      Object.values(editor.getState().highlights)
        .flat()
        .every((h) => h.id < 0),
    ).toBe(true);
    await settle();
    expect(mock.callsOf("add_highlight").map((c) => c.request)).toEqual([
      { job_id: "job-1", segment_id: 1, start_char: 6, end_char: 19, color: "#bae6fd", note: null },
      { job_id: "job-1", segment_id: 2, start_char: 0, end_char: 16, color: "#bae6fd", note: null },
    ]);
    expect(
      Object.values(editor.getState().highlights)
        .flat()
        .map((h) => h.id),
    ).toEqual([100, 101]);
    expect(cached.highlights?.map((h) => h.id)).toEqual([100, 101]);
  });

  it("removes a highlight added when the backend refuses it", async () => {
    mock.fail("add_highlight", "nope");
    const editor = mount();
    editor.addHighlights([{ paragraph: 0, from: 0, to: 5 }], "#fef08a");
    await settle();
    expect(Object.values(editor.getState().highlights).flat()).toEqual([]);
  });

  const stored = () =>
    mount(
      transcriptDetail(SEGMENTS, {
        highlights: [
          { id: 50, segment_id: 2, start_char: 0, end_char: 6, color: "#fef08a", note: "old" },
        ],
      }),
    );

  it.each([
    {
      name: "recolour",
      run: (e: TranscriptEditor) => e.recolorHighlight(50, "#fecdd3"),
      command: "update_highlight_color",
      sent: { highlight_id: 50, job_id: "job-1", color: "#fecdd3" },
      after: { color: "#fecdd3" },
    },
    {
      name: "renote",
      run: (e: TranscriptEditor) => e.renoteHighlight(50, "  new note "),
      command: "update_highlight_note",
      sent: { highlight_id: 50, job_id: "job-1", note: "new note" },
      after: { note: "new note" },
    },
    {
      name: "blank note",
      run: (e: TranscriptEditor) => e.renoteHighlight(50, "   "),
      command: "update_highlight_note",
      sent: { highlight_id: 50, job_id: "job-1", note: null },
      after: { note: null },
    },
  ])("$name is optimistic and undone on failure", async ({ run, command, sent, after }) => {
    const editor = stored();
    await run(editor);
    expect(request(command)).toEqual(sent);
    expect(editor.getState().highlights[2][0]).toMatchObject(after);
    expect(cached.highlights?.[0]).toMatchObject(after);

    mock.fail(command, "gone");
    const failing = stored();
    const pending = run(failing);
    expect(failing.getState().highlights[2][0]).toMatchObject(after);
    await pending;
    expect(failing.getState().highlights[2][0]).toMatchObject({ color: "#fef08a", note: "old" });
  });

  it("removes from the toolbar every highlight the selection touches, whole", async () => {
    const editor = stored();
    editor.removeHighlightsIn([{ paragraph: 1, from: 5, to: 6 }]);
    await settle();
    expect(request("delete_highlight")).toEqual({ highlight_id: 50, job_id: "job-1" });
    expect(editor.getState().highlights[2]).toEqual([]);
  });

  it("keeps a highlight being deleted out of reloaded data", async () => {
    let finish: (value: unknown) => void = () => {};
    mock.on("delete_highlight", () => new Promise((resolve) => (finish = resolve)));
    const editor = stored();
    void editor.deleteHighlightById(50);
    editor.mergeServer(
      transcriptDetail(SEGMENTS, {
        highlights: [{ id: 50, segment_id: 2, start_char: 0, end_char: 6, color: "#fef08a" }],
      }),
    );
    expect(editor.getState().highlights[2] ?? []).toEqual([]);
    finish(null);
    await settle();
  });
});

describe("speakers", () => {
  it("assigns a speaker at once and patches the version the backend returns", async () => {
    mock.on("update_segment_speaker", { edit_version: 9 });
    const editor = mount();
    const pending = editor.assignSpeaker(1, "SPEAKER_01");
    expect(editor.getState().paragraphs[0]).toMatchObject({
      speakerKey: "SPEAKER_01",
      edited: true,
    });
    await pending;
    expect(request("update_segment_speaker")).toEqual({
      job_id: "job-1",
      segment_id: 1,
      speaker_key: "SPEAKER_01",
    });
    expect(cached.segments[0]).toMatchObject({ speaker_key: "SPEAKER_01", edit_version: 9 });
  });

  it("never moves the cached edit version back when replies arrive out of order", async () => {
    const replies: ((value: unknown) => void)[] = [];
    mock.on("update_segment_speaker", () => new Promise((resolve) => replies.push(resolve)));
    const editor = mount();
    const first = editor.assignSpeaker(1, "SPEAKER_01");
    const second = editor.assignSpeaker(1, "SPEAKER_00");
    replies[1]({ edit_version: 6 });
    replies[0]({ edit_version: 5 });
    await Promise.all([first, second]);
    expect(cached.segments[0].edit_version).toBe(6);
  });

  it("puts the old speaker back when the change fails", async () => {
    mock.fail("update_segment_speaker", "locked");
    const editor = mount();
    await editor.assignSpeaker(1, "SPEAKER_01");
    expect(editor.getState().paragraphs[0].speakerKey).toBe("SPEAKER_00");
    expect(reports).toEqual([{ kind: "speaker", message: MESSAGES.speaker }]);
  });

  it("refuses a speaker change on an unconfirmed split", async () => {
    mock.on("split_segment", () => new Promise(() => {}));
    const editor = mount();
    editor.split(0, 6);
    await editor.assignSpeaker(editor.getState().paragraphs[1].id, "SPEAKER_01");
    expect(reports).toEqual([{ kind: "speaker", message: MESSAGES.stillSaving }]);
    expect(mock.callsOf("update_segment_speaker")).toHaveLength(0);
  });

  it("adds the lowest free key, named after the speaker count", async () => {
    mock.on("update_segment_speaker", { edit_version: 2 });
    const editor = mount(
      transcriptDetail(SEGMENTS, {
        speakers: [
          { speaker_key: "SPEAKER_00", display_name: "Anna" },
          { speaker_key: "SPEAKER_02", display_name: "Cas" },
        ],
      }),
    );
    await editor.addSpeakerFor(3);
    expect(request("add_speaker")).toEqual({
      job_id: "job-1",
      speaker_key: "SPEAKER_01",
      display_name: "Speaker 3",
      color: null,
    });
    expect(request("update_segment_speaker")).toEqual({
      job_id: "job-1",
      segment_id: 3,
      speaker_key: "SPEAKER_01",
    });
    expect(editor.getState().paragraphs[2].speakerKey).toBe("SPEAKER_01");
  });

  it("reverts and reloads when adding a speaker fails", async () => {
    mock.fail("add_speaker", "locked");
    const editor = mount();
    await editor.addSpeakerFor(3);
    expect(editor.getState().paragraphs[2].speakerKey).toBe("SPEAKER_00");
    expect(reloads).toBe(1);
    expect(reports).toEqual([{ kind: "speaker", message: MESSAGES.addSpeaker }]);
  });

  it.each(["", "   ", "Anna"])("renaming to %j sends nothing", async (name) => {
    const editor = mount();
    await editor.renameSpeaker("SPEAKER_00", name);
    expect(mock.callsOf("rename_speaker")).toHaveLength(0);
  });

  it("renames for the whole project and reloads when the backend refuses", async () => {
    const editor = mount();
    await editor.renameSpeaker("SPEAKER_00", " Annelies ");
    expect(request("rename_speaker")).toEqual({
      job_id: "job-1",
      speaker_key: "SPEAKER_00",
      display_name: "Annelies",
    });
    expect(cached.speakers[0].display_name).toBe("Annelies");
    mock.fail("rename_speaker", "x");
    await editor.renameSpeaker("SPEAKER_00", "Other");
    expect(reloads).toBe(1);
  });

  it("merges speakers, prunes and reloads when a speaker went", async () => {
    mock.on("merge_speakers", { updated_segments: 1 });
    mock.on("prune_orphan_speakers", { removed: 1 });
    const editor = mount();
    await editor.mergeSpeakers("SPEAKER_01", "SPEAKER_00");
    expect(request("merge_speakers")).toEqual({
      job_id: "job-1",
      src_speaker_key: "SPEAKER_01",
      dst_speaker_key: "SPEAKER_00",
    });
    expect(editor.getState().paragraphs.map((p) => p.speakerKey)).toEqual([
      "SPEAKER_00",
      "SPEAKER_00",
      "SPEAKER_00",
    ]);
    expect(editor.getState().speakers.map((s) => s.key)).toEqual(["SPEAKER_00"]);
    expect(mock.callsOf("prune_orphan_speakers")).toHaveLength(1);
    expect(reloads).toBe(1);
  });
});

describe("checks", () => {
  it("puts the whole batch back when one check fails", async () => {
    let n = 0;
    mock.on("set_word_checked", () => {
      n += 1;
      if (n === 2) throw new Error("busy");
      return null;
    });
    const editor = mount();
    await editor.markChecked(["0:1000", "1000:2000"]);
    expect(editor.getState().checked.size).toBe(0);
    expect(reports).toEqual([{ kind: "save", message: MESSAGES.check }]);
    expect(cached.checked_words).toEqual([]);
  });
});

describe("undo", () => {
  it("undoes consecutive typing at one place as one step, and redoes it", () => {
    const editor = mount();
    editor.replaceRange(2, 8, 8, "!");
    editor.replaceRange(2, 9, 9, "!");
    editor.replaceRange(2, 0, 4, "");
    expect(editor.getState().paragraphs[2].text).toBe(" one!!");
    expect(editor.history(false)).toEqual({ paragraph: 2, offset: 4 });
    expect(editor.getState().paragraphs[2].text).toBe("Last one!!");
    expect(editor.history(false)).toEqual({ paragraph: 2, offset: 8 });
    expect(editor.getState().paragraphs[2].text).toBe("Last one");
    expect(editor.history(false)).toBeNull();
    expect(editor.history(true)).toEqual({ paragraph: 2, offset: 10 });
    expect(editor.getState().paragraphs[2].text).toBe("Last one!!");
    editor.dispose();
  });

  it("holds an undo pressed while its structural step is being stored and carries it out once stored", async () => {
    let stored: (reply: unknown) => void = () => {};
    mock.on("merge_segments", () => new Promise((resolve) => (stored = resolve)));
    mock.on("split_segment", { right_id: 12, left_edit_version: 4, right_edit_version: 1 });
    const editor = mount();
    const carets: unknown[] = [];
    editor.onLaterCaret((caret) => carets.push(caret));
    editor.replaceRange(2, 0, 0, "x");
    editor.merge(1, true);
    expect(editor.history(false)).toBeNull();
    expect(reports).toEqual([]);
    expect(editor.getState().paragraphs.at(-1)!.text).toBe("Second part here xLast one");
    stored({ edit_version: 3 });
    await settle();
    expect(carets).toEqual([{ paragraph: 2, offset: 0 }]);
    await settle();
    expect(editor.getState().paragraphs.map((p) => [p.id, p.text])).toEqual([
      [1, "Hello there friend."],
      [2, "Second part here"],
      [12, "xLast one"],
    ]);
    expect(mock.callsOf("split_segment")).toHaveLength(1);
    expect(editor.history(false)).toEqual({ paragraph: 2, offset: 0 });
    expect(editor.getState().paragraphs[2].text).toBe("Last one");
    expect(reports).toEqual([]);
  });

  it("takes the keys pressed while a step is held in order, the opposite key taking it back", async () => {
    const answers: ((reply: unknown) => void)[] = [];
    mock.on("merge_segments", () => new Promise((resolve) => answers.push(resolve)));
    mock.on("split_segment", { right_id: 12, left_edit_version: 4, right_edit_version: 1 });
    const editor = mount();
    const carets: unknown[] = [];
    editor.onLaterCaret((caret) => carets.push(caret));
    editor.replaceRange(2, 0, 0, "x");
    editor.merge(1, true);
    // Undo, redo: the held undo is taken back, and nothing changes once the merge is stored.
    expect(editor.history(false)).toBeNull();
    expect(editor.history(true)).toBeNull();
    answers[0]({ edit_version: 3 });
    await settle();
    await settle();
    expect(mock.callsOf("split_segment")).toHaveLength(0);
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual([
      "Hello there friend.",
      "Second part here xLast one",
    ]);
    // Undone, then redone: two undos while the redone merge is stored are the merge, then the
    // typing before it, in that order.
    expect(editor.history(false)).toEqual({ paragraph: 2, offset: 0 });
    await settle();
    await settle();
    expect(editor.history(true)).toEqual({ paragraph: 1, offset: 17 });
    expect(editor.history(false)).toBeNull();
    expect(editor.history(false)).toBeNull();
    answers[1]({ edit_version: 5 });
    await settle();
    await settle();
    await settle();
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual([
      "Hello there friend.",
      "Second part here",
      "Last one",
    ]);
    expect(carets).toEqual([
      { paragraph: 2, offset: 0 },
      { paragraph: 2, offset: 0 },
    ]);
    expect(reports).toEqual([]);
  });

  it("drops the held keys when the structural save fails and the stored version comes back", async () => {
    let failed: (error: unknown) => void = () => {};
    mock.on("merge_segments", () => new Promise((_, reject) => (failed = reject)));
    const editor = mount();
    editor.merge(1, true);
    expect(editor.history(false)).toBeNull();
    failed({ code: "io", message: "disk" });
    await settle();
    await settle();
    expect(reports.map((r) => r.message)).toEqual([MESSAGES.merge]);
    expect(mock.callsOf("split_segment")).toHaveLength(0);
  });
});

/** Paragraphs as the page shows them, with times and speakers. */
const shown = (editor: TranscriptEditor) =>
  editor.getState().paragraphs.map((p) => [p.text, p.start, p.end, p.speakerKey]);

/** Every paragraph's words and their times, to the hundredth of a second that a realignment keeps
 * away from the next paragraph's start. */
const timings = (editor: TranscriptEditor) =>
  editor
    .getState()
    .paragraphs.map((p) =>
      editor.getState().words[p.id].map((w) => [w.text, w.start.toFixed(2), w.end.toFixed(2)]),
    );

describe("undo of structural edits", () => {
  const original = SEGMENTS.map((s) => [s.text, s.start, s.end, s.speaker ?? "SPEAKER_00"]);
  // Each edit is done, undone and redone; the commands sent are, in order, the edit's own, its
  // inverse and the edit's again.
  it.each([
    {
      name: "a split",
      act: (e: TranscriptEditor) => e.split(0, 6),
      commands: ["split_segment", "merge_segments", "split_segment"],
      after: ["Hello ", "there friend.", "Second part here", "Last one"],
    },
    {
      name: "a merge",
      act: (e: TranscriptEditor) => e.merge(0, true),
      commands: ["merge_segments", "split_segment", "merge_segments"],
      after: ["Hello there friend. Second part here", "Last one"],
    },
    {
      name: "typing over three paragraphs",
      act: (e: TranscriptEditor) =>
        e.deleteAcross({ paragraph: 0, offset: 5 }, { paragraph: 2, offset: 4 }, "X"),
      commands: ["delete_across_segments", "restore_segments", "delete_across_segments"],
      after: ["HelloX one"],
    },
  ])("undoes and redoes $name, stored each time", async ({ act, commands, after }) => {
    let nextId = 20;
    mock.on("split_segment", () => ({
      right_id: nextId++,
      left_edit_version: 5,
      right_edit_version: 1,
    }));
    mock.on("merge_segments", { edit_version: 5 });
    mock.on("delete_across_segments", { edit_version: 5 });
    mock.on("restore_segments", (args: { request: { restored: unknown[] } }) => ({
      head_edit_version: 5,
      ids: args.request.restored.map(() => nextId++),
    }));
    mock.on("update_segment", { edit_version: 6 });
    const editor = mount();
    const firstWords = timings(editor);
    editor.replaceRange(0, 0, 5, "Howdy");
    editor.flushAll();
    await settle();
    editor.replaceRange(0, 0, 5, "Hello");
    act(editor);
    await settle();
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual(after);

    expect(editor.history(false)).not.toBeNull();
    await settle();
    expect(shown(editor)).toEqual(original);
    expect(timings(editor)).toEqual(firstWords);
    expect(editor.history(true)).not.toBeNull();
    await settle();
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual(after);
    const sent = commands.map((name) => mock.callsOf(name).length);
    expect(sent).toEqual(commands.map((name) => commands.filter((c) => c === name).length));
    expect(editor.getState().paragraphs.every((p) => p.id > 0)).toBe(true);

    // The typing before the edit stays undoable behind it.
    expect(editor.history(false)).not.toBeNull();
    await settle();
    expect(editor.history(false)).not.toBeNull();
    expect(editor.getState().paragraphs[0].text).toBe("Howdy there friend.");
    expect(reports).toEqual([]);
  });

  it("puts back every paragraph a deletion took, with its words, times and speaker", async () => {
    mock.on("delete_across_segments", { edit_version: 5 });
    mock.on("restore_segments", { head_edit_version: 6, ids: [31, 32], highlight_ids: [] });
    const editor = mount();
    editor.deleteAcross({ paragraph: 0, offset: 5 }, { paragraph: 2, offset: 4 }, "X");
    await settle();
    expect(editor.history(false)).toEqual({ paragraph: 2, offset: 4 });
    await settle();
    expect(request("restore_segments")).toEqual({
      job_id: "job-1",
      head_id: 1,
      head_text: "Hello there friend.",
      head_words_json: expect.any(String),
      head_end_seconds: 3,
      head_highlights: [],
      restored: [
        {
          text: "Second part here",
          words_json: expect.any(String),
          start_seconds: 3,
          end_seconds: 6,
          speaker_key: "SPEAKER_01",
          highlights: [],
        },
        {
          text: "Last one",
          words_json: expect.any(String),
          start_seconds: 6,
          end_seconds: 8,
          speaker_key: "SPEAKER_00",
          highlights: [],
        },
      ],
    });
    expect(words(request("restore_segments").head_words_json)).toEqual([
      "Hello",
      "there",
      "friend.",
    ]);
    const restored = request("restore_segments").restored as { words_json: string }[];
    expect(restored.map((r) => words(r.words_json))).toEqual([
      ["Second", "part", "here"],
      ["Last", "one"],
    ]);
    expect(editor.getState().paragraphs.map((p) => p.id)).toEqual([1, 31, 32]);
    expect(cached.segments.map((s) => [s.id, s.position, s.text])).toEqual([
      [1, 0, "Hello there friend."],
      [31, 1, "Second part here"],
      [32, 2, "Last one"],
    ]);
  });

  it("tells when the paragraphs changed elsewhere and there is nothing left to undo", async () => {
    mock.on("split_segment", { right_id: 9, left_edit_version: 3, right_edit_version: 1 });
    const editor = mount();
    editor.split(0, 6);
    await settle();
    editor.mergeServer(
      transcriptDetail([
        { ...SEGMENTS[0], text: "Hello " },
        { id: 9, text: "changed elsewhere", start: 1, end: 3 },
        SEGMENTS[1],
        SEGMENTS[2],
      ]),
    );
    expect(editor.history(false)).toBeNull();
    expect(reports).toEqual([{ kind: "save", message: MESSAGES.historyLost }]);
  });
});

describe("undo of a deletion and its highlights", () => {
  it("puts back the highlights a deletion dropped, stored with the paragraphs, and again after a redo", async () => {
    mock.on("delete_across_segments", { edit_version: 5 });
    let nextId = 31;
    let nextMark = 70;
    mock.on("restore_segments", (args: { request: Record<string, unknown[]> }) => ({
      head_edit_version: 6,
      ids: args.request.restored.map(() => nextId++),
      highlight_ids: [
        ...args.request.head_highlights,
        ...(args.request.restored as { highlights: unknown[] }[]).flatMap((r) => r.highlights),
      ].map(() => nextMark++),
    }));
    const editor = mount(
      transcriptDetail(SEGMENTS, {
        highlights: [
          { id: 40, segment_id: 1, start_char: 0, end_char: 5, color: "#fef08a", note: null },
          { id: 41, segment_id: 2, start_char: 7, end_char: 11, color: "#bbf7d0", note: "key" },
          { id: 42, segment_id: 3, start_char: 5, end_char: 8, color: "#fecaca", note: null },
        ],
      }),
    );
    const marks = () =>
      editor.getState().paragraphs.map((p) =>
        (editor.getState().highlights[p.id] ?? []).map((h) => ({
          id: h.id,
          segment: h.segmentId,
          text: p.text.slice(h.charStart, h.charEnd),
          color: h.color,
          note: h.note,
        })),
      );
    const shownBefore = (ids: number[][]) => [
      [{ id: ids[0][0], segment: 1, text: "Hello", color: "#fef08a", note: null }],
      [{ id: ids[1][0], segment: ids[1][1], text: "part", color: "#bbf7d0", note: "key" }],
      [{ id: ids[2][0], segment: ids[2][1], text: "one", color: "#fecaca", note: null }],
    ];
    editor.deleteAcross({ paragraph: 0, offset: 5 }, { paragraph: 2, offset: 4 });
    await settle();
    expect(marks()).toEqual([[]]);

    editor.history(false);
    await settle();
    expect(request("restore_segments").head_highlights).toEqual([
      { start_char: 0, end_char: 5, color: "#fef08a", note: null },
    ]);
    const restored = request("restore_segments").restored as { highlights: unknown[] }[];
    expect(restored.map((r) => r.highlights)).toEqual([
      [{ start_char: 7, end_char: 11, color: "#bbf7d0", note: "key" }],
      [{ start_char: 5, end_char: 8, color: "#fecaca", note: null }],
    ]);
    expect(marks()).toEqual(
      shownBefore([
        [70, 1],
        [71, 31],
        [72, 32],
      ]),
    );
    expect((cached.highlights ?? []).map((h) => [h.id, h.segment_id])).toEqual([
      [70, 1],
      [71, 31],
      [72, 32],
    ]);

    // Redone, the deletion drops them again; undone again, they come back again.
    editor.history(true);
    await settle();
    expect(marks()).toEqual([[]]);
    editor.history(false);
    await settle();
    expect(mock.callsOf("restore_segments")).toHaveLength(2);
    expect(marks()).toEqual(
      shownBefore([
        [73, 1],
        [74, 33],
        [75, 34],
      ]),
    );
    expect(reports).toEqual([]);
  });
});

describe("reloaded data", () => {
  it("ignores the echo of its own save but takes newer server text", async () => {
    mock.on("update_segment", { edit_version: 2 });
    const editor = mount();
    editor.replaceRange(0, 0, 5, "Howdy");
    editor.flushAll();
    await settle();
    editor.replaceRange(0, 0, 5, "Hiya!");
    editor.mergeServer(
      transcriptDetail([
        { ...SEGMENTS[0], text: "Howdy there friend." },
        SEGMENTS[1],
        { ...SEGMENTS[2], text: "Changed elsewhere" },
      ]),
    );
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual([
      "Hiya! there friend.",
      "Second part here",
      "Changed elsewhere",
    ]);
    editor.dispose();
  });
});

describe("a reload during saves", () => {
  // The server copy as read before any of this window's saves landed.
  const older = () => transcriptDetail(SEGMENTS);
  const texts = (editor: TranscriptEditor) => editor.getState().paragraphs.map((p) => p.text);

  it.each([
    ["waiting for its timer", false, false],
    ["on its way to the backend", true, false],
    ["stored, the copy being read before it landed", true, true],
  ])("keeps a paragraph's own text while its save is %s", async (_when, flush, land) => {
    let answer: (reply: unknown) => void = () => {};
    mock.on("update_segments", () => new Promise((resolve) => (answer = resolve)));
    const editor = mount();
    editor.replaceMany([
      { index: 0, text: "Hello there pal." },
      { index: 2, text: "Last pal" },
    ]);
    if (flush) editor.flushAll();
    if (land) {
      answer({ edit_versions: [2, 2] });
      await settle();
    }
    editor.mergeServer(older());
    expect(texts(editor)).toEqual(["Hello there pal.", "Second part here", "Last pal"]);
    expect(editor.history(false)).not.toBeNull();
    expect(texts(editor)).toEqual(SEGMENTS.map((s) => s.text));
  });

  it("takes a newer stored text once its own save has landed", async () => {
    mock.on("update_segment", { edit_version: 2 });
    const editor = mount();
    editor.replaceRange(2, 0, 4, "Final");
    editor.flushAll();
    await settle();
    const newer = transcriptDetail([
      SEGMENTS[0],
      SEGMENTS[1],
      { ...SEGMENTS[2], text: "Elsewhere" },
    ]);
    newer.segments[2].edit_version = 3;
    editor.mergeServer(newer);
    expect(texts(editor)).toEqual([SEGMENTS[0].text, SEGMENTS[1].text, "Elsewhere"]);
  });
});

describe("merging what a landed save patched", () => {
  it("leaves the paragraphs as they were when only this window's own save came back", async () => {
    mock.on("update_segment", { edit_version: 2 });
    const editor = mount();
    const first = cached;
    editor.replaceRange(0, 0, 5, "Howdy");
    editor.flushAll();
    await settle();
    expect(cached.segments[1]).toBe(first.segments[1]);
    expect(cached.segments[2]).toBe(first.segments[2]);
    const { paragraphs, words, speakers, checked } = editor.getState();
    editor.mergeServer(cached);
    const state = editor.getState();
    expect(state.paragraphs).toBe(paragraphs);
    expect(state.words).toBe(words);
    expect(state.speakers).toBe(speakers);
    expect(state.checked).toBe(checked);
  });

  it("takes a row changed elsewhere and keeps every other paragraph's object", () => {
    const editor = mount();
    const before = editor.getState().paragraphs;
    const rows = cached.segments.slice();
    rows[1] = { ...rows[1], text: "Changed elsewhere", words_json: "[]", edit_version: 4 };
    editor.mergeServer({ ...cached, segments: rows });
    const after = editor.getState().paragraphs;
    expect(after.map((p) => p.text)).toEqual([SEGMENTS[0].text, "Changed elsewhere", "Last one"]);
    expect(after[0]).toBe(before[0]);
    expect(after[2]).toBe(before[2]);
    expect(editor.getState().words[2]).toEqual([]);
    // The same rows once more change nothing.
    editor.mergeServer({ ...cached, segments: rows.slice() });
    expect(editor.getState().paragraphs).toBe(after);
  });
});

describe("changes of many paragraphs", () => {
  it("stores them in one command, undoes and redoes them as one step", async () => {
    vi.useFakeTimers();
    mock.on("update_segments", { edit_versions: [7, 8] });
    const editor = mount(
      transcriptDetail(SEGMENTS, {
        highlights: [
          { id: 40, segment_id: 3, start_char: 5, end_char: 8, color: "#fef08a", note: null },
        ],
      }),
    );
    editor.replaceMany([
      { index: 0, text: "Hello there friends." },
      { index: 2, text: "Lastly one" },
    ]);
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await settle();
    expect(mock.callsOf("update_segment")).toHaveLength(0);
    expect(mock.callsOf("update_segments")).toHaveLength(1);
    const sent = request("update_segments").edits as Record<string, unknown>[];
    expect(sent.map((e) => [e.segment_id, e.text])).toEqual([
      [1, "Hello there friends."],
      [3, "Lastly one"],
    ]);
    expect(words(sent[1].words_json)).toEqual(["Lastly", "one"]);
    expect(sent[1].highlights).toEqual([{ id: 40, start_char: 7, end_char: 10 }]);
    expect(cached.segments.map((s) => [s.text, s.edit_version])).toEqual([
      ["Hello there friends.", 7],
      ["Second part here", 1],
      ["Lastly one", 8],
    ]);
    expect(editor.getState().waiting.size).toBe(0);

    expect(editor.history(false)).toEqual({ paragraph: 0, offset: 0 });
    expect(editor.getState().paragraphs.map((p) => p.text)).toEqual(SEGMENTS.map((s) => s.text));
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await settle();
    expect(mock.callsOf("update_segments")).toHaveLength(2);
    expect(editor.history(true)).not.toBeNull();
    expect(editor.getState().paragraphs[2].text).toBe("Lastly one");
  });

  it("sends a long batch once all of it is fitted, with the texts as they are when it goes", async () => {
    vi.useFakeTimers();
    mock.on("update_segments", (args: { request: { edits: unknown[] } }) => ({
      edit_versions: args.request.edits.map(() => 2),
    }));
    const many: SegmentSpec[] = Array.from({ length: 1000 }, (_, i) => ({
      id: i + 1,
      text: `budget line ${i}`,
      start: i,
      end: i + 1,
    }));
    const editor = mount(transcriptDetail(many));
    editor.replaceMany(many.map((s, index) => ({ index, text: s.text.replace("budget", "plan") })));
    // Nothing goes with the frame that shows it: its words are fitted first, a slice a task.
    vi.advanceTimersByTime(16);
    expect(mock.callsOf("update_segments")).toHaveLength(0);
    // Typing into a paragraph of the batch meanwhile: it is saved on its own, with its newest text.
    editor.replaceRange(999, 0, 0, "x");
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    await settle();
    expect(mock.callsOf("update_segments")).toHaveLength(1);
    const sent = request("update_segments").edits as Record<string, unknown>[];
    expect(sent).toHaveLength(999);
    expect(sent.every((e, i) => e.text === `plan line ${i}`)).toBe(true);
    expect(words(sent[998].words_json)).toEqual(["plan", "line", "998"]);
    expect(request("update_segment").text).toBe("xplan line 999");
    expect(editor.getState().unstored).toBe(0);
  });

  it("keeps every paragraph waiting with its old words when the command fails", async () => {
    mock.fail("update_segments", new Error("disk full"));
    const editor = mount();
    const before = editor.getState().words;
    editor.replaceMany([
      { index: 0, text: "Hello there friends." },
      { index: 1, text: "Second parts here" },
    ]);
    editor.flushAll();
    await settle();
    expect([...editor.getState().waiting].sort()).toEqual([1, 2]);
    expect(editor.getState().words[1]).toBe(before[1]);
    expect(reports).toEqual([{ kind: "save", message: MESSAGES.save }]);
    mock.on("update_segments", { edit_versions: [2, 2] });
    editor.flushAll();
    await settle();
    expect(mock.callsOf("update_segments")).toHaveLength(2);
    expect(editor.getState().waiting.size).toBe(0);
  });
});

describe("a shown translation", () => {
  const source = transcriptDetail(SEGMENTS);
  const rows = [{ segment_id: 1, text: "Bonjour mon ami.", edited: true }];

  it("saves the translated text only, retries a failed save and tells which version was stored", async () => {
    const saved: [number, string, number][] = [];
    const editor = mount(translatedDetail(source, rows), {
      language: "fr",
      saved: (...args) => saved.push(args),
    });
    // The cached job detail is the source's: a translation's save leaves it alone.
    const mounted = cached;
    expect(editor.getState().paragraphs.map((p) => [p.text, p.edited])).toStrictEqual([
      ["Bonjour mon ami.", true],
      ["Second part here", false],
      ["Last one", false],
    ]);
    mock.fail("update_segment_translation", "disk full");
    editor.replaceRange(1, 0, 6, "Deuxième");
    editor.flushAll();
    await settle();
    expect(reports).toEqual([{ kind: "save", message: MESSAGES.save }]);
    expect(editor.getState().waiting.has(2)).toBe(true);
    mock.on("update_segment_translation", { edit_version: 1 });
    editor.flushAll();
    await settle();
    expect(mock.callsOf("update_segment_translation").map((c) => c.request)).toStrictEqual([
      { segment_id: 2, target_lang: "fr", text: "Deuxième part here" },
      { segment_id: 2, target_lang: "fr", text: "Deuxième part here" },
    ]);
    expect(saved).toStrictEqual([[2, "Deuxième part here", 1]]);
    expect(mock.callsOf("update_segment")).toHaveLength(0);
    expect(cached).toBe(mounted);
    expect(editor.getState().waiting.size).toBe(0);
  });

  it.each([
    { what: "split", run: (e: TranscriptEditor) => e.split(0, 3) },
    { what: "merge", run: (e: TranscriptEditor) => e.merge(0, true) },
    {
      what: "delete across",
      run: (e: TranscriptEditor) =>
        e.deleteAcross({ paragraph: 0, offset: 2 }, { paragraph: 1, offset: 2 }),
    },
    {
      what: "highlight",
      run: (e: TranscriptEditor) => e.addHighlights([{ paragraph: 0, from: 0, to: 3 }], "#fef08a"),
    },
  ])("leaves the paragraphs alone on $what", async ({ run }) => {
    const editor = mount(translatedDetail(source, rows), { language: "fr", saved: () => {} });
    const before = editor.getState();
    expect(run(editor) ?? null).toBeNull();
    await settle();
    expect(editor.getState()).toBe(before);
    expect(mock.calls).toHaveLength(0);
  });
});
