/// <reference types="node" />
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Vitest blanks style sheets on import, so read the file itself.
const css = readFileSync(resolve(process.cwd(), "src/theme/index.css"), "utf8");

function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

// Tokens that are the same in both schemes.
const SHARED = new Set(["--radius", "--g1", "--g2", "--g3", "--accent-col"]);

describe("colour tokens", () => {
  const light = block(":root");
  const dark = block(".dark");

  it("give every scheme-dependent token a dark value", () => {
    const missing = [...light.keys()].filter((token) => !SHARED.has(token) && !dark.has(token));
    expect(missing).toStrictEqual([]);
  });

  it.each([
    ["--snow", "#fff", "#1f2937"],
    ["--nav-active-bg", "var(--accent-soft)", "#16243a"],
    ["--nav-active-border", "var(--accent-line)", "#1f3354"],
    ["--background", "#fafafa", "#0b1220"],
    ["--primary", "oklch(62% 0.19 220)", "oklch(72% 0.16 220)"],
  ])("%s is %s in light and %s in dark", (token, lightValue, darkValue) => {
    expect(light.get(token)).toBe(lightValue);
    expect(dark.get(token)).toBe(darkValue);
  });

  it("keep the moving band off for people who prefer reduced motion", () => {
    expect(css).toMatch(/prefers-reduced-motion: reduce\)\s*{\s*\.progress-shimmer\s*{\s*background-image: none;\s*animation: none;/);
  });

  it("fall back to the system fonts behind the bundled ones", () => {
    expect(css).toContain('--font-sans: "Geist", system-ui, sans-serif;');
    expect(css).toContain('--font-brand: "Montserrat", system-ui, sans-serif;');
    expect(css).toMatch(/--font-mono: "JetBrains Mono", ui-monospace[^;]*monospace;/);
  });
});
