// What the import dialog does on submit: the backend import of its mode, then the terms for a
// local dictionary target; and how a result reads.
import type { VocabularyImportReply } from "../ipc/commands";
import type { HotwordDictionary } from "../prefs/store";
import { jsonImportRows, splitImportTerms } from "./grouping";

export type ImportMode = "terms" | "document" | "csv" | "json";

/** "global" is the global dictionary (or no dictionary in CSV and JSON modes). */
export type ImportTarget =
  { kind: "global" } | { kind: "new" } | { kind: "dictionary"; id: string };

export const MODE_DESCRIPTIONS: Record<ImportMode, string> = {
  document: "Tick the terms to keep.",
  terms: "Separate terms with commas or new lines.",
  csv: "Columns: term, kind, scope_kind. Optional: scope_id, variants (;-separated).",
  json: "Each row needs term, kind and scope_kind.",
};

export const MODE_PLACEHOLDERS: Record<Exclude<ImportMode, "document">, string> = {
  terms: "Acme, Kubernetes, Dr. Okafor",
  csv: "term,kind,scope_kind,variants\nAcme,proper_noun,global,akme;acmee",
  json: '[{"term": "Acme", "kind": "proper_noun", "scope_kind": "global", "variants": ["akme"]}]',
};

const MAX_ERROR_LINES = 8;

export interface ImportInput {
  mode: ImportMode;
  target: ImportTarget;
  newName: string;
  text: string;
  /** The ticked candidates of Document mode. */
  ticked: string[];
}

export interface ImportDeps {
  importVocabulary(rows: unknown[]): Promise<VocabularyImportReply>;
  importVocabularyCsv(csv: string): Promise<VocabularyImportReply>;
  dictionaries: HotwordDictionary[];
  addDictionary(name: string, words: string[]): void;
  updateDictionaryWords(id: string, words: string[]): void;
}

/** The first field of a CSV line: a double-quoted field reads doubled quotes as one. */
function firstCsvField(line: string): string {
  if (!line.startsWith('"')) {
    const comma = line.indexOf(",");
    return comma < 0 ? line : line.slice(0, comma);
  }
  let field = "";
  for (let i = 1; i < line.length; i += 1) {
    if (line[i] !== '"') field += line[i];
    else if (line[i + 1] === '"') {
      field += '"';
      i += 1;
    } else break;
  }
  return field;
}

/** The terms of a CSV text for a dictionary: the first field of each non-blank line, trimmed,
 * without empty ones and without a first line whose first field is a "term" header. */
export function csvDictionaryTerms(text: string): string[] {
  const terms: string[] = [];
  text.split("\n").forEach((raw, index) => {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.trim() === "") return;
    const field = firstCsvField(line).trim();
    if (index === 0 && field.toLowerCase() === "term") return;
    if (field) terms.push(field);
  });
  return terms;
}

/** The trimmed text `term` of each JSON row; other rows are skipped. */
export function jsonDictionaryTerms(rows: unknown[]): string[] {
  const terms: string[] = [];
  for (const row of rows) {
    const term = row && typeof row === "object" ? (row as { term?: unknown }).term : undefined;
    if (typeof term === "string" && term.trim()) terms.push(term.trim());
  }
  return terms;
}

/** The words with each term appended that they do not already hold, compared without case. */
export function appendMissing(words: string[], terms: string[]): string[] {
  const held = new Set(words.map((word) => word.toLowerCase()));
  const out = [...words];
  for (const term of terms) {
    if (held.has(term.toLowerCase())) continue;
    held.add(term.toLowerCase());
    out.push(term);
  }
  return out;
}

/** Runs the import; a failure throws an Error whose message the dialog shows. */
export async function submitImport(
  input: ImportInput,
  deps: ImportDeps,
): Promise<VocabularyImportReply> {
  const { mode, target } = input;
  if (target.kind === "new" && input.newName.trim() === "") {
    throw new Error("Enter a name for the new dictionary.");
  }
  let result: VocabularyImportReply;
  let collected: string[];
  if (mode === "terms" || mode === "document") {
    collected = mode === "terms" ? splitImportTerms(input.text) : input.ticked;
    if (collected.length === 0) {
      throw new Error(mode === "terms" ? "Enter at least one term." : "Tick at least one term.");
    }
    result =
      target.kind === "global"
        ? await deps.importVocabulary(
            collected.map((term) => ({ term, kind: "proper_noun", scope_kind: "global" })),
          )
        : { inserted: collected.length, merged: 0, skipped: 0, errors: [] };
  } else if (mode === "csv") {
    result = await deps.importVocabularyCsv(input.text);
    collected = csvDictionaryTerms(input.text);
  } else {
    const rows = jsonImportRows(input.text);
    result = await deps.importVocabulary(rows);
    collected = jsonDictionaryTerms(rows);
  }

  if (target.kind === "new" && collected.length > 0) {
    deps.addDictionary(input.newName.trim(), appendMissing([], collected));
  } else if (target.kind === "dictionary") {
    const dictionary = deps.dictionaries.find((d) => d.id === target.id);
    if (dictionary) {
      const words = appendMissing(dictionary.words, collected);
      if (words.length > dictionary.words.length) deps.updateDictionaryWords(dictionary.id, words);
    }
  }
  return result;
}

/** Whether the dialog may close on this result: nothing skipped and no errors. */
export function importComplete(result: VocabularyImportReply): boolean {
  return result.skipped === 0 && result.errors.length === 0;
}

/** The result's lines: the counts, up to eight errors and how many more there were. */
export function resultLines(result: VocabularyImportReply): string[] {
  const lines = [
    `Inserted ${result.inserted}, merged ${result.merged}, skipped ${result.skipped}.`,
  ];
  lines.push(...result.errors.slice(0, MAX_ERROR_LINES));
  const more = result.errors.length - MAX_ERROR_LINES;
  if (more > 0) lines.push(`… and ${more} more`);
  return lines;
}
