import { afterEach, describe, expect, it } from "vitest";
import { nearbyPrep, prepDateLabel } from "./recordingMirror";
import { nextHalfHour } from "./PrepView";

const zone = process.env.TZ;
afterEach(() => {
  process.env.TZ = zone;
});

describe("prep times around midnight in several zones", () => {
  it.each([
    // zone, now, planned, label
    ["Pacific/Auckland", "2026-03-03T10:30:00Z", "2026-03-03T11:15:00Z", "Tomorrow 00:15"],
    ["Pacific/Auckland", "2026-03-03T11:15:00Z", "2026-03-03T10:30:00Z", "Yesterday 23:30"],
    ["America/Los_Angeles", "2026-03-08T12:00:00Z", "2026-03-08T07:59:00Z", "Yesterday 23:59"],
    ["America/Los_Angeles", "2026-03-08T12:00:00Z", "2026-03-07T07:59:00Z", "Fri 6 Mar 23:59"],
    ["UTC", "2026-12-31T23:50:00Z", "2027-01-01T00:10:00Z", "Tomorrow 00:10"],
    ["UTC", "2026-12-31T23:50:00Z", "2027-01-02T00:10:00Z", "Sat 2 Jan 2027 00:10"],
  ])("in %s at %s, %s reads %s", (tz, now, planned, label) => {
    process.env.TZ = tz;
    expect(prepDateLabel(Date.parse(planned), Date.parse(now))).toBe(label);
  });

  it("finds the nearest prep across midnight whatever the zone", () => {
    for (const tz of ["Pacific/Auckland", "America/Los_Angeles", "UTC"]) {
      process.env.TZ = tz;
      const now = Date.parse("2026-03-03T23:50:00Z");
      const preps = [
        { id: "tomorrow", planned_at: Date.parse("2026-03-04T00:15:00Z") },
        { id: "today", planned_at: Date.parse("2026-03-03T23:30:00Z") },
      ];
      expect(nearbyPrep(preps, now)?.id).toBe("today");
    }
  });

  it("sets the next half hour across midnight in local time", () => {
    process.env.TZ = "Pacific/Auckland";
    expect(new Date(nextHalfHour(Date.parse("2026-03-03T10:50:00Z"))).toISOString()).toBe(
      "2026-03-03T11:00:00.000Z",
    );
  });
});
