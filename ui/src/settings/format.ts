// Texts of the Settings page that are worked out from data: sizes, the diagnostics file name and
// the hardware box.
import type { HardwareReport } from "../ipc/types";

/** "1023 B", "1.5 KiB", "2.0 MiB". */
export function formatArchiveSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** The date in UTC, the hours and minutes in local time, as the archive name has always had them. */
export function diagnosticsFileName(now: Date): string {
  const date = `${now.getUTCFullYear()}-${two(now.getUTCMonth() + 1)}-${two(now.getUTCDate())}`;
  return `tolvanmere-diagnostics-${date}-${two(now.getHours())}${two(now.getMinutes())}.zip`;
}

/** "8.0 GiB" from 1,024 MiB up, else "768 MiB". */
export function formatMemory(mib: number): string {
  return mib >= 1024 ? `${(mib / 1024).toFixed(1)} GiB` : `${mib} MiB`;
}

function yesNo(value: boolean | null | undefined): string {
  if (value === true) return "yes";
  if (value === false) return "no";
  return "unknown";
}

const known = (value: number | null | undefined): value is number => typeof value === "number";

/** The lines of the "Detected hardware" box: the machine, then the recommendation after a rule. */
export function hardwareLines(report: HardwareReport): { machine: string[]; recommended: string | null } {
  const hw = report.hardware ?? {};
  let cpu = `cpu: ${hw.cpu_brand?.trim() || "(unknown brand)"} · ${hw.n_cpus ?? 0} logical`;
  if (known(hw.n_physical_cpus)) cpu += ` · ${hw.n_physical_cpus} physical`;
  if (known(hw.n_perf_cores)) cpu += ` · ${hw.n_perf_cores} performance`;
  const machine = [
    cpu,
    `ram: ${formatMemory(hw.total_mem_mib ?? 0)}`,
    `os: ${hw.os ?? ""}`,
    `on AC: ${yesNo(hw.on_ac_power)}`,
    `fanless: ${yesNo(hw.fanless)}`,
    `laptop: ${yesNo(hw.is_laptop)}`,
  ];
  const rec = report.recommended;
  if (!rec) return { machine, recommended: null };
  let line = `recommended: ${report.recommended_profile ?? rec.profile} · ${rec.parallel ? "parallel" : "sequential"}`;
  if (known(rec.whisper_threads)) line += ` · ${rec.whisper_threads} transcription threads`;
  line += ` · ${rec.diarize_threads} speaker-ID threads`;
  if (rec.model_override) line += ` · model override: ${rec.model_override}`;
  return { machine, recommended: line };
}
