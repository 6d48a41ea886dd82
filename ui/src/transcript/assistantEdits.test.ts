import { describe, expect, it } from "vitest";
import {
  type AssistantEdit,
  bannerText,
  matchAssistantEdits,
  popoverTexts,
} from "./assistantEdits";

const edit = (
  id: number,
  status: AssistantEdit["status"],
  word_start: number,
  old_text: string,
  new_text: string,
  extra: Partial<AssistantEdit> = {},
): AssistantEdit => ({
  id,
  job_id: "j",
  segment_id: 1,
  word_start,
  old_text,
  new_text,
  class: "sub_high",
  reason: null,
  audio_check: null,
  status,
  client: "claude-code",
  ...extra,
});

describe("matching assistant edits to a paragraph", () => {
  const cases: {
    name: string;
    text: string;
    edits: AssistantEdit[];
    marks: [number, number, number, string | undefined][];
  }[] = [
    {
      name: "a pending edit marks its old words with the new ones as tail",
      text: "we met in paris",
      edits: [edit(1, "pending", 3, "paris", "Paris")],
      marks: [[1, 10, 15, "Paris"]],
    },
    {
      name: "an applied edit marks its new words, without tail",
      text: "we met in Paris",
      edits: [edit(1, "applied", 3, "paris", "Paris")],
      marks: [[1, 10, 15, undefined]],
    },
    {
      name: "two edits with the same old text each mark the place nearest their own word",
      text: "so so so so so so",
      edits: [edit(1, "pending", 4, "so", "no"), edit(2, "pending", 0, "so", "oh")],
      marks: [
        [1, 12, 14, "no"],
        [2, 0, 2, "oh"],
      ],
    },
    {
      name: "a deletion shows an empty-set tail",
      text: "um well yes",
      edits: [edit(1, "pending", 0, "um", "")],
      marks: [[1, 0, 2, "∅"]],
    },
    {
      name: "claimed words are not marked twice",
      text: "a b c",
      edits: [edit(1, "pending", 1, "b c", "x"), edit(2, "pending", 1, "b", "y")],
      marks: [[1, 2, 5, "x"]],
    },
    {
      name: "settled edits and words no longer there are not marked",
      text: "a b c",
      edits: [
        edit(1, "accepted", 0, "a", "z"),
        edit(2, "pending", 0, "q", "z"),
        edit(3, "applied", 0, "a", ""),
      ],
      marks: [],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = matchAssistantEdits(c.text, c.edits).map((m) => [
        m.editId,
        m.charStart,
        m.charEnd,
        m.tail,
      ]);
      expect(got).toEqual(c.marks);
    });
  }
});

describe("banner and popover texts", () => {
  const label = (c: string) => (c === "claude-code" ? "Claude" : c);
  it("counts applied and waiting changes", () => {
    expect(
      bannerText(
        [
          edit(1, "applied", 0, "a", "b"),
          edit(2, "pending", 0, "c", "d"),
          edit(3, "pending", 0, "e", "f"),
        ],
        label,
      ),
    ).toBe("Claude: 1 change applied · 2 changes to review");
    expect(bannerText([edit(1, "kept", 0, "a", "b")], label)).toBeNull();
  });
  it("explains why an edit applied or waits", () => {
    expect(popoverTexts(edit(1, "applied", 0, "a", "b", { audio_check: "new" }), label)).toEqual({
      head: "Claude changed this · Word replaced",
      why: "Applied on its own: Vornik heard these words when it listened again.",
    });
    expect(
      popoverTexts(edit(1, "pending", 0, "a", "b", { class: "format", reason: "format" }), label),
    ).toEqual({
      head: "Claude suggests · Spelling or punctuation",
      why: "Changes to punctuation, capitals or spelling wait for you.",
    });
    expect(popoverTexts(edit(1, "pending", 0, "a", "b", { reason: "odd" }), label).why).toBe("odd");
  });
});
