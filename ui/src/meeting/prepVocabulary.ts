// The prep's vocabulary as the editor keeps it: people first, then the user's own terms, then the
// ranked suggestions, each term once (compared trimmed and lower-cased).

export type PrepTerm = {
  term: string;
  source: "person" | "typed" | "suggested" | string;
  ticked: boolean;
  kind?: string;
  count?: number;
  chosen?: boolean;
};
export type Candidate = { term: string; kind: string; count: number };

export const SUGGESTION_LIMIT = 50;

export function termKey(term: string): string {
  return term.trim().toLocaleLowerCase();
}

/** Rebuilds the vocabulary from the people, the current terms and freshly ranked candidates. */
export function buildVocabulary(people: string[], current: PrepTerm[], candidates: Candidate[]): PrepTerm[] {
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
    current.filter((item) => item.source === "suggested" && item.chosen).map((item) => [termKey(item.term), item]),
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
