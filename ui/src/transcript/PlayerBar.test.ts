import { describe, expect, it } from "vitest";
import {
  BARS,
  firstVisibleBar,
  peaksOf,
  placeholderPeaks,
  speedLabel,
  waveformSeek,
} from "./PlayerBar";
import { clampRate, playbackUrl } from "./playback";
import { isVideoPath } from "./document";

describe("player bar", () => {
  it.each([
    [1, "1×"],
    [1.25, "1.25×"],
    [0.5, "0.5×"],
    [0.75, "0.75×"],
    [2, "2×"],
  ])("speed %d reads %s", (rate, label) => {
    expect(speedLabel(rate)).toBe(label);
  });

  it.each([
    [0.1, 0.25],
    [5, 4],
    [1.5, 1.5],
  ])("clamps the rate %d to %d", (rate, clamped) => {
    expect(clampRate(rate)).toBe(clamped);
  });

  it("draws a placeholder of 400 bars between 0.04 and 1", () => {
    const peaks = placeholderPeaks();
    expect(peaks).toHaveLength(BARS);
    expect(Math.min(...peaks)).toBeGreaterThanOrEqual(0.04);
    expect(Math.max(...peaks)).toBeLessThanOrEqual(1);
    expect(peaks[0]).toBe(0.04);
  });

  it("reduces samples to block peaks scaled to the loudest", () => {
    const samples = new Float32Array(800);
    samples[3] = -0.5;
    samples[799] = 0.25;
    const peaks = peaksOf(samples)!;
    expect(peaks).toHaveLength(BARS);
    expect(peaks[1]).toBe(1);
    expect(peaks[399]).toBe(0.5);
    expect(peaks[2]).toBe(0);
    expect(peaksOf(new Float32Array(10))).toBeNull();
  });

  it.each([
    { time: 0, zoom: 8, first: 0 },
    { time: 3, zoom: 8, first: 0 },
    { time: 10, zoom: 8, first: 20 },
    { time: 50, zoom: 8, first: 180 },
    { time: 100, zoom: 8, first: 350 },
    { time: 50, zoom: 1, first: 0 },
  ])("at $time of 100 s with zoom $zoom the first bar is $first", ({ time, zoom, first }) => {
    expect(firstVisibleBar(time, 100, zoom)).toBeCloseTo(first);
  });

  it("seeks by the clicked fraction of the visible bars, within the duration", () => {
    expect(waveformSeek(0.5, 0, 100, 1)).toBe(50);
    expect(waveformSeek(0.5, 50, 100, 8)).toBeCloseTo(((180 + 25) / 400) * 100);
    expect(waveformSeek(2, 0, 100, 1)).toBe(100);
  });
});

describe("media source", () => {
  it("turns a path into an address of the media scheme, and no path into none", () => {
    expect(playbackUrl("/home/a b/talk.wav")).toBe(
      "tolvanmere-media://localhost/%2Fhome%2Fa%20b%2Ftalk.wav",
    );
    expect(playbackUrl("")).toBe("");
  });

  it("uses the shell's media server when it names one", () => {
    window.__TOLVANMERE_IPC__ = { invoke: async () => null, mediaBase: "http://127.0.0.1:4711/5e" };
    try {
      expect(playbackUrl("/home/a b/talk.wav")).toBe(
        "http://127.0.0.1:4711/5e/%2Fhome%2Fa%20b%2Ftalk.wav",
      );
    } finally {
      delete window.__TOLVANMERE_IPC__;
    }
  });

  it.each([
    ["/x/clip.MP4", true],
    ["tolvanmere-media://localhost/%2Fx%2Fclip.webm?t=1", true],
    ["/x/clip.m4v#frag", true],
    ["/x/talk.m4a", false],
    ["/x/talk.wav", false],
  ])("%s is video: %s", (path, video) => {
    expect(isVideoPath(path)).toBe(video);
  });
});
