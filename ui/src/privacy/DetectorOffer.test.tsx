// "Find personal data" from the transcript's Actions menu: the detector offer before the run, the
// run's note in the header and the Privacy panel afterwards.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { modelEntry, MIB } from "../test/models";
import { transcriptDetail } from "../test/transcript";
import { TranscriptView } from "../transcript/TranscriptView";
import { DETECTOR_DECLINED_KEY } from "./DetectorOffer";
import type { PiiStateView } from "./review";
import { runNote } from "./usePiiMenuRun";
import { setPrivacyView } from "./viewStore";

const NER = 278_736_360;
const TOKENIZER = 16_781_584;

const EMPTY: PiiStateView = {
  has_registry: false,
  entities: [],
  overrides: [],
  occurrences: [],
  run: null,
  rev: 0,
  control: null,
  running_percent: null,
};

const person = (id: string, status: "coded" | "suggested") => ({
  id,
  code: id.toUpperCase(),
  category: "PERSON" as const,
  status,
  canonical: id,
  variants: [],
  is_participant: false,
});

const span = (confidence: string) => ({
  entity_id: "p1",
  char_start: 0,
  char_end: 1,
  surface: "A",
  surface_norm: "a",
  ordinal: 0,
  confidence: confidence as "exact",
  accepted: false,
});

const FOUND: PiiStateView = {
  ...EMPTY,
  has_registry: true,
  entities: [person("p1", "coded"), person("p2", "coded"), person("p3", "suggested")],
  occurrences: [{ segment_id: 1, spans: [span("exact"), span("suffix"), span("lowercased")] }],
};

function catalogue(nerReady: boolean, tokenizerReady: boolean, withTokenizer = true) {
  return [
    modelEntry("whisper-small", "Whisper Small", 190_000_000, true),
    modelEntry("eu-pii-ner", "Personal-data detector (XLM-R, int8)", NER, nerReady),
    ...(withTokenizer
      ? [
          modelEntry(
            "eu-pii-tokenizer",
            "Personal-data detector tokenizer",
            TOKENIZER,
            tokenizerReady,
          ),
        ]
      : []),
  ];
}

beforeEach(() => {
  Element.prototype.scrollIntoView = () => {};
  setPrivacyView("job-1", { open: false, codes: false });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

function setup(configure: (mock: MockBridge) => void) {
  const mock = installMockBridge("main");
  mock.on("get_job", () => transcriptDetail([{ id: 1, text: "Anna met Ben.", start: 0, end: 2 }]));
  mock.on("prune_orphan_speakers", { removed: 0 });
  mock.on("get_pii_state", EMPTY);
  mock.on("run_pii_detection", { state: FOUND, report: { created: 3 } });
  mock.on("get_free_space", { free_bytes: 50_000 * MIB, free_human: "48.8 GiB" });
  configure(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TranscriptView jobId="job-1" refreshKey={0} onBack={vi.fn()} />
    </QueryClientProvider>,
  );
  return mock;
}

async function findFromActions(label = "Find personal data") {
  await screen.findByRole("textbox", { name: "Transcript" });
  await settle();
  fireEvent.keyDown(screen.getByRole("button", { name: "Actions" }), { key: "Enter" });
  fireEvent.click(await screen.findByRole("menuitem", { name: label }));
  await settle();
}

async function expectRunShown(mock: MockBridge) {
  await waitFor(() =>
    expect(mock.callsOf("run_pii_detection")).toEqual([{ request: { job_id: "job-1" } }]),
  );
  expect((await screen.findByText("3 new codes (2 total) · 2 to check")).getAttribute("role")).toBe(
    "status",
  );
  expect(screen.getByRole("complementary", { name: "Privacy" })).toBeTruthy();
}

describe("the header's note after a run", () => {
  it.each([
    { created: 3, state: FOUND, note: "3 new codes (2 total) · 2 to check" },
    { created: 1, state: { ...FOUND, occurrences: [] }, note: "1 new code (2 total)" },
    { created: 0, state: FOUND, note: "Nothing new (2 codes)" },
    {
      created: 0,
      state: { ...FOUND, entities: [person("p1", "coded")] },
      note: "Nothing new (1 code)",
    },
    { created: 0, state: EMPTY, note: "No personal data found" },
  ])("reads “$note”", ({ created, state, note }) => {
    expect(runNote(created, state)).toBe(note);
  });
});

describe("Find personal data from the Actions menu", () => {
  it.each([
    { name: "both files are ready", models: catalogue(true, true), declined: false },
    {
      name: "the tokenizer is not in the catalogue",
      models: catalogue(false, false, false),
      declined: false,
    },
    { name: "the user declined before", models: catalogue(false, false), declined: true },
  ])("runs without asking when $name", async ({ models, declined }) => {
    if (declined) localStorage.setItem(DETECTOR_DECLINED_KEY, "1");
    const mock = setup((m) => m.on("list_models", models));
    await findFromActions();
    expect(screen.queryByRole("dialog", { name: "Find personal data faster" })).toBeNull();
    await expectRunShown(mock);
  });

  it("counts the codes a first run added even when the report counts only resolved names", async () => {
    const mock = setup((m) => {
      m.on("list_models", catalogue(true, true));
      m.on("run_pii_detection", { state: FOUND, report: { created: 0 } });
    });
    await findFromActions();
    await waitFor(() => expect(mock.callsOf("run_pii_detection")).toHaveLength(1));
    expect(await screen.findByText("2 new codes (2 total) · 2 to check")).toBeTruthy();
  });

  it("stops on Not now; Find without it remembers the tick box and runs", async () => {
    const mock = setup((m) => m.on("list_models", catalogue(false, true)));
    await findFromActions();
    const dialog = screen.getByRole("dialog", { name: "Find personal data faster" });
    expect(dialog.textContent).toContain(
      "One-time 296 MB download. Without it, this takes a few minutes.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await settle();
    expect(screen.queryByRole("dialog", { name: "Find personal data faster" })).toBeNull();
    expect(mock.callsOf("run_pii_detection")).toEqual([]);

    fireEvent.keyDown(screen.getByRole("button", { name: "Actions" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Find personal data" }));
    await settle();
    fireEvent.click(screen.getByLabelText("Don't ask again (install later in Settings)"));
    fireEvent.click(screen.getByRole("button", { name: "Find without it" }));
    await expectRunShown(mock);
    expect(localStorage.getItem(DETECTOR_DECLINED_KEY)).toBe("1");
    expect(mock.callsOf("download_model")).toEqual([]);
  });
});

describe("Find personal data from the Actions menu: the download and the results", () => {
  it("downloads the missing files one after another with their progress, then runs", async () => {
    const finish: (() => void)[] = [];
    const mock = setup((m) => {
      m.on("list_models", catalogue(false, false));
      m.on(
        "download_model",
        (args: Record<string, unknown>) =>
          new Promise((resolve) =>
            finish.push(() => resolve((args.request as { model_id: string }).model_id)),
          ),
      );
    });
    await findFromActions();
    fireEvent.click(screen.getByRole("button", { name: "Download and find" }));
    await settle();
    act(() =>
      mock.emit("transcription-event", {
        event: "download_progress",
        model_id: "eu-pii-ner",
        percent: 40.4,
      }),
    );
    expect(screen.getByText("Downloading Personal-data detector (XLM-R, int8) · 40%")).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Downloading…" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    expect(mock.callsOf("download_model")).toEqual([{ request: { model_id: "eu-pii-ner" } }]);
    await act(async () => finish[0]());
    await settle();
    expect(mock.callsOf("download_model")).toEqual([
      { request: { model_id: "eu-pii-ner" } },
      { request: { model_id: "eu-pii-tokenizer" } },
    ]);
    expect(mock.callsOf("run_pii_detection")).toEqual([]);
    await act(async () => finish[1]());
    await expectRunShown(mock);
    expect(screen.queryByRole("dialog", { name: "Find personal data faster" })).toBeNull();
  });

  it("a failed download offers Close, which stops", async () => {
    const mock = setup((m) => {
      m.on("list_models", catalogue(true, false));
      m.fail("download_model", "download eu-pii-tokenizer: checksum mismatch");
    });
    await findFromActions();
    fireEvent.click(screen.getByRole("button", { name: "Download and find" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "download eu-pii-tokenizer: checksum mismatch",
    );
    fireEvent.click(
      screen.getAllByRole("button", { name: "Close" }).find((b) => b.textContent === "Close")!,
    );
    await settle();
    expect(mock.callsOf("download_model")).toEqual([{ request: { model_id: "eu-pii-tokenizer" } }]);
    expect(mock.callsOf("run_pii_detection")).toEqual([]);
  });

  it("refuses the download when the two files together do not fit beside 500 MiB of room", async () => {
    // Each file alone would fit; both together do not.
    const free = 500 * MIB + 290_000_000;
    const mock = setup((m) => {
      m.on("list_models", catalogue(false, false));
      m.on("get_free_space", { free_bytes: free, free_human: "776.6 MiB" });
    });
    await findFromActions();
    expect(screen.getByText("Not enough free disk space: 776.6 MiB available.")).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Download and find" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Find without it" }));
    await expectRunShown(mock);
  });

  it("with a registry the item counts the codes and opens the panel without a run", async () => {
    const mock = setup((m) => m.on("get_pii_state", FOUND));
    await findFromActions("View PII · 2 codes");
    expect(screen.getByRole("complementary", { name: "Privacy" })).toBeTruthy();
    expect(mock.callsOf("run_pii_detection")).toEqual([]);
    expect(mock.callsOf("list_models")).toEqual([]);
  });

  it("shows a failed run's text in the header", async () => {
    const mock = setup((m) => {
      m.on("list_models", catalogue(true, true));
      m.fail("run_pii_detection", "pii detection: no segments");
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await findFromActions();
    expect((await screen.findByText("pii detection: no segments")).getAttribute("role")).toBe(
      "status",
    );
    expect(logged).toHaveBeenCalledWith("[pii] detect failed", "pii detection: no segments");
    expect(mock.callsOf("run_pii_detection")).toHaveLength(1);
  });
});
