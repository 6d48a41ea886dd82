import { describe, expect, it } from "vitest";
import {
  durationText,
  isStopWord,
  listeningSeconds,
  marksCheckedByEdit,
  nextSpot,
  previousSpot,
  spansOf,
  spotAt,
  spotQueue,
  spotRule,
  spotWatch,
  type Spot,
} from "./spots";
import type { Word } from "./text";

/** Words from "text:confidence" items, one second each, separated by single spaces. */
function words(spec: string, startAt = 0): Word[] {
  let char = 0;
  return spec.split(" ").map((item, i) => {
    const [text, conf] = item.split(":");
    const word: Word = {
      text,
      start: startAt + i,
      end: startAt + i + 1,
      ...(conf !== undefined ? { confidence: Number(conf) } : {}),
      charStart: char,
      charEnd: char + text.length,
    };
    char += text.length + 1;
    return word;
  });
}

const spanIndices = (list: Word[], t = 0.6) =>
  spansOf(list, t).map((s) => [s.first, s.last, s.low]);

describe("spans of a segment", () => {
  it.each([
    {
      name: "half of the rated words low: the whole segment is one span",
      words: "alpha:0.9 beta:0.2 gamma:0.9 delta:0.3 epsilon:0.95 zeta:0.1",
      spans: [[0, 5, [1, 3, 5]]],
    },
    {
      name: "fewer low words: each run of adjacent low words",
      words: "alpha:0.9 beta:0.2 gamma:0.3 delta:0.9 epsilon:0.95 zeta:0.1 eta:0.9",
      spans: [
        [1, 2, [1, 2]],
        [5, 5, [5]],
      ],
    },
    {
      name: "a low filler word alone is never flagged",
      words: "alpha:0.9 um:0.2 gamma:0.9 delta:0.9 epsilon:0.9",
      spans: [],
    },
    {
      name: "a low filler before a low place name forms a flagged span",
      words: "alpha:0.9 um:0.2 Vlissingen:0.3 delta:0.9 epsilon:0.9 zeta:0.9 eta:0.9",
      spans: [[1, 2, [1, 2]]],
    },
    {
      name: "words without a confidence neither count nor join runs across them",
      words: "alpha:0.2 beta gamma:0.3 delta",
      spans: [
        [0, 0, [0]],
        [2, 2, [2]],
      ],
    },
  ])("$name", ({ words: spec, spans }) => {
    expect(spanIndices(words(spec))).toEqual(spans);
  });

  it.each([
    ["parakeet", [[0, 0, [0]]]],
    ["whisper", []],
  ] as const)("with engine %s a word at 0.85 is low or not", (family, spans) => {
    const rule = spotRule([], family);
    expect(spanIndices(words("Vlissingen:0.85 beta:0.99"), rule.threshold)).toEqual(spans);
  });

  it.each([
    ["’T", true],
    ["(Yeah!)", true],
    ["Euh…", true],
    ["Amsterdam,", false],
  ])("stop word %s: %s", (word, stop) => {
    expect(isStopWord(word)).toBe(stop);
  });
});

describe("the rule of a job", () => {
  it("keeps about three spots per minute: a 10-minute recording flags at most 30", () => {
    // 60 segments of 10 s each, every one with a distinct low score.
    const segments = Array.from({ length: 60 }, (_, i) =>
      words(`Name${i}:${(0.01 + i * 0.005).toFixed(3)} alpha:0.99 beta:0.99 gamma:0.99`, i * 10),
    );
    const rule = spotRule(segments, "whisper");
    const queue = spotQueue(
      segments.map((w, id) => ({ id, words: w })),
      rule,
      new Set(),
    );
    expect(queue.flagged).toBe(30);
    expect(queue.spots.every((s) => s.segmentId < 30)).toBe(true);
  });

  it("has no cutoff when there are fewer spans than the budget", () => {
    expect(spotRule([words("Name:0.1 alpha:0.99")], "whisper").cutoff).toBeNull();
  });

  it("keeps spans that tie at the cutoff", () => {
    // 32 s of audio: a budget of two spots.
    const segments = [
      words("Ames:0.1 x:0.99"),
      words("Bree:0.2 y:0.99", 10),
      words("Cork:0.2 z:0.99", 30),
    ];
    const rule = spotRule(segments, "whisper");
    expect(rule.cutoff).toBe(0.2);
    expect(
      spotQueue(
        segments.map((w, id) => ({ id, words: w })),
        rule,
        new Set(),
      ).flagged,
    ).toBe(3);
  });
});

describe("the queue", () => {
  const paragraphs = [
    { id: 10, words: words("Alpha:0.1 beta:0.99 Gamma:0.2") },
    { id: 11, words: words("Delta:0.3 epsilon:0.99", 10) },
  ];
  const rule = { threshold: 0.6, cutoff: null };

  it("leaves out spots whose marks are all checked but still counts them as flagged", () => {
    const queue = spotQueue(paragraphs, rule, new Set(["0:1000"]));
    expect(queue.flagged).toBe(3);
    expect(queue.spots.map((s) => [s.segmentId, s.charStart])).toEqual([
      [10, 11],
      [11, 0],
    ]);
  });

  const spots = spotQueue(paragraphs, rule, new Set()).spots;
  it.each([
    { cursor: null, next: 0, previous: 2 },
    { cursor: { paragraph: 0, offset: 0 }, next: 1, previous: 2 },
    { cursor: { paragraph: 0, offset: 12 }, next: 2, previous: 1 },
    { cursor: { paragraph: 1, offset: 3 }, next: 0, previous: 2 },
  ])("from $cursor: next $next, previous $previous", ({ cursor, next, previous }) => {
    expect(nextSpot(spots, cursor)).toBe(spots[next]);
    expect(previousSpot(spots, cursor)).toBe(spots[previous]);
  });

  it("finds the spot at the cursor with both ends included, and none outside", () => {
    expect(spotAt(spots, { paragraph: 0, offset: 5 })).toBe(spots[0]);
    expect(spotAt(spots, { paragraph: 0, offset: 8 })).toBeNull();
  });

  it("sums the listening time as a union of spots with their context", () => {
    const at = (start: number, end: number) => ({ start, end }) as Spot;
    expect(listeningSeconds([at(0.2, 1), at(1.2, 2), at(10, 11)])).toBeCloseTo(2.3 + 1.8);
  });

  it.each([
    [59, "under a minute"],
    [150, "about 3 min"],
  ])("%d s reads %s", (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it("counts correcting the words of a spot as checking it", () => {
    const old = words("Alpha:0.1 beta:0.99 Gamma:0.2");
    const edited = [{ ...old[0], text: "Alfa" }, old[1], old[2]];
    expect(marksCheckedByEdit(old, edited, rule)).toEqual(["0:1000"]);
    expect(marksCheckedByEdit(old, old, rule)).toEqual([]);
  });
});

describe("spotWatch", () => {
  // A spot from 10 s to 11 s: its context plays from 9.5 s to 11.3 s.
  const spot = { start: 10, end: 11 };
  it.each([
    { last: 9.5, t: 9.52, step: "watch", why: "playing the context before the spot" },
    { last: 11.2, t: 11.25, step: "watch", why: "still inside the context after it" },
    { last: 11.28, t: 11.31, step: "pause", why: "one frame past the context" },
    { last: 10.9, t: 12.6, step: "pause", why: "a busy machine left 1.7 s between two frames" },
    { last: 11.1, t: 13.9, step: "pause", why: "2.8 s between frames is still playing on" },
    { last: 10.5, t: 25, step: "stop", why: "a seek far past the spot" },
    { last: 10.5, t: 3, step: "stop", why: "a seek back before the spot" },
    { last: 12, t: 12.05, step: "stop", why: "already past: nothing to pause any more" },
    { last: 9.25, t: 9.3, step: "watch", why: "a quarter second of slack before the context" },
  ])("$why", ({ last, t, step }) => {
    expect(spotWatch(spot, last, t)).toBe(step);
  });
});
