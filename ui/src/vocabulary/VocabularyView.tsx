// The main window's Vocabulary view: the library's terms and the local dictionaries in groups,
// with search, a scope filter, editing, deletion, import (also from a dropped document) and export.
import { useMemo, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, FileText, Upload, Download, X } from "lucide-react";
import { Button } from "../components/ui/button";
import {
  deleteVocabularyTerm,
  exportVocabulary,
  listVocabulary,
  updateVocabularyTerm,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { saveDialog } from "../ipc/shell";
import type { VocabularyRow } from "../ipc/types";
import { preferenceStore, usePreferences, type HotwordDictionary } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { pickDocument, useDocumentDrop } from "./documents";
import {
  KIND_LABELS,
  exportFileName,
  groupVocabulary,
  markedTerms,
  matchesQuery,
  scopeText,
  termCount,
  type ScopeFilter,
  type VocabularyGroup,
} from "./grouping";
import { appendMissing } from "./importing";
import { splitTerms } from "./TermsInput";
import { UnwritableMark, useParakeetActive, useUnwritable } from "./unwritable";
import { VocabularyImportDialog } from "./VocabularyImportDialog";

function TermRow({
  row,
  folderNames,
  unwritable,
}: {
  row: VocabularyRow;
  folderNames: Map<string, string>;
  unwritable: boolean;
}) {
  const client = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [term, setTerm] = useState(row.term);
  const [variants, setVariants] = useState("");
  const refresh = () => client.invalidateQueries({ queryKey: queryKeys.vocabulary });
  const save = useMutation({
    mutationFn: () =>
      updateVocabularyTerm({
        id: row.id,
        term: term !== row.term ? term : undefined,
        variants: variants
          .split(",")
          .map((v) => v.trim())
          .filter(Boolean),
      }),
    onSettled: () => {
      setEditing(false);
      void refresh();
    },
  });
  const remove = useMutation({
    mutationFn: () => deleteVocabularyTerm({ id: row.id }),
    onSettled: refresh,
  });
  const edit = () => {
    setTerm(row.term);
    setVariants((row.variants ?? []).join(", "));
    setEditing(true);
  };
  const added =
    typeof row.added_at === "number" ? new Date(row.added_at * 1000).toLocaleDateString() : "";
  return (
    <tr data-term-id={row.id} data-term={row.term} className="border-t">
      <td className="py-1.5 pr-3">
        {editing ? (
          <input
            aria-label="Term"
            className="h-8 rounded-md border border-input bg-card px-2"
            value={term}
            onChange={(e) => setTerm(e.target.value)}
          />
        ) : (
          <span className="inline-flex items-center gap-1">
            {unwritable && <UnwritableMark />}
            {row.term}
          </span>
        )}
      </td>
      <td className="pr-3">{KIND_LABELS[row.kind ?? ""] ?? row.kind}</td>
      <td className="pr-3">{scopeText(row, folderNames)}</td>
      <td className="pr-3">
        {editing ? (
          <input
            aria-label="Variants"
            className="h-8 rounded-md border border-input bg-card px-2"
            placeholder="comma-separated"
            value={variants}
            onChange={(e) => setVariants(e.target.value)}
          />
        ) : (row.variants ?? []).length > 0 ? (
          (row.variants ?? []).join(", ")
        ) : (
          "—"
        )}
      </td>
      <td className="pr-3">{added}</td>
      <td className="text-right whitespace-nowrap">
        {editing ? (
          <>
            <Button variant="ghost" size="sm" className="h-8" onClick={() => setEditing(false)}>
              Cancel
            </Button>
            <Button size="sm" className="h-8" onClick={() => save.mutate()}>
              Save
            </Button>
          </>
        ) : (
          <>
            <Button variant="ghost" size="sm" className="h-8" onClick={edit}>
              Edit
            </Button>
            <Button
              variant="ghost"
              size="sm"
              className="h-8"
              onClick={() => {
                if (window.confirm(`Delete term "${row.term}"?`)) remove.mutate();
              }}
            >
              Delete
            </Button>
          </>
        )}
      </td>
    </tr>
  );
}

function DictionaryWords({
  group,
  query,
  unwritable,
}: {
  group: Extract<VocabularyGroup, { kind: "dictionary" }>;
  query: string;
  unwritable: Set<string>;
}) {
  const [adding, setAdding] = useState("");
  const { dictionary } = group;
  const add = () => {
    const words = appendMissing(dictionary.words, splitTerms(adding));
    if (words.length > dictionary.words.length) {
      preferenceStore.getState().updateHotwordDictionaryWords(dictionary.id, words);
    }
    setAdding("");
  };
  return (
    <div className="flex flex-col gap-2">
      {dictionary.words.length === 0 ? (
        <p className="text-sm text-muted-foreground">No terms yet.</p>
      ) : query.trim() && group.words.length === 0 ? (
        <p className="text-sm text-muted-foreground">No matches.</p>
      ) : (
        <ul aria-label={`Words of ${dictionary.name}`} className="flex flex-wrap gap-1.5">
          {group.words.map((word) => (
            <li
              key={word}
              data-word={word}
              className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
            >
              {unwritable.has(word) && <UnwritableMark />}
              {word}
              <button
                type="button"
                className="opacity-60 hover:opacity-100"
                aria-label={`Remove ${word} from ${dictionary.name}`}
                onClick={() =>
                  preferenceStore.getState().updateHotwordDictionaryWords(
                    dictionary.id,
                    dictionary.words.filter((w) => w !== word),
                  )
                }
              >
                <X className="size-3" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="flex gap-2">
        <input
          aria-label={`Add terms to ${dictionary.name}`}
          className="h-8 flex-1 rounded-md border border-input bg-card px-2 text-sm"
          placeholder="Add terms, comma-separated…"
          value={adding}
          onChange={(e) => setAdding(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") add();
          }}
        />
        <Button variant="outline" size="sm" className="h-8" onClick={add}>
          Add
        </Button>
      </div>
    </div>
  );
}

function DictionaryActions({ dictionary }: { dictionary: HotwordDictionary }) {
  const rename = () => {
    const name = window.prompt(`Rename "${dictionary.name}" to:`, dictionary.name);
    if (name !== null && name.trim() !== "")
      preferenceStore.getState().renameHotwordDictionary(dictionary.id, name);
  };
  const remove = () => {
    const question = `Delete dictionary "${dictionary.name}" and its ${termCount(dictionary.words.length)}?`;
    if (window.confirm(question)) preferenceStore.getState().deleteHotwordDictionary(dictionary.id);
  };
  return (
    <span className="ml-auto flex gap-1">
      <Button variant="ghost" size="sm" className="h-7" onClick={rename}>
        Rename
      </Button>
      <Button variant="ghost" size="sm" className="h-7" onClick={remove}>
        Delete dictionary
      </Button>
    </span>
  );
}

interface ImportState {
  document: string | null;
  /** A new dialog (fresh state) for every opening. */
  key: number;
}

export function VocabularyView({
  folderNames = new Map<string, string>(),
}: {
  folderNames?: Map<string, string>;
}) {
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<ScopeFilter>("all");
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const [importing, setImporting] = useState<ImportState | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [section, setSection] = useState<HTMLElement | null>(null);
  const dictionaries = usePreferences((p) => p.hotwordDictionaries);
  // The backend lists one scope kind only for one scope id (or none); the filter wants every
  // folder's or job's terms, so it narrows the whole list here.
  const rows = useQuery({
    queryKey: queryKeys.vocabularyScope("all"),
    queryFn: () => listVocabulary({}),
  });
  const loaded = useMemo(
    () => (rows.data ?? []).filter((row) => filter === "all" || row.scope_kind === filter),
    [rows.data, filter],
  );
  const groups = groupVocabulary(loaded, dictionaries, query, filter);
  const count = loaded.filter((row) => matchesQuery(row, query)).length;

  const markUnwritable = useParakeetActive();
  const checked = useMemo(() => markedTerms(loaded, dictionaries), [loaded, dictionaries]);
  const unwritable = useUnwritable(checked, markUnwritable);

  const openImport = (document: string | null) =>
    setImporting((current) => ({ document, key: (current?.key ?? 0) + 1 }));
  const hovered = useDocumentDrop(section, importing ? null : (paths) => openImport(paths[0]!));

  const toggle = (key: string) =>
    setClosed((open) => {
      const next = new Set(open);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const fromDocument = async () => {
    setFailure(null);
    try {
      const picked = await pickDocument();
      if (picked) openImport(picked);
    } catch (error) {
      setFailure(errorMessage(error));
    }
  };

  const exportAll = async () => {
    setFailure(null);
    try {
      const path = await saveDialog({
        title: "Export vocabulary",
        defaultPath: exportFileName(new Date()),
        filters: [{ name: "JSON", extensions: ["json"] }],
      });
      if (path) await exportVocabulary({ path });
    } catch (error) {
      setFailure(errorMessage(error));
    }
  };

  return (
    <section ref={setSection} aria-label="Vocabulary" className="relative flex flex-col gap-4 p-6">
      {hovered && (
        <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center rounded-xl border-2 border-dashed border-primary bg-background/80 text-lg font-medium">
          Drop to read terms
        </div>
      )}
      <header className="flex items-center gap-2">
        <h1 className="flex-1 text-xl font-semibold text-(--slate)">Vocabulary</h1>
        <Button
          variant="outline"
          size="sm"
          title="PDF, Word, text, Markdown or subtitles. Or drop a file here."
          onClick={() => void fromDocument()}
        >
          <FileText className="size-4" />
          From document
        </Button>
        <Button variant="outline" size="sm" onClick={() => openImport(null)}>
          <Upload className="size-4" />
          Import
        </Button>
        <Button variant="outline" size="sm" onClick={() => void exportAll()}>
          <Download className="size-4" />
          Export
        </Button>
      </header>
      <div className="flex items-center gap-2">
        <input
          placeholder="Search…"
          aria-label="Search"
          className="h-9 flex-1 rounded-md border border-input bg-card px-3 text-sm"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <select
          aria-label="Scope"
          className="h-9 rounded-md border border-input bg-card px-2 text-sm"
          value={filter}
          onChange={(e) => setFilter(e.target.value as ScopeFilter)}
        >
          <option value="all">All scopes</option>
          <option value="global">Global</option>
          <option value="folder">Folder</option>
          <option value="job">Project</option>
        </select>
        <span data-testid="term-count" className="text-sm text-muted-foreground">
          {termCount(count)}
        </span>
      </div>
      {failure && (
        <div
          role="alert"
          className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive"
        >
          {failure}
        </div>
      )}
      {groups.length === 0 ? (
        rows.isError ? (
          <div role="alert" className="text-sm text-destructive">
            Couldn't load the vocabulary: {errorMessage(rows.error)}
          </div>
        ) : (
          <p className="text-sm text-muted-foreground">
            {rows.isLoading ? "Loading…" : "No terms yet."}
          </p>
        )
      ) : (
        groups.map((group) => {
          const open = !closed.has(group.key);
          return (
            <div
              key={group.key}
              role="group"
              aria-label={group.title}
              className="flex flex-col gap-2 rounded-lg border p-3"
            >
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  className="inline-flex items-center gap-1 font-medium"
                  aria-expanded={open}
                  onClick={() => toggle(group.key)}
                >
                  {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
                  {group.title}
                </button>
                <span className="text-sm text-muted-foreground">{group.subtitle}</span>
                {group.kind === "dictionary" && <DictionaryActions dictionary={group.dictionary} />}
              </div>
              {!open ? null : group.kind === "backend" ? (
                <table className="w-full text-left text-sm">
                  <thead className="text-muted-foreground">
                    <tr>
                      <th className="font-medium">Term</th>
                      <th className="font-medium">Kind</th>
                      <th className="font-medium">Scope</th>
                      <th className="font-medium">Variants</th>
                      <th className="font-medium">Added</th>
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {group.rows.map((row) => (
                      <TermRow
                        key={row.id}
                        row={row}
                        folderNames={folderNames}
                        unwritable={unwritable.has(row.term)}
                      />
                    ))}
                  </tbody>
                </table>
              ) : (
                <DictionaryWords group={group} query={query} unwritable={unwritable} />
              )}
            </div>
          );
        })
      )}
      {importing && (
        <VocabularyImportDialog
          key={importing.key}
          document={importing.document}
          onClose={() => setImporting(null)}
        />
      )}
    </section>
  );
}
