// Which speech model suits this machine, how the machine rates, and which downloads the disk
// cannot hold.
import type { HardwareInfo, ModelListEntry } from "../ipc/types";
import { comesWithProgram, needsPlacingByHand } from "./availability";
import { AUXILIARY_MODELS, MODEL_IDS } from "./ids";
import { llmRecommendation, machineTier, type LlmRecommendation, type MachineTier } from "./tier";

export const PARAKEET_MIN_MEMORY_MIB = 7168;
/** Kept free for the library and recordings. */
export const DISK_RESERVE_BYTES = 500 * 1024 * 1024;

/** Parakeet from 7,168 MiB of memory, unless it cannot be downloaded and is not placed yet. */
export function recommendedSpeechModel(
  hardware: HardwareInfo,
  models: readonly ModelListEntry[] = [],
): string {
  if ((hardware.total_mem_mib ?? 0) < PARAKEET_MIN_MEMORY_MIB) return MODEL_IDS.whisperSmall;
  return needsPlacingByHand(findModel(models, MODEL_IDS.parakeet))
    ? MODEL_IDS.whisperSmall
    : MODEL_IDS.parakeet;
}

export function machineBlurb(
  hardware: HardwareInfo,
  models: readonly ModelListEntry[] = [],
): string {
  const cpu = hardware.cpu_brand?.trim() ? hardware.cpu_brand.trim() : "Your machine";
  if (recommendedSpeechModel(hardware, models) !== MODEL_IDS.parakeet) {
    // Slow only where the machine is: a strong one on the small model is not.
    if ((hardware.total_mem_mib ?? 0) < PARAKEET_MIN_MEMORY_MIB)
      return `${cpu} will transcribe slowly, on the small model.`;
    return `${cpu} will transcribe comfortably on the small model.`;
  }
  const laptop = hardware.is_laptop === true ? " Laptops slow down as they heat up." : "";
  return `${cpu} will transcribe several times faster than realtime, no graphics card needed.${laptop}`;
}

export function findModel(
  models: readonly ModelListEntry[],
  id: string,
): ModelListEntry | undefined {
  return models.find((entry) => entry.spec.id === id);
}

export function isReady(entry: ModelListEntry | undefined): boolean {
  return entry?.status.state === "ready";
}

export interface Shortfall {
  id: string;
  label: string;
  sizeBytes: number;
  /** How many more bytes must be freed before this model fits. */
  shortBytes: number;
}

export function usableBytes(freeBytes: number): number {
  return Math.max(0, freeBytes - DISK_RESERVE_BYTES);
}

/**
 * The models of `entries` that do not fit, counting each together with the ones before it that
 * still need downloading: models fetched one after another must fit side by side, or the last
 * of them would fill the disk that holds the library.
 */
export function diskShortfalls(entries: readonly ModelListEntry[], freeBytes: number): Shortfall[] {
  const usable = usableBytes(freeBytes);
  let needed = 0;
  const short: Shortfall[] = [];
  for (const entry of entries) {
    if (isReady(entry)) continue;
    needed += entry.download_bytes;
    if (needed > usable) {
      short.push({
        id: entry.spec.id,
        label: entry.spec.label,
        sizeBytes: entry.download_bytes,
        shortBytes: needed - usable,
      });
    }
  }
  return short;
}

/** "Needs 50.0 MB more free space (150.0 MB download)." */
export function shortfallText(shortfall: Shortfall): string {
  return `Needs ${sizeText(shortfall.shortBytes)} more free space (${sizeText(shortfall.sizeBytes)} download).`;
}

/**
 * The voice, speaker and search models a new installation sets up, in order. The voice model
 * comes with the program and is left out; the speaker labels use the older two-model pair when
 * the newer model cannot be downloaded.
 */
export function auxiliaryModelIds(models: readonly ModelListEntry[]): string[] {
  return AUXILIARY_MODELS.flatMap((id): string[] => {
    const entry = findModel(models, id);
    if (comesWithProgram(entry)) return [];
    if (id === MODEL_IDS.speaker && needsPlacingByHand(entry)) {
      return [MODEL_IDS.speakerSegmentation, MODEL_IDS.speakerEmbedding].filter((part) =>
        findModel(models, part),
      );
    }
    return [id];
  });
}

/** The downloads of a new installation, in order: speech, voice, speakers, search, language. */
export function setupModelIds(
  speechModelId: string,
  models: readonly ModelListEntry[] = [],
): string[] {
  return [speechModelId, ...auxiliaryModelIds(models), MODEL_IDS.llm];
}

export interface HardwareRecommendation {
  tier: MachineTier;
  speechModelId: string;
  blurb: string;
  llm: LlmRecommendation;
  /** Set-up downloads that the disk cannot hold; empty when the free space is unknown. */
  shortfalls: Shortfall[];
}

export function hardwareRecommendation(
  hardware: HardwareInfo,
  models: readonly ModelListEntry[],
  freeBytes: number | null,
): HardwareRecommendation {
  const tier = machineTier(hardware);
  const speechModelId = recommendedSpeechModel(hardware, models);
  const planned = setupModelIds(speechModelId, models)
    .map((id) => findModel(models, id))
    .filter((entry): entry is ModelListEntry => entry !== undefined);
  return {
    tier,
    speechModelId,
    blurb: machineBlurb(hardware, models),
    llm: llmRecommendation(tier),
    shortfalls: freeBytes === null ? [] : diskShortfalls(planned, freeBytes),
  };
}

/**
 * Model and download sizes, written one way everywhere (tour, notices, Settings, the backend's
 * messages and the README): steps of 1000, "953 MB", "2.5 GB", "48 kB".
 */
export function sizeText(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1_000_000_000).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${Math.round(bytes / 1000)} kB`;
}
