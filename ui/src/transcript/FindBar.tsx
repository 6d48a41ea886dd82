// The find bar: search the transcript, step through the matches, replace them.
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { cn } from "../lib/cn";
import type { FindOptions, Match } from "./highlights";

export interface FindState extends FindOptions {
  replacement: string;
  index: number;
}

export const EMPTY_FIND: FindState = {
  query: "",
  replacement: "",
  matchCase: false,
  wholeWord: false,
  index: 0,
};

/** `counting` while matches are still being looked for: the count grows, and none found yet is
 * not yet "No results". */
export function counterText(
  query: string,
  matches: number,
  index: number,
  counting = false,
): string {
  if (query === "") return "";
  if (matches === 0) return counting ? "" : "No results";
  return `${index + 1} of ${matches}`;
}

/** Said under a query where it matters: letters that look the same are found however they are
 * stored. */
export const SAME_LETTERS_HINT = "Also finds the same letters written with separate accent marks.";

function SameLettersHint({ query }: { query: string }) {
  if (!/[^\x00-\x7f]/.test(query)) return null;
  return (
    <p className="text-xs text-muted-foreground" data-find-hint="">
      {SAME_LETTERS_HINT}
    </p>
  );
}

export function FindBar({
  find,
  matches,
  counting = false,
  readOnly,
  onChange,
  onStep,
  onReplace,
  onReplaceAll,
  onClose,
}: {
  find: FindState;
  matches: Match[];
  counting?: boolean;
  readOnly: boolean;
  onChange: (change: Partial<FindState>) => void;
  onStep: (delta: number) => void;
  onReplace: () => void;
  onReplaceAll: () => void;
  onClose: () => void;
}) {
  const queryRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    queryRef.current?.focus();
    queryRef.current?.select();
  }, []);
  const none = matches.length === 0;
  const onQueryKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onStep(event.shiftKey ? -1 : 1);
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    }
  };
  const onReplaceKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onReplace();
    } else if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    }
  };
  const toggle = (pressed: boolean) =>
    cn(
      "rounded px-1 text-xs font-semibold",
      pressed ? "bg-primary text-primary-foreground" : "text-muted-foreground",
    );
  return (
    <div className="sticky top-0 z-10 flex flex-col gap-1.5 border-b bg-background px-3 py-2">
      <div className="flex items-center gap-2">
        <div className="flex flex-1 items-center gap-1 rounded-md border px-2">
          <input
            ref={queryRef}
            aria-label="Search query"
            placeholder="Find…"
            className="h-8 min-w-0 flex-1 bg-transparent text-sm outline-none"
            value={find.query}
            onChange={(event) => onChange({ query: event.target.value, index: 0 })}
            onKeyDown={onQueryKey}
          />
          <button
            type="button"
            title="Match case"
            aria-label="Match case"
            aria-pressed={find.matchCase}
            className={toggle(find.matchCase)}
            onClick={() => onChange({ matchCase: !find.matchCase, index: 0 })}
          >
            Aa
          </button>
          <button
            type="button"
            title="Match whole word"
            aria-label="Match whole word"
            aria-pressed={find.wholeWord}
            className={toggle(find.wholeWord)}
            onClick={() => onChange({ wholeWord: !find.wholeWord, index: 0 })}
          >
            ab
          </button>
        </div>
        <span role="status" className="min-w-16 text-xs text-muted-foreground tabular-nums">
          {counterText(find.query, matches.length, find.index, counting)}
        </span>
        <button
          type="button"
          title="Previous match (Shift+Enter)"
          aria-label="Previous match (Shift+Enter)"
          disabled={none}
          onClick={() => onStep(-1)}
        >
          <ChevronUp className="size-4" />
        </button>
        <button
          type="button"
          title="Next match (Enter)"
          aria-label="Next match (Enter)"
          disabled={none}
          onClick={() => onStep(1)}
        >
          <ChevronDown className="size-4" />
        </button>
        <button type="button" title="Close (Escape)" aria-label="Close (Escape)" onClick={onClose}>
          <X className="size-4" />
        </button>
      </div>
      <SameLettersHint query={find.query} />
      {!readOnly && (
        <div className="flex items-center gap-2">
          <input
            aria-label="Replacement text"
            placeholder="Replace…"
            className="h-8 min-w-0 flex-1 rounded-md border bg-transparent px-2 text-sm outline-none"
            value={find.replacement}
            onChange={(event) => onChange({ replacement: event.target.value })}
            onKeyDown={onReplaceKey}
          />
          <button
            type="button"
            className="rounded border px-2 py-1 text-xs disabled:opacity-50"
            disabled={none}
            onClick={onReplace}
          >
            Replace
          </button>
          <button
            type="button"
            className="rounded border px-2 py-1 text-xs disabled:opacity-50"
            disabled={none}
            onClick={onReplaceAll}
          >
            Replace All
          </button>
        </div>
      )}
    </div>
  );
}
