import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  buildMatchIndex,
  findMentions,
  markKind,
  MentionCache,
  normalizeForMatching,
  tokenizeForMatching,
  type OccurrenceDecision,
  type PiiEntity,
} from "./mentions";

// The table the backend's pii_test reads too: both sides must give these results exactly.
interface Table {
  normalize: Array<{ input: string; norm: string }>;
  tokenize: Array<{ text: string; tokens: Array<[string, number, number]> }>;
  mentions: Array<{
    name: string;
    entities: Array<{
      id: string;
      status: PiiEntity["status"];
      variants: Array<{ text: string; sweep_safe: boolean }>;
    }>;
    text: string;
    overrides?: OccurrenceDecision[];
    mentions: unknown[];
  }>;
  forms: {
    entities: Table["mentions"][number]["entities"];
    rows: Array<{ language: string; form: string; text: string; coded: string; held?: string }>;
  };
}

const table: Table = JSON.parse(
  readFileSync(resolve(process.cwd(), "../tests/fixtures/pii/mention_cases.json"), "utf8"),
);

function entities(items: Table["mentions"][number]["entities"]): PiiEntity[] {
  return items.map((e) => ({
    id: e.id,
    code: e.id,
    category: "PERSON",
    canonical: e.variants[0]?.text ?? "",
    status: e.status,
    is_participant: false,
    variants: e.variants.map((v) => ({ ...v, norm: normalizeForMatching(v.text) })),
  }));
}

describe("shared mention table", () => {
  it.each(table.normalize)("normalises $input", ({ input, norm }) => {
    expect(normalizeForMatching(input)).toBe(norm);
  });

  it.each(table.tokenize)("cuts $text into word tokens", ({ text, tokens }) => {
    const got = tokenizeForMatching(text);
    expect(got.map((t) => [t.text, t.start, t.end])).toEqual(tokens);
    for (const t of got) expect(t.norm).toBe(normalizeForMatching(t.text));
  });

  it.each(table.mentions)("$name", (c) => {
    const index = buildMatchIndex(entities(c.entities));
    expect(findMentions(index, c.text, c.overrides ?? [])).toEqual(c.mentions);
  });
});

describe("forms table", () => {
  const registry = entities(table.forms.entities);
  const index = buildMatchIndex(registry);

  // What the codes view shows: a coded mark hides its text behind one mark, a held one is
  // marked for review with its reason.
  it.each(table.forms.rows)("$language: $form", (row) => {
    let shown = "";
    let at = 0;
    const held: string[] = [];
    for (const o of findMentions(index, row.text)) {
      const entity = registry.find((e) => e.id === o.entity_id)!;
      if (markKind(entity, o) !== "coded") {
        held.push(o.confidence);
        continue;
      }
      shown += row.text.slice(at, o.char_start) + "\u25a0";
      at = o.char_end;
    }
    shown += row.text.slice(at);
    expect(shown).toBe(row.coded);
    expect(held).toEqual(row.held ? [row.held] : []);
  });
});

describe("marks and cache", () => {
  const registry = entities([
    { id: "person-1", status: "coded", variants: [{ text: "Anna", sweep_safe: true }] },
    { id: "person-2", status: "suggested", variants: [{ text: "Berg", sweep_safe: true }] },
  ]);

  it("marks suggested entities, unsure coded mentions for review and sure ones as coded", () => {
    const index = buildMatchIndex(registry);
    const found = findMentions(index, "Anna, anna und Berg");
    expect(
      found.map((o) =>
        markKind(
          registry.find((e) => e.id === o.entity_id)!,
          o,
        ),
      ),
    ).toEqual(["coded", "review", "suggested"]);
  });

  it("finds a segment's occurrences again only when its text, index or decisions change", () => {
    const cache = new MentionCache();
    const index = buildMatchIndex(registry);
    const decisions: OccurrenceDecision[] = [];
    const first = cache.occurrences(1, "Anna", index, decisions);
    expect(cache.occurrences(1, "Anna", index, decisions)).toBe(first);
    expect(cache.occurrences(1, "Anna Anna", index, decisions)).toHaveLength(2);
    const excluded: OccurrenceDecision[] = [
      { entity_id: "person-1", surface_norm: "anna", ordinal: 0, decision: "exclude" },
    ];
    expect(cache.occurrences(1, "Anna Anna", index, excluded).map((o) => o.ordinal)).toEqual([1]);
  });
});
