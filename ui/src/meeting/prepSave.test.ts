import { describe, expect, it } from "vitest";
import type { Prep } from "../ipc/replies";
import { changedFields, prepSave } from "./prepSave";

const LOADED: Prep = {
  id: "p1",
  title: "Board",
  planned_at: null,
  notes_md: "# Agenda\n- budget",
  language: null,
  folder_id: null,
  people: ["Ann"],
  vocabulary: [{ term: "Ann", source: "person", ticked: true }],
  files: [],
  context_md: null,
};

describe("a prep's save", () => {
  it("keeps what an assistant stored meanwhile in every field not edited here", () => {
    const stored = { ...LOADED, notes_md: "# Agenda\n- budget\n- hiring", language: "nl" };
    const edited = { ...LOADED, title: "Board review" };
    const changed = new Set(changedFields(LOADED, edited));
    expect([...changed]).toStrictEqual(["title"]);
    expect(prepSave(stored, edited, LOADED.notes_md, changed)).toStrictEqual({
      id: "p1",
      title: "Board review",
      planned_at: null,
      language: "nl",
      folder_id: null,
      people: ["Ann"],
      vocabulary: LOADED.vocabulary,
      notes_md: "# Agenda\n- budget\n- hiring",
    });
  });

  it("writes the notes typed here and the lists edited here over the stored ones", () => {
    const stored = { ...LOADED, people: ["Ann", "Bo"], notes_md: "assistant's agenda" };
    const edited = { ...LOADED, people: ["Ann", "Cy"], planned_at: 1_700_000_000_000 };
    const changed = new Set([...changedFields(LOADED, edited), "notes_md" as const]);
    const save = prepSave(stored, edited, "typed agenda", changed);
    expect(save.people).toStrictEqual(["Ann", "Cy"]);
    expect(save.planned_at).toBe(1_700_000_000_000);
    expect(save.notes_md).toBe("typed agenda");
    expect(changedFields(LOADED, { ...LOADED, people: ["Ann"] })).toStrictEqual([]);
  });
});
