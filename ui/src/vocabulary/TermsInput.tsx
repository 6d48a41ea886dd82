// Vocabulary terms as chips with a text field; seeded once with the global vocabulary.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, X } from "lucide-react";
import { listVocabulary, unwritableVocabularyTerms } from "../ipc/commands";
import { PARAKEET_UNWRITABLE_TERM } from "../lib/stages";
import { queryKeys } from "../queryKeys";

/** Terms typed or pasted: split at commas, newlines and tabs, trimmed, empties dropped. */
export function splitTerms(text: string): string[] {
  return text
    .split(/[,\n\t]/)
    .map((term) => term.trim())
    .filter(Boolean);
}

/** The terms with the new ones appended, each only when not already present (exact). */
export function mergeTerms(terms: string[], added: string[]): string[] {
  const merged = [...terms];
  for (const term of added) if (!merged.includes(term)) merged.push(term);
  return merged;
}

export interface TermsInputProps {
  value: string[];
  onChange(terms: string[]): void;
  /** Mark terms the current engine cannot write. */
  markUnwritable: boolean;
  /** Merge the global vocabulary's terms into the value the first time it arrives. */
  seedGlobal?: boolean;
  label?: string;
}

export function TermsInput(props: TermsInputProps) {
  const { value, onChange, markUnwritable, seedGlobal = true, label = "Add terms" } = props;
  const [text, setText] = useState("");
  const valueRef = useRef(value);
  valueRef.current = value;

  const global = useQuery({
    queryKey: queryKeys.vocabularyGlobal,
    queryFn: () => listVocabulary({ scopeKind: "global" }),
    enabled: seedGlobal,
  });
  const seeded = useRef(false);
  useEffect(() => {
    if (!seedGlobal || seeded.current || global.data === undefined) return;
    seeded.current = true;
    const terms = (global.data ?? []).map((row) => row.term).filter((term) => typeof term === "string");
    if (terms.length > 0) onChange(mergeTerms(valueRef.current, terms));
  }, [seedGlobal, global.data, onChange]);

  const unwritable = useQuery({
    queryKey: queryKeys.vocabularyUnwritable(value),
    queryFn: () => unwritableVocabularyTerms({ terms: value }),
    enabled: markUnwritable && value.length > 0,
  });
  const marked = new Set(markUnwritable ? (unwritable.data ?? []) : []);

  const commit = (typed: string) => {
    const added = splitTerms(typed);
    setText("");
    if (added.length > 0) onChange(mergeTerms(value, added));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      commit(text);
    } else if (event.key === "Backspace" && text === "" && value.length > 0) {
      event.preventDefault();
      onChange(value.slice(0, -1));
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const pasted = event.clipboardData.getData("text");
    if (!/[,\n\t]/.test(pasted)) return;
    event.preventDefault();
    const input = event.currentTarget;
    const start = input.selectionStart ?? text.length;
    const end = input.selectionEnd ?? text.length;
    commit(text.slice(0, start) + pasted + text.slice(end));
  };

  return (
    <div className="flex min-h-10 flex-wrap items-center gap-1.5 rounded-md border border-input bg-card px-2 py-1.5">
      {value.map((term) => (
        <span
          key={term}
          data-term={term}
          className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
        >
          {marked.has(term) && (
            <span role="img" aria-label={PARAKEET_UNWRITABLE_TERM} title={PARAKEET_UNWRITABLE_TERM}>
              <AlertTriangle aria-hidden className="size-3 text-amber-600" />
            </span>
          )}
          {term}
          <button
            type="button"
            aria-label={`Remove ${term}`}
            className="opacity-60 hover:opacity-100"
            onClick={() => onChange(value.filter((t) => t !== term))}
          >
            <X className="size-3" />
          </button>
        </span>
      ))}
      <input
        aria-label={label}
        className="min-w-24 flex-1 bg-transparent text-sm outline-none"
        placeholder={value.length === 0 ? "Add terms" : ""}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onBlur={() => commit(text)}
      />
    </div>
  );
}
