import { describe, expect, it } from "vitest";
import {
  initialMirror,
  levelToMeter,
  mirrorReducer,
  nearbyPrep,
  prepDateLabel,
  type MirrorAction,
  type MirrorState,
} from "./recordingMirror";

const running = (
  id: string,
  elapsedMs = 1000,
  lastStoppedId: string | null = null,
): MirrorState => ({
  active: true,
  recordingId: id,
  elapsedMs,
  lastStoppedId,
});

describe("recording mirror", () => {
  it.each<[string, MirrorState, MirrorAction, MirrorState]>([
    [
      "a tick starts showing a recording",
      initialMirror,
      { type: "tick", recordingId: "a", elapsedMs: 5 },
      running("a", 5),
    ],
    [
      "a late tick of a stopped recording is ignored",
      { ...initialMirror, lastStoppedId: "a" },
      { type: "tick", recordingId: "a", elapsedMs: 9 },
      { ...initialMirror, lastStoppedId: "a" },
    ],
    [
      "stopping the shown recording resets",
      running("a"),
      { type: "stopped", recordingId: "a" },
      { ...initialMirror, lastStoppedId: "a" },
    ],
    [
      "stopping another recording only remembers it",
      running("b"),
      { type: "stopped", recordingId: "a" },
      running("b", 1000, "a"),
    ],
    [
      "reconcile with nothing keeps the last stopped id",
      running("a", 1000, "z"),
      { type: "reconcile", recordingId: null, elapsedMs: 0 },
      { ...initialMirror, lastStoppedId: "z" },
    ],
    [
      "reconcile with a recording shows it",
      initialMirror,
      { type: "reconcile", recordingId: "c", elapsedMs: 70 },
      running("c", 70),
    ],
  ])("%s", (_, state, action, expected) => {
    expect(mirrorReducer(state, action)).toStrictEqual(expected);
  });
});

describe("level meter", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    [Infinity, 0],
    [1, 1],
    [2, 1],
    [0.001, 0],
    [0.01, 1 / 3],
    [0.1, 2 / 3],
  ])("level %s fills %s of the bar", (level, width) => {
    expect(levelToMeter(level)).toBeCloseTo(width, 6);
  });
});

describe("nearby prep", () => {
  const now = Date.UTC(2025, 2, 3, 12, 0);
  const minutes = (m: number) => now + m * 60_000;

  it("takes the closest dated prep within 30 minutes either way", () => {
    const preps = [
      { id: "far", planned_at: minutes(31) },
      { id: "undated", planned_at: null },
      { id: "past", planned_at: minutes(-29) },
      { id: "soon", planned_at: minutes(10) },
    ];
    expect(nearbyPrep(preps, now)?.id).toBe("soon");
    expect(nearbyPrep(preps.slice(0, 3), now)?.id).toBe("past");
    expect(nearbyPrep(preps.slice(0, 2), now)).toBeNull();
  });

  it("lets the first in list order win a tie", () => {
    const preps = [
      { id: "before", planned_at: minutes(-5) },
      { id: "after", planned_at: minutes(5) },
    ];
    expect(nearbyPrep(preps, now)?.id).toBe("before");
  });
});

describe("prep date label", () => {
  const now = new Date(2025, 2, 3, 12, 0).getTime();
  it.each([
    [null, "No date"],
    [new Date(2025, 2, 3, 9, 5).getTime(), "Today 09:05"],
    [new Date(2025, 2, 4, 23, 59).getTime(), "Tomorrow 23:59"],
    [new Date(2025, 2, 2, 0, 0).getTime(), "Yesterday 00:00"],
    [new Date(2025, 2, 10, 14, 30).getTime(), "Mon 10 Mar 14:30"],
    [new Date(2026, 0, 1, 8, 0).getTime(), "Thu 1 Jan 2026 08:00"],
  ])("%s reads %s", (plannedAt, label) => {
    expect(prepDateLabel(plannedAt, now)).toBe(label);
  });
});
