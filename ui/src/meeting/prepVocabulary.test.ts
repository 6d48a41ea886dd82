import { describe, expect, it } from "vitest";
import {
  addPeople,
  buildVocabulary,
  editListedTerms,
  prepTermCount,
  toggleTerm,
  type Candidate,
  type PrepTerm,
} from "./prepVocabulary";

const candidates = (n: number): Candidate[] =>
  Array.from({ length: n }, (_, i) => ({ term: `Term${i + 1}`, kind: "word", count: n - i }));

describe("prep vocabulary", () => {
  it("puts people first and turns a suggestion that is a person into the person", () => {
    const vocabulary = buildVocabulary(
      ["Ann Lee"],
      [],
      [{ term: "ann lee", kind: "name", count: 3 }],
    );
    expect(vocabulary).toEqual([{ term: "Ann Lee", source: "person", ticked: true }]);
  });

  it("ticks the first fifty new suggestions and keeps the user's own choices", () => {
    const first = buildVocabulary(
      [],
      [{ term: "Mine", source: "typed", ticked: false }],
      candidates(51),
    );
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

  it("applies an edit of the listed terms: typed ones kept while listed, suggestions flipped and chosen", () => {
    const vocabulary: PrepTerm[] = [
      { term: "Ann", source: "person", ticked: true },
      { term: "Mine", source: "typed", ticked: true },
      { term: "Gone", source: "typed", ticked: true },
      { term: "OKR", source: "suggested", ticked: true, kind: "acronym", count: 2 },
      { term: "Runway", source: "suggested", ticked: false, kind: "word", count: 1 },
    ];
    const edited = editListedTerms(vocabulary, ["Mine", "runway", "New one"]);
    expect(edited.map((t) => [t.term, t.source, t.ticked, t.chosen ?? false])).toEqual([
      ["Ann", "person", true, false],
      ["Mine", "typed", true, false],
      ["New one", "typed", true, false],
      ["OKR", "suggested", false, true],
      ["Runway", "suggested", true, true],
    ]);
    // A comma-holding entry never counts; people and ticked terms count once each.
    expect(prepTermCount(["Ann", "a, b"], edited)).toBe(4);
  });
});
