import { describe, expect, it } from "vitest";
import { joinWords, mergeJoiner, realignWords, splitWords } from "./realign";
import { parseWords, type Word } from "./text";

function wordsOf(text: string, times: [number, number, number?][]): Word[] {
  const json = JSON.stringify(
    text
      .split(" ")
      .map((word, i) => ({ word, start: times[i][0], end: times[i][1], confidence: times[i][2] })),
  );
  return parseWords(json, text);
}

const timing = (words: Word[]) => words.map((w) => [w.text, w.start, w.end, w.confidence ?? null]);

describe("realignWords", () => {
  const old = wordsOf("the quick fox", [
    [0, 1, 0.9],
    [1, 2, 0.5],
    [4, 5, 0.8],
  ]);

  it("keeps every timing when a word is replaced by another", () => {
    expect(timing(realignWords(old, "the slow fox"))).toEqual([
      ["the", 0, 1, 0.9],
      ["slow", 1, 2, 0.5],
      ["fox", 4, 5, 0.8],
    ]);
  });

  it("gives an inserted word the interval between its neighbours and no confidence", () => {
    const words = realignWords(old, "the quick brown fox");
    expect(timing(words)).toEqual([
      ["the", 0, 1, 0.9],
      ["quick", 1, 2, 0.5],
      ["brown", 2, 4, null],
      ["fox", 4, 5, 0.8],
    ]);
    expect(words.map((w) => [w.charStart, w.charEnd])).toEqual([
      [0, 3],
      [4, 9],
      [10, 15],
      [16, 19],
    ]);
  });

  it("spreads a run of inserted words evenly and drops deleted ones", () => {
    const words = realignWords(old, "the, a b fox.");
    expect(timing(words)).toEqual([
      ["the,", 0, 1, 0.9],
      ["a", 1, 2.5, null],
      ["b", 2.5, 4, null],
      ["fox.", 4, 5, 0.8],
    ]);
  });

  it("invents no words where neither the paragraph nor its neighbours have times", () => {
    expect(realignWords([], "a document's text has no times at all")).toEqual([]);
    const between = realignWords([], "between timed neighbours", 4, 6);
    expect(between).toHaveLength(3);
    for (const w of between) expect(w.start >= 4 && w.end <= 6).toBe(true);
  });

  it("gives no words to an empty text", () => {
    expect(realignWords(old, "   ")).toEqual([]);
  });

  it("keeps words inside the neighbours' bounds", () => {
    const words = realignWords(old, "the quick fox", 0.5, 4.5);
    expect(words[0].start).toBeCloseTo(0.501);
    expect(words[2].end).toBeCloseTo(4.499);
  });
});

describe("splitWords", () => {
  const words = wordsOf("one two three", [
    [0, 1],
    [1, 2],
    [2, 3],
  ]);

  it("sends each word to its side and a word across the cut to the side with more of it", () => {
    const split = splitWords(words, 9, "one two t", "hree", 0, 3);
    expect(split.left.map((w) => w.text)).toEqual(["one", "two"]);
    expect(split.right.map((w) => [w.text, w.charStart, w.charEnd])).toEqual([["three", 0, 4]]);
    expect([split.leftEnd, split.rightStart]).toEqual([2, 2]);
  });

  it("at the very start gives an empty left side ending at the paragraph start", () => {
    const split = splitWords(words, 0, "", "one two three", 10, 13);
    expect(split.left).toEqual([]);
    expect(split.leftEnd).toBe(10);
    expect(split.right).toHaveLength(3);
  });

  it("puts the bound of a side without words at the text's share of the time", () => {
    const split = splitWords([], 2, "ab", "cdef", 0, 6);
    expect([split.leftEnd, split.rightStart]).toEqual([2, 2]);
    expect(splitWords([], 0, "", "", 0, 4).leftEnd).toBe(2);
  });
});

describe("joining paragraphs", () => {
  it.each([
    { left: "Done.", right: "Next", joiner: " " },
    { left: "trailing ", right: "x", joiner: "" },
    { left: "日本", right: "語", joiner: "" },
    { left: "abc", right: "語", joiner: " " },
  ])("$left + $right joins with $joiner", ({ left, right, joiner }) => {
    expect(mergeJoiner(left, right)).toBe(joiner);
  });

  it("joins the word lists with ranges in the merged text", () => {
    const left = wordsOf("a b", [
      [0, 1],
      [1, 2],
    ]);
    const right = wordsOf("c", [[3, 4]]);
    const joined = joinWords("a b ", left, "  c", right);
    expect(joined.text).toBe("a b c");
    expect(joined.words.map((w) => [w.text, w.charStart])).toEqual([
      ["a", 0],
      ["b", 2],
      ["c", 4],
    ]);
  });
});
