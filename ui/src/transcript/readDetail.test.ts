import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { readJobDetail, SEGMENT_RANGE } from "./readDetail";

let mock: MockBridge;

function segment(position: number) {
  return {
    id: 100 + position,
    position,
    start_seconds: position,
    end_seconds: position + 1,
    text: `s${position}`,
  };
}

// A backend holding `total` segments that serves at most SEGMENT_RANGE of them per reply, the
// first range with the job as get_job does.
function serve(total: number) {
  const all = Array.from({ length: total }, (_, i) => segment(i));
  mock.on("get_job", () => ({
    job: { id: "job-1", name: "Long", status: "done" },
    segment_count: total,
    segments: all.slice(0, SEGMENT_RANGE),
    speakers: [],
  }));
  mock.on("get_job_segments", (args: { offset: number; limit: number }) => ({
    offset: args.offset,
    total,
    segments: all.slice(args.offset, args.offset + Math.min(args.limit, SEGMENT_RANGE)),
  }));
}

beforeEach(() => {
  mock = installMockBridge();
});
afterEach(() => {
  delete window.__TOLVANMERE_IPC__;
});

describe("readJobDetail", () => {
  it.each([
    [0, []],
    [1, []],
    [SEGMENT_RANGE, []],
    [SEGMENT_RANGE + 1, [SEGMENT_RANGE]],
    [2 * SEGMENT_RANGE + 501, [SEGMENT_RANGE, 2 * SEGMENT_RANGE]],
  ])("hands over all %i segments in order, reading the ranges at %j", async (total, offsets) => {
    serve(total);
    const detail = await readJobDetail("job-1");
    expect(detail.segments.map((s) => s.position)).toEqual(
      Array.from({ length: total }, (_, i) => i),
    );
    expect(detail.segment_count).toBe(total);
    expect(detail.job.name).toBe("Long");
    expect(mock.callsOf("get_job_segments")).toEqual(
      offsets.map((offset) => ({ jobId: "job-1", offset, limit: SEGMENT_RANGE })),
    );
  });

  it("stops at what there is when the transcript shrank while it was read", async () => {
    serve(SEGMENT_RANGE + 10);
    mock.on("get_job_segments", () => ({
      offset: SEGMENT_RANGE,
      total: SEGMENT_RANGE,
      segments: [],
    }));
    const detail = await readJobDetail("job-1");
    expect(detail.segments).toHaveLength(SEGMENT_RANGE);
    expect(detail.segment_count).toBe(SEGMENT_RANGE);
  });

  it("keeps no range after one that ends the transcript, the ranges being read at once", async () => {
    serve(3 * SEGMENT_RANGE + 10);
    const all = Array.from({ length: 3 * SEGMENT_RANGE }, (_, i) => segment(i));
    mock.on("get_job_segments", (args: { offset: number; limit: number }) => {
      // Five segments went from the second range while the ranges were on their way.
      const total = args.offset === SEGMENT_RANGE ? 2 * SEGMENT_RANGE - 5 : 3 * SEGMENT_RANGE;
      return {
        offset: args.offset,
        total,
        segments: all.slice(args.offset, Math.min(total, args.offset + args.limit)),
      };
    });
    const detail = await readJobDetail("job-1");
    expect(detail.segments.map((s) => s.position)).toEqual(
      Array.from({ length: 2 * SEGMENT_RANGE - 5 }, (_, i) => i),
    );
    expect(mock.callsOf("get_job_segments")).toHaveLength(3);
  });

  it("reads on after a range the byte bound cut short, each segment once", async () => {
    // Segments of several megabytes: the backend sends two of them per reply.
    const total = 10;
    const all = Array.from({ length: total }, (_, i) => segment(i));
    mock.on("get_job", () => ({
      job: { id: "job-1", name: "Large", status: "done" },
      segment_count: total,
      segments: all.slice(0, 2),
      speakers: [],
    }));
    mock.on("get_job_segments", (args: { offset: number; limit: number }) => ({
      offset: args.offset,
      total,
      segments: all.slice(args.offset, args.offset + Math.min(args.limit, 2)),
    }));
    const detail = await readJobDetail("job-1");
    expect(detail.segments.map((s) => s.position)).toEqual(
      Array.from({ length: total }, (_, i) => i),
    );
    expect(detail.segment_count).toBe(total);
    expect(mock.callsOf("get_job_segments").map((c) => c.offset)).toEqual([2, 4, 6, 8]);
  });

  it("passes a failed range read on", async () => {
    serve(SEGMENT_RANGE + 10);
    mock.fail("get_job_segments", "get_job_segments: job not found: job-1");
    await expect(readJobDetail("job-1")).rejects.toBe("get_job_segments: job not found: job-1");
  });
});
