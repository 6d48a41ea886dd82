// The terms suggested by one document, as toggle chips; the first fifty are ticked until the user
// changes the selection. Mount it anew (a new key) for another document.
import { useEffect, useMemo, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { Button } from "../components/ui/button";
import { extractVocabularyCandidates } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { fileName } from "../lib/fileKinds";
import { cn } from "../lib/cn";
import { queryKeys } from "../queryKeys";
import { UnwritableMark, useUnwritable } from "./unwritable";

export interface Candidate {
  term: string;
  kind: string;
  count: number;
}

export const CANDIDATE_KIND_LABELS: Record<string, string> = {
  name: "Name",
  acronym: "Acronym",
  word: "Uncommon word",
};

const DEFAULT_TICKED = 50;

/** The candidates whose term is not among the excluded terms, compared without case. */
export function remainingCandidates(candidates: Candidate[], excluded: string[]): Candidate[] {
  const skip = new Set(excluded.map((term) => term.toLowerCase()));
  return candidates.filter((candidate) => !skip.has(candidate.term.toLowerCase()));
}

export function candidateTooltip(candidate: Candidate, source = "the document"): string {
  const kind = CANDIDATE_KIND_LABELS[candidate.kind] ?? candidate.kind;
  return `${kind} · ${candidate.count}× in ${source}`;
}

export interface TermCandidatesProps {
  path: string;
  language?: string | null;
  excluded?: string[];
  markUnwritable: boolean;
  onChange(ticked: string[]): void;
}

export function TermCandidates({
  path,
  language = null,
  excluded = [],
  markUnwritable,
  onChange,
}: TermCandidatesProps) {
  const name = fileName(path);
  // Read once per document and language for the life of the window, failures included.
  const reply = useQuery({
    queryKey: queryKeys.vocabularyCandidates(path, language || null),
    queryFn: () => extractVocabularyCandidates({ path, language }),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnMount: false,
  });
  const all = useMemo(() => reply.data?.candidates ?? [], [reply.data]);
  // Compared by content: callers pass a new list with the same terms on every render.
  const excludedKey = JSON.stringify(excluded);
  const remaining = useMemo(
    () => remainingCandidates(all, JSON.parse(excludedKey) as string[]),
    [all, excludedKey],
  );
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const ticked = useMemo(
    () =>
      chosen === null
        ? remaining.slice(0, DEFAULT_TICKED).map((c) => c.term)
        : remaining.filter((c) => chosen.has(c.term)).map((c) => c.term),
    [chosen, remaining],
  );
  const tickedKey = ticked.join("\n");
  const reported = useRef<string | null>(null);
  // Reported whenever the ticked set changes, the default ticks included.
  useEffect(() => {
    if (reported.current === tickedKey) return;
    reported.current = tickedKey;
    onChange(ticked);
  }, [tickedKey, ticked, onChange]);

  const terms = useMemo(() => remaining.map((c) => c.term), [remaining]);
  const unwritable = useUnwritable(terms, markUnwritable);

  if (reply.isPending) return <p className="text-sm text-muted-foreground">Reading {name}…</p>;
  if (reply.isError) {
    return (
      <p role="alert" className="text-sm text-red-700 dark:text-destructive">
        Couldn't read {name}: {errorMessage(reply.error)}
      </p>
    );
  }
  if (all.length === 0)
    return <p className="text-sm text-muted-foreground">No terms found in {name}.</p>;
  if (remaining.length === 0)
    return <p className="text-sm text-muted-foreground">No new terms in {name}.</p>;

  const selected = new Set(ticked);
  const toggle = (term: string) => {
    const next = new Set(ticked);
    if (next.has(term)) next.delete(term);
    else next.add(term);
    setChosen(next);
  };
  return (
    <div className="flex flex-col gap-2" data-candidates={path}>
      <div className="flex items-center gap-2 text-sm">
        <span data-testid="candidate-count">
          {ticked.length} of {remaining.length} selected
        </span>
        <Button variant="ghost" size="sm" className="h-7" onClick={() => setChosen(new Set(terms))}>
          Select all
        </Button>
        <Button variant="ghost" size="sm" className="h-7" onClick={() => setChosen(new Set())}>
          Clear
        </Button>
      </div>
      <ul
        className="flex max-h-64 flex-wrap gap-1.5 overflow-y-auto"
        aria-label={`Terms in ${name}`}
      >
        {remaining.map((candidate) => {
          const on = selected.has(candidate.term);
          return (
            <li key={candidate.term}>
              <button
                type="button"
                aria-pressed={on}
                title={candidateTooltip(candidate)}
                data-candidate={candidate.term}
                onClick={() => toggle(candidate.term)}
                className={cn(
                  "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
                  on ? "border-primary bg-primary/10" : "border-input opacity-70",
                )}
              >
                {on && <Check aria-hidden className="size-3" />}
                {unwritable.has(candidate.term) && <UnwritableMark />}
                {candidate.term}
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
