import { describe, expect, it } from "vitest";
import {
  findMatches,
  MatchScan,
  groupByColor,
  moveHighlights,
  shiftForInsert,
  shiftForRemove,
  snippet,
  splitHighlights,
  type Highlight,
} from "./highlights";

import type { Paragraph } from "./document";
import { replacedTexts } from "./useTranscriptFind";

const h = (charStart: number, charEnd: number, id = 1, color = "#fef08a"): Highlight => ({
  id,
  segmentId: 7,
  charStart,
  charEnd,
  color,
  note: null,
});
const range = (x: Highlight | null) => (x ? [x.charStart, x.charEnd] : null);

describe("moving highlights with text changes", () => {
  it.each([
    { name: "ending at the insertion point stays", at: [2, 5], p: 5, n: 3, out: [2, 5] },
    { name: "starting at the insertion point moves", at: [5, 8], p: 5, n: 3, out: [8, 11] },
    { name: "holding the point grows", at: [2, 8], p: 5, n: 3, out: [2, 11] },
    { name: "before the point stays", at: [0, 1], p: 5, n: 3, out: [0, 1] },
  ])("insertion: $name", ({ at, p, n, out }) => {
    expect(range(shiftForInsert(h(at[0], at[1]), p, n))).toEqual(out);
  });

  it.each([
    { name: "before the removal stays", at: [0, 2], p: 2, n: 3, out: [0, 2] },
    { name: "after the removal moves back", at: [6, 9], p: 2, n: 3, out: [3, 6] },
    { name: "overlapping its start is cut", at: [1, 4], p: 2, n: 3, out: [1, 2] },
    { name: "overlapping its end is cut and moved", at: [3, 9], p: 2, n: 3, out: [2, 6] },
    { name: "inside the removal is dropped", at: [3, 4], p: 2, n: 3, out: null },
    { name: "holding the removal shrinks", at: [0, 9], p: 2, n: 3, out: [0, 6] },
  ])("removal: $name", ({ at, p, n, out }) => {
    expect(range(shiftForRemove(h(at[0], at[1]), p, n))).toEqual(out);
  });

  it("derives the change from the texts before and after", () => {
    const { kept, dropped } = moveHighlights(
      [h(4, 9, 1), h(10, 13, 2)],
      "the quick fox",
      "the fox",
    );
    expect(kept.map(range)).toEqual([[4, 7]]);
    expect(dropped.map((x) => x.id)).toEqual([1]);
  });

  it("splits highlights at a cut with new temporary ids for the right side", () => {
    let next = -10;
    const { left, right } = splitHighlights([h(0, 2, 1), h(3, 8, 2), h(6, 9, 3)], 5, () => next--);
    expect(left.map((x) => [x.id, ...range(x)!])).toEqual([
      [1, 0, 2],
      [2, 3, 5],
    ]);
    expect(right.map((x) => [x.id, ...range(x)!])).toEqual([
      [-10, 0, 3],
      [-11, 1, 4],
    ]);
  });
});

describe("sidebar texts", () => {
  it.each([
    ["  spaced \n  out  ", "spaced out"],
    ["a".repeat(40), "a".repeat(40)],
    ["b".repeat(41), `${"b".repeat(39)}…`],
    [`${"c".repeat(38)} tail of it`, `${"c".repeat(38)}…`],
    [`${"d".repeat(38)}😀xyz`, `${"d".repeat(38)}…`],
  ])("snippet of %j", (text, out) => {
    expect(snippet(text)).toBe(out);
  });

  it("groups palette colours first in palette order, then others by first appearance", () => {
    const groups = groupByColor([
      h(0, 1, 1, "#123456"),
      h(0, 1, 2, "#bae6fd"),
      h(0, 1, 3, "#fef08a"),
      h(0, 1, 4, "#bae6fd"),
    ]);
    expect(groups.map((g) => [g.name, g.items.length])).toEqual([
      ["Yellow", 1],
      ["Blue", 2],
      ["#123456", 1],
    ]);
  });
});

describe("findMatches", () => {
  const paragraphs = [
    { id: 1, text: "a.b and axb" },
    { id: 2, text: "Cat concatenate cat" },
  ];
  it.each([
    {
      name: "regular-expression characters match literally",
      query: "a.b",
      matchCase: false,
      wholeWord: false,
      hits: [[1, 0, 3]],
    },
    {
      name: "case-insensitive by default",
      query: "cat",
      matchCase: false,
      wholeWord: false,
      hits: [
        [2, 0, 3],
        [2, 7, 10],
        [2, 16, 19],
      ],
    },
    { name: "match case", query: "Cat", matchCase: true, wholeWord: false, hits: [[2, 0, 3]] },
    {
      name: "whole word skips a query inside a longer word",
      query: "cat",
      matchCase: false,
      wholeWord: true,
      hits: [
        [2, 0, 3],
        [2, 16, 19],
      ],
    },
    {
      name: "an empty query has no matches",
      query: "",
      matchCase: false,
      wholeWord: false,
      hits: [],
    },
  ])("$name", ({ query, matchCase, wholeWord, hits }) => {
    expect(
      findMatches(paragraphs, { query, matchCase, wholeWord }).map((m) => [
        m.segmentId,
        m.charStart,
        m.charEnd,
      ]),
    ).toEqual(hits);
  });

  // What a case-blind regular expression finds, the reference the quicker search must agree with.
  const reference = (texts: string[], query: string, matchCase: boolean, wholeWord: boolean) => {
    let source = query.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    if (wholeWord) source = `\\b${source}\\b`;
    const pattern = new RegExp(source, matchCase ? "gu" : "giu");
    return texts.flatMap((text, i) =>
      [...text.matchAll(pattern)].map((m) => [i + 1, m.index, m.index + m[0].length]),
    );
  };
  const tricky = [
    "The \u212Aelvin sign and KELVIN kelvin.",
    "A long \u017Fign, a sign.",
    "\u0130stanbul istanbul ISTANBUL, \u03A3\u03BF\u03C6\u03CC\u03C2 \u03C3\u03BF\u03C6\u03CC\u03C3",
    "aaaa aa_a a-a (a) stra\u00DFe STRASSE \u{1F600}a\u{1F600}",
  ];
  it.each(
    [
      "kelvin",
      "sign",
      "istanbul",
      "\u03C3",
      "aa",
      "a",
      "a-a",
      "(a)",
      "strasse",
      "STRA\u00DFE",
      "s",
    ].flatMap((query) =>
      [false, true].flatMap((matchCase) =>
        [false, true].map((wholeWord) => ({ query, matchCase, wholeWord })),
      ),
    ),
  )("finds $query as a regular expression does (case $matchCase, word $wholeWord)", (o) => {
    const paragraphs = tricky.map((text, i) => ({ id: i + 1, text }));
    expect(findMatches(paragraphs, o).map((m) => [m.segmentId, m.charStart, m.charEnd])).toEqual(
      reference(tricky, o.query, o.matchCase, o.wholeWord),
    );
  });

  // A scan stopped after a little work and taken up again finds what one pass finds, the list
  // found so far always the head of the whole one.
  it.each([
    { query: "a", matchCase: false, wholeWord: false },
    { query: "a", matchCase: true, wholeWord: true },
    { query: "sign", matchCase: false, wholeWord: true },
    { query: "\u03C3", matchCase: false, wholeWord: false },
    { query: "kelvin", matchCase: false, wholeWord: false },
    { query: "STRA\u00DFE", matchCase: false, wholeWord: false },
  ])("finds $query in slices as in one pass (case $matchCase, word $wholeWord)", (o) => {
    const paragraphs = [...tricky, "", "a".repeat(50), ...tricky].map((text, i) => ({
      id: i + 1,
      text,
    }));
    const whole = findMatches(paragraphs, o);
    expect(whole.length).toBeGreaterThan(0);
    for (const budget of [1, 7, 100]) {
      const scan = new MatchScan(paragraphs, o);
      let slices = 0;
      let before = 0;
      while (!scan.run(budget)) {
        slices += 1;
        expect(scan.matches.length).toBeGreaterThanOrEqual(before);
        expect(scan.matches).toEqual(whole.slice(0, scan.matches.length));
        before = scan.matches.length;
      }
      expect(slices).toBeGreaterThan(1);
      expect(scan.matches).toEqual(whole);
    }
  });
});

describe("findMatches over both normal forms", () => {
  // Each stored paragraph in both forms Unicode allows for the same text: composed (one
  // character for an accented letter or a Hangul syllable) and decomposed (letter and accent,
  // or the syllable's jamo). Ranges are in the stored text.
  const forms = [
    "un caf\u00e9 noir",
    "un cafe\u0301 noir",
    "\ud55c\uad6d \ub9d0",
    "\u1112\u1161\u11ab\u1100\u116e\u11a8 \ub9d0",
    "\u212bngstr\u00f6m and A\u030angstro\u0308m",
    "plain cafe here",
  ].map((text, i) => ({ id: i + 1, text }));
  it.each([
    {
      query: "caf\u00e9",
      matchCase: true,
      hits: [
        [1, 3, 7],
        [2, 3, 8],
      ],
    },
    {
      query: "cafe\u0301",
      matchCase: true,
      hits: [
        [1, 3, 7],
        [2, 3, 8],
      ],
    },
    {
      query: "CAF\u00c9",
      matchCase: false,
      hits: [
        [1, 3, 7],
        [2, 3, 8],
      ],
    },
    {
      query: "CAFE\u0301",
      matchCase: false,
      hits: [
        [1, 3, 7],
        [2, 3, 8],
      ],
    },
    { query: "cafe", matchCase: false, hits: [[6, 6, 10]] },
    {
      query: "\ud55c\uad6d",
      matchCase: true,
      hits: [
        [3, 0, 2],
        [4, 0, 6],
      ],
    },
    {
      query: "\u1112\u1161\u11ab",
      matchCase: false,
      hits: [
        [3, 0, 1],
        [4, 0, 3],
      ],
    },
    {
      query: "\u00e5ngstr\u00f6m",
      matchCase: false,
      hits: [
        [5, 0, 8],
        [5, 13, 23],
      ],
    },
  ])("finds $query in both normal forms (case $matchCase)", ({ query, matchCase, hits }) => {
    expect(
      findMatches(forms, { query, matchCase, wholeWord: false }).map((m) => [
        m.segmentId,
        m.charStart,
        m.charEnd,
      ]),
    ).toEqual(hits);
  });

  it("replaces every match in both forms with the replacement", () => {
    const texts = forms.slice(0, 2);
    const matches = findMatches(texts, { query: "caf\u00e9", matchCase: false, wholeWord: false });
    expect(replacedTexts(texts as Paragraph[], matches, "tea").map((c) => c.text)).toEqual([
      "un tea noir",
      "un tea noir",
    ]);
  });
});
