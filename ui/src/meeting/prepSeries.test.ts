import { describe, expect, it } from "vitest";
import { nextPrep, openTodos, seriesSlot, seriesTitle } from "./prepSeries";

const JOB = {
  name: "2026/12/11 10:00 - Board",
  language: "de",
  folder_id: "f-job",
  hotwords_json: "Ann, OKR, okr, , Bob",
  created_at: new Date(2026, 11, 11, 11, 0).getTime(),
  duration_seconds: 3600,
};

describe("the next meeting of a series", () => {
  it.each([
    [" Weekly sync ", "2026/12/11 10:00 - Board", "Weekly sync"],
    ["", "2026/12/11 10:00 - Board", "Board"],
    [null, "2026/1/5 9:30-Board", "Board"],
    ["", "Board 2026/12/11 10:00 - x", "Board 2026/12/11 10:00 - x"],
  ])("a prep titled %j of a job named %j gives %j", (prepTitle, name, title) => {
    expect(seriesTitle(prepTitle, name)).toBe(title);
  });

  it("keeps the open to-dos once, in order", () => {
    expect(
      openTodos(
        "- [ ] Send slides\n- [x] Book room\n  * [ ] Ask Ann \n- [ ] send slides\n-[ ] no\n- [ ]",
      ),
    ).toEqual(["Send slides", "Ask Ann"]);
  });

  it("without a prep takes the job's hotwords, language and folder", () => {
    expect(nextPrep(JOB, null, "- [ ] Send slides\n- [x] Book room")).toEqual({
      title: "Board",
      planned_at: null,
      notes_md: "## Open from 11 Dec 2026\n- [ ] Send slides",
      language: "de",
      folder_id: "f-job",
      people: [],
      vocabulary: ["Ann", "OKR", "Bob"].map((term) => ({ term, source: "typed", ticked: true })),
    });
  });

  it("with a prep takes its people, ticked terms, language, folder and context", () => {
    const prep = {
      title: "Weekly",
      planned_at: null,
      language: null,
      folder_id: null,
      people: ["Ann"],
      vocabulary: [
        { term: "Ann", source: "person", ticked: true },
        { term: "ann", source: "typed", ticked: true },
        { term: "OKR", source: "suggested", ticked: true },
        { term: "ZRTP", source: "suggested", ticked: false },
      ],
      context_md: "Ann leads.",
    };
    expect(nextPrep({ ...JOB, language: "auto" }, prep, "no to-dos")).toEqual({
      title: "Weekly",
      planned_at: null,
      notes_md: "",
      language: null,
      folder_id: null,
      people: ["Ann"],
      vocabulary: [{ term: "OKR", source: "typed", ticked: true }],
      context_md: "Ann leads.",
    });
  });

  it.each([
    [
      "a week after the planned time",
      new Date(2026, 11, 11, 10, 0).getTime(),
      new Date(2026, 11, 12, 9, 0),
      new Date(2026, 11, 18, 10, 0),
      1,
    ],
    [
      "weeks later when the meeting is long past",
      new Date(2026, 11, 11, 10, 0).getTime(),
      new Date(2026, 11, 26, 12, 0),
      new Date(2027, 0, 1, 10, 0),
      3,
    ],
    [
      "from the start rounded to a quarter hour",
      null,
      new Date(2026, 11, 12, 9, 0),
      new Date(2026, 11, 18, 10, 0),
      1,
    ],
  ])("the slot is %s", (_, plannedAt, now, at, weeks) => {
    // The meeting began at 10:03 (created 11:03, one hour long).
    const start = new Date(2026, 11, 11, 10, 3).getTime();
    expect(seriesSlot(plannedAt, start, now.getTime())).toEqual({ at: at.getTime(), weeks });
  });
});
