// The main window's Vocabulary view: the library's terms and the local dictionaries in groups,
// with search, a scope filter, editing, deletion, import (also from a dropped document) and export.
import { useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, FileText, Upload, Download, X } from "lucide-react";
import { Button } from "../components/ui/button";
import { deleteVocabularyTerm, updateVocabularyTerm } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { VocabularyRow } from "../ipc/types";
import { preferenceStore, type HotwordDictionary } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import {
  KIND_LABELS,
  scopeText,
  termCount,
  type ScopeFilter,
  type VocabularyGroup,
} from "./grouping";
import { appendMissing } from "./importing";
import { splitTerms } from "./TermsInput";
import { UnwritableMark } from "./unwritable";
import { VocabularyImportDialog } from "./VocabularyImportDialog";
import { useVocabularyPage, useVocabularyPageState, VocabularyPageContext } from "./vocabularyPage";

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

/** The view's title and its import and export buttons. */
function VocabularyHeader() {
  const { fromDocument, openImport, exportAll } = useVocabularyPage();
  return (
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
  );
}

/** The search, the scope filter and the count of terms they leave. */
function VocabularyFilters() {
  const { query, setQuery, filter, setFilter, count } = useVocabularyPage();
  return (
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
  );
}

/** One group, open or closed: a table of the library's terms, or a dictionary's words. */
function GroupCard({ group }: { group: VocabularyGroup }) {
  const { closed, toggle, folderNames, unwritable, query } = useVocabularyPage();
  const open = !closed.has(group.key);
  return (
    <div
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
}

function VocabularyGroups() {
  const { groups, rows } = useVocabularyPage();
  return groups.length === 0 ? (
    rows.isError ? (
      <div role="alert" className="text-sm text-red-700 dark:text-destructive">
        Couldn't load the vocabulary: {errorMessage(rows.error)}
      </div>
    ) : (
      <p className="text-sm text-muted-foreground">
        {rows.isLoading ? "Loading…" : "No terms yet."}
      </p>
    )
  ) : (
    groups.map((group) => <GroupCard key={group.key} group={group} />)
  );
}

export function VocabularyView({
  folderNames = new Map<string, string>(),
}: {
  folderNames?: Map<string, string>;
}) {
  const page = useVocabularyPageState(folderNames);
  const { setSection, hovered, failure, importing, setImporting } = page;
  return (
    <VocabularyPageContext value={page}>
      <section
        ref={setSection}
        aria-label="Vocabulary"
        className="relative flex flex-col gap-4 p-6"
      >
        {hovered && (
          <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center rounded-xl border-2 border-dashed border-primary bg-background/80 text-lg font-medium">
            Drop to read terms
          </div>
        )}
        <VocabularyHeader />
        <VocabularyFilters />
        {failure && (
          <div
            role="alert"
            className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-red-700 dark:text-destructive"
          >
            {failure}
          </div>
        )}
        <VocabularyGroups />
        {importing && (
          <VocabularyImportDialog
            key={importing.key}
            document={importing.document}
            onClose={() => setImporting(null)}
          />
        )}
      </section>
    </VocabularyPageContext>
  );
}
