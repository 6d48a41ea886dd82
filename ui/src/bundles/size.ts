// The size text of the bundle dialogs: decimal units, one decimal below 10.
const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function bundleSize(bytes: number): string {
  if (!(bytes > 0)) return "0 MB";
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const text = value < 10 && unit > 0 ? value.toFixed(1) : Math.round(value).toString();
  return `${text} ${UNITS[unit]}`;
}

export function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}
