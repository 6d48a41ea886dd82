import { describe, expect, it } from "vitest";
import { LANGUAGES, findLanguage, languageLabel, matchesLanguage } from "./languages";

describe("language list", () => {
  it("starts with automatic detection and holds 100 languages with unique codes", () => {
    expect(LANGUAGES[0]).toStrictEqual({
      code: "",
      native: "Auto-detect",
      english: "Auto-detect",
      country: null,
    });
    expect(LANGUAGES).toHaveLength(101);
    expect(new Set(LANGUAGES.map((l) => l.code)).size).toBe(101);
    expect(LANGUAGES.at(-1)?.code).toBe("yue");
  });

  it("labels a language by its native name and, when different, its English name", () => {
    expect(languageLabel(findLanguage("de")!)).toBe("Deutsch (German)");
    expect(languageLabel(findLanguage("en")!)).toBe("English");
  });

  it.each([
    ["DEU", "de", true],
    ["german", "de", true],
    ["ja", "ja", true],
    ["日本", "ja", true],
    ["french", "de", false],
  ])("search %s matches %s: %s", (query, code, matches) => {
    expect(matchesLanguage(findLanguage(code)!, query)).toBe(matches);
  });
});
