// Which speech model suits this machine, how the machine rates, and which downloads the disk
// cannot hold.
import type { HardwareInfo, ModelListEntry } from "../ipc/types";
import { formatBytes } from "../lib/format";
import { AUXILIARY_MODELS, MODEL_IDS } from "./ids";
import { llmRecommendation, machineTier, type LlmRecommendation, type MachineTier } from "./tier";

export const PARAKEET_MIN_MEMORY_MIB = 7168;
/** Kept free for the library and recordings. */
export const DISK_RESERVE_BYTES = 500 * 1024 * 1024;

export function recommendedSpeechModel(hardware: HardwareInfo): string {
  return (hardware.total_mem_mib ?? 0) >= PARAKEET_MIN_MEMORY_MIB ? MODEL_IDS.parakeet : MODEL_IDS.whisperSmall;
}

export function machineBlurb(hardware: HardwareInfo): string {
  const cpu = hardware.cpu_brand?.trim() ? hardware.cpu_brand.trim() : "Your machine";
  if (recommendedSpeechModel(hardware) !== MODEL_IDS.parakeet) {
    return `${cpu} will transcribe slowly, on the small model.`;
  }
  const laptop = hardware.is_laptop === true ? " Laptops slow down as they heat up." : "";
  return `${cpu} will transcribe several times faster than realtime, no graphics card needed.${laptop}`;
}

export function findModel(models: readonly ModelListEntry[], id: string): ModelListEntry | undefined {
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
      short.push({ id: entry.spec.id, label: entry.spec.label, sizeBytes: entry.download_bytes, shortBytes: needed - usable });
    }
  }
  return short;
}

/** "Needs 50.0 MB more free space (150.0 MB download)." */
export function shortfallText(shortfall: Shortfall): string {
  return `Needs ${formatBytes(shortfall.shortBytes)} more free space (${formatBytes(shortfall.sizeBytes)} download).`;
}

/** The downloads of a new installation, in order: speech, voice, speakers, search, language. */
export function setupModelIds(speechModelId: string): string[] {
  return [speechModelId, ...AUXILIARY_MODELS, MODEL_IDS.llm];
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
  const speechModelId = recommendedSpeechModel(hardware);
  const planned = setupModelIds(speechModelId)
    .map((id) => findModel(models, id))
    .filter((entry): entry is ModelListEntry => entry !== undefined);
  return {
    tier,
    speechModelId,
    blurb: machineBlurb(hardware),
    llm: llmRecommendation(tier),
    shortfalls: freeBytes === null ? [] : diskShortfalls(planned, freeBytes),
  };
}

/** Whole decimal megabytes, as download buttons show sizes: "953 MB". */
export function downloadMegabytes(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}
