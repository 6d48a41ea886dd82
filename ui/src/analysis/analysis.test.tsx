import { cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle } from "../test/mockBridge";
import {
  evidenceOffset,
  autoAnalysisDecision,
  elapsedLabel,
  NO_PROVIDER_TEXT,
  relativeAge,
  shortError,
  sourceLanguage,
  transcriptHash,
  translationLanguageName,
  visibleSuggestions,
  type PendingAnalysis,
} from "./analysis";
import { SuggestionsPanel } from "./SuggestionsPanel";
import { SummaryPanel } from "./SummaryPanel";
import { useHashedTexts } from "./useSuggestionsRun";

afterEach(cleanup);

const PENDING: PendingAnalysis = {
  job_id: "job",
  status: "completed",
  last_run_at: 1_700_000_000,
  last_snapshot_hash_hex: null,
  corrections: [
    {
      original: "katte",
      correction: "cat",
      example_segment_id: 1,
      segment_edit_version: 0,
      example_excerpt: "The katte sat",
      confidence: 0.9,
    },
    {
      original: "sat",
      correction: "set",
      example_segment_id: 2,
      segment_edit_version: 0,
      example_excerpt: "",
      confidence: 0.9,
    },
    {
      original: "low",
      correction: "lo",
      example_segment_id: 1,
      segment_edit_version: 0,
      example_excerpt: "",
      confidence: 0.2,
    },
  ],
  speaker_labels: [
    {
      speaker_key: "SPEAKER_00",
      proposed_name: "Ada",
      evidence_segment_id: 1,
      segment_edit_version: 0,
      evidence_excerpt: "I'm Ada",
      confidence: 0.95,
    },
    {
      speaker_key: "SPEAKER_01",
      proposed_name: "Bo",
      evidence_segment_id: 1,
      segment_edit_version: 0,
      evidence_excerpt: "",
      confidence: 0.95,
    },
  ],
  speakers_snapshot: [
    { speaker_key: "SPEAKER_00", display_name: "SPEAKER_00" },
    { speaker_key: "SPEAKER_01", display_name: "SPEAKER_01" },
  ],
};

const SEGMENTS = [
  { id: 1, text: "Hi, I'm Ada. The katte sat.", edit_version: 0 },
  { id: 2, text: "It sat.", edit_version: 3 },
];

describe("which suggestions still fit", () => {
  it("hides low confidence, edited segments and renamed speakers", () => {
    const names = new Map([
      ["SPEAKER_00", "SPEAKER_00"],
      ["SPEAKER_01", "Bob"],
    ]);
    const visible = visibleSuggestions(PENDING, SEGMENTS, names);
    expect(visible.corrections.map((c) => c.original)).toEqual(["katte"]);
    expect(visible.speakers.map((s) => s.proposed_name)).toEqual(["Ada"]);
    expect(visible.hidden).toBe(3);
    expect(visibleSuggestions(null, SEGMENTS, names).hidden).toBe(0);
  });

  it("hashes the transcript as the backend does", async () => {
    // SHA-256 of "a\nb\n".
    expect(await transcriptHash(["a", "b"])).toBe(
      "911169ddaaf146aff539f58c26c489af3b892dff0fe283c1c264c65ae5aa59a2",
    );
    expect(await transcriptHash([])).toBe(
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    );
    expect(await transcriptHash(["ä"])).not.toBe(await transcriptHash(["a"]));
  });

  it("hashes texts longer than a slice, pairs and wide letters at the slice edges, as one", async () => {
    const slice = 1 << 20;
    const texts = [
      `${"a".repeat(slice - 1)}\u{1F600}${"b".repeat(10)}`,
      "ä".repeat(slice + 3),
      "\u4e2d\u6587".repeat(slice),
      "",
    ];
    const whole = new TextEncoder().encode(texts.map((t) => `${t}\n`).join(""));
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", whole));
    expect(await transcriptHash(texts)).toBe(
      [...digest].map((b) => b.toString(16).padStart(2, "0")).join(""),
    );
  });

  it("writes times, ages, names and short errors", () => {
    expect(elapsedLabel(400)).toBe("0s");
    expect(elapsedLabel(59_999)).toBe("59s");
    expect(elapsedLabel(61_000)).toBe("1m 01s");
    expect(relativeAge(59_400)).toBe("59s ago");
    expect(relativeAge(90_000)).toBe("2 min ago");
    expect(relativeAge(3 * 3600_000)).toBe("3 h ago");
    expect(relativeAge(49 * 3600_000)).toBe("2d ago");
    expect(translationLanguageName("de")).toBe("Deutsch");
    expect(translationLanguageName("sv")).toBe("SV");
    expect(sourceLanguage({ language: "auto", detected_language: null })).toBeNull();
    expect(sourceLanguage({ language: "auto", detected_language: "nl" })).toBe("nl");
    expect(sourceLanguage({ language: "na", detected_language: null })).toBeNull();
    expect(shortError("a".repeat(30))).toHaveLength(24);
  });
});

function renderPanel(
  provider: string,
  pending: PendingAnalysis | null = PENDING,
  settings: Record<string, unknown> = { remote_consent: {}, auto_add_corrections_to_vocab: true },
  open = true,
) {
  const mock = installMockBridge("main");
  mock.on("get_pending_analysis", pending);
  mock.on("get_active_llm_provider_id", provider);
  mock.on("get_analyze_settings", settings);
  mock.on("analyze_transcript", null);
  mock.on("accept_correction", { segments_modified: 1, vocabulary_id: 4 });
  const onApplied = vi.fn();
  const onJump = vi.fn();
  render(
    <QueryClientProvider client={createQueryClient()}>
      <SuggestionsPanel
        jobId="job"
        open={open}
        durationSeconds={600}
        segments={SEGMENTS}
        speakerNames={new Map([["SPEAKER_00", "SPEAKER_00"]])}
        onJump={onJump}
        onApplied={onApplied}
      />
    </QueryClientProvider>,
  );
  return { mock, onApplied, onJump };
}

describe("jumping to a suggestion's evidence", () => {
  it.each([
    ["The cat sat; the Katte sat", "katte", 17],
    ["Scattered katten, then katte.", "katte", 23],
    ["Scattered katten only", "katte", 10],
    ["(a+b) then a+b", "a+b", 1],
    ["nothing here", "katte", 0],
    ["anything", "  ", 0],
    ["Ça va, ça", "ÇA", 0],
  ])("finds %j's %j at %i", (paragraph, text, offset) => {
    expect(evidenceOffset(paragraph, text)).toBe(offset);
  });
});

describe("the suggestions panel", () => {
  it("accepts a correction everywhere, with the typed text", async () => {
    const { mock, onApplied, onJump } = renderPanel("local_llama");
    const field = await screen.findByLabelText('Replace "katte" with');
    fireEvent.change(field, { target: { value: "cat" } });
    expect(screen.getByText("Accepting replaces every occurrence.")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "✓" })).toHaveLength(2);
    fireEvent.click(screen.getByTitle("Replace every occurrence in the transcript"));
    await waitFor(() => expect(onApplied).toHaveBeenCalled());
    expect(mock.callsOf("accept_correction")[0]).toEqual({
      request: {
        job_id: "job",
        original: "katte",
        correction: "cat",
        add_to_vocab: true,
        example_segment_id: 1,
        segment_edit_version: 0,
        example_excerpt: "The katte sat",
        replace_all: true,
      },
    });
    expect(
      screen.getByText("Accepted corrections also go to this project's vocabulary."),
    ).toBeTruthy();
    fireEvent.click(screen.getByTitle('Jump to "katte" in the transcript'));
    expect(onJump).toHaveBeenCalledWith(1, "katte");
    expect(screen.getByText(/hidden after your edits/).textContent).toBe(
      "3 suggestions hidden after your edits. Re-run to refresh.",
    );
  });

  it("refuses an unchanged correction and dismisses with Escape", async () => {
    const { mock } = renderPanel("local_llama");
    const field = await screen.findByLabelText('Replace "katte" with');
    fireEvent.change(field, { target: { value: " KATTE " } });
    expect((screen.getByTitle("Type a correction first") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Escape" });
    await settle();
    expect(mock.callsOf("dismiss_correction")).toEqual([
      { request: { job_id: "job", original: "katte" } },
    ]);
  });

  it("asks before sending the transcript to a cloud provider", async () => {
    const { mock } = renderPanel("anthropic", null);
    const run = await screen.findByRole("button", { name: "Run" });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(run);
    expect(await screen.findByText("Send transcript to Anthropic?")).toBeTruthy();
    expect(mock.callsOf("analyze_transcript")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await settle();
    expect(mock.callsOf("analyze_transcript")).toEqual([
      { request: { job_id: "job", vocab: true, speakers: true } },
    ]);
  });

  it("says how to set up a model when none is", async () => {
    renderPanel("disabled", null);
    expect(await screen.findByText(NO_PROVIDER_TEXT)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Run" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the automatic analysis", () => {
  const base = {
    running: false,
    storedHash: null,
    currentHash: "h",
    providerId: "local_llama",
    consented: false,
    vocab: true,
    speakers: true,
    autoShort: true,
    autoLong: true,
    durationSeconds: 600,
    totalChars: 100,
  };
  it.each([
    ["a run in progress", { running: true }, "wait"],
    ["the same transcript analysed", { storedHash: "h" }, "reuse"],
    ["another transcript analysed", { storedHash: "g" }, "skip"],
    ["no model", { providerId: "disabled" }, "skip"],
    ["a cloud model without consent", { providerId: "anthropic" }, "skip"],
    ["a cloud model with consent", { providerId: "anthropic", consented: true }, "run"],
    ["nothing asked for", { vocab: false, speakers: false }, "skip"],
    ["short job, auto off", { autoShort: false }, "skip"],
    ["45-minute recording", { durationSeconds: 2700 }, "run"],
    ["two-hour recording", { durationSeconds: 7200 }, "skip"],
    ["60,000-character document", { durationSeconds: null, totalChars: 60_000 }, "skip"],
    ["short document", { durationSeconds: null }, "run"],
  ] as const)("%s", (_name, change, kind) => {
    expect(autoAnalysisDecision({ ...base, ...change }).kind).toBe(kind);
  });

  it("runs only the vocabulary part of a long recording", () => {
    expect(autoAnalysisDecision({ ...base, durationSeconds: 2700 })).toEqual({
      kind: "run",
      vocab: true,
      speakers: false,
    });
  });

  it("starts by itself once when the settings allow, with the panel closed", async () => {
    const { mock } = renderPanel(
      "local_llama",
      null,
      {
        remote_consent: {},
        auto_short_jobs: true,
        vocab_extraction: true,
        speaker_auto_labeling: false,
      },
      false,
    );
    await waitFor(() => expect(mock.callsOf("analyze_transcript")).toHaveLength(1));
    expect(mock.callsOf("analyze_transcript")[0]).toEqual({
      request: { job_id: "job", vocab: true, speakers: false },
    });
    await settle();
    expect(mock.callsOf("analyze_transcript")).toHaveLength(1);
  });
});

describe("the summary panel", () => {
  it("renders model text without raw HTML or script links", () => {
    const text =
      'Decided **budget**. <img src=x onerror="alert(1)"> [bad](javascript:alert(1)) [ok](https://example.org)';
    const { container } = render(
      <SummaryPanel
        summary={text}
        generatedAt={Date.now() - 90_000}
        running={false}
        expanded
        onToggle={() => {}}
        noProvider={false}
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText("AI summary")).toBeTruthy();
    expect(screen.getByText("generated 2 min ago")).toBeTruthy();
    expect(container.querySelector("strong")?.textContent).toBe("budget");
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector('a[href^="javascript"]')).toBeNull();
    expect(screen.getByText("bad").closest("a")).toBeNull();
  });

  it("starts collapsed and shows the set-up sentence without a model", () => {
    const onToggle = vi.fn();
    const { rerender } = render(
      <SummaryPanel
        summary="Text"
        generatedAt={null}
        running={false}
        expanded={false}
        onToggle={onToggle}
        noProvider={false}
        onCancel={() => {}}
      />,
    );
    expect(screen.queryByText("Text")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /AI summary/ }));
    expect(onToggle).toHaveBeenCalled();
    rerender(
      <SummaryPanel
        summary={null}
        generatedAt={null}
        running={false}
        expanded
        onToggle={onToggle}
        noProvider
        onCancel={() => {}}
      />,
    );
    expect(screen.getByText(NO_PROVIDER_TEXT)).toBeTruthy();
  });
});

describe("the texts the suggestions panel hashes", () => {
  it("hashes a closed panel's texts again only when the stored hash changes", () => {
    const first = ["a"];
    const typed = ["ab"];
    const more = ["abc"];
    const { result, rerender } = renderHook(
      ({ texts, open, stored }: { texts: string[]; open: boolean; stored: string | null }) =>
        useHashedTexts(texts, open, stored),
      { initialProps: { texts: first, open: false, stored: null as string | null } },
    );
    const steps: [string[], boolean, string | null, string[]][] = [
      // Saved keystrokes while closed: the texts hashed stay.
      [typed, false, null, first],
      // A run stored a new hash: the texts of now are hashed.
      [typed, false, "h1", typed],
      [more, false, "h1", typed],
      // An open panel follows every change, and shows what it was hashed from.
      [more, true, "h1", more],
      [first, true, "h1", first],
    ];
    for (const [texts, open, stored, hashed] of steps) {
      rerender({ texts, open, stored });
      expect(result.current).toBe(hashed);
    }
  });
});
