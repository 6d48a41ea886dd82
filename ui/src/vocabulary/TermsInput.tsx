// Vocabulary terms as chips with a text field, seeded once with the global vocabulary; terms can
// be read from a document, and local dictionaries switched on, managed and filled from here.
import {
  useEffect,
  useEffectEvent,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
import { useQuery } from "@tanstack/react-query";
import { Check, FileText, MoreHorizontal, Plus, X } from "lucide-react";
import { NameInput } from "../components/NameInput";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { Menu, MenuContent, MenuItem, MenuTrigger, useMenuFollowUp } from "../components/ui/menu";
import { fileName } from "../lib/fileKinds";
import { listVocabulary } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { cn } from "../lib/cn";
import { preferenceStore, usePreferences, type HotwordDictionary } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { pickDocument, useDocumentDrop } from "./documents";
import { termCount } from "./grouping";
import { TermCandidates } from "./TermCandidates";
import { UnwritableMark, useUnwritable } from "./unwritable";

const TOOLTIP_WORDS = 12;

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

/** The first twelve words, "…" when there are more; "Empty dictionary" without words. */
export function dictionaryTooltip(dictionary: HotwordDictionary): string {
  const { words } = dictionary;
  if (words.length === 0) return "Empty dictionary";
  return words.slice(0, TOOLTIP_WORDS).join(", ") + (words.length > TOOLTIP_WORDS ? "…" : "");
}

/** The terms after switching `dictionary` off: its words go unless another switched-on
 * dictionary holds them. */
export function withoutDictionary(
  terms: string[],
  dictionary: HotwordDictionary,
  others: HotwordDictionary[],
): string[] {
  const kept = new Set(others.flatMap((other) => other.words));
  const gone = new Set(dictionary.words.filter((word) => !kept.has(word)));
  return terms.filter((term) => !gone.has(term));
}

/** The current terms and the typed ones that no switched-on dictionary holds. */
export function newTerms(terms: string[], typed: string, active: HotwordDictionary[]): string[] {
  const held = new Set(active.flatMap((dictionary) => dictionary.words));
  return mergeTerms(terms, splitTerms(typed)).filter((term) => !held.has(term));
}

export interface TermsInputProps {
  value: string[];
  onChange(terms: string[]): void;
  /** The recording's language, for reading terms out of a document. */
  language?: string | null;
  /** Mark terms the current engine cannot write. */
  markUnwritable: boolean;
  /** Merge the global vocabulary's terms into the value the first time it arrives. */
  seedGlobal?: boolean;
  /** Receives dropped or picked documents, every path of a drop, instead of the built-in "Terms
   * from" dialog (which reads one). */
  onDocuments?(paths: string[]): void;
  label?: string;
}

function DictionaryToggle({
  dictionary,
  on,
  canReplace,
  onToggle,
  onReplace,
  onDelete,
}: {
  dictionary: HotwordDictionary;
  on: boolean;
  canReplace: boolean;
  onToggle(): void;
  onReplace(): void;
  onDelete(): void;
}) {
  const [renaming, setRenaming] = useState(false);
  const followUp = useMenuFollowUp();
  return (
    <span className="inline-flex items-center" data-dictionary={dictionary.name}>
      {renaming ? (
        <NameInput
          initial={dictionary.name}
          label={`Rename ${dictionary.name}`}
          className="w-36 rounded-md px-2 text-xs"
          onCommit={(name) => {
            preferenceStore.getState().renameHotwordDictionary(dictionary.id, name);
            setRenaming(false);
          }}
          onCancel={() => setRenaming(false)}
        />
      ) : (
        <button
          type="button"
          aria-pressed={on}
          title={dictionaryTooltip(dictionary)}
          onClick={onToggle}
          className={cn(
            "inline-flex h-7 items-center gap-1 rounded-l-full border px-2 text-xs",
            on ? "border-primary bg-primary/10" : "border-input",
          )}
        >
          {on && <Check aria-hidden className="size-3" />}
          {dictionary.name} <span className="text-muted-foreground">{dictionary.words.length}</span>
        </button>
      )}
      <Menu>
        <MenuTrigger asChild>
          <button
            type="button"
            aria-label={`Manage dictionary ${dictionary.name}`}
            className="inline-flex h-7 items-center rounded-r-full border border-l-0 border-input px-1"
          >
            <MoreHorizontal className="size-3" />
          </button>
        </MenuTrigger>
        <MenuContent onCloseAutoFocus={followUp.onCloseAutoFocus}>
          <MenuItem
            onSelect={() =>
              followUp.later(() => {
                setRenaming(true);
              })
            }
          >
            Rename
          </MenuItem>
          <MenuItem disabled={!canReplace} onSelect={onReplace}>
            Replace with current
          </MenuItem>
          <MenuItem onSelect={onDelete}>Delete</MenuItem>
        </MenuContent>
      </Menu>
    </span>
  );
}

function TermsFromDocument({
  path,
  language,
  excluded,
  markUnwritable,
  onAdd,
  onClose,
}: {
  path: string;
  language: string | null;
  excluded: string[];
  markUnwritable: boolean;
  onAdd(terms: string[]): void;
  onClose(): void;
}) {
  const [ticked, setTicked] = useState<string[]>([]);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Terms from {fileName(path)}</DialogTitle>
        <TermCandidates
          path={path}
          language={language}
          excluded={excluded}
          markUnwritable={markUnwritable}
          onChange={setTicked}
        />
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={ticked.length === 0} onClick={() => onAdd(ticked)}>
            Add {termCount(ticked.length)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The saved dictionaries to switch on and off, and saving the typed terms as one. */
function DictionaryBar({ dict, canReplace }: { dict: Dictionaries; canReplace: boolean }) {
  const { dictionaries, activeIds, active, fresh, naming, setNaming: onNaming } = dict;
  const { toggle: onToggle, replace: onReplace, remove: onDelete, addTo: onAddTo } = dict;
  const onSave = dict.save;
  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {dictionaries.map((dictionary) => (
        <DictionaryToggle
          key={dictionary.id}
          dictionary={dictionary}
          on={activeIds.includes(dictionary.id)}
          canReplace={canReplace}
          onToggle={() => onToggle(dictionary)}
          onReplace={() => onReplace(dictionary)}
          onDelete={() => onDelete(dictionary)}
        />
      ))}
      {fresh.length > 0 && naming === null && (
        <>
          <Button
            variant="ghost"
            size="sm"
            className="h-7 px-2 text-xs"
            onClick={() => onNaming("")}
          >
            {active.length > 0 ? `Save as dictionary (${fresh.length})` : "Save as dictionary"}
          </Button>
          {active.length === 1 && (
            <Button
              variant="ghost"
              size="sm"
              className="h-7 px-2 text-xs"
              onClick={() => onAddTo(active[0])}
            >
              Add to {active[0].name}
            </Button>
          )}
          {active.length > 1 && (
            <Menu>
              <MenuTrigger asChild>
                <Button variant="ghost" size="sm" className="h-7 px-2 text-xs">
                  Add to…
                </Button>
              </MenuTrigger>
              <MenuContent>
                {active.map((dictionary) => (
                  <MenuItem key={dictionary.id} onSelect={() => onAddTo(dictionary)}>
                    <Plus className="size-3" />
                    {dictionary.name}{" "}
                    <span className="ml-auto text-muted-foreground">{fresh.length}</span>
                  </MenuItem>
                ))}
              </MenuContent>
            </Menu>
          )}
        </>
      )}
      {naming !== null && (
        <span className="inline-flex items-center gap-1">
          <input
            autoFocus
            aria-label="Dictionary name"
            placeholder="Dictionary name"
            className="h-7 w-40 rounded-md border border-input bg-card px-2 text-xs"
            value={naming}
            onChange={(event) => onNaming(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                onSave();
              }
            }}
          />
          <Button
            size="sm"
            className="h-7 px-2 text-xs"
            disabled={naming.trim() === ""}
            onClick={onSave}
          >
            Save
          </Button>
          <Button
            variant="ghost"
            size="sm"
            className="h-7 px-2 text-xs"
            onClick={() => onNaming(null)}
          >
            Cancel
          </Button>
        </span>
      )}
    </div>
  );
}

/** The global terms, put into an empty list once when it opens. */
function useGlobalSeed(seedGlobal: boolean, value: string[], onChange: (terms: string[]) => void) {
  const global = useQuery({
    queryKey: queryKeys.vocabularyGlobal,
    queryFn: () => listVocabulary({ scopeKind: "global" }),
    enabled: seedGlobal,
  });
  const seeded = useRef(false);
  const seed = useEffectEvent((terms: string[]) => onChange(mergeTerms(value, terms)));
  useEffect(() => {
    if (!seedGlobal || seeded.current || global.data === undefined) return;
    seeded.current = true;
    const terms = (global.data ?? [])
      .map((row) => row.term)
      .filter((term) => typeof term === "string");
    if (terms.length > 0) seed(terms);
  }, [seedGlobal, global.data]);
}

function TermChip({
  term,
  unwritable,
  onRemove,
}: {
  term: string;
  unwritable: boolean;
  onRemove: () => void;
}) {
  return (
    <span
      data-term={term}
      className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
    >
      {unwritable && <UnwritableMark />}
      {term}
      <button
        type="button"
        aria-label={`Remove ${term}`}
        className="opacity-60 hover:opacity-100"
        onClick={onRemove}
      >
        <X className="size-3" />
      </button>
    </span>
  );
}

/** The saved dictionaries switched on for the value, and the value's terms saved as one. */
function useDictionaries(
  value: string[],
  onChange: (terms: string[]) => void,
  text: string,
  commit: (typed: string) => string[],
) {
  const [activeIds, setActiveIds] = useState<string[]>([]);
  const [naming, setNaming] = useState<string | null>(null);
  const dictionaries = usePreferences((p) => p.hotwordDictionaries);
  const active = useMemo(
    () => dictionaries.filter((d) => activeIds.includes(d.id)),
    [dictionaries, activeIds],
  );
  const removeTerm = (term: string) => {
    onChange(value.filter((t) => t !== term));
    setActiveIds((ids) =>
      ids.filter((id) => !dictionaries.find((d) => d.id === id)?.words.includes(term)),
    );
  };

  const toggle = (dictionary: HotwordDictionary) => {
    if (activeIds.includes(dictionary.id)) {
      const others = active.filter((d) => d.id !== dictionary.id);
      onChange(withoutDictionary(value, dictionary, others));
      setActiveIds((ids) => ids.filter((id) => id !== dictionary.id));
    } else {
      onChange(mergeTerms(value, dictionary.words));
      setActiveIds((ids) => [...ids, dictionary.id]);
    }
  };

  const replace = (dictionary: HotwordDictionary) => {
    const terms = commit(text);
    preferenceStore.getState().updateHotwordDictionaryWords(dictionary.id, terms);
    setActiveIds((ids) => (ids.includes(dictionary.id) ? ids : [...ids, dictionary.id]));
  };

  const remove = (dictionary: HotwordDictionary) => {
    preferenceStore.getState().deleteHotwordDictionary(dictionary.id);
    setActiveIds((ids) => ids.filter((id) => id !== dictionary.id));
  };

  const fresh = newTerms(value, text, active);
  const addTo = (dictionary: HotwordDictionary) => {
    commit(text);
    preferenceStore
      .getState()
      .updateHotwordDictionaryWords(dictionary.id, mergeTerms(dictionary.words, fresh));
  };
  const save = () => {
    if (naming === null || naming.trim() === "") return;
    commit(text);
    preferenceStore.getState().addHotwordDictionary(naming, fresh);
    setNaming(null);
  };

  return {
    dictionaries,
    activeIds,
    active,
    /** The terms in none of the active dictionaries. */
    fresh,
    /** The name being typed for a new dictionary; null while none is. */
    naming,
    setNaming,
    removeTerm,
    toggle,
    replace,
    remove,
    addTo,
    save,
  };
}

type Dictionaries = ReturnType<typeof useDictionaries>;

export function TermsInput(props: TermsInputProps) {
  const {
    value,
    onChange,
    language = null,
    markUnwritable,
    seedGlobal = true,
    onDocuments,
    label = "Add terms",
  } = props;
  const [text, setText] = useState("");
  const [reading, setReading] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [box, setBox] = useState<HTMLDivElement | null>(null);

  useGlobalSeed(seedGlobal, value, onChange);

  const marked = useUnwritable(value, markUnwritable);

  const takeDocuments = (paths: string[]) => {
    if (onDocuments) onDocuments(paths);
    else if (paths[0]) setReading(paths[0]);
  };
  const hovered = useDocumentDrop(box, takeDocuments);
  const browse = async () => {
    setFailure(null);
    try {
      const picked = await pickDocument();
      if (picked) takeDocuments([picked]);
    } catch (error) {
      setFailure(errorMessage(error));
    }
  };

  /** The value with the typed text committed; the field is emptied. */
  const commit = (typed: string): string[] => {
    const added = splitTerms(typed);
    setText("");
    if (added.length === 0) return value;
    const merged = mergeTerms(value, added);
    onChange(merged);
    return merged;
  };

  const dict = useDictionaries(value, onChange, text, commit);
  const { dictionaries, removeTerm } = dict;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      commit(text);
    } else if (event.key === "Backspace" && text === "" && value.length > 0) {
      event.preventDefault();
      removeTerm(value[value.length - 1]);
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

  const placeholder = hovered ? "Drop to read terms" : value.length === 0 ? "Add terms" : "";
  return (
    <div className="flex flex-col gap-2">
      <div
        ref={setBox}
        data-drop-hover={hovered || undefined}
        className={cn(
          "flex min-h-10 flex-wrap items-center gap-1.5 rounded-md border border-input bg-card px-2 py-1.5",
          hovered && "border-primary ring-2 ring-primary/30",
        )}
      >
        {value.map((term) => (
          <TermChip
            key={term}
            term={term}
            unwritable={marked.has(term)}
            onRemove={() => removeTerm(term)}
          />
        ))}
        <input
          aria-label={label}
          className="min-w-24 flex-1 rounded-sm bg-transparent text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
          placeholder={placeholder}
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => commit(text)}
        />
        <Button
          variant="ghost"
          size="sm"
          className="h-7 px-2 text-xs"
          title="Read terms from a document"
          onClick={() => void browse()}
        >
          <FileText className="size-3" />
          From document…
        </Button>
      </div>

      {(dictionaries.length > 0 || dict.fresh.length > 0) && (
        <DictionaryBar dict={dict} canReplace={value.length > 0 || text.trim() !== ""} />
      )}
      {failure && (
        <p role="alert" className="text-sm text-red-700 dark:text-destructive">
          {failure}
        </p>
      )}
      {reading && (
        <TermsFromDocument
          path={reading}
          language={language}
          excluded={value}
          markUnwritable={markUnwritable}
          onAdd={(terms) => {
            onChange(mergeTerms(value, terms));
            setReading(null);
          }}
          onClose={() => setReading(null)}
        />
      )}
    </div>
  );
}
