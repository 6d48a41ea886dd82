const pad2 = (n: number) => String(n).padStart(2, "0");

/** Whole seconds, rounded down and never below 0. */
const wholeSeconds = (seconds: number) => Math.max(0, Math.floor(seconds));

/** h:mm:ss of a time in seconds, whole seconds rounded down. */
export function hoursMinutesSeconds(seconds: number): string {
  const total = wholeSeconds(seconds);
  const minutes = Math.floor((total % 3600) / 60);
  return `${Math.floor(total / 3600)}:${pad2(minutes)}:${pad2(total % 60)}`;
}

/** Whole minutes (unbounded), a colon and two-digit seconds, of a time in seconds. */
export function minutesSeconds(seconds: number): string {
  const total = wholeSeconds(seconds);
  return `${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

/** Timers and times in text: h:mm:ss from one hour on, else m:ss. */
export function clockTime(seconds: number): string {
  return wholeSeconds(seconds) >= 3600 ? hoursMinutesSeconds(seconds) : minutesSeconds(seconds);
}

/** Local time of day as HH:MM:SS. */
export function formatLogTime(timestamp: number): string {
  const d = new Date(timestamp);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

/** m:ss.t with the tenths truncated. */
export function formatSegmentTime(seconds: number): string {
  const tenthsTotal = Math.max(0, Math.floor(seconds * 10 + 1e-6));
  const whole = Math.floor(tenthsTotal / 10);
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)}.${tenthsTotal % 10}`;
}

/** m:ss (h:mm:ss from one hour on), or "—" without a duration. */
export function formatDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "—";
  return clockTime(seconds);
}

export function formatRelativeAge(timestamp: number, now: number = Date.now()): string {
  const seconds = Math.max(0, (now - timestamp) / 1000);
  if (seconds < 60) return `${Math.round(seconds)}s ago`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.round(seconds / 3600)} h ago`;
  return `${Math.round(seconds / 86_400)}d ago`;
}

/** The user's locale's date and time; texts that are not dates are shown as they are. */
export function formatLocalDateTime(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === "") return "—";
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleString();
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

/** Bytes in steps of 1024: "512 B", "1.5 KB", "953.7 MB". */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${UNITS[unit]}`;
}
