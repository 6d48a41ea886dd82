// "Import vocabulary": terms typed, read from a document, or given as CSV or JSON, into the
// global dictionary (through the backend) and, when chosen, into a local dictionary.
import { useId, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "../components/ui/button";
import { RadioGroup, RadioItem } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import { baseName, fileName } from "../lib/fileKinds";
import { importVocabulary, importVocabularyCsv, type VocabularyImportReply } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { preferenceStore, usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { pickDocument, useDocumentDrop } from "./documents";
import { termCount } from "./grouping";
import {
  importComplete,
  MODE_DESCRIPTIONS,
  MODE_PLACEHOLDERS,
  resultLines,
  submitImport,
  type ImportMode,
  type ImportTarget,
} from "./importing";
import { TermCandidates } from "./TermCandidates";
import { useParakeetActive } from "./unwritable";

const MODES: { value: ImportMode; label: string }[] = [
  { value: "terms", label: "Terms" },
  { value: "document", label: "Document" },
  { value: "csv", label: "CSV" },
  { value: "json", label: "JSON" },
];

/** The target select's value: "global", "new" or "dictionary:<id>". */
function targetOf(value: string): ImportTarget {
  if (value === "global" || value === "new") return { kind: value };
  return { kind: "dictionary", id: value.slice("dictionary:".length) };
}

export interface VocabularyImportDialogProps {
  /** Opens in Document mode on this document; without one in Terms mode. */
  document: string | null;
  onClose(): void;
}

/** The import's source and target, the document's ticked terms, and the submission. */
function useVocabularyImport(document: string | null, onClose: () => void) {
  const client = useQueryClient();
  const dictionaries = usePreferences((p) => p.hotwordDictionaries);
  const markUnwritable = useParakeetActive();
  const [mode, setMode] = useState<ImportMode>(document ? "document" : "terms");
  const [target, setTarget] = useState(document ? "new" : "global");
  const [newName, setNewName] = useState(document ? baseName(document) : "");
  const [texts, setTexts] = useState<Record<string, string>>({ terms: "", csv: "", json: "" });
  const [path, setPath] = useState<string | null>(document);
  const [ticked, setTicked] = useState<string[]>([]);
  const [result, setResult] = useState<VocabularyImportReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const choose = (chosen: string) => {
    setPath(chosen);
    setTicked([]);
    setMode("document");
    setTarget((current) => (current === "global" ? "new" : current));
    setNewName((name) => (name.trim() ? name : baseName(chosen)));
  };

  const browse = async () => {
    setError(null);
    try {
      const picked = await pickDocument();
      if (picked) choose(picked);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const text = mode === "document" ? "" : texts[mode];
  const ready = mode === "document" ? ticked.length > 0 : text.trim() !== "";

  const submit = async () => {
    setError(null);
    setBusy(true);
    try {
      const store = preferenceStore.getState();
      const reply = await submitImport(
        { mode, target: targetOf(target), newName, text, ticked },
        {
          importVocabulary: (rows) => importVocabulary({ rows }),
          importVocabularyCsv: (csv) => importVocabularyCsv({ csv }),
          dictionaries: store.hotwordDictionaries,
          addDictionary: (name, words) => store.addHotwordDictionary(name, words),
          updateDictionaryWords: (id, words) => store.updateHotwordDictionaryWords(id, words),
        },
      );
      setResult(reply);
      void client.invalidateQueries({ queryKey: queryKeys.vocabulary });
      if (importComplete(reply)) onClose();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return {
    dictionaries,
    markUnwritable,
    mode,
    setMode,
    target,
    setTarget,
    newName,
    setNewName,
    setTexts,
    path,
    ticked,
    setTicked,
    result,
    error,
    busy,
    choose,
    browse,
    text,
    ready,
    submit,
  };
}

type VocabularyImport = ReturnType<typeof useVocabularyImport>;

/** Where the terms go: the global dictionary, a new one, or one of the local ones. */
function TargetPicker({ im, listMode }: { im: VocabularyImport; listMode: boolean }) {
  const { target, setTarget, dictionaries, newName, setNewName } = im;
  const ids = useId();
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={`${ids}-target`}>{listMode ? "Add to" : "Also add to dictionary"}</Label>
      <select
        id={`${ids}-target`}
        className="h-9 rounded-md border border-input bg-card px-2 text-sm"
        value={target}
        onChange={(event) => setTarget(event.target.value)}
      >
        <option value="global">{listMode ? "Global dictionary — always applied" : "None"}</option>
        <option value="new">+ New dictionary…</option>
        {dictionaries.map((dictionary) => (
          <option key={dictionary.id} value={`dictionary:${dictionary.id}`}>
            {dictionary.name}
          </option>
        ))}
      </select>
      {target === "new" && (
        <Input
          aria-label="New dictionary name"
          placeholder="New dictionary name"
          value={newName}
          onChange={(event) => setNewName(event.target.value)}
        />
      )}
    </div>
  );
}

/** The document to read terms from, and its candidate terms to tick. */
function DocumentSource({ im }: { im: VocabularyImport }) {
  const { path, browse, markUnwritable, setTicked } = im;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-sm">
        <span className="min-w-0 flex-1 truncate" data-testid="import-document">
          {path ? fileName(path) : "No document chosen"}
        </span>
        <Button variant="outline" size="sm" onClick={() => void browse()}>
          {path ? "Change…" : "Choose…"}
        </Button>
      </div>
      {path ? (
        <TermCandidates
          key={path}
          path={path}
          markUnwritable={markUnwritable}
          onChange={setTicked}
        />
      ) : (
        <p className="text-sm text-muted-foreground">Or drop a file here.</p>
      )}
    </div>
  );
}

export function VocabularyImportDialog({ document, onClose }: VocabularyImportDialogProps) {
  const im = useVocabularyImport(document, onClose);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const hovered = useDocumentDrop(content, (paths) => im.choose(paths[0]!));
  const { mode, setMode, setTexts, text, result, error, busy, ready, ticked } = im;
  const listMode = mode === "terms" || mode === "document";
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        ref={setContent}
        showClose={false}
        className="max-w-xl"
        data-drop-hover={hovered || undefined}
      >
        <DialogTitle>Import vocabulary</DialogTitle>
        <DialogDescription>{MODE_DESCRIPTIONS[mode]}</DialogDescription>
        <RadioGroup
          aria-label="Import from"
          className="flex gap-4"
          value={mode}
          onValueChange={(value) => setMode(value as ImportMode)}
        >
          {MODES.map((choice) => (
            <label key={choice.value} className="flex items-center gap-2 text-sm">
              <RadioItem value={choice.value} />
              {choice.label}
            </label>
          ))}
        </RadioGroup>

        <TargetPicker im={im} listMode={listMode} />

        {mode === "document" ? (
          <DocumentSource im={im} />
        ) : (
          <textarea
            aria-label="Import text"
            rows={8}
            className="w-full rounded-md border border-input bg-card px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
            placeholder={MODE_PLACEHOLDERS[mode]}
            value={text}
            onChange={(event) => setTexts((all) => ({ ...all, [mode]: event.target.value }))}
          />
        )}

        {result && (
          <div role="status" className="flex flex-col gap-0.5 text-sm" data-testid="import-result">
            {resultLines(result).map((line, index) => (
              <div key={index}>{line}</div>
            ))}
          </div>
        )}
        {error && (
          <div
            role="alert"
            className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-red-700 dark:text-destructive"
          >
            {error}
          </div>
        )}

        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {result ? "Close" : "Cancel"}
          </Button>
          <Button disabled={!ready || busy} onClick={() => void im.submit()}>
            {mode === "document" ? `Import ${termCount(ticked.length)}` : "Import"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
