import { describe, expect, it } from "vitest";
import { nextActive, overlaysTranscript, type SidePanelId } from "./SideColumn";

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

describe("when the side column lies over the transcript", () => {
  it.each([
    ["a wide window keeps the column beside", 1200, 448, false],
    ["exactly the narrowest readable transcript beside", 928, 448, false],
    ["one pixel less lies over it", 927, 448, true],
    ["the smallest window with chat open", 720, 448, true],
    ["a narrow panel in the smallest window", 720, 256, true],
    ["no column drawn", 300, 0, false],
  ])("%s", (_case, row, column, expected) => {
    expect(overlaysTranscript(row, column)).toBe(expected);
  });
});
