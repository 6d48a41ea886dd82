// Keyboard and platform words of this platform.
export const MOD = "Ctrl";
export const SHIFT = "Shift";
export const ALT = "Alt";
export const ENTER = "Enter";
export const COMPUTER = "PC";

export function keyCombo(...keys: string[]): string {
  return keys.join("+");
}

/** The web view's platform string, when it tells one. */
export function platformString(): string | null {
  const platform = typeof navigator !== "undefined" ? navigator.platform : "";
  return platform ? platform : null;
}
