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

const SYSTEMS: Record<string, string> = { linux: "Linux" };

/** The "Detected hardware" box as labelled rows: the machine, then what new jobs use on it. */
export function hardwareRows(report: HardwareReport): {
  machine: [string, string][];
  recommended: [string, string][];
} {
  const hw = report.hardware ?? {};
  let cpu = `${hw.cpu_brand?.trim() || "Unknown processor"} · ${hw.n_cpus ?? 0} logical cores`;
  if (known(hw.n_physical_cpus)) cpu += ` · ${hw.n_physical_cpus} physical`;
  if (known(hw.n_perf_cores)) cpu += ` · ${hw.n_perf_cores} performance`;
  const system = hw.os ? (SYSTEMS[hw.os.toLowerCase()] ?? hw.os) : "unknown";
  const machine: [string, string][] = [
    ["Processor", cpu],
    ["Memory", formatMemory(hw.total_mem_mib ?? 0)],
    ["System", system],
    ["On mains power", yesNo(hw.on_ac_power)],
    ["Fanless", yesNo(hw.fanless)],
    ["Laptop", yesNo(hw.is_laptop)],
  ];
  const rec = report.recommended;
  if (!rec) return { machine, recommended: [] };
  const recommended: [string, string][] = [
    ["Profile", report.recommended_profile ?? rec.profile],
    ["Words and speakers", rec.parallel ? "found side by side" : "found one after the other"],
  ];
  if (known(rec.whisper_threads))
    recommended.push(["Transcription threads", String(rec.whisper_threads)]);
  recommended.push(["Speaker-ID threads", String(rec.diarize_threads)]);
  if (rec.model_override) recommended.push(["Model", rec.model_override]);
  return { machine, recommended };
}
