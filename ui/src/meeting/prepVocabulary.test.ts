import { describe, expect, it } from "vitest";
import { addPeople, buildVocabulary, toggleTerm, type Candidate } from "./prepVocabulary";

const candidates = (n: number): Candidate[] =>
  Array.from({ length: n }, (_, i) => ({ term: `Term${i + 1}`, kind: "word", count: n - i }));

describe("prep vocabulary", () => {
  it("puts people first and turns a suggestion that is a person into the person", () => {
    const vocabulary = buildVocabulary(["Ann Lee"], [], [{ term: "ann lee", kind: "name", count: 3 }]);
    expect(vocabulary).toEqual([{ term: "Ann Lee", source: "person", ticked: true }]);
  });

  it("ticks the first fifty new suggestions and keeps the user's own choices", () => {
    const first = buildVocabulary([], [{ term: "Mine", source: "typed", ticked: false }], candidates(51));
    expect(first[0]).toEqual({ term: "Mine", source: "typed", ticked: true });
    expect(first[50].ticked).toBe(true);
    expect(first[51].ticked).toBe(false);
    const decided = toggleTerm(toggleTerm(first, "Term1"), "Term51");
    const again = buildVocabulary([], decided, candidates(51));
    expect(again.find((t) => t.term === "Term1")).toMatchObject({ ticked: false, chosen: true });
    expect(again.find((t) => t.term === "Term51")).toMatchObject({ ticked: true, chosen: true });
  });

  it("adds pasted people once each", () => {
    expect(addPeople(["Ann"], "Ann; Bob, ann\tCy")).toEqual(["Ann", "Bob", "Cy"]);
  });
});
