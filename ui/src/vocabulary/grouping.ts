// How the Vocabulary view arranges its rows: search, groups, labels and the term splitting of
// the import dialog.
import type { VocabularyRow } from "../ipc/types";
import type { HotwordDictionary } from "../prefs/store";

export type ScopeFilter = "all" | "global" | "folder" | "job";

export const KIND_LABELS: Record<string, string> = {
  proper_noun: "Proper noun",
  jargon: "Jargon",
  acronym: "Acronym",
  typo_correction: "Typo correction",
};

export const SCOPE_LABELS: Record<string, string> = {
  global: "Global",
  folder: "Folder",
  job: "Job",
};

/** "1 term", "2 terms". */
export function termCount(count: number): string {
  return `${count} ${count === 1 ? "term" : "terms"}`;
}

/** A row passes when its term or one of its variants contains the trimmed, lower-cased query. */
export function matchesQuery(row: VocabularyRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [row.term, ...(row.variants ?? [])].some((text) => text.toLowerCase().includes(q));
}

export type VocabularyGroup =
  | { kind: "backend"; key: string; title: string; subtitle: string; rows: VocabularyRow[] }
  | {
      kind: "dictionary";
      key: string;
      title: string;
      subtitle: string;
      dictionary: HotwordDictionary;
      words: string[];
    };

/** The groups of the view, in order: the global dictionary, the local dictionaries (only under
 * "All scopes"), then every other row as "Ungrouped". */
export function groupVocabulary(
  rows: VocabularyRow[],
  dictionaries: HotwordDictionary[],
  query: string,
  filter: ScopeFilter,
): VocabularyGroup[] {
  const passing = rows.filter((row) => matchesQuery(row, query));
  const groups: VocabularyGroup[] = [];
  const global = passing.filter((row) => row.scope_kind === "global");
  if (global.length > 0) {
    groups.push({
      kind: "backend",
      key: "global",
      title: "Global dictionary",
      subtitle: `${termCount(global.length)} · Always applied`,
      rows: global,
    });
  }
  if (filter === "all") {
    const q = query.trim().toLowerCase();
    for (const dictionary of dictionaries) {
      const words = dictionary.words.filter((word) => word.toLowerCase().includes(q));
      if (q && words.length === 0) continue;
      groups.push({
        kind: "dictionary",
        key: `dictionary-${dictionary.id}`,
        title: dictionary.name,
        subtitle: termCount(dictionary.words.length),
        dictionary,
        words,
      });
    }
  }
  const other = passing.filter((row) => row.scope_kind !== "global");
  if (other.length > 0) {
    groups.push({
      kind: "backend",
      key: "ungrouped",
      title: "Ungrouped",
      subtitle: termCount(other.length),
      rows: other,
    });
  }
  return groups;
}

/** The terms whose writability is checked: the distinct terms of the rows and of every local
 * dictionary, sorted. */
export function markedTerms(rows: VocabularyRow[], dictionaries: HotwordDictionary[]): string[] {
  const terms = new Set<string>();
  for (const row of rows) if (typeof row.term === "string") terms.add(row.term);
  for (const dictionary of dictionaries) for (const word of dictionary.words) terms.add(word);
  return [...terms].sort();
}

/** The scope column: the label, a folder's name (or "(deleted folder)"), or " (one job)". */
export function scopeText(row: VocabularyRow, folderNames: Map<string, string>): string {
  const scope = row.scope_kind ?? "global";
  const label = SCOPE_LABELS[scope] ?? scope;
  if (scope === "folder")
    return `${label}: ${folderNames.get(row.scope_id ?? "") ?? "(deleted folder)"}`;
  if (scope === "job") return `${label} (one job)`;
  return label;
}

/** Import dialog, Terms mode: split at commas, semicolons and line breaks, trimmed, the first
 * form of each term kept (compared without case). */
export function splitImportTerms(text: string): string[] {
  const seen = new Set<string>();
  const terms: string[] = [];
  for (const piece of text.split(/[,;\n\r\t]/)) {
    const term = piece.trim();
    if (!term || seen.has(term.toLowerCase())) continue;
    seen.add(term.toLowerCase());
    terms.push(term);
  }
  return terms;
}

/** The rows of a JSON import text: the array itself or the value of `rows`. */
export function jsonImportRows(text: string): unknown[] {
  const parsed: unknown = JSON.parse(text);
  const rows = Array.isArray(parsed)
    ? parsed
    : parsed && typeof parsed === "object"
      ? (parsed as { rows?: unknown }).rows
      : undefined;
  if (!Array.isArray(rows)) throw new Error("JSON must be an array or `{ rows: [...] }`");
  return rows;
}

/** The export file name for a day, in UTC. */
export function exportFileName(now: Date): string {
  return `tolvanmere-vocabulary-${now.toISOString().slice(0, 10)}.json`;
}
