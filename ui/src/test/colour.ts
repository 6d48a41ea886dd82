/** A colour in sRGB, channels 0..1, with its alpha. */
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

function hex(value: string): Rgba | null {
  const m = /^#([0-9a-f]{3,8})$/i.exec(value);
  if (!m || ![3, 4, 6, 8].includes(m[1].length)) return null;
  const digits = m[1].length <= 4 ? [...m[1]].map((d) => d + d).join("") : m[1];
  const channel = (i: number) => parseInt(digits.slice(i, i + 2), 16) / 255;
  return { r: channel(0), g: channel(2), b: channel(4), a: digits.length === 8 ? channel(6) : 1 };
}

const gamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);
const clamp = (c: number) => Math.min(1, Math.max(0, c));

/** oklch(L% C H[ / A]) into sRGB, clipped to the gamut. */
function oklch(value: string): Rgba | null {
  const m = /^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)(?:\s*\/\s*([\d.]+)(%?))?\s*\)$/.exec(
    value,
  );
  if (!m) return null;
  const lightness = Number(m[1]) / (m[2] ? 100 : 1);
  const chroma = Number(m[3]);
  const hue = (Number(m[4]) * Math.PI) / 180;
  const alpha = m[5] === undefined ? 1 : Number(m[5]) / (m[6] ? 100 : 1);
  const a = chroma * Math.cos(hue);
  const b = chroma * Math.sin(hue);
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const mid = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const red = 4.0767416621 * l - 3.3077115913 * mid + 0.2309699292 * s;
  const green = -1.2684380046 * l + 2.6097574011 * mid - 0.3413193965 * s;
  const blue = -0.0041960863 * l - 0.7034186147 * mid + 1.707614701 * s;
  return { r: clamp(gamma(red)), g: clamp(gamma(green)), b: clamp(gamma(blue)), a: alpha };
}

/** A CSS colour as the theme writes them (#hex or oklch), or null for anything else. */
export function parseColour(value: string): Rgba | null {
  const text = value.trim();
  return text.startsWith("#") ? hex(text) : oklch(text);
}

function luminance({ r, g, b }: Rgba): number {
  const linear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** WCAG contrast ratio of two opaque colours. */
export function contrastRatio(a: Rgba, b: Rgba): number {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
