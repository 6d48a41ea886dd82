// The prep's vocabulary as the editor keeps it: people first, then the user's own terms, then the
// ranked suggestions, each term once (compared trimmed and lower-cased).
import type { PrepTerm } from "../ipc/replies";

export type { PrepTerm };
export type Candidate = { term: string; kind: string; count: number };

export const SUGGESTION_LIMIT = 50;

export function termKey(term: string): string {
  return term.trim().toLocaleLowerCase();
}

/** Rebuilds the vocabulary from the people, the current terms and freshly ranked candidates. */
export function buildVocabulary(
  people: string[],
  current: PrepTerm[],
  candidates: Candidate[],
): PrepTerm[] {
  const out: PrepTerm[] = [];
  const seen = new Set<string>();
  const add = (item: PrepTerm) => {
    const key = termKey(item.term);
    if (!key || seen.has(key)) return;
    seen.add(key);
    out.push(item);
  };
  for (const person of people) add({ term: person.trim(), source: "person", ticked: true });
  for (const item of current) if (item.source === "typed") add({ ...item, ticked: true });
  const chosen = new Map(
    current
      .filter((item) => item.source === "suggested" && item.chosen)
      .map((item) => [termKey(item.term), item]),
  );
  let fresh = 0;
  for (const candidate of candidates) {
    const key = termKey(candidate.term);
    if (!key || seen.has(key)) continue;
    fresh += 1;
    const decided = chosen.get(key);
    add({
      term: candidate.term,
      source: "suggested",
      ticked: decided ? decided.ticked : fresh <= SUGGESTION_LIMIT,
      kind: candidate.kind,
      count: candidate.count,
      ...(decided ? { chosen: true } : {}),
    });
  }
  return out;
}

/** Splits typed people at commas, semicolons, line breaks and tabs; adds the new ones in order. */
export function addPeople(people: string[], typed: string): string[] {
  const out = [...people];
  const seen = new Set(out.map(termKey));
  for (const part of typed.split(/[,;\r\n\t]/)) {
    const name = part.trim();
    if (!name || seen.has(termKey(name))) continue;
    seen.add(termKey(name));
    out.push(name);
  }
  return out;
}

/** The user's tick on a suggestion is kept through later rankings. */
export function toggleTerm(vocabulary: PrepTerm[], term: string): PrepTerm[] {
  return vocabulary.map((item) =>
    item.term === term && item.source !== "person"
      ? { ...item, ticked: !item.ticked, ...(item.source === "suggested" ? { chosen: true } : {}) }
      : item,
  );
}

/** The terms the term input lists: the ticked ones that are not people. */
export function listedTerms(vocabulary: PrepTerm[]): string[] {
  return vocabulary
    .filter((item) => item.source !== "person" && item.ticked)
    .map((item) => item.term);
}

/**
 * The vocabulary after the user edited the term input's list: people stay, a typed term stays
 * only while listed, a suggestion whose listed state changed flips and counts as chosen, and new
 * listed terms become ticked typed terms before the first suggestion.
 */
export function editListedTerms(vocabulary: PrepTerm[], listed: string[]): PrepTerm[] {
  const keys = new Set(listed.map(termKey));
  const known = new Set(vocabulary.map((item) => termKey(item.term)));
  const out: PrepTerm[] = [];
  for (const item of vocabulary) {
    const isListed = keys.has(termKey(item.term));
    if (item.source === "person") out.push(item);
    else if (item.source === "typed") {
      if (isListed) out.push(item);
    } else if (isListed !== item.ticked) out.push({ ...item, ticked: isListed, chosen: true });
    else out.push(item);
  }
  const added: PrepTerm[] = [];
  for (const term of listed) {
    const key = termKey(term);
    if (!key || known.has(key)) continue;
    known.add(key);
    added.push({ term: term.trim(), source: "typed", ticked: true });
  }
  const firstSuggestion = out.findIndex((item) => item.source === "suggested");
  const at = firstSuggestion < 0 ? out.length : firstSuggestion;
  return [...out.slice(0, at), ...added, ...out.slice(at)];
}

/** Every suggestion whose selection differs from its tick flips and counts as chosen. */
export function applySuggestionPick(vocabulary: PrepTerm[], selected: Set<string>): PrepTerm[] {
  return vocabulary.map((item) => {
    if (item.source !== "suggested") return item;
    const on = selected.has(termKey(item.term));
    return on === item.ticked ? item : { ...item, ticked: on, chosen: true };
  });
}

/** Distinct people and ticked terms, leaving out entries holding a comma. */
export function prepTermCount(people: string[], vocabulary: PrepTerm[]): number {
  return new Set(
    [...people, ...vocabulary.filter((item) => item.ticked).map((item) => item.term)]
      .filter((term) => !term.includes(","))
      .map(termKey)
      .filter(Boolean),
  ).size;
}
