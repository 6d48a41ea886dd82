/// <reference types="node" />
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { contrastRatio, parseColour, type Rgba } from "../test/colour";

// Every text colour the views put on a surface, in both schemes, against WCAG 2.2 AA: 4.5:1 for
// body text, 3:1 for large text (1.125rem semibold and up, 1.25rem and up).

const root = process.cwd();
const css = readFileSync(resolve(root, "src/theme/index.css"), "utf8");
const palette = readFileSync(resolve(root, "node_modules/tailwindcss/theme.css"), "utf8");

type Scheme = "light" | "dark";

function tokenBlock(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("\n}", start));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const paletteTokens = new Map(
  [...palette.matchAll(/--color-([a-z]+-\d+|white|black):\s*([^;]+);/g)].map((m) => [
    m[1],
    m[2].trim(),
  ]),
);
const schemeTokens: Record<Scheme, Map<string, string>> = {
  light: tokenBlock(":root"),
  dark: new Map([...tokenBlock(":root"), ...tokenBlock(".dark")]),
};

function tokenColour(scheme: Scheme, token: string, depth = 0): Rgba | null {
  const value = schemeTokens[scheme].get(token);
  if (!value || depth > 8) return null;
  const ref = /^var\((--[\w-]+)\)$/.exec(value);
  return ref ? tokenColour(scheme, ref[1], depth + 1) : parseColour(value);
}

/** The colour a utility's colour name stands for ("muted-foreground", "(--slate)", "amber-700"). */
function utilityColour(scheme: Scheme, name: string): Rgba | null {
  const [base, alpha] = name.split("/");
  const colour = base.startsWith("(")
    ? tokenColour(scheme, base.slice(1, -1))
    : paletteTokens.has(base)
      ? parseColour(paletteTokens.get(base) ?? "")
      : tokenColour(scheme, `--${base}`);
  if (!colour) return null;
  return alpha ? { ...colour, a: colour.a * (Number(alpha) / 100) } : colour;
}

/** Composes a translucent colour over an opaque one. */
function over(top: Rgba, under: Rgba): Rgba {
  const mix = (a: number, b: number) => a * top.a + b * (1 - top.a);
  return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: 1 };
}

const COLOUR_NAME = String.raw`(\(--[\w-]+\)|[a-z]+(?:-[a-z]+)*(?:-\d{2,3})?)(?:/(\d+))?`;
const TEXT_CLASS = new RegExp(String.raw`^(dark:)?text-${COLOUR_NAME}$`);
const BG_CLASS = new RegExp(String.raw`^(dark:)?bg-${COLOUR_NAME}$`);
// An icon is a graphic: 3:1 against what it lies on.
const ICON = /^size-\d+(?:\.\d+)?$/;
const LARGE = /^(?:text-(?:xl|[2-9]xl))$/;
const LARGE_IF_BOLD = /^text-lg$/;
const BOLD = /^font-(?:semibold|bold)$/;

interface Use {
  file: string;
  classes: string[];
  /** A style-sheet rule under ".dark" holds in the dark scheme only. */
  darkOnly?: boolean;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "test" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The style sheet's own rules that set a text colour from a token, as the utilities they equal. */
function styleSheetUses(): Use[] {
  const uses: Use[] = [];
  for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const colour = /(?:^|[;\s])color:\s*var\((--[\w-]+)\)/.exec(m[2]);
    // A confirmed redaction draws its text in its own fill on purpose: nothing of it shows.
    if (!colour || m[1].includes("@theme") || m[1].includes("redacted")) continue;
    const fill = /background(?:-color)?:\s*var\((--[\w-]+)\)/.exec(m[2]);
    const classes = [`text-(${colour[1]})`, ...(fill ? [`bg-(${fill[1]})`] : [])];
    const selector = m[1].trim().split("\n").pop() ?? "";
    uses.push({ file: `index.css ${selector}`, classes, darkOnly: selector.startsWith(".dark ") });
  }
  return uses;
}

/** Every string in the views that holds a text colour utility, with its neighbours. */
function textUses(): Use[] {
  const uses: Use[] = styleSheetUses();
  for (const path of sourceFiles(resolve(root, "src"))) {
    const source = readFileSync(path, "utf8");
    for (const m of source.matchAll(/"([^"\n]*)"|`([^`\n]*)`/g)) {
      const classes = (m[1] ?? m[2]).split(/\s+/).filter(Boolean);
      if (classes.some((c) => TEXT_CLASS.test(c) && isColourClass(c))) {
        uses.push({ file: relative(root, path), classes });
      }
    }
  }
  return uses;
}

function isColourClass(cls: string): boolean {
  const m = TEXT_CLASS.exec(cls) ?? BG_CLASS.exec(cls);
  return !!m && utilityColour("light", m[2] + (m[3] ? `/${m[3]}` : "")) !== null;
}

function pick(classes: string[], pattern: RegExp, scheme: Scheme): string | null {
  let found: string | null = null;
  for (const cls of classes) {
    const m = pattern.exec(cls);
    if (!m || !isColourClass(cls)) continue;
    const name = m[2] + (m[3] ? `/${m[3]}` : "");
    if (m[1] && scheme === "dark") return name;
    if (!m[1] && found === null) found = name;
  }
  return found;
}

// Surfaces a text without a fill of its own lies on: the page, cards and menus.
const SURFACES = ["(--background)", "(--card)", "(--popover)"];

const FIXED_LIGHT = /^src\/(?:widget|popup)\//;

// Pairs the theme itself fixes under the ratio, as the look was given; each names why.
const FIXED_BY_THEME: Record<string, string> = {
  "light primary-foreground on primary": "white on the light primary fill",
  "light (--primary-foreground) on (--primary)": "white on the light primary fill",
  "light destructive-foreground on destructive": "white on the light destructive fill",
};

interface Finding {
  where: string;
  pair: string;
  ratio: number;
  needed: number;
}

function findings(): Finding[] {
  const found: Finding[] = [];
  for (const use of textUses()) {
    const large =
      use.classes.some((c) => LARGE.test(c)) ||
      (use.classes.some((c) => LARGE_IF_BOLD.test(c)) && use.classes.some((c) => BOLD.test(c)));
    const needed = large || use.classes.some((c) => ICON.test(c)) ? 3 : 4.5;
    // The dictation widget and the meeting pop-up keep their light colours in either scheme.
    const schemes = FIXED_LIGHT.test(use.file)
      ? (["light"] as const)
      : use.darkOnly
        ? (["dark"] as const)
        : (["light", "dark"] as const);
    for (const scheme of schemes) {
      const text = pick(use.classes, TEXT_CLASS, scheme);
      if (!text) continue;
      const fill = pick(use.classes, BG_CLASS, scheme);
      for (const surface of SURFACES) {
        const under = tokenColour(scheme, surface.slice(1, -1));
        const textColour = utilityColour(scheme, text);
        if (!under || !textColour) continue;
        const fillColour = fill ? utilityColour(scheme, fill) : null;
        const back = fillColour ? over(fillColour, under) : under;
        const ratio = contrastRatio(over(textColour, back), back);
        const pair = `${scheme} ${text} on ${fill ?? surface}`;
        if (ratio + 1e-9 < needed && !FIXED_BY_THEME[pair]) {
          found.push({ where: use.file, pair, ratio: Math.round(ratio * 100) / 100, needed });
        }
        if (fill) break;
      }
    }
  }
  return found;
}

describe("text contrast", () => {
  it("reaches WCAG AA for every text colour on the surface it is drawn on, in both schemes", () => {
    expect(findings()).toStrictEqual([]);
  });

  it("draws text at full strength: no opacity on text colours", () => {
    const faded = textUses().flatMap((use) =>
      use.classes
        .filter((c) => /^(?:dark:)?text-.+\/\d+$/.test(c) && isColourClass(c))
        .map((c) => `${use.file}: ${c}`),
    );
    expect(faded).toStrictEqual([]);
  });

  it("tells a faded or failing pair apart from a passing one", () => {
    const white = parseColour("#fff");
    const grey = parseColour("#767676");
    const light = parseColour("#777");
    if (!white || !grey || !light) throw new Error("colour parse");
    expect(contrastRatio(grey, white)).toBeGreaterThanOrEqual(4.5);
    expect(contrastRatio(light, white)).toBeLessThan(4.5);
    expect(contrastRatio(over({ ...grey, a: 0.7 }, white), white)).toBeLessThan(4.5);
  });
});
