import { describe, expect, it, vi } from "vitest";
import type { VocabularyImportReply } from "../ipc/commands";
import type { HotwordDictionary } from "../prefs/store";
import {
  appendMissing,
  csvDictionaryTerms,
  importComplete,
  resultLines,
  submitImport,
  type ImportInput,
  type ImportTarget,
} from "./importing";

const BACKEND: VocabularyImportReply = { inserted: 1, merged: 1, skipped: 0, errors: [] };

function deps(dictionaries: HotwordDictionary[] = [{ id: "d1", name: "Team", words: ["Acme"] }]) {
  return {
    importVocabulary: vi.fn(async (_rows: unknown[]) => BACKEND),
    importVocabularyCsv: vi.fn(async (_csv: string) => BACKEND),
    dictionaries,
    addDictionary: vi.fn(),
    updateDictionaryWords: vi.fn(),
  };
}

const input = (
  mode: ImportInput["mode"],
  target: ImportTarget,
  extra: Partial<ImportInput> = {},
): ImportInput => ({
  mode,
  target,
  newName: "",
  text: "",
  ticked: [],
  ...extra,
});

const GLOBAL: ImportTarget = { kind: "global" };
const NEW: ImportTarget = { kind: "new" };
const TEAM: ImportTarget = { kind: "dictionary", id: "d1" };
const CSV =
  'Term,kind,scope_kind\n"Dr. ""Ok"", Ada",proper_noun,global\n\n  ,jargon,global\nacme,jargon,global\r\nZeta,acronym,global';

describe("import dialog submit", () => {
  const cases: {
    name: string;
    input: ImportInput;
    backend: unknown[] | null;
    csv?: string;
    added?: [string, string[]];
    updated?: [string, string[]];
    result: VocabularyImportReply;
  }[] = [
    {
      name: "Terms into the global dictionary go to the backend as global proper nouns, split and deduplicated",
      input: input("terms", GLOBAL, { text: "a, b; c\nA" }),
      backend: ["a", "b", "c"].map((term) => ({ term, kind: "proper_noun", scope_kind: "global" })),
      result: BACKEND,
    },
    {
      name: "Terms into a new dictionary stay in the interface and read as all inserted",
      input: input("terms", NEW, { text: "Kesh, Ravi", newName: "  Team B " }),
      backend: null,
      added: ["Team B", ["Kesh", "Ravi"]],
      result: { inserted: 2, merged: 0, skipped: 0, errors: [] },
    },
    {
      name: "ticked candidates into an existing dictionary append only what it lacks, ignoring case",
      input: input("document", TEAM, { ticked: ["acme", "Bolt"] }),
      backend: null,
      updated: ["d1", ["Acme", "Bolt"]],
      result: { inserted: 2, merged: 0, skipped: 0, errors: [] },
    },
    {
      name: "CSV goes to the backend whole and fills a new dictionary from its first column",
      input: input("csv", NEW, { text: CSV, newName: "Clients" }),
      backend: null,
      csv: CSV,
      added: ["Clients", ['Dr. "Ok", Ada', "acme", "Zeta"]],
      result: BACKEND,
    },
    {
      name: "JSON as { rows } goes to the backend; its text terms fill the dictionary",
      input: input("json", TEAM, {
        text: '{"version":1,"rows":[{"term":" Zed "},{"term":3},{"term":"ACME"}]}',
      }),
      backend: [{ term: " Zed " }, { term: 3 }, { term: "ACME" }],
      updated: ["d1", ["Acme", "Zed"]],
      result: BACKEND,
    },
    {
      name: "a JSON array with no dictionary target touches no dictionary",
      input: input("json", GLOBAL, { text: '[["x","jargon","global"]]' }),
      backend: [["x", "jargon", "global"]],
      result: BACKEND,
    },
  ];

  it.each(cases)("$name", async ({ input: given, backend, csv, added, updated, result }) => {
    const d = deps();
    await expect(submitImport(given, d)).resolves.toStrictEqual(result);
    expect(d.importVocabulary.mock.calls).toStrictEqual(backend ? [[backend]] : []);
    expect(d.importVocabularyCsv.mock.calls).toStrictEqual(csv ? [[csv]] : []);
    expect(d.addDictionary.mock.calls).toStrictEqual(added ? [added] : []);
    expect(d.updateDictionaryWords.mock.calls).toStrictEqual(updated ? [updated] : []);
  });

  const failures: { name: string; input: ImportInput; message: string }[] = [
    {
      name: "a new dictionary without a name",
      input: input("terms", NEW, { text: "a", newName: "  " }),
      message: "Enter a name for the new dictionary.",
    },
    {
      name: "Terms mode without terms",
      input: input("terms", GLOBAL, { text: " ,;\n" }),
      message: "Enter at least one term.",
    },
    {
      name: "Document mode without ticks",
      input: input("document", NEW, { newName: "Doc" }),
      message: "Tick at least one term.",
    },
    {
      name: "a JSON object without rows",
      input: input("json", TEAM, { text: '{"version":1}' }),
      message: "JSON must be an array or `{ rows: [...] }`",
    },
  ];

  it.each(failures)("fails for $name and sends nothing", async ({ input: given, message }) => {
    const d = deps();
    await expect(submitImport(given, d)).rejects.toThrow(message);
    expect(d.importVocabulary).not.toHaveBeenCalled();
    expect(d.importVocabularyCsv).not.toHaveBeenCalled();
    expect(d.addDictionary).not.toHaveBeenCalled();
    expect(d.updateDictionaryWords).not.toHaveBeenCalled();
  });

  it("leaves the dictionary alone when the backend refuses the import", async () => {
    const d = deps();
    d.importVocabularyCsv.mockRejectedValueOnce(new Error("CSV missing 'kind' column"));
    await expect(submitImport(input("csv", TEAM, { text: "term\nx" }), d)).rejects.toThrow(
      "CSV missing 'kind' column",
    );
    expect(d.updateDictionaryWords).not.toHaveBeenCalled();
  });
});

describe("import helpers", () => {
  it.each([
    ["a header in capitals is skipped", "TERM,kind\nx,jargon", ["x"]],
    ["a first data line is kept", "Acme,jargon\nterms,jargon", ["Acme", "terms"]],
    ["quoted fields read doubled quotes and commas", '"a ""b"", c",x', ['a "b", c']],
    ["an unclosed quote keeps the rest of the line", '"open, still', ["open, still"]],
    ["blank and empty first fields are skipped", '\n  \n ,x\n" ",y', []],
  ])("CSV dictionary terms: %s", (_name, text, expected) => {
    expect(csvDictionaryTerms(text)).toStrictEqual(expected);
  });

  it("appends only terms not held, without case, keeping the first form", () => {
    expect(appendMissing(["Acme"], ["acme", "Bolt", "BOLT", "zeta"])).toStrictEqual([
      "Acme",
      "Bolt",
      "zeta",
    ]);
  });

  it("reads a result with up to eight errors and counts the rest", () => {
    const errors = Array.from({ length: 11 }, (_, i) => `row ${i}: unknown kind 'x'`);
    const lines = resultLines({ inserted: 2, merged: 1, skipped: 11, errors });
    expect(lines[0]).toBe("Inserted 2, merged 1, skipped 11.");
    expect(lines.slice(1, 9)).toStrictEqual(errors.slice(0, 8));
    expect(lines.slice(9)).toStrictEqual(["… and 3 more"]);
    expect(resultLines({ ...BACKEND, errors: errors.slice(0, 8), skipped: 8 })).toHaveLength(9);
    expect(importComplete(BACKEND)).toBe(true);
    expect(importComplete({ ...BACKEND, skipped: 1 })).toBe(false);
    expect(importComplete({ ...BACKEND, errors: ["row 0: x"] })).toBe(false);
  });
});
