import { describe, expect, it } from "vitest";
import {
  findAt,
  formatTimecode,
  parseTimecode,
  parseWords,
  timecodeSettings,
  timeLabel,
  tokenize,
  wordAt,
  type TimecodeSettings,
} from "./text";

const words = (list: [string, number, number, number?][]) =>
  JSON.stringify(list.map(([word, start, end, confidence]) => ({ word, start, end, confidence })));

describe("parseWords", () => {
  it.each([
    {
      name: "words located in order from a moving cursor",
      text: "the cat the dog",
      json: words([
        ["the", 0, 1],
        ["cat", 1, 2],
        ["the", 2, 3],
        ["dog", 3, 4],
      ]),
      ranges: [
        [0, 3],
        [4, 7],
        [8, 11],
        [12, 15],
      ],
    },
    {
      name: "a word missing from the text is skipped and later words still match",
      text: "hello world",
      json: words([
        ["hello", 0, 1],
        ["zebra", 1, 2],
        ["world", 2, 3],
      ]),
      ranges: [
        [0, 5],
        [6, 11],
      ],
    },
    {
      name: "a word found only without its trailing comma covers the text without it",
      text: "yes I do",
      json: words([
        ["yes,", 0, 1],
        ["I", 1, 2],
        ["do", 2, 3],
      ]),
      ranges: [
        [0, 3],
        [4, 5],
        [6, 8],
      ],
    },
    {
      name: "case-insensitive match",
      text: "Paris is big",
      json: words([
        ["paris", 0, 1],
        ["IS", 1, 2],
      ]),
      ranges: [
        [0, 5],
        [6, 8],
      ],
    },
    { name: "invalid JSON gives no words", text: "hello", json: "{not json", ranges: [] },
    {
      name: "an object instead of an array gives no words",
      text: "hello",
      json: '{"word":"hello"}',
      ranges: [],
    },
    {
      name: "blank entries are skipped",
      text: "a b",
      json: words([
        [" ", 0, 1],
        ["b", 1, 2],
      ]),
      ranges: [[2, 3]],
    },
  ])("$name", ({ text, json, ranges }) => {
    expect(parseWords(json, text).map((w) => [w.charStart, w.charEnd])).toEqual(ranges);
  });

  it("keeps times and confidence", () => {
    const [w] = parseWords(words([["hi", 1.5, 2.25, 0.4]]), "hi");
    expect(w).toMatchObject({ start: 1.5, end: 2.25, confidence: 0.4 });
  });
});

describe("tokenize", () => {
  it.each([
    ["two  words ", ["two", "words"]],
    ["日本語です", ["日", "本", "語", "で", "す"]],
    ["abc日本", ["abc", "日", "本"]],
    ["日x", ["日", "x"]],
    ["", []],
  ])("%j", (text, tokens) => {
    expect(tokenize(text).map((t) => t.text)).toEqual(tokens);
  });
});

describe("SMPTE timecode", () => {
  it.each([
    { text: "00:00:00;00", rate: 29.97, frames: 0 },
    { text: "00:01:00;02", rate: 29.97, frames: 1800 },
    { text: "00:01:00;00", rate: 29.97, frames: 1798 },
    { text: "00:01:00;01", rate: 29.97, frames: 1799 },
    { text: "01:00:00:00", rate: 25, frames: 90000 },
  ])("parses $text at $rate to frame $frames", ({ text, rate, frames }) => {
    expect(parseTimecode(text, rate)! * rate).toBeCloseTo(frames, 6);
  });

  it.each(["24:00:00:00", "00:60:00:00", "00:00:60:00", "00:00:00:25", "0:0:0:0", "garbage"])(
    "rejects %s at 25 fps",
    (text) => {
      expect(parseTimecode(text, 25)).toBeNull();
    },
  );

  it.each([
    { t: 3600, rate: 29.97, drop: true, text: "01:00:00;00" },
    { t: 60.06, rate: 29.97, drop: true, text: "00:01:00;02" },
    { t: 3661.5, rate: 25, drop: false, text: "01:01:01:13" },
    { t: -4, rate: 25, drop: false, text: "00:00:00:00" },
    { t: 90000, rate: 25, drop: false, text: "25:00:00:00" },
  ])("formats $t s at $rate", ({ t, rate, drop, text }) => {
    expect(formatTimecode(t, rate, drop)).toBe(text);
  });

  it("reads a missing or zero frame rate as 25 and ignores the offset while disabled", () => {
    expect(timecodeSettings({ timecode_frame_rate: 0 }).frameRate).toBe(25);
    expect(timecodeSettings({}).frameRate).toBe(25);
    expect(
      timecodeSettings({ timecode_offset_enabled: false, timecode_offset_seconds: 10 }).offset,
    ).toBe(0);
    expect(
      timecodeSettings({ timecode_offset_enabled: true, timecode_offset_seconds: 10 }).offset,
    ).toBe(10);
  });
});

describe("timeLabel", () => {
  const plain: TimecodeSettings = {
    enabled: false,
    offset: 0,
    frameRate: 25,
    dropFrame: false,
    source: null,
  };
  it.each([
    { t: 65.9, long: false, text: "1:05" },
    { t: 3599, long: false, text: "59:59" },
    { t: 65, long: true, text: "0:01:05" },
    { t: 3725, long: true, text: "1:02:05" },
    { t: -3, long: false, text: "0:00" },
  ])("$t s (hour-long project: $long) reads $text", ({ t, long, text }) => {
    expect(timeLabel(t, plain, long)).toBe(text);
  });

  it("shows the SMPTE timecode of time plus offset when enabled", () => {
    expect(timeLabel(2, { ...plain, enabled: true, offset: 3600 }, false)).toBe("01:00:02:00");
  });
});

describe("binary searches", () => {
  const items = [
    { start: 0, end: 2 },
    { start: 3, end: 5 },
    { start: 8, end: 9 },
  ];
  it.each([
    [1, 0],
    [2.5, 0],
    [3, 1],
    [7, 1],
    [100, 2],
    [-1, -1],
  ])("paragraph at %d s is %d", (t, index) => {
    expect(findAt(items, t, (i) => i.start)).toBe(index);
  });

  it("finds a word only inside its own interval", () => {
    const list = items.map((i, n) => ({ ...i, text: `w${n}`, charStart: 0, charEnd: 1 }));
    expect(wordAt(list, 4)).toBe(1);
    expect(wordAt(list, 6)).toBe(-1);
  });
});
