/// <reference types="node" />
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { PALETTE } from "../transcript/highlights";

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
    ["--primary", "oklch(62% 0.19 220)", "oklch(60% 0.17 235)"],
    ["--primary-foreground", "#fff", "#fff"],
    ["--strong-bg", "var(--slate)", "var(--primary)"],
    ["--strong-fg", "#fff", "#fff"],
  ])("%s is %s in light and %s in dark", (token, lightValue, darkValue) => {
    expect(light.get(token)).toBe(lightValue);
    expect(dark.get(token)).toBe(darkValue);
  });

  it("draw native controls for the dark scheme and in the primary colour", () => {
    expect(css).toMatch(/\.dark {\s*\/\*[^*]*\*\/\s*color-scheme: dark;/);
    expect(css).toMatch(
      /input\[type="checkbox"\],\s*input\[type="radio"\] {\s*accent-color: var\(--primary\);/,
    );
  });

  it("keep the moving band off for people who prefer reduced motion", () => {
    expect(css).toMatch(
      /prefers-reduced-motion: reduce\)\s*{\s*\.progress-shimmer\s*{\s*background-image: none;\s*animation: none;/,
    );
  });

  it("fall back to the system fonts behind the bundled ones", () => {
    expect(css).toContain('--font-sans: "Geist", system-ui, sans-serif;');
    expect(css).toContain('--font-brand: "Montserrat", system-ui, sans-serif;');
    expect(css).toMatch(/--font-mono: "JetBrains Mono", ui-monospace[^;]*monospace;/);
  });
});

/** WCAG relative luminance of a #rrggbb colour. */
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

describe("highlight colours", () => {
  const rule = (selector: string) =>
    css.slice(css.indexOf(`${selector} {`), css.indexOf("}", css.indexOf(`${selector} {`)));

  it("keep the dark ink on every highlight, in both schemes", () => {
    for (const selector of [".transcript-highlight", ".transcript-highlight-active"]) {
      expect(rule(selector)).toContain("color: #1f2937;");
    }
    expect(css).not.toMatch(/\.dark \.transcript-highlight/);
  });

  it.each([
    ["::selection", "#bfdbfe", "#1f2937"],
    [".dark ::selection", "#1e40af", "#f5f6f7"],
  ])("selected text in %s reads %s on %s", (selector, background, text) => {
    expect(rule(selector)).toContain(`background: ${background};`);
    expect(rule(selector)).toContain(`color: ${text};`);
    expect(contrast(luminance(background), luminance(text))).toBeGreaterThanOrEqual(7);
  });

  it.each([
    [".dark .transcript-search-hit", "#ffd966"],
    [".dark .transcript-search-hit-active", "#ffb347"],
  ])("a search mark in %s keeps the dark ink on %s", (selector, background) => {
    expect(css).toMatch(
      /\.dark \.transcript-search-hit,\s*\.dark \.transcript-search-hit-active,\s*\.dark mark {\s*color: #1f2937;/,
    );
    expect(rule(selector)).toContain(`background: ${background}`);
    expect(contrast(luminance("#1f2937"), luminance(background))).toBeGreaterThanOrEqual(7);
  });

  it.each(PALETTE.map((p) => [p.name, p.color]))(
    "%s stays readable, also when active",
    (_name, color) => {
      const ink = luminance("#1f2937");
      expect(contrast(ink, luminance(color))).toBeGreaterThanOrEqual(7);
      // Active: the colour mixed 82 % with black in Oklab, whose lightness cube scales luminance.
      expect(contrast(ink, luminance(color) * 0.82 ** 3)).toBeGreaterThanOrEqual(4.5);
    },
  );
});
