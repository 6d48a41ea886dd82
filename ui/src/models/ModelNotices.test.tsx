import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ModelListEntry, SpeechModels } from "../ipc/types";
import { settle, type MockBridge } from "../test/mockBridge";
import { modelList, MODELS_FOLDER, withoutDownloads } from "../test/models";
import { renderShell } from "../test/renderShell";
import { preferenceStore } from "../prefs/store";
import {
  NOTICES_DISMISSED_KEY,
  PARAKEET_OFFER_DISMISSED_KEY,
  SETUP_OFFERS_DISMISSED_KEY,
} from "./notices";

const TURBO = "Whisper Turbo (multilingual)";
const VAD = "Silero VAD v5";

const SPEECH: SpeechModels = {
  engine: "whisper",
  next_job_model: "whisper-large-v3-turbo",
  parakeet_recommended: true,
  parakeet: {
    id: "parakeet-orvex",
    label: "Parakeet Orvex (25 European languages)",
    installed: false,
    download_bytes: 953_378_324,
  },
  whisper: {
    id: "whisper-large-v3-turbo",
    label: TURBO,
    installed: false,
    download_bytes: 547_000_000,
  },
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** The speaker and search files the first start sets up; installed unless a test says not. */
const SET_UP = [
  "pyannote-segmentation-3.0",
  "wespeaker-resnet34",
  "bge-m3-int8",
  "bge-m3-tokenizer",
];
const withSetUp = (models: ModelListEntry[]): ModelListEntry[] =>
  models.map((entry) =>
    SET_UP.includes(entry.spec.id)
      ? { ...entry, status: { state: "ready", path: `/m/${entry.spec.id}`, size_bytes: 1 } }
      : entry,
  );

interface Backend {
  models: ModelListEntry[];
  /** Leaves the speaker and search files as `models` has them. */
  setUpAsGiven?: boolean;
  speech?: SpeechModels;
  speakerState?: string;
  download?: (args: Record<string, unknown>) => unknown;
}

function setup(backend: Backend, configure: (mock: MockBridge) => void = () => {}) {
  return renderShell({
    configure: (mock) => {
      mock.on("list_models", () =>
        backend.setUpAsGiven ? backend.models : withSetUp(backend.models),
      );
      mock.on("get_speech_models", () => backend.speech ?? SPEECH);
      mock.on("get_speaker_model_status", () => ({
        state: backend.speakerState ?? "ready",
        model_id: "nemotron-3-diarization-int8",
        size_bytes: 106_602_824,
      }));
      if (backend.download) mock.on("download_model", backend.download);
      configure(mock);
    },
  });
}

const notice = (name: string | RegExp) => screen.findByRole("region", { name });
const shownNotices = () =>
  screen.queryAllByRole("region").filter((region) => region.hasAttribute("data-model-notice"));
const downloadingEvents = (mock: MockBridge) =>
  waitFor(() =>
    expect(mock.callsOf("plugin:event|listen").map((a) => a.event)).toContain(
      "transcription-event",
    ),
  );
const progress = (mock: MockBridge, modelId: string, percent: number) =>
  act(() =>
    mock.emit("transcription-event", { event: "download_progress", model_id: modelId, percent }),
  );

describe("main-window model notices", () => {
  it("offers only what can be done: never the voice model, nor a model placed by hand", async () => {
    const blocked = ["parakeet-orvex", "nemotron-3-diarization-int8"];
    setup({ models: withoutDownloads(modelList(), blocked), speakerState: "missing" });
    const missing = await notice("Download these to transcribe");
    expect(
      within(missing)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toStrictEqual([`Download ${TURBO} (547 MB)`]);
    await settle();
    expect(shownNotices().map((region) => region.getAttribute("data-model-notice"))).toStrictEqual([
      "missing-models",
    ]);
    const block = screen.getByRole("region", { name: "Model notices" });
    expect(block.textContent).not.toContain(VAD);
    expect(block.textContent).not.toContain(MODELS_FOLDER);
  });

  it("dismisses the whole block and remembers what it said", async () => {
    setup({ models: modelList(["silero-vad"]), speakerState: "missing" });
    fireEvent.click(
      within(await notice("Model notices")).getByRole("button", { name: "Dismiss model notices" }),
    );
    expect(screen.queryByRole("region", { name: "Model notices" })).toBeNull();
    expect(window.localStorage.getItem(NOTICES_DISMISSED_KEY)).toBe(
      "missing:whisper-large-v3-turbo|offer:parakeet-orvex|speaker:missing:nemotron-3-diarization-int8",
    );
  });

  it.each([
    [
      "the same notices stay dismissed",
      "missing:whisper-large-v3-turbo|offer:parakeet-orvex|speaker:missing:nemotron-3-diarization-int8",
      false,
    ],
    [
      "a changed notice brings the block back",
      "missing:whisper-large-v3-turbo|offer:parakeet-orvex|speaker:stand_in:nemotron-3-diarization-int8",
      true,
    ],
  ])("after a dismissal at an earlier start, %s", async (_what, stored, shown) => {
    window.localStorage.setItem(NOTICES_DISMISSED_KEY, stored);
    const mock = setup({ models: modelList(["silero-vad"]), speakerState: "missing" });
    await waitFor(() => expect(mock.callsOf("get_speaker_model_status")).toHaveLength(1));
    await settle();
    expect(screen.queryByRole("region", { name: "Model notices" }) !== null).toBe(shown);
  });

  it("shows the notices in one block, in order, and follows a download to its end", async () => {
    const backend: Backend = { models: modelList(), speakerState: "missing" };
    const pending = deferred<unknown>();
    backend.download = () => pending.promise;
    const mock = setup(backend);

    const missing = await notice("Download these to transcribe");
    await notice("New model available");
    await notice("Speaker labels need a one-time 107 MB download");
    const titles = shownNotices().map((region) => region.firstChild?.textContent);
    expect(titles).toStrictEqual([
      "Download these to transcribe",
      "New model available",
      "Speaker labels need a one-time 107 MB download",
    ]);
    expect(screen.getAllByRole("region", { name: "Model notices" })).toHaveLength(1);
    expect(
      within(missing)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toStrictEqual([`Download ${TURBO} (547 MB)`]);
    await downloadingEvents(mock);

    fireEvent.click(within(missing).getByRole("button", { name: `Download ${TURBO} (547 MB)` }));
    expect(mock.callsOf("download_model")).toStrictEqual([
      { request: { model_id: "whisper-large-v3-turbo" } },
    ]);
    const running = within(missing).getByRole("button", { name: `Downloading ${TURBO}… 0%` });
    expect(running.hasAttribute("disabled")).toBe(true);
    // One download at a time: every download button waits.
    expect(
      screen.getByRole("button", { name: "Download and switch" }).hasAttribute("disabled"),
    ).toBe(true);

    progress(mock, "parakeet-orvex", 90);
    progress(mock, "whisper-large-v3-turbo", 41.6);
    expect(running.textContent).toBe(`Downloading ${TURBO}… 42%`);
    expect(within(missing).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("41.6");

    const listReads = mock.callsOf("list_models").length;
    backend.models = modelList(["whisper-large-v3-turbo"]);
    await act(async () => pending.resolve({ model_id: "whisper-large-v3-turbo" }));
    await waitFor(() =>
      expect(screen.queryByRole("region", { name: "Download these to transcribe" })).toBeNull(),
    );
    expect(mock.callsOf("list_models").length).toBeGreaterThan(listReads);
    expect(
      screen.getByRole("button", { name: "Download and switch" }).hasAttribute("disabled"),
    ).toBe(false);
  });

  it("shows a failed download in the error notice and lets it start again", async () => {
    let attempts = 0;
    const mock = setup({
      models: modelList(),
      download: () => {
        attempts += 1;
        throw "Whisper Turbo (multilingual) did not download: the connection broke off.";
      },
    });
    const missing = await notice("Download these to transcribe");
    fireEvent.click(within(missing).getByRole("button", { name: `Download ${TURBO} (547 MB)` }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("did not download: the connection broke off.");
    const again = within(missing).getByRole("button", { name: `Download ${TURBO} (547 MB)` });
    expect(again.hasAttribute("disabled")).toBe(false);
    fireEvent.click(again);
    await waitFor(() => expect(attempts).toBe(2));
    expect(mock.callsOf("download_model")).toHaveLength(2);
  });

  it("continues an interrupted download at the next start, from where it stopped", async () => {
    const models = modelList().map((entry) =>
      entry.spec.id === "whisper-large-v3-turbo" ? { ...entry, partial_bytes: 200_000_000 } : entry,
    );
    // The tour, while it runs, starts its own downloads; here it was finished earlier.
    preferenceStore.getState().completeOnboarding({ skipped: false });
    const pending = deferred<unknown>();
    const mock = setup({ models, download: () => pending.promise });
    await waitFor(() =>
      expect(mock.callsOf("download_model")).toStrictEqual([
        { request: { model_id: "whisper-large-v3-turbo" } },
      ]),
    );
    await screen.findByRole("button", { name: `Downloading ${TURBO}… 0%` });
  });
});

describe("main-window model notices: engine switch, declines and failed reads", () => {
  it("switches to Parakeet once its download has finished", async () => {
    const backend: Backend = { models: modelList(["whisper-large-v3-turbo", "silero-vad"]) };
    const pending = deferred<unknown>();
    backend.download = () => pending.promise;
    const mock = setup(backend);
    const offer = await notice("New model available");
    expect(offer.textContent).toContain("Much faster, in 25 European languages. 953 MB download.");
    await downloadingEvents(mock);

    fireEvent.click(within(offer).getByRole("button", { name: "Download and switch" }));
    progress(mock, "parakeet-orvex", 12.4);
    expect(
      within(offer).getByRole("button", { name: "Downloading… 12%" }).hasAttribute("disabled"),
    ).toBe(true);
    expect(mock.callsOf("set_asr_engine")).toStrictEqual([]);

    backend.speech = {
      ...SPEECH,
      engine: "parakeet",
      parakeet: { ...SPEECH.parakeet!, installed: true },
    };
    await act(async () => pending.resolve({ model_id: "parakeet-orvex" }));
    await waitFor(() =>
      expect(mock.callsOf("set_asr_engine")).toStrictEqual([{ request: { engine: "parakeet" } }]),
    );
    await waitFor(() =>
      expect(screen.queryByRole("region", { name: "New model available" })).toBeNull(),
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a failed engine switch after the download", async () => {
    setup(
      { models: modelList(["whisper-large-v3-turbo", "silero-vad"]), download: () => ({}) },
      (mock) => mock.fail("set_asr_engine", "write settings.json: read-only file system"),
    );
    fireEvent.click(
      within(await notice("New model available")).getByRole("button", {
        name: "Download and switch",
      }),
    );
    expect((await screen.findByRole("alert")).textContent).toContain(
      "write settings.json: read-only file system",
    );
  });

  it("remembers a declined offer for good", async () => {
    setup({ models: modelList(["whisper-large-v3-turbo", "silero-vad"]) });
    fireEvent.click(
      within(await notice("New model available")).getByRole("button", { name: "No thanks" }),
    );
    expect(screen.queryByRole("region", { name: "New model available" })).toBeNull();
    expect(window.localStorage.getItem(PARAKEET_OFFER_DISMISSED_KEY)).toBe("1");
  });

  it("keeps a declined offer hidden at the next start", async () => {
    window.localStorage.setItem(PARAKEET_OFFER_DISMISSED_KEY, "1");
    setup({ models: modelList(["whisper-large-v3-turbo", "silero-vad"]), speakerState: "upgrade" });
    const speaker = await notice("A faster speaker model is available (107 MB download)");
    expect(speaker.textContent).toContain(
      "Same labels, nearly twice as fast; the current one keeps working.",
    );
    expect(screen.queryByRole("region", { name: "New model available" })).toBeNull();
  });

  it("hides a dismissed speaker notice for the window's life, also across a visit to Settings", async () => {
    setup({
      models: modelList(["whisper-large-v3-turbo", "silero-vad"]),
      speakerState: "stand_in",
      speech: { ...SPEECH, engine: "parakeet" },
    });
    const speaker = await notice("A more accurate speaker model is available (107 MB download)");
    fireEvent.click(within(speaker).getByRole("button", { name: "Dismiss" }));
    expect(shownNotices()).toStrictEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Back" }));
    await screen.findByRole("button", { name: "Settings" });
    await settle();
    expect(shownNotices()).toStrictEqual([]);
  });

  it("keeps following a download while Settings is open", async () => {
    const pending = deferred<unknown>();
    const mock = setup({ models: modelList(), download: () => pending.promise });
    await downloadingEvents(mock);
    fireEvent.click(
      within(await notice("Download these to transcribe")).getByRole("button", {
        name: `Download ${TURBO} (547 MB)`,
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    progress(mock, "whisper-large-v3-turbo", 70);
    fireEvent.click(await screen.findByRole("button", { name: "Back" }));
    const running = await screen.findByRole("button", { name: `Downloading ${TURBO}… 70%` });
    expect(running.hasAttribute("disabled")).toBe(true);
    expect(mock.callsOf("download_model")).toHaveLength(1);
  });
});

describe("main-window model notices: failed reads and the set-up offer", () => {
  it("hides only the notices whose read failed", async () => {
    const mock = setup({ models: modelList() }, (m) =>
      m.fail("get_speaker_model_status", "Command get_speaker_model_status not found"),
    );
    await notice("Download these to transcribe");
    await notice("New model available");
    await waitFor(() => expect(mock.callsOf("get_speaker_model_status")).toHaveLength(1));
    await settle();
    expect(shownNotices().map((region) => region.getAttribute("data-model-notice"))).toStrictEqual([
      "missing-models",
      "parakeet-offer",
    ]);
  });

  it("offers what the first start did not install, one button a feature, until installed or dismissed", async () => {
    const models = withoutDownloads(modelList(["whisper-large-v3-turbo", "silero-vad"]), [
      "nemotron-3-diarization-int8",
    ]);
    const mock = setup({ models, setUpAsGiven: true, speakerState: "missing" });
    const offer = await notice("Not set up yet");
    expect(
      within(offer)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label") ?? b.textContent),
    ).toStrictEqual([
      "Download speaker labels (33 MB)",
      "Dismiss speaker labels",
      "Download search across transcripts (586 MB)",
      "Dismiss search across transcripts",
    ]);
    fireEvent.click(within(offer).getByRole("button", { name: "Download speaker labels (33 MB)" }));
    await waitFor(() =>
      expect(mock.callsOf("download_model").map((a) => a.request)).toStrictEqual([
        { model_id: "pyannote-segmentation-3.0" },
        { model_id: "wespeaker-resnet34" },
      ]),
    );
    fireEvent.click(
      within(offer).getByRole("button", { name: "Dismiss search across transcripts" }),
    );
    expect(JSON.parse(window.localStorage.getItem(SETUP_OFFERS_DISMISSED_KEY) ?? "")).toStrictEqual(
      ["search"],
    );
    await waitFor(() =>
      expect(screen.queryByRole("button", { name: /search across transcripts/ })).toBeNull(),
    );
  });

  it("stops offering a model another path installed meanwhile", async () => {
    // The search model is fetched by an assistant through the same command: this window only
    // hears the download's log line.
    const installed = new Set(["whisper-large-v3-turbo", "silero-vad"]);
    const mock = renderShell({
      configure: (m) => {
        m.on("list_models", () => modelList([...installed]));
        m.on("get_speech_models", () => ({
          ...SPEECH,
          whisper: { ...SPEECH.whisper, installed: true },
          parakeet_recommended: false,
        }));
        m.on("get_speaker_model_status", () => ({
          state: "ready",
          model_id: "nemotron-3-diarization-int8",
          size_bytes: 1,
        }));
      },
    });
    const offer = await notice("Not set up yet");
    expect(
      within(offer).getByRole("button", { name: /^Download search across transcripts/ }),
    ).toBeTruthy();
    await downloadingEvents(mock);
    installed.add("bge-m3-int8").add("bge-m3-tokenizer");
    const heard = mock.callsOf("list_models").length;
    // A line about something else changes nothing.
    act(() =>
      mock.emit("transcription-event", { event: "log", level: "info", message: "model loaded" }),
    );
    await settle();
    expect(mock.callsOf("list_models")).toHaveLength(heard);
    act(() =>
      mock.emit("transcription-event", {
        event: "log",
        level: "info",
        message: "downloaded bge-m3-tokenizer.json (17082821 bytes, sha256=ab, 40 ms)",
      }),
    );
    await waitFor(() =>
      expect(screen.queryByRole("button", { name: /^Download search across/ })).toBeNull(),
    );
  });

  it("stays quiet when the model commands do not exist", async () => {
    const missing = (name: string) => `Command ${name} not found`;
    const mock = renderShell({
      configure: (m) => {
        for (const name of ["list_models", "get_speech_models", "get_speaker_model_status"])
          m.fail(name, missing(name));
      },
    });
    await waitFor(() => expect(mock.callsOf("get_speaker_model_status")).toHaveLength(1));
    await settle();
    expect(shownNotices()).toStrictEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
