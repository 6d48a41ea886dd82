import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import type { HardwareReport, ModelListEntry } from "../ipc/types";
import { KEYS, preferenceStore } from "../prefs/store";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { ALL_SETUP_MODELS, hardwareReport, MIB, modelList, withoutDownloads } from "../test/models";
import { OnboardingProvider, useOnboardingActions } from "./OnboardingProvider";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

interface Backend {
  hardware: HardwareReport | (() => HardwareReport);
  models: ModelListEntry[];
  /** Bytes answered by get_free_space; absent makes the command missing. */
  freeBytes?: number;
  download?: (modelId: string) => unknown;
  /** Where find_llama_server finds the server program: a path, null for nowhere; absent makes
   * the command missing. */
  llamaServer?: string | null;
}

function Probe() {
  const { openOnboarding, isOnboardingOpen } = useOnboardingActions();
  return (
    <button type="button" onClick={openOnboarding}>
      Re-run welcome tour ({isOnboardingOpen ? "open" : "closed"})
    </button>
  );
}

function renderTour(backend: Backend): MockBridge {
  const mock = installMockBridge("main");
  mock.on("detect_hardware", () =>
    typeof backend.hardware === "function" ? backend.hardware() : backend.hardware,
  );
  mock.on("list_models", () => backend.models);
  if (backend.freeBytes === undefined)
    mock.fail("get_free_space", "Command get_free_space not found");
  else
    mock.on("get_free_space", () => ({
      free_bytes: backend.freeBytes,
      free_human: "",
      threshold_human: "",
    }));
  mock.on("download_model", (args: Record<string, unknown>) => {
    const modelId = (args.request as { model_id: string }).model_id;
    return backend.download ? backend.download(modelId) : {};
  });
  if (backend.llamaServer !== undefined)
    mock.on("find_llama_server", {
      found: backend.llamaServer !== null,
      path: backend.llamaServer,
    });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <OnboardingProvider>
        <Probe />
      </OnboardingProvider>
    </QueryClientProvider>,
  );
  return mock;
}

const GIB = 1024 * MIB;
const tour = () => screen.queryByRole("dialog", { name: "Tolvanmere" });
const stepId = () => tour()?.getAttribute("data-onboarding-step");
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const enabled = (name: string) => !button(name).hasAttribute("disabled");
const next = () => fireEvent.click(button("Continue"));
const card = (label: string) => screen.getByRole("group", { name: label });
const downloads = (mock: MockBridge) =>
  mock.callsOf("download_model").map((a) => (a.request as { model_id: string }).model_id);
const listening = (mock: MockBridge) =>
  waitFor(() =>
    expect(mock.callsOf("plugin:event|listen").map((a) => a.event)).toContain(
      "transcription-event",
    ),
  );
const progress = (mock: MockBridge, modelId: string, percent: number) =>
  act(() =>
    mock.emit("transcription-event", { event: "download_progress", model_id: modelId, percent }),
  );

async function goTo(step: string) {
  await screen.findByRole("dialog", { name: "Tolvanmere" });
  while (stepId() !== step) {
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    next();
  }
}

beforeEach(() => {
  preferenceStore.setState({
    onboarding: { completedAt: null, skipped: false, stepProgress: {} },
    dictationPasteMode: "auto_paste",
  });
});

describe("opening and closing", () => {
  it.each([
    ["the close button", () => fireEvent.click(button("Close onboarding"))],
    ["Escape", () => fireEvent.keyDown(tour()!, { key: "Escape" })],
  ])(
    "closing with %s on the first step completes the tour as skipped, for good",
    async (_, close) => {
      renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
      expect((await screen.findByRole("dialog", { name: "Tolvanmere" })).textContent).toContain(
        "1 of 7 · For your eyes only",
      );
      close();
      await waitFor(() => expect(tour()).toBeNull());
      const stored = JSON.parse(window.localStorage.getItem(KEYS.onboardingState)!);
      expect(stored).toMatchObject({ skipped: true, completedAt: expect.any(Number) });
      expect(window.localStorage.getItem(KEYS.privacyOnboardingSeen)).toBe("true");
      expect(button(/Re-run welcome tour/).textContent).toContain("closed");
    },
  );

  it("opens again from its first step, keeping what was done", async () => {
    preferenceStore.setState({
      onboarding: { completedAt: 1, skipped: true, stepProgress: { philosophy: "done" } },
    });
    renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
    await settle();
    expect(tour()).toBeNull();
    fireEvent.click(button(/Re-run welcome tour/));
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    expect(stepId()).toBe("philosophy");
    expect(preferenceStore.getState().onboarding).toStrictEqual({
      completedAt: null,
      skipped: false,
      stepProgress: { philosophy: "done" },
    });
  });

  it("refuses the actions outside the provider", () => {
    installMockBridge("main");
    expect(() => render(<Probe />)).toThrow(
      "useOnboardingActions must be used inside an <OnboardingProvider>",
    );
  });
});

describe("a walk through the tour", () => {
  it("with every model installed: model steps are done at once and the tour ends not skipped", async () => {
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(ALL_SETUP_MODELS),
      freeBytes: 50 * GIB,
    });
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    expect(document.activeElement).toBe(button("Continue"));
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    next();

    expect(tour()!.textContent).toContain("2 of 7 · Your PC");
    expect(document.activeElement).toBe(button("Continue"));
    const rows = within(await screen.findByRole("table"))
      .getAllByRole("row")
      .map((row) => row.textContent);
    expect(rows).toStrictEqual([
      "ProcessorAMD Ryzen 7 7840U",
      "Memory16 GB",
      "Processor threads8",
      "SystemLinux",
      "PowerPlugged in",
    ]);
    expect(tour()!.textContent).toContain("Excellent");
    fireEvent.click(button("Skip"));

    expect(stepId()).toBe("asr-model");
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    expect(card("Parakeet Orvex (25 European languages)").textContent).toContain("All set!");
    await waitFor(() =>
      expect(mock.callsOf("set_asr_engine")).toStrictEqual([{ request: { engine: "parakeet" } }]),
    );
    next();
    expect(stepId()).toBe("auxiliary-models");
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    const marks = within(screen.getByRole("list", { name: "Onboarding progress" }))
      .getAllByRole("listitem")
      .map((mark) => mark.getAttribute("data-state"));
    expect(marks).toStrictEqual([
      "done",
      "skipped",
      "done",
      "current",
      "pending",
      "pending",
      "pending",
    ]);
    next();
    expect(stepId()).toBe("llm");
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    next();

    expect(stepId()).toBe("dictation");
    fireEvent.click(screen.getByRole("radio", { name: "Clipboard" }));
    expect(preferenceStore.getState().dictationPasteMode).toBe("clipboard_only");
    expect(screen.getByRole("radio", { name: "Clipboard" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    expect(screen.getByRole("radio", { name: "Auto-paste" }).getAttribute("aria-checked")).toBe(
      "false",
    );
    next();

    expect(stepId()).toBe("all-set");
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    fireEvent.click(button("Start transcribing"));
    await waitFor(() => expect(tour()).toBeNull());
    expect(preferenceStore.getState().onboarding).toMatchObject({
      skipped: false,
      completedAt: expect.any(Number),
      stepProgress: {
        philosophy: "done",
        hardware: "skipped",
        "asr-model": "done",
        "auxiliary-models": "done",
        llm: "done",
        dictation: "done",
        "all-set": "done",
      },
    });
    expect(downloads(mock)).toStrictEqual([]);
  });

  it("goes back a step, keeping the statuses", async () => {
    renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
    await goTo("hardware");
    fireEvent.click(button("Back"));
    expect(stepId()).toBe("philosophy");
    expect(preferenceStore.getState().onboarding.stepProgress).toStrictEqual({
      philosophy: "done",
    });
  });
});

describe("the speech model step", () => {
  it("downloads the recommended model by itself and unlocks Continue once it is ready", async () => {
    const backend: Backend = {
      hardware: hardwareReport(),
      models: modelList(),
      freeBytes: 50 * GIB,
    };
    const pending = deferred<unknown>();
    backend.download = () => pending.promise;
    const mock = renderTour(backend);
    await listening(mock);
    await goTo("asr-model");

    await waitFor(() => expect(downloads(mock)).toStrictEqual(["parakeet-orvex"]));
    const parakeet = card("Parakeet Orvex (25 European languages)");
    expect(parakeet.getAttribute("data-state")).toBe("downloading");
    expect(parakeet.textContent).toContain(
      "25 European languages. For others, add Whisper in Settings.",
    );
    progress(mock, "parakeet-orvex", 37.5);
    expect(parakeet.textContent).toContain("Downloading… 38%");
    expect(within(parakeet).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("38");
    expect(enabled("Continue")).toBe(false);

    backend.models = modelList(["parakeet-orvex"]);
    await act(async () => pending.resolve({ model_id: "parakeet-orvex" }));
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    expect(card("Parakeet Orvex (25 European languages)").textContent).toContain("All set!");
    expect(mock.callsOf("set_asr_engine")).toStrictEqual([{ request: { engine: "parakeet" } }]);
    expect(downloads(mock)).toStrictEqual(["parakeet-orvex"]);
  });

  it("shows a failed download with its text, the report link and Try again; the step stays incomplete", async () => {
    let attempt = 0;
    const mock = renderTour({
      hardware: hardwareReport({ total_mem_mib: 6 * 1024 }),
      models: modelList(),
      freeBytes: 50 * GIB,
      download: () => {
        attempt += 1;
        throw {
          code: attempt === 1 ? "internal" : "unavailable",
          message: `download whisper-small: checksum mismatch (attempt ${attempt})`,
        };
      },
    });
    await goTo("asr-model");
    const small = await waitFor(() => {
      const found = card("Whisper Small (multilingual)");
      expect(found.getAttribute("data-state")).toBe("error");
      return found;
    });
    expect(small.textContent).toContain("Multilingual, sized for under 8 GB of memory.");
    expect(small.textContent).toContain("download whisper-small: checksum mismatch (attempt 1)");
    expect(within(small).getByRole("button", { name: "Report this" })).toBeTruthy();
    expect(enabled("Continue")).toBe(false);
    await settle();
    expect(downloads(mock)).toStrictEqual(["whisper-small"]);

    fireEvent.click(within(small).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(small.textContent).toContain("(attempt 2)"));
    // A report helps with the program's own fault, not with a hub that cannot be reached.
    expect(within(small).queryByRole("button", { name: "Report this" })).toBeNull();
    expect(downloads(mock)).toStrictEqual(["whisper-small", "whisper-small"]);
    expect(mock.callsOf("set_asr_engine")).toStrictEqual([]);
  });

  it("a step done in an earlier run does not let a missing model through", async () => {
    preferenceStore.setState({
      onboarding: {
        completedAt: null,
        skipped: false,
        stepProgress: { philosophy: "done", hardware: "done", "asr-model": "done" },
      },
    });
    const never = () => new Promise(() => {});
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(),
      freeBytes: 50 * GIB,
      download: never,
    });
    await goTo("asr-model");
    await waitFor(() => expect(downloads(mock)).toStrictEqual(["parakeet-orvex"]));
    expect(enabled("Continue")).toBe(false);
  });

  it("without the hardware the model steps cannot complete, but the tour can still be left", async () => {
    const mock = renderTour({
      hardware: () => {
        throw "Command detect_hardware not found";
      },
      models: modelList(ALL_SETUP_MODELS),
    });
    await goTo("hardware");
    expect(
      await screen.findByText("Couldn't read your hardware. You can still continue."),
    ).toBeTruthy();
    next();
    expect(
      await screen.findByText("Couldn't load the models. Set this up later in Settings."),
    ).toBeTruthy();
    await settle();
    expect(enabled("Continue")).toBe(false);
    expect(enabled("Skip")).toBe(true);
    expect(enabled("Close onboarding")).toBe(true);
    expect(downloads(mock)).toStrictEqual([]);
  });
});

describe("the voice and search step", () => {
  const AUX = ["nemotron-3-diarization-int8", "bge-m3-int8", "bge-m3-tokenizer"];

  it("downloads the speaker and search models one after another, never the voice model", async () => {
    const backend: Backend = {
      hardware: hardwareReport(),
      models: modelList(["parakeet-orvex"]),
      freeBytes: 50 * GIB,
    };
    const waiting = new Map<string, ReturnType<typeof deferred<unknown>>>();
    backend.download = (id) => {
      const pending = deferred<unknown>();
      waiting.set(id, pending);
      return pending.promise;
    };
    const mock = renderTour(backend);
    await goTo("auxiliary-models");
    const ready: string[] = ["parakeet-orvex"];
    for (const [at, id] of AUX.entries()) {
      await waitFor(() => expect(downloads(mock)).toStrictEqual(AUX.slice(0, at + 1)));
      const states = ["Speaker detection", "Search", "Search support file"].map((label) =>
        card(label).getAttribute("data-state"),
      );
      expect(states).toStrictEqual(
        AUX.map((_, i) => (i < at ? "ready" : i === at ? "downloading" : "queued")),
      );
      expect(enabled("Continue")).toBe(false);
      ready.push(id);
      backend.models = modelList(ready);
      await act(async () => waiting.get(id)!.resolve({ model_id: id }));
    }
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    expect(downloads(mock)).toStrictEqual(AUX);
    expect(screen.queryByRole("group", { name: "Voice detection" })).toBeNull();
  });

  it("with the hub down every card says its download failed, offers Try again, and Continue opens", async () => {
    const backend: Backend = {
      hardware: hardwareReport(),
      models: modelList(["parakeet-orvex"]),
      freeBytes: 50 * GIB,
      download: (id) => {
        throw { code: "unavailable", message: `Could not reach the model hub for ${id}.` };
      },
    };
    const mock = renderTour(backend);
    await goTo("auxiliary-models");
    const labels = ["Speaker detection", "Search", "Search support file"];
    await waitFor(() =>
      expect(labels.map((label) => card(label).getAttribute("data-state"))).toStrictEqual([
        "error",
        "error",
        "error",
      ]),
    );
    expect(downloads(mock)).toStrictEqual(AUX);
    for (const label of labels) {
      expect(within(card(label)).getByRole("button", { name: "Try again" })).toBeTruthy();
      expect(card(label).textContent).not.toContain("Waiting");
    }
    await waitFor(() => expect(enabled("Continue")).toBe(true));

    backend.download = (id) => {
      backend.models = modelList(["parakeet-orvex", id]);
      return { model_id: id };
    };
    fireEvent.click(within(card("Search")).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(card("Search").getAttribute("data-state")).toBe("ready"));
    expect(downloads(mock)).toStrictEqual([...AUX, AUX[1]]);
    await settle();
    // The other failed cards wait for their own Try again.
    expect(downloads(mock)).toHaveLength(AUX.length + 1);
  });

  it("offers the best models that can be downloaded when Parakeet and the speaker model must be placed by hand", async () => {
    const byHand = ["parakeet-orvex", "nemotron-3-diarization-int8"];
    const backend: Backend = {
      hardware: hardwareReport(),
      models: withoutDownloads(modelList(), byHand),
      freeBytes: 50 * GIB,
    };
    const mock = renderTour(backend);
    backend.download = (id) => {
      backend.models = withoutDownloads(modelList([...downloads(mock), id]), byHand);
      return { model_id: id };
    };
    await goTo("asr-model");
    await waitFor(() => expect(downloads(mock)).toStrictEqual(["whisper-small"]));
    // Placing files by hand is for Settings, not for a newcomer's tour.
    expect(tour()!.textContent).not.toContain("by hand");
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    next();
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    // Speaker labels come from the older pair, which can be downloaded.
    expect(downloads(mock)).toStrictEqual([
      "whisper-small",
      "pyannote-segmentation-3.0",
      "wespeaker-resnet34",
      "bge-m3-int8",
      "bge-m3-tokenizer",
    ]);
    expect(card("Speaker detection").getAttribute("data-state")).toBe("ready");
    expect(card("Speaker voices").getAttribute("data-state")).toBe("ready");
  });

  it("starts nothing when the speaker model does not fit on the disk, and says so", async () => {
    // The recordings' free-space command is missing: the hardware report's figure counts.
    const mock = renderTour({
      hardware: hardwareReport({}, 500 * MIB + 100_000_000),
      models: modelList(["parakeet-orvex"]),
    });
    await goTo("hardware");
    const warning = await screen.findByRole("note");
    expect(warning.textContent).toContain("Not enough disk space");
    expect(warning.textContent).toContain(
      "Nemotron-3 speaker diarizer (Sortformer v3) needs 7 MB more",
    );
    expect(warning.textContent).toContain("Free up space, then re-run this tour from Settings.");

    await goTo("auxiliary-models");
    await settle();
    const speaker = card("Speaker detection");
    expect(speaker.getAttribute("data-state")).toBe("insufficient_disk");
    expect(speaker.textContent).toContain(
      "Needs 7 MB more free space (107 MB download). Free up space, then re-run the tour from Settings.",
    );
    expect(within(speaker).getByRole("button", { name: "Download" }).hasAttribute("disabled")).toBe(
      true,
    );
    expect(downloads(mock)).toStrictEqual([]);
    expect(enabled("Continue")).toBe(false);
  });
});

describe("the voice and search step's names", () => {
  it("names a failed download as its card does, not by the catalogue's label", async () => {
    const backend: Backend = {
      hardware: hardwareReport(),
      models: modelList(["parakeet-orvex"]),
      freeBytes: 50 * GIB,
      download: (id) => {
        const label = modelList([]).find((m) => m.spec.id === id)?.spec.label ?? id;
        throw { code: "unavailable", message: `${label} did not download: the hub is down.` };
      },
    };
    renderTour(backend);
    await goTo("auxiliary-models");
    for (const name of ["Speaker detection", "Search", "Search support file"]) {
      await waitFor(() => expect(card(name).getAttribute("data-state")).toBe("error"));
      expect(card(name).textContent).toContain(`${name} did not download: the hub is down.`);
    }
  });
});

describe("leaving the tour", () => {
  const STEPS = [
    "philosophy",
    "hardware",
    "asr-model",
    "auxiliary-models",
    "llm",
    "dictation",
    "all-set",
  ];

  it.each(
    STEPS.flatMap((step) => [[step, "the close button"] as const, [step, "Escape"] as const]),
  )("on %s, %s closes the tour as skipped; Settings can open it again", async (step, how) => {
    // Nothing installed and every download hanging: the model steps never complete.
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(),
      freeBytes: 50 * GIB,
      download: () => new Promise(() => {}),
    });
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    while (stepId() !== step)
      fireEvent.click(enabled("Continue") ? button("Continue") : button("Skip"));
    if (how === "Escape") fireEvent.keyDown(tour()!, { key: "Escape" });
    else fireEvent.click(button("Close onboarding"));
    await waitFor(() => expect(tour()).toBeNull());
    expect(preferenceStore.getState().onboarding).toMatchObject({
      skipped: true,
      completedAt: expect.any(Number),
    });
    fireEvent.click(button(/Re-run welcome tour/));
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    expect(stepId()).toBe("philosophy");
    void mock;
  });

  it("skips a model step whose download has not finished; the download goes on", async () => {
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(),
      freeBytes: 50 * GIB,
      download: () => new Promise(() => {}),
    });
    await goTo("asr-model");
    await waitFor(() => expect(downloads(mock)).toStrictEqual(["parakeet-orvex"]));
    fireEvent.click(button("Skip"));
    expect(stepId()).toBe("auxiliary-models");
    expect(preferenceStore.getState().onboarding.stepProgress["asr-model"]).toBe("skipped");
  });
});

describe("the information steps", () => {
  it.each([
    ["tap", "Press Ctrl+Shift+Space, speak, then pause to finish."],
    ["push_to_talk", "Hold Ctrl+Shift+Space, speak, release."],
  ] as const)("the dictation step explains the %s mode", async (mode, text) => {
    preferenceStore.setState({ dictationMode: mode });
    renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
    await goTo("dictation");
    expect(tour()!.querySelector("[data-dictation-mode]")!.textContent).toBe(text);
  });

  it("speaks of this system only", async () => {
    renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    expect(tour()!.textContent).not.toContain("Accessibility");
    expect(tour()!.textContent).toContain("No special permissions");
  });

  it("never says slowly above a meter reading Excellent", async () => {
    // A strong machine where Parakeet must be placed by hand is offered the small model.
    renderTour({
      hardware: hardwareReport(),
      models: withoutDownloads(modelList(), ["parakeet-orvex"]),
    });
    await goTo("hardware");
    await waitFor(() => expect(tour()!.textContent).toContain("Excellent"));
    expect(tour()!.textContent).not.toContain("slowly");
  });
});

describe("the privacy promise", () => {
  it.each([
    ["Parakeet can be downloaded", modelList(), "Parakeet Orvex and Whisper."],
    ["Parakeet is installed", modelList(["parakeet-orvex"]), "Parakeet Orvex and Whisper."],
    [
      "Parakeet has no download here",
      withoutDownloads(modelList(), ["parakeet-orvex"]),
      "Whisper.",
    ],
  ])("names the engines this installation can have when %s", async (_, models, engines) => {
    renderTour({ hardware: hardwareReport(), models });
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    await waitFor(() =>
      expect(tour()!.textContent).toContain(`On-device transcription ${engines}`),
    );
    // First start turns Auto-paste on, so the promise does not speak of a clipboard mode.
    expect(tour()!.textContent).not.toContain("Clipboard mode");
  });
});

describe("the last step", () => {
  // Parakeet must be placed by hand, so the tour offers Whisper Small, which cannot be fetched.
  const offline = () => withoutDownloads(modelList(["silero-vad"]), ["parakeet-orvex"]);
  const speech = (installed: boolean) => ({
    engine: "whisper",
    next_job_model: "whisper-small",
    whisper: { id: "whisper-small", label: "Whisper Small (multilingual)", installed },
  });
  const SPEAKER_AND_SEARCH = ["nemotron-3-diarization-int8", "bge-m3-int8", "bge-m3-tokenizer"];

  async function walkToTheEnd() {
    await screen.findByRole("dialog", { name: "Tolvanmere" });
    while (stepId() !== "all-set") {
      await waitFor(() =>
        expect(enabled("Continue") || screen.queryByRole("button", { name: "Skip" }) !== null).toBe(
          true,
        ),
      );
      if (enabled("Continue")) next();
      else fireEvent.click(button("Skip"));
    }
  }
  const missingRows = () =>
    [...tour()!.querySelectorAll("[data-missing-model]")].map((row) => [
      row.getAttribute("data-missing-model"),
      row.querySelector("button")?.textContent ?? null,
    ]);

  it("says all is set once every set-up model is there", async () => {
    const mock = renderTour({ hardware: hardwareReport(), models: modelList(ALL_SETUP_MODELS) });
    mock.on("get_speech_models", () => speech(true));
    await walkToTheEnd();
    await waitFor(() => expect(tour()!.textContent).toContain("You're all set."));
    expect(missingRows()).toStrictEqual([]);
  });

  it("after an offline start names everything missing, each with its download", async () => {
    const mock = renderTour({ hardware: hardwareReport(), models: offline() });
    mock.on("get_speech_models", () => speech(false));
    mock.fail("download_model", "the download server cannot be reached");
    await walkToTheEnd();
    await waitFor(() =>
      expect(tour()!.textContent).toContain(
        "Transcription still needs Whisper Small (multilingual). Not set up yet: speaker labels " +
          "and search across transcripts.",
      ),
    );
    expect(tour()!.textContent).not.toContain("all set");
    // Every download failed on its step, so each offers to try again.
    expect(missingRows()).toStrictEqual([
      ["whisper-small", "Try again"],
      ["nemotron-3-diarization-int8", "Try again"],
      ["bge-m3-int8", "Try again"],
      ["bge-m3-tokenizer", "Try again"],
    ]);
  });

  it("fetches a missing model from its row and stops naming it once it is there", async () => {
    const installed = new Set(["parakeet-orvex", "whisper-small", "silero-vad"]);
    let hubUp = false;
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(),
      download: (id) => {
        if (!hubUp) throw "the download server cannot be reached";
        installed.add(id);
        return {};
      },
    });
    mock.on("list_models", () => modelList([...installed]));
    mock.on("get_speech_models", () => ({
      ...speech(true),
      engine: "parakeet",
      next_job_model: "parakeet-orvex",
    }));
    await walkToTheEnd();
    await waitFor(() => expect(missingRows().map(([id]) => id)).toStrictEqual(SPEAKER_AND_SEARCH));
    expect(tour()!.textContent).toContain("Transcription is ready.");
    // Continue is not held: what is missing stays offered above the library.
    expect(enabled("Start transcribing")).toBe(true);
    hubUp = true;
    fireEvent.click(button("Try again: Search"));
    await waitFor(() =>
      expect(missingRows().map(([id]) => id)).toStrictEqual([
        "nemotron-3-diarization-int8",
        "bge-m3-tokenizer",
      ]),
    );
    expect(downloads(mock).at(-1)).toBe("bge-m3-int8");
  });
});

describe("the language model step", () => {
  const BUT_LLM = ALL_SETUP_MODELS.filter((id) => id !== "qwen3-4b-instruct-q4");

  it("warns on a slow machine and can be skipped", async () => {
    const mock = renderTour({
      hardware: hardwareReport({ total_mem_mib: 6 * 1024 }),
      models: modelList(BUT_LLM),
      freeBytes: 50 * GIB,
    });
    await goTo("llm");
    expect(screen.getByRole("note").textContent).toBe(
      "May run slowly on this machine. You can add it later in Settings.",
    );
    expect(card("Qwen3 4B Instruct (Q4_K_M)").textContent).toContain("Runs on this device.");
    // What else it takes, and the way to a server the user already runs.
    expect(card("Qwen3 4B Instruct (Q4_K_M)").textContent).toContain("llama-server");
    expect(card("Qwen3 4B Instruct (Q4_K_M)").textContent).toContain("OpenAI-compatible server");
    expect(enabled("Continue")).toBe(false);
    // With Continue disabled the focus is on the step's first control, never out of the tour.
    expect(document.activeElement).toBe(button("Download Qwen"));
    fireEvent.click(button("Skip for now"));
    expect(
      await screen.findByText(
        "Skipped. Add it later in Settings, or connect a server you already run there.",
      ),
    ).toBeTruthy();
    await waitFor(() => expect(enabled("Continue")).toBe(true));
    expect(document.activeElement).toBe(button("Continue"));
    expect(downloads(mock)).toStrictEqual([]);
  });

  it("downloads on request and offers to skip after a failure", async () => {
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(BUT_LLM),
      freeBytes: 50 * GIB,
      download: () => {
        throw "download qwen3-4b-instruct-q4: connection reset";
      },
    });
    await goTo("llm");
    expect(screen.queryByRole("note")).toBeNull();
    fireEvent.click(button("Download Qwen"));
    await waitFor(() =>
      expect(card("Qwen3 4B Instruct (Q4_K_M)").getAttribute("data-state")).toBe("error"),
    );
    expect(downloads(mock)).toStrictEqual(["qwen3-4b-instruct-q4"]);
    expect(enabled("Continue")).toBe(false);
    fireEvent.click(button("Skip for now instead"));
    await waitFor(() => expect(enabled("Continue")).toBe(true));
  });

  it.each([
    ["/home/u/.local/bin/llama-server", "is installed (/home/u/.local/bin/llama-server).", false],
    [null, "is not installed, and the built-in model cannot run without it", true],
  ])("says before any download whether the server is there (%s)", async (path, says, off) => {
    const mock = renderTour({
      hardware: hardwareReport(),
      models: modelList(BUT_LLM),
      freeBytes: 50 * GIB,
      llamaServer: path,
    });
    await goTo("llm");
    const box = card("Qwen3 4B Instruct (Q4_K_M)");
    await waitFor(() =>
      expect(box.textContent).toContain(`llama.cpp's llama-server program ${says}`),
    );
    const download = within(box).getByRole("button", { name: "Download Qwen" });
    expect(download.hasAttribute("disabled")).toBe(off);
    // The focus never falls out of the tour when the button that held it is turned off.
    if (off) expect(document.activeElement).toBe(button("Skip for now"));
    fireEvent.click(download);
    await settle();
    expect(downloads(mock)).toStrictEqual(off ? [] : ["qwen3-4b-instruct-q4"]);
  });

  it("shows the size the download has, as Settings does, not the catalogue's round figure", async () => {
    const models = modelList(BUT_LLM).map((m) =>
      m.spec.id === "qwen3-4b-instruct-q4"
        ? { ...m, spec: { ...m.spec, size_bytes: 32_400 }, download_bytes: 33_000 }
        : m,
    );
    renderTour({ hardware: hardwareReport(), models, freeBytes: 50 * GIB });
    await goTo("llm");
    const box = card("Qwen3 4B Instruct (Q4_K_M)");
    expect(box.textContent).toContain("33 kB");
    expect(box.textContent).not.toContain("32 kB");
  });

  it("cannot download when the disk is too full", async () => {
    renderTour({ hardware: hardwareReport(), models: modelList(BUT_LLM), freeBytes: 1 * GIB });
    await goTo("llm");
    const box = card("Qwen3 4B Instruct (Q4_K_M)");
    await waitFor(() =>
      expect(box.textContent).toMatch(/Needs 1\.9 GB more free space \(2\.5 GB download\)\./),
    );
    expect(
      within(box).getByRole("button", { name: "Download Qwen" }).hasAttribute("disabled"),
    ).toBe(true);
  });
});
