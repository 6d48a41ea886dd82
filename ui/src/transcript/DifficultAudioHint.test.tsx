import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installMockBridge, settle } from "../test/mockBridge";
import type { EngineFamily } from "../ipc/types";
import { transcriptDetail } from "../test/transcript";
import { preferenceStore } from "../prefs/store";
import { DifficultAudioHint, isDifficultAudio, onlineLowConfidenceUrl } from "./DifficultAudioHint";

/** One segment of `count` words, the first `low` of them heard with confidence 0.4. */
function detail(
  count: number,
  low: number,
  job: { model_id: string; engine_family: EngineFamily } = {
    model_id: "whisper-small",
    engine_family: "whisper",
  },
) {
  const confidences = Array.from({ length: count }, (_, i) => (i < low ? 0.4 : 0.95));
  const text = Array.from({ length: count }, (_, i) => `w${i}`).join(" ");
  return transcriptDetail([{ id: 1, text, start: 0, end: count, confidences }], {
    job,
  });
}

describe("isDifficultAudio", () => {
  it.each([
    [99, 99, "whisper", false],
    [100, 30, "whisper", false],
    [100, 31, "whisper", true],
    [100, 10, "parakeet", false],
    [100, 11, "parakeet", true],
  ] as const)("%i words, %i unsure, %s -> %s", (count, low, family, expected) => {
    const confidences = Array.from({ length: count }, (_, i) => (i < low ? 0.59 : 0.6));
    expect(isDifficultAudio(confidences, family)).toBe(expected);
  });

  it("marks the link for the online service", () => {
    const url = new URL(onlineLowConfidenceUrl("https://example.invalid/online?a=1"));
    expect(url.searchParams.get("utm_source")).toBe("vornik");
    expect(url.searchParams.get("utm_medium")).toBe("editor-low-confidence");
    expect(url.searchParams.get("a")).toBe("1");
  });
});

describe("DifficultAudioHint", () => {
  beforeEach(() => {
    localStorage.clear();
    preferenceStore.getState().setOnlineRecommendationsEnabled(true);
  });
  afterEach(() => localStorage.clear());

  it("shows for unsure audio, opens the online page and stays away once dismissed for the file", async () => {
    const mock = installMockBridge("main");
    mock.on("plugin:opener|open_url", null);
    const { unmount } = render(<DifficultAudioHint detail={detail(120, 60)} />);
    expect(screen.getByText("Difficult audio.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Tolvanmere Online →" }));
    await settle();
    const opened = String(mock.callsOf("plugin:opener|open_url")[0]?.url);
    expect(new URL(opened).searchParams.get("utm_medium")).toBe("editor-low-confidence");

    fireEvent.click(screen.getByRole("button", { name: "Dismiss — don't show for this file" }));
    expect(screen.queryByText("Difficult audio.")).toBeNull();
    unmount();
    render(<DifficultAudioHint detail={detail(120, 60)} />);
    expect(screen.queryByText("Difficult audio.")).toBeNull();
  });

  it("stays away for clear audio and when online recommendations are off", () => {
    installMockBridge("main");
    const { unmount } = render(<DifficultAudioHint detail={detail(120, 5)} />);
    expect(screen.queryByText("Difficult audio.")).toBeNull();
    unmount();
    preferenceStore.getState().setOnlineRecommendationsEnabled(false);
    render(<DifficultAudioHint detail={detail(120, 60)} />);
    expect(screen.queryByText("Difficult audio.")).toBeNull();
  });

  it("counts the words of the rows a patch made again, over the many it kept", () => {
    installMockBridge("main");
    // Five rows of 30 words: two of them unsure at first, 60 of 150 words.
    const rows = Array.from({ length: 5 }, (_, r) => ({
      id: r + 1,
      text: Array.from({ length: 30 }, (_, i) => `r${r}w${i}`).join(" "),
      start: r * 30,
      end: r * 30 + 30,
      confidences: Array.from({ length: 30 }, () => (r < 2 ? 0.4 : 0.95)),
    }));
    const unsure = transcriptDetail(rows);
    const { rerender } = render(<DifficultAudioHint detail={unsure} />);
    expect(screen.getByText("Difficult audio.")).toBeTruthy();
    // One unsure row saved again with sure words: 30 of 150, no longer above the share.
    const clearer = transcriptDetail([
      { ...rows[0], confidences: rows[0].confidences.map(() => 0.9) },
    ]);
    const patched = { ...unsure, segments: [clearer.segments[0], ...unsure.segments.slice(1)] };
    rerender(<DifficultAudioHint detail={patched} />);
    expect(screen.queryByText("Difficult audio.")).toBeNull();
    rerender(<DifficultAudioHint detail={unsure} />);
    expect(screen.getByText("Difficult audio.")).toBeTruthy();
  });

  // The engine is the one the backend's catalogue names, whatever the model id reads like.
  it.each([
    ["parakeet-orvex", "parakeet", true],
    ["parakeet-orvex", "whisper", false],
    ["hand-placed-model", "parakeet", true],
    ["hand-placed-model", "whisper", false],
  ] as const)("a job of %s on %s, 20 of 100 words unsure: shown %s", (model, family, shown) => {
    installMockBridge("main");
    render(
      <DifficultAudioHint detail={detail(100, 20, { model_id: model, engine_family: family })} />,
    );
    expect(screen.queryByText("Difficult audio.") !== null).toBe(shown);
  });
});
