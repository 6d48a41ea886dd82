import { describe, expect, it } from "vitest";
import { nextActive, type SidePanelId } from "./SideColumn";

describe("which side panel the column shows", () => {
  it.each<
    [
      string,
      SidePanelId[],
      SidePanelId | null,
      { id: SidePanelId; present: boolean } | null,
      SidePanelId | null,
    ]
  >([
    ["a panel just opened", ["chat", "privacy"], "privacy", { id: "chat", present: true }, "chat"],
    [
      "the shown one stays when another closes",
      ["privacy"],
      "privacy",
      { id: "chat", present: false },
      "privacy",
    ],
    [
      "the first open one when the shown one closed",
      ["notes", "highlights"],
      "chat",
      { id: "chat", present: false },
      "notes",
    ],
    [
      "a first highlight shows the highlights",
      ["chat", "highlights"],
      "chat",
      { id: "highlights", present: true },
      "highlights",
    ],
    [
      "panels there from the start: the first in tab order",
      ["suggestions", "privacy"],
      null,
      null,
      "suggestions",
    ],
    ["nothing open", [], "chat", { id: "chat", present: false }, null],
  ])("%s", (_case, present, active, change, expected) => {
    expect(nextActive(present, active, change)).toBe(expected);
  });
});
