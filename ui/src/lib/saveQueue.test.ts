import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SAVE_MAX_WAIT_MS, SAVE_RETRY_MS, SaveQueue } from "./saveQueue";

/** A queue over one text: each send stores the text as it is when sent, after `latency` ms. */
function typist(idleMs: number, latency = 20, fail: () => boolean = () => false) {
  let text = "";
  let stored = "";
  const sends: { at: number; text: string }[] = [];
  let inFlight = 0;
  let most = 0;
  const queue = new SaveQueue<0>({
    idleMs,
    send: () => {
      const sent = text;
      sends.push({ at: Date.now(), text: sent });
      inFlight += 1;
      most = Math.max(most, inFlight);
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          inFlight -= 1;
          if (fail()) reject(new Error("disk full"));
          else {
            stored = sent;
            resolve(undefined);
          }
        }, latency),
      );
    },
  });
  return {
    queue,
    sends,
    type(key: string) {
      text += key;
      queue.mark(0);
    },
    get stored() {
      return stored;
    },
    get most() {
      return most;
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("save queue", () => {
  it.each([
    { what: "notes at 5 keys a second", idleMs: 750, every: 200 },
    { what: "notes at 12 keys a second", idleMs: 750, every: 83 },
    { what: "a paragraph at 12 keys a second", idleMs: 100, every: 83 },
    { what: "a paragraph at 20 keys a second", idleMs: 100, every: 50 },
  ])("stores $what while the typing never pauses", async ({ idleMs, every }) => {
    const t = typist(idleMs);
    // What was typed by each moment, to tell how old the oldest unstored key is at any time.
    const typedAt: number[] = [];
    let worst = 0;
    for (let now = 0; now < 6000; now += 1) {
      if (now % every === 0) {
        t.type("k");
        typedAt.push(now);
      }
      await vi.advanceTimersByTimeAsync(1);
      const firstUnstored = typedAt[t.stored.length];
      if (firstUnstored !== undefined) worst = Math.max(worst, Date.now() - firstUnstored);
    }
    expect(t.sends.length).toBeGreaterThan(6000 / 1000);
    expect(worst).toBeLessThan(1000);
    expect(worst).toBeLessThanOrEqual(SAVE_MAX_WAIT_MS + every + 20);
    expect(t.most).toBe(1);
  });

  it("sends once the typing pauses, and nothing when nothing changed", async () => {
    const t = typist(750);
    t.type("a");
    await vi.advanceTimersByTimeAsync(200);
    t.type("b");
    await vi.advanceTimersByTimeAsync(SAVE_MAX_WAIT_MS - 201);
    expect(t.sends).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sends).toEqual([{ at: SAVE_MAX_WAIT_MS, text: "ab" }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.sends).toHaveLength(1);
    expect(t.queue.isWaiting(0)).toBe(false);

    const short = typist(100);
    short.type("x");
    await vi.advanceTimersByTimeAsync(99);
    expect(short.sends).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(short.sends.map((s) => s.text)).toEqual(["x"]);
  });

  it("sends what came during a slow save as soon as it lands when it is overdue", async () => {
    const t = typist(100, 800);
    t.type("a");
    await vi.advanceTimersByTimeAsync(100);
    expect(t.sends.map((s) => s.text)).toEqual(["a"]);
    for (let i = 0; i < 7; i += 1) {
      await vi.advanceTimersByTimeAsync(100);
      t.type("b");
    }
    expect(t.sends).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(101);
    expect(t.sends).toEqual([
      { at: 100, text: "a" },
      { at: 900, text: "abbbbbbb" },
    ]);
    expect(t.most).toBe(1);
  });

  it("sends a failed save again with what it holds then, until it is stored", async () => {
    let failing = true;
    const t = typist(100, 10, () => failing);
    t.type("a");
    await vi.advanceTimersByTimeAsync(110);
    expect(t.queue.hasFailed(0)).toBe(true);
    expect(t.queue.isWaiting(0)).toBe(true);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS - 1);
    expect(t.sends).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(t.sends).toHaveLength(2);
    expect(t.queue.hasFailed(0)).toBe(true);
    // Typing after a failure is sent as typing is, with the text that failed.
    failing = false;
    t.type("b");
    await vi.advanceTimersByTimeAsync(110);
    expect(t.sends.map((s) => s.text)).toEqual(["a", "a", "ab"]);
    expect(t.stored).toBe("ab");
    expect(t.queue.hasFailed(0)).toBe(false);
    expect(t.queue.isWaiting(0)).toBe(false);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 2);
    expect(t.sends).toHaveLength(3);
  });

  it("sends what waits once when its editor goes, and a failure of it not again", async () => {
    const t = typist(750, 10, () => true);
    t.type("a");
    t.queue.dispose();
    expect(t.sends.map((s) => s.text)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3);
    expect(t.sends).toHaveLength(1);
    expect(t.queue.isWaiting(0)).toBe(false);
  });

  it("sends everything that waits when the window is left or hidden, and not what was dropped", async () => {
    const notes = typist(750);
    const paragraph = typist(100);
    const dropped = typist(750);
    notes.type("n");
    paragraph.type("p");
    dropped.type("d");
    dropped.queue.cancel(0);
    window.dispatchEvent(new Event("blur"));
    expect(notes.sends.map((s) => s.text)).toEqual(["n"]);
    expect(paragraph.sends.map((s) => s.text)).toEqual(["p"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(dropped.sends).toHaveLength(0);

    notes.type("m");
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(20);
    expect(notes.sends.map((s) => s.text)).toEqual(["n", "nm"]);
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });
});
