// The main window's Vocabulary view: the library's terms and the local dictionaries in groups,
// with search, a scope filter, editing, deletion and export.
import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { deleteVocabularyTerm, exportVocabulary, listVocabulary, updateVocabularyTerm } from "../ipc/commands";
import type { VocabularyRow } from "../ipc/types";
import { preferenceStore, usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import {
  KIND_LABELS,
  exportFileName,
  groupVocabulary,
  matchesQuery,
  scopeText,
  termCount,
  type ScopeFilter,
  type VocabularyGroup,
} from "./grouping";

function download(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  URL.revokeObjectURL(url);
}

function TermRow({ row, folderNames }: { row: VocabularyRow; folderNames: Map<string, string> }) {
  const client = useQueryClient();
  const [editing, setEditing] = useState(false);
  const [term, setTerm] = useState(row.term);
  const [variants, setVariants] = useState((row.variants ?? []).join(", "));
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
  const remove = useMutation({ mutationFn: () => deleteVocabularyTerm({ id: row.id }), onSettled: refresh });
  const added = typeof row.added_at === "number" ? new Date(row.added_at * 1000).toLocaleDateString() : "";
  return (
    <tr data-term-id={row.id}>
      <td>{editing ? <input aria-label="Term" value={term} onChange={(e) => setTerm(e.target.value)} /> : row.term}</td>
      <td>{KIND_LABELS[row.kind ?? ""] ?? row.kind}</td>
      <td>{scopeText(row, folderNames)}</td>
      <td>
        {editing ? (
          <input
            aria-label="Variants"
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
      <td>{added}</td>
      <td>
        {editing ? (
          <>
            <button type="button" onClick={() => setEditing(false)}>
              Cancel
            </button>
            <button type="button" onClick={() => save.mutate()}>
              Save
            </button>
          </>
        ) : (
          <>
            <button type="button" onClick={() => setEditing(true)}>
              Edit
            </button>
            <button
              type="button"
              onClick={() => {
                if (window.confirm(`Delete term "${row.term}"?`)) remove.mutate();
              }}
            >
              Delete
            </button>
          </>
        )}
      </td>
    </tr>
  );
}

function DictionaryGroup({ group, query }: { group: Extract<VocabularyGroup, { kind: "dictionary" }>; query: string }) {
  const [adding, setAdding] = useState("");
  const { dictionary } = group;
  const add = () => {
    const lower = new Set(dictionary.words.map((w) => w.toLowerCase()));
    const added = adding
      .split(/[,\n\t]/)
      .map((w) => w.trim())
      .filter((w) => w && !lower.has(w.toLowerCase()));
    if (added.length > 0) preferenceStore.getState().updateHotwordDictionaryWords(dictionary.id, [...dictionary.words, ...added]);
    setAdding("");
  };
  return (
    <div>
      {dictionary.words.length === 0 ? (
        <p>No terms yet.</p>
      ) : query.trim() && group.words.length === 0 ? (
        <p>No matches.</p>
      ) : (
        <ul aria-label={`Words of ${dictionary.name}`}>
          {group.words.map((word) => (
            <li key={word}>
              {word}
              <button
                type="button"
                aria-label={`Remove ${word} from ${dictionary.name}`}
                onClick={() =>
                  preferenceStore.getState().updateHotwordDictionaryWords(
                    dictionary.id,
                    dictionary.words.filter((w) => w !== word),
                  )
                }
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <input
        placeholder="Add terms, comma-separated…"
        value={adding}
        onChange={(e) => setAdding(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") add();
        }}
      />
      <button type="button" onClick={add}>
        Add
      </button>
    </div>
  );
}

export function VocabularyView({ folderNames = new Map<string, string>() }: { folderNames?: Map<string, string> }) {
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<ScopeFilter>("all");
  const [closed, setClosed] = useState<Set<string>>(new Set());
  const dictionaries = usePreferences((p) => p.hotwordDictionaries);
  const rows = useQuery({
    queryKey: queryKeys.vocabularyScope(filter),
    queryFn: () => listVocabulary(filter === "all" ? {} : { scopeKind: filter }),
  });
  const loaded = rows.data ?? [];
  const groups = groupVocabulary(loaded, dictionaries, query, filter);
  const count = loaded.filter((row) => matchesQuery(row, query)).length;
  const toggle = (key: string) =>
    setClosed((open) => {
      const next = new Set(open);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const exportAll = async () => {
    const document = await exportVocabulary();
    download(exportFileName(new Date()), JSON.stringify(document, null, 2));
  };

  return (
    <section aria-label="Vocabulary">
      <header>
        <h1>Vocabulary</h1>
        <button type="button" onClick={() => void exportAll()}>
          Export
        </button>
      </header>
      <div>
        <input placeholder="Search…" aria-label="Search" value={query} onChange={(e) => setQuery(e.target.value)} />
        <select aria-label="Scope" value={filter} onChange={(e) => setFilter(e.target.value as ScopeFilter)}>
          <option value="all">All scopes</option>
          <option value="global">Global</option>
          <option value="folder">Folder</option>
          <option value="job">Job</option>
        </select>
        <span data-testid="term-count">{termCount(count)}</span>
      </div>
      {groups.length === 0 ? (
        <p>{rows.isLoading ? "Loading…" : "No terms yet."}</p>
      ) : (
        groups.map((group) => (
          <div key={group.key} role="group" aria-label={group.title}>
            <button type="button" aria-expanded={!closed.has(group.key)} onClick={() => toggle(group.key)}>
              {group.title}
            </button>
            <span>{group.subtitle}</span>
            {closed.has(group.key) ? null : group.kind === "backend" ? (
              <table>
                <thead>
                  <tr>
                    <th>Term</th>
                    <th>Kind</th>
                    <th>Scope</th>
                    <th>Variants</th>
                    <th>Added</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {group.rows.map((row) => (
                    <TermRow key={row.id} row={row} folderNames={folderNames} />
                  ))}
                </tbody>
              </table>
            ) : (
              <DictionaryGroup group={group} query={query} />
            )}
          </div>
        ))
      )}
    </section>
  );
}
