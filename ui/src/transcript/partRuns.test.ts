import { describe, expect, it } from "vitest";
import { partBlocksOf, runText } from "./partRuns";
import type { Part } from "./textParts";

const NBSP = "\u00a0";

const partsOf = (text: string, cuts: number[]): Part[] =>
  [0, ...cuts].map((start, i) => ({ id: i + 1, start, end: cuts[i] ?? text.length }));

describe("drawn parts in runs", () => {
  it("runs the parts drawn one after another together, a space between runs", () => {
    const parts = partsOf("aaaa bbbb cccc dddd eeee", [5, 10, 15, 20]);
    const drawn = new Set([1, 2, 4]);
    const blocks = partBlocksOf(parts, (p) => drawn.has(p.id));
    expect(blocks.map((b) => [b.drawn, b.from, b.to, b.parts.map((p) => p.id)])).toEqual([
      [true, 0, 10, [1, 2]],
      [false, 10, 15, [3]],
      [true, 15, 20, [4]],
      [false, 20, 24, [5]],
    ]);
  });

  // [what, text, cut, the two parts as drawn in one run]
  const CASES: [string, string, number, [string, string]][] = [
    ["a space ending a part, a word after it", "one two", 4, ["one ", "two"]],
    ["a space starting a part after a word", "one two", 3, ["one", " two"]],
    ["two spaces across the cut", "one  two", 4, ["one ", `${NBSP}two`]],
    ["a space at the run's start and end", " one two ", 5, [`${NBSP}one `, `two${NBSP}`]],
    ["a space before a line break across the cut", "one \ntwo", 4, [`one${NBSP}`, "\ntwo"]],
  ];
  for (const [what, text, cut, expected] of CASES) {
    it(`keeps the spaces that would collapse away, only those: ${what}`, () => {
      const parts = partsOf(text, [cut]);
      const [run] = partBlocksOf(parts, () => true);
      const drawn = parts.map((p) => runText(text, p, run!));
      expect(drawn).toEqual(expected);
      expect(drawn.join("").length).toBe(text.length);
    });
  }

  it("draws a part alone in its run as a paragraph's ends draw it", () => {
    const text = "one two three ";
    const parts = partsOf(text, [4, 8]);
    const blocks = partBlocksOf(parts, (p) => p.id === 2);
    expect(runText(text, parts[1]!, blocks[1]!)).toBe(`two${NBSP}`);
  });
});
