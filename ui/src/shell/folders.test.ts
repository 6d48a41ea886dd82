import { describe, expect, it } from "vitest";
import type { Folder, JobRow } from "../ipc/types";
import { folderCounts, jobsInSelection, UNFILED } from "./folders";

const folder = (id: string, parent: string | null): Folder => ({ id, name: id, parent_id: parent });
const job = (id: string, folderId: string | null): JobRow => ({
  job: { id, name: id, status: "done", folder_id: folderId, engine_family: "whisper" },
});

// a > b > c, plus a cycle x <-> y that must not hang.
const FOLDERS = [
  folder("a", null),
  folder("b", "a"),
  folder("c", "b"),
  folder("x", "y"),
  folder("y", "x"),
];
const JOBS = [
  job("1", "a"),
  job("2", "b"),
  job("3", "c"),
  job("4", null),
  job("5", "x"),
  job("6", "gone"),
];

describe("folder counts and selection", () => {
  it("counts each folder's own jobs and its descendants', also through a cycle", () => {
    const counts = folderCounts(JOBS, FOLDERS);
    expect(counts.all).toBe(6);
    expect(counts.unfiled).toBe(1);
    expect(Object.fromEntries(counts.byFolder)).toStrictEqual({ a: 3, b: 2, c: 1, x: 1, y: 1 });
  });

  it.each([
    [null, ["1", "2", "3", "4", "5", "6"]],
    [UNFILED, ["4"]],
    ["b", ["2", "3"]],
    ["y", ["5"]],
  ])("selection %s shows %j", (selection, ids) => {
    expect(jobsInSelection(JOBS, FOLDERS, selection).map(({ job: j }) => j.id)).toStrictEqual(ids);
  });
});
