// Model list replies and hardware reports for tests, shaped as the backend sends them.
import type { HardwareInfo, HardwareReport, ModelListEntry } from "../ipc/types";

export const MIB = 1024 * 1024;

/** Id, label and bundle size of the catalogue entries the interface names. */
const CATALOGUE: [string, string, number][] = [
  ["whisper-small", "Whisper Small (multilingual)", 190_000_000],
  ["whisper-large-v3-turbo", "Whisper Turbo (multilingual)", 547_000_000],
  ["parakeet-orvex", "Parakeet Orvex (25 European languages)", 953_378_324],
  ["silero-vad", "Silero VAD v5", 2_327_524],
  ["pyannote-segmentation-3.0", "Pyannote segmentation 3.0", 5_986_908],
  ["wespeaker-resnet34", "WeSpeaker ResNet34 (VoxCeleb LM)", 26_530_309],
  ["nemotron-3-diarization-int8", "Nemotron-3 speaker diarizer (Sortformer v3)", 106_602_824],
  ["eu-pii-ner", "Personal-data detector (XLM-R, int8)", 278_736_360],
  ["qwen3-4b-instruct-q4", "Qwen3 4B Instruct (Q4_K_M)", 2_497_280_256],
  ["bge-m3-int8", "BGE-M3 int8 (multilingual sentence embeddings)", 568_456_694],
  ["bge-m3-tokenizer", "BGE-M3 tokenizer", 17_082_821],
];

/** The file that comes with the program and is never downloaded. */
export const WITH_PROGRAM = "silero-vad";

export function modelEntry(
  id: string,
  label: string,
  bytes: number,
  ready: boolean,
): ModelListEntry {
  return {
    spec: {
      id,
      label,
      filename: `${id}.bin`,
      url: "https://models.invalid",
      size_bytes: bytes,
      sha256: "",
      kind: "asr",
      note: "",
    },
    status: ready
      ? { state: "ready", path: `/models/${id}.bin`, size_bytes: bytes }
      : { state: "missing", path: null, size_bytes: null },
    download_bytes: bytes,
    ...(id === WITH_PROGRAM ? { with_program: true, downloadable: false } : {}),
  };
}

/** The catalogue in its order, with the given models installed. */
export function modelList(ready: readonly string[] = []): ModelListEntry[] {
  return CATALOGUE.map(([id, label, bytes]) => modelEntry(id, label, bytes, ready.includes(id)));
}

export const MODELS_FOLDER = "/home/u/.local/share/com.tolvanmere.offline/models";

/** The list as the backend sends it when the given models have no published download. */
export function withoutDownloads(list: ModelListEntry[], ids: readonly string[]): ModelListEntry[] {
  return list.map((entry) => ({
    ...entry,
    downloadable:
      entry.downloadable !== false &&
      (!ids.includes(entry.spec.id) || entry.status.state === "ready"),
    folder: MODELS_FOLDER,
  }));
}

export const ALL_SETUP_MODELS = [
  "parakeet-orvex",
  "whisper-small",
  "silero-vad",
  "nemotron-3-diarization-int8",
  "bge-m3-int8",
  "bge-m3-tokenizer",
  "qwen3-4b-instruct-q4",
];

export function hardware(info: Partial<HardwareInfo> = {}): HardwareInfo {
  return {
    n_cpus: 8,
    n_physical_cpus: 8,
    n_perf_cores: 8,
    total_mem_mib: 16 * 1024,
    avail_mem_mib: 9000,
    cpu_brand: "AMD Ryzen 7 7840U",
    os: "linux",
    on_ac_power: true,
    fanless: null,
    is_laptop: false,
    ...info,
  };
}

export function hardwareReport(
  info: Partial<HardwareInfo> = {},
  freeDiskBytes = 200 * 1024 * MIB,
): HardwareReport {
  return {
    hardware: hardware(info),
    recommended_profile: "Workstation",
    recommended: {
      profile: "Workstation",
      parallel: true,
      whisper_threads: 8,
      diarize_threads: 2,
      model_override: null,
    },
    free_disk_bytes: freeDiskBytes,
  };
}
