import { describe, expect, it, vi } from "vitest";
import { drawnText, LONG_PARAGRAPH, modelText, patchText } from "./textNode";

describe("a text node changed in place", () => {
  const cases: { what: string; from: string; to: string; replaced: [number, number, string] }[] = [
    { what: "a letter typed", from: "the harbour", to: "the harbouur", replaced: [10, 0, "u"] },
    { what: "a letter typed in a run", from: "aaaa", to: "aaaaa", replaced: [4, 0, "a"] },
    { what: "a word deleted", from: "one two three", to: "one three", replaced: [5, 4, ""] },
    { what: "a word replaced", from: "one two three", to: "one 2 three", replaced: [4, 3, "2"] },
    { what: "text into nothing", from: "", to: "new", replaced: [0, 0, "new"] },
    { what: "all of it deleted", from: "gone", to: "", replaced: [0, 4, ""] },
    { what: "between two emoji", from: "😀😀", to: "😀a😀", replaced: [2, 0, "a"] },
    { what: "one emoji for another", from: "x😀y", to: "x😃y", replaced: [2, 1, "\u{de03}"] },
  ];
  it.each(cases)("replaces only what changed: $what", ({ from, to, replaced }) => {
    const node = document.createTextNode(from);
    const spy = vi.spyOn(node, "replaceData");
    patchText(node, to);
    expect(node.data).toBe(to);
    expect(spy.mock.calls).toEqual([replaced]);
  });

  it("leaves the same text untouched", () => {
    const node = document.createTextNode("same");
    const spy = vi.spyOn(node, "replaceData");
    patchText(node, "same");
    expect(spy).not.toHaveBeenCalled();
  });
});

describe("a long paragraph as it is drawn", () => {
  const pad = "x".repeat(LONG_PARAGRAPH);
  const N = "\u00a0";
  const cases: { what: string; text: string; drawn: string }[] = [
    { what: "single spaces", text: `${pad} a b`, drawn: `${pad} a b` },
    { what: "a space typed at the end", text: `${pad} word `, drawn: `${pad} word${N}` },
    { what: "a space at the start", text: ` ${pad}`, drawn: `${N}${pad}` },
    { what: "a run of spaces", text: `${pad}a   b`, drawn: `${pad}a ${N}${N}b` },
    { what: "a tab after a space", text: `${pad}a \tb`, drawn: `${pad}a ${N}b` },
    { what: "spaces beside a line break", text: `${pad}a \n b`, drawn: `${pad}a${N}\n${N}b` },
  ];
  it.each(cases)("keeps every space showing at the model's offsets: $what", ({ text, drawn }) => {
    expect(drawnText(text)).toBe(drawn);
    expect(drawnText(text)).toHaveLength(text.length);
    expect(modelText(drawnText(text), text)).toBe(text);
  });

  it("leaves a short paragraph and the no-break spaces a paragraph holds as they are", () => {
    expect(drawnText("a  b ")).toBe("a  b ");
    const own = `${pad}a${N}b  c`;
    expect(modelText(drawnText(own), own)).toBe(own);
  });

  it("reads back a text a composition changed on the screen", () => {
    const model = `${pad}a${N}b \tc  d`;
    const drawn = drawnText(model);
    const composed = drawn.slice(0, LONG_PARAGRAPH) + "日本" + drawn.slice(LONG_PARAGRAPH);
    expect(modelText(composed, model)).toBe(
      model.slice(0, LONG_PARAGRAPH) + "日本" + model.slice(LONG_PARAGRAPH),
    );
  });
});
