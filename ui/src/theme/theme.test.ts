/// <reference types="node" />
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { PALETTE } from "../transcript/highlights";
import { contrastRatio, parseColour } from "../test/colour";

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
    ["--primary-foreground", "#fff", "#0b1220"],
    ["--strong-bg", "var(--slate)", "var(--primary)"],
    ["--strong-fg", "#fff", "var(--primary-foreground)"],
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

describe("switches and redaction marks", () => {
  const light = block(":root");
  const dark = block(".dark");
  // #fff stands for #ffffff.
  const hex = (scheme: Map<string, string>, token: string) =>
    luminance((scheme.get(token) ?? "").replace(/^#(\w)(\w)(\w)$/, "#$1$1$2$2$3$3"));

  it.each([
    ["light", light],
    ["dark", dark],
  ])("a confirmed redaction in the %s scheme is a box that stands off the page", (_s, scheme) => {
    for (const page of ["--background", "--card", "--paper"]) {
      expect(contrast(hex(scheme, "--redacted-box"), hex(scheme, page))).toBeGreaterThanOrEqual(
        4.5,
      );
    }
  });

  it("keeps the marker's colour on every part of a confirmed span", () => {
    const rules = css.slice(
      css.indexOf(".transcript-redacted-confirmed {"),
      css.indexOf(".transcript-pii {"),
    );
    expect(rules).not.toMatch(/#[0-9a-f]{3,8}\b/i);
    expect(light.get("--redacted-box")).toBe("#141414");
  });

  it("draws a switch that is off dimmer than one that is on, with its thumb seen, in dark", () => {
    expect(dark.get("--switch-track-on")).toBe("var(--primary)");
    // oklch(72% …): its luminance is about the cube of its lightness.
    const on = 0.72 ** 3;
    expect(hex(dark, "--switch-track")).toBeLessThan(on);
    expect(
      contrast(hex(dark, "--switch-thumb"), hex(dark, "--switch-track")),
    ).toBeGreaterThanOrEqual(3);
    // On, the thumb is the primary's own text colour, so it stands off the lighter fill.
    expect(dark.get("--switch-thumb-on")).toBe("var(--primary-foreground)");
    const onFill = parseColour("oklch(72% 0.16 220)");
    const onThumb = parseColour(dark.get("--primary-foreground") ?? "");
    if (!onFill || !onThumb) throw new Error("switch colours");
    expect(contrastRatio(onThumb, onFill)).toBeGreaterThanOrEqual(3);
    // The off track still shows on the page and on a card.
    for (const page of ["--background", "--card"]) {
      expect(contrast(hex(dark, "--switch-track"), hex(dark, page))).toBeGreaterThanOrEqual(1.8);
    }
  });

  it("keeps the light switch slate-700 on and slate-200 off", () => {
    expect(light.get("--switch-track-on")).toBe("#334155");
    expect(light.get("--switch-track")).toBe("#e2e8f0");
  });
});
