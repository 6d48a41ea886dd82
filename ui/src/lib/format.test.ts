import { describe, expect, it } from "vitest";
import {
  clockTime,
  formatBytes,
  formatDuration,
  formatRelativeAge,
  formatSegmentTime,
  hoursMinutesSeconds,
  minutesSeconds,
} from "./format";
import { stageLabel } from "./stages";

describe("formats", () => {
  it.each([
    [clockTime, 3_725, "1:02:05"],
    [clockTime, 65, "1:05"],
    [clockTime, 0.999, "0:00"],
    [clockTime, 3_599.9, "59:59"],
    [clockTime, -2, "0:00"],
    [minutesSeconds, 3_725, "62:05"],
    [minutesSeconds, 65.9, "1:05"],
    [hoursMinutesSeconds, 65, "0:01:05"],
    [hoursMinutesSeconds, 36_061, "10:01:01"],
    [formatSegmentTime, 75.39, "1:15.3"],
    [formatSegmentTime, 0.05, "0:00.0"],
    [formatSegmentTime, 0.3, "0:00.3"],
    [formatDuration, 125.9, "2:05"],
    [formatDuration, 10_798.4, "2:59:58"],
    [formatBytes, 512, "512 B"],
    [formatBytes, 1536, "1.5 KB"],
    [formatBytes, 999_999_999, "953.7 MB"],
    [formatBytes, 5 * 1024 ** 4, "5.0 TB"],
  ] as [(value: number) => string, number, string][])("%o(%s) = %s", (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it("shows a dash for a missing duration", () => {
    expect(formatDuration(null)).toBe("—");
    expect(formatDuration(undefined)).toBe("—");
  });

  it.each([
    [30_000, "30s ago"],
    [90_000, "2 min ago"],
    [5 * 3600_000, "5 h ago"],
    [36 * 3600_000, "2d ago"],
  ])("an age of %s ms reads %s", (age, text) => {
    expect(formatRelativeAge(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });
});

describe("stages", () => {
  it("labels known stages and never shows a stage's own name", () => {
    expect(stageLabel("diarize")).toBe("Identifying speakers");
    expect(stageLabel("embed")).toBe("Preparing search");
    expect(stageLabel("pii-detect")).toBe("Finding personal data");
    expect(stageLabel("some_new_stage")).toBe("Working");
  });
});
