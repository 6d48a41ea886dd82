import { describe, expect, it } from "vitest";
import { clusterStart, nextCluster, previousCluster } from "./graphemes";

const FAMILY = "\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}";
const NORWAY = "\u{1F1F3}\u{1F1F4}";
const THUMB = "\u{1F44D}\u{1F3FD}";
const ACCENTED = "e\u0301";
const HANGUL = "\u1112\u1161\u11ab";
const RAINBOW = "\u{1F3F3}\uFE0F\u200D\u{1F308}";

describe("characters as a reader sees them", () => {
  it.each([
    ["a family emoji", FAMILY],
    ["a flag", NORWAY],
    ["a thumb with a skin tone", THUMB],
    ["a letter with a combining accent", ACCENTED],
    ["a Hangul syllable of jamo", HANGUL],
    ["the rainbow flag", RAINBOW],
  ])("steps over %s whole, both ways", (_, cluster) => {
    const text = `a${cluster}b`;
    const end = 1 + cluster.length;
    expect(previousCluster(text, end)).toBe(1);
    expect(nextCluster(text, 1)).toBe(end);
    expect(clusterStart(text, 2)).toBe(1);
    expect(clusterStart(text, end)).toBe(end);
  });

  it("pairs flags from the start of their run, however far back it starts", () => {
    const flags = "x" + NORWAY.repeat(5000);
    expect(previousCluster(flags, flags.length - 4)).toBe(flags.length - 8);
    expect(nextCluster(flags, 1 + 4 * 2000)).toBe(1 + 4 * 2000 + 4);
    // The middle of a flag is no start: its two letters stay together.
    expect(clusterStart(flags, 1 + 4 * 2000 + 2)).toBe(1 + 4 * 2000);
  });

  it("stops at the ends of the text", () => {
    expect(previousCluster(FAMILY, 0)).toBe(0);
    expect(nextCluster(FAMILY, FAMILY.length)).toBe(FAMILY.length);
    expect(previousCluster(FAMILY, FAMILY.length)).toBe(0);
    expect(nextCluster(FAMILY, 0)).toBe(FAMILY.length);
  });
});
