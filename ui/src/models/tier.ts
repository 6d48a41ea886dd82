import type { HardwareInfo } from "../ipc/types";

export type MachineTier = "great" | "good" | "modest" | "limited";
export type LlmRecommendation = "recommended" | "optional" | "discouraged";

/** The machine's tier by memory, power and cooling. */
export function machineTier(hardware: HardwareInfo): MachineTier {
  const gib = (hardware.total_mem_mib ?? 0) / 1024;
  if (gib < 8) return "limited";
  if (gib < 12) return "modest";
  if (hardware.on_ac_power === false || hardware.fanless === true) return "good";
  return (hardware.n_cpus ?? 0) >= 8 ? "great" : "good";
}

/** Whether the built-in language model suits a machine of this tier. */
export function llmRecommendation(tier: MachineTier): LlmRecommendation {
  if (tier === "great") return "recommended";
  return tier === "good" ? "optional" : "discouraged";
}
