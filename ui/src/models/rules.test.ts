import { describe, expect, it } from "vitest";
import type { SpeakerModelStatus, SpeechModels } from "../ipc/types";
import { formatBytes } from "../lib/format";
import { hardware, MIB, modelEntry, modelList, withoutDownloads } from "../test/models";
import { cardState, type CardFacts } from "./ModelCard";
import {
  featureBytes,
  noticesSignature,
  pickModelNotices,
  speakerNoticeTitle,
  type NoticeInputs,
} from "./notices";
import {
  diskShortfalls,
  sizeText,
  hardwareRecommendation,
  machineBlurb,
  recommendedSpeechModel,
  shortfallText,
} from "./recommendation";
import { llmRecommendation, machineTier } from "./tier";

const GIB = 1024;

describe("machine rating", () => {
  it.each([
    [
      "16 GiB on battery",
      { total_mem_mib: 16 * GIB, on_ac_power: false, n_cpus: 16 },
      "good",
      "optional",
    ],
    [
      "16 GiB on mains, 8 processors",
      { total_mem_mib: 16 * GIB, on_ac_power: true, n_cpus: 8 },
      "great",
      "recommended",
    ],
    [
      "16 GiB on mains, 4 processors",
      { total_mem_mib: 16 * GIB, on_ac_power: true, n_cpus: 4 },
      "good",
      "optional",
    ],
    [
      "16 GiB, power unknown",
      { total_mem_mib: 16 * GIB, on_ac_power: null, n_cpus: 12 },
      "great",
      "recommended",
    ],
    [
      "16 GiB fanless on mains",
      { total_mem_mib: 16 * GIB, fanless: true, n_cpus: 12 },
      "good",
      "optional",
    ],
    ["12 GiB exactly", { total_mem_mib: 12 * GIB, n_cpus: 8 }, "great", "recommended"],
    ["just under 12 GiB", { total_mem_mib: 12 * GIB - 1, n_cpus: 8 }, "modest", "discouraged"],
    ["8 GiB exactly", { total_mem_mib: 8 * GIB }, "modest", "discouraged"],
    ["6 GiB", { total_mem_mib: 6 * GIB }, "limited", "discouraged"],
  ] as const)("%s rates %s, language model %s", (_, info, tier, llm) => {
    const rated = machineTier(hardware(info));
    expect(rated).toBe(tier);
    expect(llmRecommendation(rated)).toBe(llm);
  });

  it.each([
    [7168, "parakeet-orvex"],
    [7167, "whisper-small"],
    [6 * GIB, "whisper-small"],
    [32 * GIB, "parakeet-orvex"],
  ])("%s MiB of memory is recommended %s", (memory, model) => {
    expect(recommendedSpeechModel(hardware({ total_mem_mib: memory }))).toBe(model);
  });

  it("recommends Whisper Small when Parakeet cannot be downloaded and is not placed", () => {
    const machine = hardware({ total_mem_mib: 32 * GIB, cpu_brand: "Ryzen" });
    const blocked = withoutDownloads(modelList(), ["parakeet-orvex"]);
    expect(recommendedSpeechModel(machine, blocked)).toBe("whisper-small");
    // A strong machine on the small model is not called slow.
    expect(machineBlurb(machine, blocked)).toBe(
      "Ryzen will transcribe comfortably on the small model.",
    );
    // Placed by hand, it is ready and recommended again.
    const placed = withoutDownloads(modelList(["parakeet-orvex"]), ["parakeet-orvex"]);
    expect(recommendedSpeechModel(machine, placed)).toBe("parakeet-orvex");
  });

  it.each([
    [
      { cpu_brand: "Intel Core i5", is_laptop: false },
      "Intel Core i5 will transcribe several times faster than realtime, no graphics card needed.",
    ],
    [
      { cpu_brand: "Intel Core i5", is_laptop: true },
      "Intel Core i5 will transcribe several times faster than realtime, no graphics card needed. Laptops slow down as they heat up.",
    ],
    [
      { cpu_brand: null, is_laptop: null },
      "Your machine will transcribe several times faster than realtime, no graphics card needed.",
    ],
    [
      { cpu_brand: "Celeron", total_mem_mib: 4 * GIB, is_laptop: true },
      "Celeron will transcribe slowly, on the small model.",
    ],
  ])("blurb for %o", (info, text) => {
    expect(machineBlurb(hardware(info))).toBe(text);
  });
});

describe("disk shortfall", () => {
  const model = (id: string, mib: number, ready = false) =>
    modelEntry(id, id.toUpperCase(), mib * MIB, ready);

  it.each([
    ["600 MiB free, one 150 MiB model", [model("a", 150)], 600, [["a", 50]]],
    ["700 MiB free, one 150 MiB model", [model("a", 150)], 700, []],
    ["less free than the reserve", [model("a", 1)], 300, [["a", 1]]],
    ["an installed model needs no space", [model("a", 900, true), model("b", 100)], 700, []],
    // Each fits alone; downloaded one after the other the second does not.
    ["two that fit only one at a time", [model("a", 150), model("b", 150)], 750, [["b", 50]]],
    [
      "the first too big, the next counted after it",
      [model("a", 400), model("b", 10)],
      800,
      [
        ["a", 100],
        ["b", 110],
      ],
    ],
  ])("%s", (_, entries, freeMib, expected) => {
    const short = diskShortfalls(entries, freeMib * MIB);
    expect(short.map((s) => [s.id, s.shortBytes / MIB])).toStrictEqual(expected);
  });

  it("describes a shortfall with both sizes, written as every other size", () => {
    const [short] = diskShortfalls(
      [modelEntry("m", "M", 1_073_741_824, false)],
      500 * MIB + 1_073_741_824 - 1536,
    );
    expect(shortfallText(short)).toBe("Needs 2 kB more free space (1.1 GB download).");
  });

  it("checks the set-up downloads present in the list, and nothing without a free-space figure", () => {
    const models = modelList(["silero-vad"]).filter(
      (entry) => entry.spec.id !== "bge-m3-tokenizer",
    );
    const machine = hardware({ total_mem_mib: 6 * GIB });
    const free = 500 * MIB + 200_000_000;
    const advice = hardwareRecommendation(machine, models, free);
    expect(advice).toMatchObject({
      tier: "limited",
      speechModelId: "whisper-small",
      llm: "discouraged",
    });
    // whisper-small (190 MB) fits; every later download counts on top of it.
    expect(advice.shortfalls.map((s) => s.id)).toStrictEqual([
      "nemotron-3-diarization-int8",
      "bge-m3-int8",
      "qwen3-4b-instruct-q4",
    ]);
    expect(hardwareRecommendation(machine, models, null).shortfalls).toStrictEqual([]);
  });
});

describe("sizes", () => {
  it.each([
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [1_073_741_824, "1.0 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [953_378_324, "953 MB"],
    [106_602_824, "107 MB"],
    [2_327_524, "2 MB"],
    [2_497_280_736, "2.5 GB"],
    [48_400, "48 kB"],
  ])("a download of %s bytes is offered as %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

const speech = (fields: Partial<SpeechModels> = {}): SpeechModels => ({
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
    label: "Whisper Turbo (multilingual)",
    installed: true,
    download_bytes: 547_000_000,
  },
  ...fields,
});
// A state the interface does not know yet stands in for a newer backend's.
const speaker = (state: string): SpeakerModelStatus => ({
  state: state as SpeakerModelStatus["state"],
  model_id: "nemotron-3-diarization-int8",
  size_bytes: 106_602_824,
});
const inputs = (fields: Partial<NoticeInputs>): NoticeInputs => ({
  models: modelList(["whisper-large-v3-turbo", "silero-vad"]),
  speech: speech(),
  speaker: speaker("ready"),
  parakeetOfferDismissed: false,
  speakerNoticeDismissed: false,
  setupDismissed: [],
  ...fields,
});
const missingIds = (fields: Partial<NoticeInputs>) => {
  const notice = pickModelNotices(inputs(fields)).find((n) => n.kind === "missing-models");
  return notice?.kind === "missing-models" ? notice.models.map((m) => m.id) : null;
};

describe("main-window model notices", () => {
  it.each([
    ["everything installed", {}, null],
    [
      "the next job's model, never the voice model that comes with the program",
      { models: modelList() },
      ["whisper-large-v3-turbo"],
    ],
    [
      "not even as the next job's model",
      { models: modelList(), speech: speech({ next_job_model: "silero-vad" }) },
      null,
    ],
    [
      "parakeet bundle missing for a parakeet job",
      {
        models: modelList(["silero-vad"]),
        speech: speech({ engine: "parakeet", next_job_model: "parakeet-orvex" }),
      },
      ["parakeet-orvex"],
    ],
    ["nothing when the speech models are unknown", { models: modelList(), speech: null }, null],
    ["nothing when the model list failed", { models: null }, null],
  ] as const)("downloads to transcribe: %s", (_, fields, expected) => {
    expect(missingIds(fields as Partial<NoticeInputs>)).toStrictEqual(expected);
  });

  it.each([
    ["on Whisper with Parakeet recommended and missing", {}, true],
    ["on Parakeet already", { speech: speech({ engine: "parakeet" }) }, false],
    [
      "not recommended for this machine",
      { speech: speech({ parakeet_recommended: false }) },
      false,
    ],
    [
      "Parakeet installed",
      {
        speech: speech({ parakeet: { id: "parakeet-orvex", installed: true, download_bytes: 1 } }),
      },
      false,
    ],
    ["declined before", { parakeetOfferDismissed: true }, false],
    ["speech models unknown", { speech: null }, false],
  ] as const)("new-model offer %s: %s", (_, fields, shown) => {
    const kinds = pickModelNotices(inputs(fields as Partial<NoticeInputs>)).map((n) => n.kind);
    expect(kinds.includes("parakeet-offer")).toBe(shown);
  });

  it.each([
    ["ready", false, null],
    ["missing", false, "Speaker labels need a one-time 107 MB download"],
    ["stand_in", false, "A more accurate speaker model is available (107 MB download)"],
    ["upgrade", false, "A faster speaker model is available (107 MB download)"],
    ["missing", true, null],
    ["something new", false, null],
  ])("speaker notice for %s (dismissed %s)", (state, dismissed, title) => {
    const notice = pickModelNotices(
      inputs({ speaker: speaker(state), speakerNoticeDismissed: dismissed }),
    ).find((n) => n.kind === "speaker-model");
    const shown =
      notice?.kind === "speaker-model"
        ? speakerNoticeTitle(notice.state, notice.model.bytes)
        : null;
    expect(shown).toBe(title);
  });

  it("lists only what can be acted on: nothing that comes with the program or must be placed by hand", () => {
    const blocked = ["parakeet-orvex", "nemotron-3-diarization-int8"];
    // The voice model is missing (its first-start install failed), the speech model is not.
    const models = withoutDownloads(modelList(["whisper-large-v3-turbo"]), blocked);
    const kinds = (state: string) =>
      pickModelNotices(inputs({ models, speaker: speaker(state) })).map((n) => n.kind);
    // Only the older speaker pair and search, which can be downloaded, are offered.
    expect(kinds("missing")).toStrictEqual(["setup-offer"]);
    expect(kinds("stand_in")).toStrictEqual(["setup-offer"]);
    // A speech model that can be downloaded is offered, alone.
    const noSpeech = withoutDownloads(modelList(), blocked);
    const notices = pickModelNotices(inputs({ models: noSpeech, speaker: speaker("missing") }));
    expect(
      notices.map((n) => (n.kind === "missing-models" ? n.models.map((m) => m.id) : n.kind)),
    ).toStrictEqual([["whisper-large-v3-turbo"], "setup-offer"]);
  });

  it("a dismissal holds until what the notices say changes", () => {
    const one = pickModelNotices(inputs({ models: modelList(), speaker: speaker("missing") }));
    const same = pickModelNotices(inputs({ models: modelList(), speaker: speaker("missing") }));
    const other = pickModelNotices(inputs({ models: modelList(), speaker: speaker("upgrade") }));
    expect(noticesSignature(one)).toBe(noticesSignature(same));
    expect(noticesSignature(one)).not.toBe(noticesSignature(other));
    expect(noticesSignature([])).toBe("");
  });

  it("orders the notices: downloads, offer, speaker model, set-up offer", () => {
    const all = pickModelNotices(inputs({ models: modelList(), speaker: speaker("missing") }));
    expect(all.map((n) => n.kind)).toStrictEqual([
      "missing-models",
      "parakeet-offer",
      "speaker-model",
      "setup-offer",
    ]);
  });
});

describe("main-window model notices: the set-up offer", () => {
  const setupOffer = (fields: Partial<NoticeInputs>) => {
    const notice = pickModelNotices(inputs(fields)).find((n) => n.kind === "setup-offer");
    return notice?.kind === "setup-offer"
      ? notice.features.map((f) => [f.id, f.models.map((m) => m.id), featureBytes(f)])
      : null;
  };
  const noNewSpeakerModel = (ready: string[] = []) =>
    withoutDownloads(modelList(ready), ["nemotron-3-diarization-int8"]);

  it.each([
    [
      "after an offline or skipped start: speaker labels and search, each with its files",
      { models: noNewSpeakerModel() },
      [
        ["speakers", ["pyannote-segmentation-3.0", "wespeaker-resnet34"], 32_517_217],
        ["search", ["bge-m3-int8", "bge-m3-tokenizer"], 585_539_515],
      ],
    ],
    [
      "only the files still missing",
      { models: noNewSpeakerModel(["pyannote-segmentation-3.0", "bge-m3-tokenizer"]) },
      [
        ["speakers", ["wespeaker-resnet34"], 26_530_309],
        ["search", ["bge-m3-int8"], 568_456_694],
      ],
    ],
    [
      "not what the user dismissed",
      { models: noNewSpeakerModel(), setupDismissed: ["speakers"] },
      [["search", ["bge-m3-int8", "bge-m3-tokenizer"], 585_539_515]],
    ],
    [
      "nothing once installed",
      {
        models: noNewSpeakerModel([
          "pyannote-segmentation-3.0",
          "wespeaker-resnet34",
          "bge-m3-int8",
          "bge-m3-tokenizer",
        ]),
      },
      null,
    ],
    [
      "the newer speaker model is left to the speaker notice",
      { models: modelList(["bge-m3-int8", "bge-m3-tokenizer"]), speaker: speaker("missing") },
      null,
    ],
    ["nothing when the model list failed", { models: null }, null],
  ] as const)("set-up offer %s", (_, fields, expected) => {
    expect(setupOffer(fields as Partial<NoticeInputs>)).toStrictEqual(expected);
  });
});

describe("model card state", () => {
  const facts = (fields: Partial<CardFacts>): CardFacts => ({
    ready: false,
    downloading: false,
    failed: false,
    short: false,
    ...fields,
  });
  it.each([
    [{ ready: true, downloading: true, failed: true }, "ready"],
    [{ downloading: true, short: true }, "downloading"],
    [{ failed: true, short: true }, "error"],
    [{ short: true }, "insufficient_disk"],
    [{}, "missing"],
    [{ waiting: true }, "queued"],
    [{ waiting: true, short: true }, "insufficient_disk"],
    [{ waiting: true, failed: true }, "queued"],
    [{ waiting: true, ready: true }, "ready"],
  ] as const)("%o is %s", (fields, state) => {
    expect(cardState(facts(fields))).toBe(state);
  });
});
