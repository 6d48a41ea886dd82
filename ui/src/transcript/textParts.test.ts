import { describe, expect, it } from "vitest";
import type { Decorations } from "./decorate";
import {
  changedRange,
  cutParts,
  PART,
  partAt,
  partDecorations,
  updateParts,
  type Part,
} from "./textParts";

const counter = () => {
  let n = 100;
  return () => (n += 1);
};

const words = (count: number) =>
  Array.from({ length: count }, (_, i) => `w${i % 97}`).join(" ") + " end";

/** Parts cover the text from 0 to its end without gap or overlap, none empty but a lone one. */
function expectCovers(parts: Part[], text: string) {
  expect(parts[0].start).toBe(0);
  expect(parts.at(-1)!.end).toBe(text.length);
  parts.forEach((p, i) => {
    if (i > 0) expect(p.start).toBe(parts[i - 1].end);
    if (parts.length > 1) expect(p.end).toBeGreaterThan(p.start);
  });
  expect(new Set(parts.map((p) => p.id)).size).toBe(parts.length);
}

describe("cutting a huge paragraph into parts", () => {
  it("cuts after a space near each part's length, so a part ends a line where a word ends", () => {
    const text = words(6000);
    const parts = cutParts(text, 0, text.length, counter());
    expectCovers(parts, text);
    for (const p of parts.slice(0, -1)) {
      expect(text[p.end - 1]).toBe(" ");
      expect(Math.abs(p.end - p.start - PART)).toBeLessThanOrEqual(PART / 2);
    }
  });

  it.each([
    ["no space at all", "x".repeat(3 * PART + 17)],
    ["a surrogate pair at every cut", "😀".repeat(2 * PART)],
    ["one short text", "short"],
    ["an empty text", ""],
  ])("covers %s, never between the halves of a pair", (_, text) => {
    const parts = cutParts(text, 0, text.length, counter());
    expectCovers(parts, text);
    for (const p of parts) {
      const code = text.charCodeAt(p.end - 1);
      if (p.end < text.length) expect(code >= 0xd800 && code <= 0xdbff).toBe(false);
    }
  });
});

/** Every offset where a character as a reader sees it starts, the whole text segmented. */
function clusterStarts(text: string): Set<number> {
  const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const starts = new Set([...segmenter.segment(text)].map((s) => s.index));
  starts.add(text.length);
  return starts;
}

describe("cutting a paragraph without spaces, of characters of several code points", () => {
  const length = 3 * PART + 101;
  const filled = (unit: string, lead = "") =>
    lead + unit.repeat(Math.ceil((length - lead.length) / unit.length));
  it.each([
    ["letters with a combining accent", filled("e\u0301")],
    ["letters with two accents", filled("a\u0323\u0302")],
    ["Hangul syllables of jamo", filled("\u1112\u1161\u11ab")],
    ["family emoji", filled("\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}")],
    ["flags, a lone letter before them", filled("\u{1F1F3}\u{1F1F4}", "x")],
    ["a thumb with a skin tone", filled("\u{1F44D}\u{1F3FD}")],
    ["the rainbow flag", filled("\u{1F3F3}\uFE0F\u200D\u{1F308}")],
  ])("cuts %s only between them", (_, text) => {
    const parts = cutParts(text, 0, text.length, counter());
    expectCovers(parts, text);
    expect(parts.length).toBeGreaterThan(1);
    const starts = clusterStarts(text);
    for (const p of parts) expect(starts.has(p.end)).toBe(true);
  });

  it("joins two parts where an edit made a character of a part's end and the next start", () => {
    const text = "x".repeat(3 * PART);
    const ids = counter();
    const base = cutParts(text, 0, text.length, ids);
    const cut = base[1].end;
    // An accent typed at the start of the third part belongs to the last letter of the second.
    const next = text.slice(0, cut) + "\u0301" + text.slice(cut);
    const parts = updateParts(base, text, next, ids);
    expectCovers(parts, next);
    const starts = clusterStarts(next);
    for (const p of parts) expect(starts.has(p.end)).toBe(true);
    expect(parts.length).toBe(base.length - 1);
  });
});

describe("the parts after an edit", () => {
  const text = words(6000);
  const ids = counter();
  const base = cutParts(text, 0, text.length, ids);
  const mid = base[3];
  const cases: [string, string, (next: Part[]) => void][] = [
    [
      "a key typed inside a part grows that part alone, later parts moved by one",
      text.slice(0, mid.start + 5) + "k" + text.slice(mid.start + 5),
      (next) => {
        expect(next.map((p) => p.id)).toEqual(base.map((p) => p.id));
        expect(next[3].end).toBe(mid.end + 1);
        expect(next[4].start).toBe(base[4].start + 1);
        expect(next.slice(0, 3)).toEqual(base.slice(0, 3));
      },
    ],
    [
      "a deletion over two parts leaves one in their place, keeping the first one's id",
      text.slice(0, mid.start + 10) + text.slice(base[4].start + 10),
      (next) => {
        expect(next.length).toBe(base.length - 1);
        expect(next[3].id).toBe(mid.id);
        expect(next[4].id).toBe(base[5].id);
      },
    ],
    [
      "a paste of three parts' length is cut again",
      text.slice(0, mid.start + 5) + "p ".repeat(1.5 * PART) + text.slice(mid.start + 5),
      (next) => {
        expect(next.length).toBeGreaterThan(base.length + 1);
        expect(next[3].id).toBe(mid.id);
        for (const p of next) expect(p.end - p.start).toBeLessThanOrEqual(2 * PART);
      },
    ],
    [
      "a key at a cut starts the part after it",
      text.slice(0, mid.end) + "k" + text.slice(mid.end),
      (next) => {
        expect(next.slice(0, 4)).toEqual(base.slice(0, 4));
        expect(next[4]).toEqual({ ...base[4], end: base[4].end + 1 });
      },
    ],
    [
      "a whole part deleted leaves no empty part",
      text.slice(0, mid.start) + text.slice(mid.end),
      (next) => expect(next.length).toBe(base.length - 1),
    ],
    [
      "typing a repeated letter beside its like",
      text.slice(0, 2) + text[1] + text.slice(2),
      (next) => expect(next[0].end).toBe(base[0].end + 1),
    ],
    [
      "the last character taken away",
      text.slice(0, -1),
      (next) => expect(next.at(-1)!.end).toBe(text.length - 1),
    ],
  ];
  it.each(cases)("%s", (_, next, expectParts) => {
    const parts = updateParts(base, text, next, ids);
    expectCovers(parts, next);
    expectParts(parts);
  });

  it("keeps the same list when nothing changed", () => {
    expect(updateParts(base, text, text, ids)).toBe(base);
  });

  it("finds the changed range however far into the text it lies", () => {
    const long = "ab".repeat(600_000);
    const at = 777_777;
    expect(changedRange(long, long.slice(0, at) + "XYZ" + long.slice(at + 1))).toEqual({
      start: at,
      oldEnd: at + 1,
      newEnd: at + 3,
    });
    expect(changedRange(long, long + "!")).toEqual({
      start: long.length,
      oldEnd: long.length,
      newEnd: long.length + 1,
    });
  });

  it("finds the part holding an offset, the last for the text's end", () => {
    expect(partAt(base, 0)).toBe(0);
    expect(partAt(base, mid.start)).toBe(3);
    expect(partAt(base, mid.end - 1)).toBe(3);
    expect(partAt(base, text.length)).toBe(base.length - 1);
  });
});

describe("a part's decorations", () => {
  const word = (charStart: number, charEnd: number) => ({
    text: "w",
    start: charStart / 10,
    end: charEnd / 10,
    charStart,
    charEnd,
  });
  const d: Decorations = {
    words: Array.from({ length: 1000 }, (_, i) => word(i * 10, i * 10 + 5)),
    highlights: [{ id: 7, charStart: 95, charEnd: 205 } as Decorations["highlights"][number]],
    activeHighlights: new Set([7]),
    hits: [
      { charStart: 150, charEnd: 155, active: true },
      { charStart: 5000, charEnd: 5005, active: false },
    ],
    lowConfidence: [],
    aiEdits: [{ editId: 3, charStart: 190, charEnd: 260, applied: false, tail: "new" }],
  };

  it("keeps what reaches into the part, in the part's own offsets", () => {
    const part = partDecorations(d, 100, 200);
    expect(part.words.map((w) => w.charStart)).toEqual(
      Array.from({ length: 10 }, (_, i) => i * 10),
    );
    expect(part.words[0].start).toBe(10);
    expect(part.highlights).toEqual([{ id: 7, charStart: -5, charEnd: 105 }]);
    expect(part.hits).toEqual([{ charStart: 50, charEnd: 55, active: true }]);
    expect(part.activeHighlights).toBe(d.activeHighlights);
  });

  it("shows an assistant edit's tail only on the part where the edit ends", () => {
    expect(partDecorations(d, 100, 200).aiEdits?.[0].tail).toBeUndefined();
    expect(partDecorations(d, 200, 300).aiEdits?.[0]).toMatchObject({
      charStart: -10,
      charEnd: 60,
      tail: "new",
    });
  });
});
