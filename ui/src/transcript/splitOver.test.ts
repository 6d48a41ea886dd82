import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { LINES as lines, SHAPES, around } from "../test/selectionShapes";
import { installSegmentStore, type SegmentStore } from "../test/segmentStore";
import { transcriptDetail } from "../test/transcript";
import type { TranscriptDetail } from "./document";
import { TranscriptEditor, type Caret } from "./editor";

const marks = [
  { id: 40, segment_id: 2, start_char: 13, end_char: 18, color: "#fef08a", note: null },
  { id: 41, segment_id: 6, start_char: 0, end_char: 4, color: "#bbf7d0", note: "key" },
  { id: 42, segment_id: 12, start_char: 20, end_char: 27, color: "#fecaca", note: null },
];

/** The three kinds of project: a recording's words, times and speakers, subtitle cues with times
 * and no words, and a document's paragraphs with neither. */
const KINDS: Record<string, () => TranscriptDetail> = {
  recording: () =>
    transcriptDetail(
      lines.map((text, i) => ({
        id: i + 1,
        text,
        start: i * 3,
        end: i * 3 + 2.5,
        speaker: i % 2 ? "SPEAKER_01" : "SPEAKER_00",
      })),
      { highlights: marks },
    ),
  subtitles: () =>
    withoutWords(
      lines.map((text, i) => [text, i * 3, i * 3 + 2.5]),
      "subtitles",
    ),
  document: () =>
    withoutWords(
      lines.map((text) => [text, 0, 0]),
      "document",
    ),
};

function withoutWords(rows: [string, number, number][], kind: string): TranscriptDetail {
  const detail = transcriptDetail(
    rows.map(([text, start, end], i) => ({ id: i + 1, text, start, end, speaker: null })),
    { job: { source_kind: kind }, highlights: marks },
  );
  return { ...detail, segments: detail.segments.map((s) => ({ ...s, words_json: "[]" })) };
}

let mock: MockBridge;
let store: SegmentStore;
let reports: string[];
let mounted: TranscriptEditor[] = [];

function mount(detail: TranscriptDetail) {
  store = installSegmentStore(mock, detail);
  let cached = detail;
  const editor: TranscriptEditor = new TranscriptEditor(detail, {
    jobId: "job-1",
    patch: (update) => {
      cached = update(cached);
    },
    // A reload reads the store after the commands before it, as the window's does.
    reload: () => queueMicrotask(() => editor.mergeServer(store.detail())),
    report: (_kind, message) => reports.push(message),
  });
  mounted.push(editor);
  return editor;
}

/** Every save the change led to has landed, the ones its landing queued too. */
async function landed(editor: TranscriptEditor) {
  for (let round = 0; round < 4; round += 1) {
    await settle();
    editor.flushAll();
  }
  await settle();
}

type Row = [string, number, number, string | null, string[], string[]];

/** Each paragraph as the window holds it: text, times, speaker, words with their times and the
 * highlighted texts. */
function shown(editor: TranscriptEditor): Row[] {
  const { paragraphs, words, highlights } = editor.getState();
  return paragraphs.map((p) => [
    p.text,
    p.start,
    p.end,
    p.speakerKey,
    (words[p.id] ?? []).map((w) => `${w.text}@${w.start.toFixed(2)}-${w.end.toFixed(2)}`),
    (highlights[p.id] ?? []).map((h) => `${p.text.slice(h.charStart, h.charEnd)}:${h.color}`),
  ]);
}

/** The same as the library holds it. */
function stored(): Row[] {
  const { segments, highlights } = store.detail();
  return segments.map((s) => [
    s.text,
    s.start_seconds,
    s.end_seconds,
    s.speaker_key ?? null,
    (JSON.parse(s.words_json || "[]") as { word: string; start: number; end: number }[]).map(
      (w) => `${w.word}@${w.start.toFixed(2)}-${w.end.toFixed(2)}`,
    ),
    (highlights ?? [])
      .filter((h) => h.segment_id === s.id)
      .sort((a, b) => a.start_char - b.start_char)
      .map((h) => `${s.text.slice(h.start_char, h.end_char)}:${h.color}`),
  ]);
}

const texts = (rows: Row[]) => rows.map((r) => r[0]);

beforeEach(() => {
  mock = installMockBridge();
  reports = [];
});
afterEach(async () => {
  for (const editor of mounted) editor.dispose();
  mounted = [];
  await settle();
});

const within = SHAPES.filter((s) => s.from.paragraph === s.to.paragraph);
const across = SHAPES.filter((s) => s.from.paragraph !== s.to.paragraph);

describe("Enter over a selection within one paragraph", () => {
  const cases = Object.keys(KINDS).flatMap((kind) => within.map((s) => ({ kind, ...s })));
  it.each(cases)(
    "$kind, $shape: the selection goes, the paragraph splits there, one step undone and redone, stored as shown",
    async ({ kind, from, to }) => {
      const editor = mount(KINDS[kind]());
      const before = shown(editor);
      const head = before[from.paragraph];
      const expected = around(from, to, (prefix, suffix) => [prefix, suffix]);

      expect(editor.splitOver(from, to)).toEqual({ paragraph: from.paragraph + 1, offset: 0 });
      expect(texts(shown(editor))).toEqual(expected);
      // The halves' words are fitted to their texts once the split is stored, as after a split.
      await landed(editor);
      const after = shown(editor);
      expect(texts(after)).toEqual(expected);
      const [left, right] = after.slice(from.paragraph, from.paragraph + 2);
      // The halves keep the paragraph's speaker and span its time between them.
      expect([left[1], left[3], right[2], right[3]]).toEqual([head[1], head[3], head[2], head[3]]);
      expect(left[2]).toBeLessThanOrEqual(right[1]);
      expect(stored()).toEqual(after);

      expect(editor.history(false)).toEqual(to);
      await landed(editor);
      expect(shown(editor)).toEqual(before);
      expect(stored()).toEqual(before);

      expect(editor.history(true)).toEqual({ paragraph: from.paragraph + 1, offset: 0 });
      await landed(editor);
      expect(shown(editor)).toEqual(after);
      expect(stored()).toEqual(after);

      editor.history(false);
      await landed(editor);
      expect(stored()).toEqual(before);
      expect(editor.getState().paragraphs.every((p) => p.id > 0)).toBe(true);
      expect(reports).toEqual([]);
    },
  );

  it("keeps the highlights outside the selection, in both halves", async () => {
    const editor = mount(KINDS.recording());
    // "Line 1 tells of the harbour lights": "of th" is highlighted; "tells " goes.
    editor.splitOver({ paragraph: 1, offset: 7 }, { paragraph: 1, offset: 13 });
    await landed(editor);
    expect(shown(editor).slice(1, 3)).toEqual([
      expect.arrayContaining(["Line 1 "]),
      expect.arrayContaining(["of the harbour lights", ["of th:#fef08a"]]),
    ]);
    expect(stored()).toEqual(shown(editor));
  });

  it("takes a text save still on its way and Ctrl+Z, Ctrl+Y, Ctrl+Z pressed at once", async () => {
    const editor = mount(KINDS.recording());
    const original = shown(editor);
    editor.replaceRange(4, 0, 4, "Row");
    editor.flushAll();
    const typed = shown(editor);
    editor.splitOver({ paragraph: 4, offset: 1 }, { paragraph: 4, offset: 6 });
    const after = texts(shown(editor));
    // None of these waits for the store: each is taken in its turn once it answers.
    expect(editor.history(false)).toBeNull();
    expect(editor.history(true)).toBeNull();
    expect(editor.history(false)).toBeNull();
    await landed(editor);
    expect(shown(editor)).toEqual(typed);
    expect(stored()).toEqual(typed);
    editor.history(true);
    await landed(editor);
    expect(texts(stored())).toEqual(after);
    expect(stored()).toEqual(shown(editor));
    editor.history(false);
    await landed(editor);
    editor.history(false);
    await landed(editor);
    expect(stored()).toEqual(original);
    expect(reports).toEqual([]);
  });

  it.each([
    { what: "a split", first: (e: TranscriptEditor) => e.split(3, 6) },
    {
      what: "a deletion across paragraphs",
      first: (e: TranscriptEditor) =>
        e.deleteAcross({ paragraph: 3, offset: 4 }, { paragraph: 4, offset: 4 }),
    },
  ])(
    "waits for $what still being stored, then is made and undone in its turn",
    async ({ first }) => {
      const editor = mount(KINDS.recording());
      const original = shown(editor);
      first(editor);
      const between = texts(shown(editor));
      const carets: Caret[] = [];
      editor.onLaterCaret((caret) => carets.push(caret));
      // Over the paragraph the first change is storing: nothing yet, and no refusal.
      expect(editor.splitOver({ paragraph: 3, offset: 1 }, { paragraph: 3, offset: 3 })).toBeNull();
      expect(texts(shown(editor))).toEqual(between);
      await landed(editor);
      const after = [
        ...between.slice(0, 3),
        between[3].slice(0, 1),
        between[3].slice(3),
        ...between.slice(4),
      ];
      expect(texts(shown(editor))).toEqual(after);
      expect(carets).toEqual([{ paragraph: 4, offset: 0 }]);
      expect(stored()).toEqual(shown(editor));
      editor.history(false);
      await landed(editor);
      expect(texts(stored())).toEqual(between);
      editor.history(false);
      await landed(editor);
      expect(stored()).toEqual(original);
      expect(reports).toEqual([]);
    },
  );

  it("reloads the stored version and says the split failed when the store refuses it", async () => {
    const editor = mount(KINDS.recording());
    mock.fail("restore_segments", "disk full");
    editor.splitOver({ paragraph: 2, offset: 4 }, { paragraph: 2, offset: 9 });
    await landed(editor);
    expect(reports).toEqual(["Couldn't save the split. Reloaded the last saved version."]);
    expect(texts(stored())).toEqual(lines);
  });
});

describe("Enter over a selection across paragraphs", () => {
  const cases = Object.keys(KINDS).flatMap((kind) => across.map((s) => ({ kind, ...s })));
  it.each(cases)(
    "$kind, $shape: does nothing, stores nothing and leaves the step before to undo",
    async ({ kind, from, to }) => {
      const editor = mount(KINDS[kind]());
      const original = shown(editor);
      editor.replaceRange(0, 0, 4, "Row");
      await landed(editor);
      const typed = shown(editor);
      const calls = mock.calls.length;

      expect(editor.splitOver(from, to)).toBeNull();
      expect(shown(editor)).toEqual(typed);
      await landed(editor);
      expect(shown(editor)).toEqual(typed);
      expect(stored()).toEqual(typed);
      expect(mock.calls.length).toBe(calls);

      // The one step in the history is still the typing.
      expect(editor.history(false)).toEqual({ paragraph: 0, offset: 4 });
      await landed(editor);
      expect(shown(editor)).toEqual(original);
      expect(stored()).toEqual(original);
      expect(editor.history(false)).toBeNull();
      expect(reports).toEqual([]);
    },
  );

  it("does nothing over paragraphs still being stored, then or once the store answers", async () => {
    const editor = mount(KINDS.recording());
    editor.split(3, 6);
    const between = shown(editor);
    const carets: Caret[] = [];
    editor.onLaterCaret((caret) => carets.push(caret));
    expect(editor.splitOver({ paragraph: 2, offset: 6 }, { paragraph: 4, offset: 2 })).toBeNull();
    await landed(editor);
    expect(texts(shown(editor))).toEqual(texts(between));
    expect(stored()).toEqual(shown(editor));
    expect(carets).toEqual([]);
    expect(reports).toEqual([]);
    editor.history(false);
    await landed(editor);
    expect(texts(stored())).toEqual(lines);
  });
});
