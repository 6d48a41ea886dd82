// The Vocabulary view's state in one object: the search and scope filter, the groups they leave,
// the open groups, the import dialog and the failures, read by the view's parts from its context.
import { createContext, useContext, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { exportVocabulary, listVocabulary } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { saveDialog } from "../ipc/shell";
import { usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { pickDocument, useDocumentDrop } from "./documents";
import {
  exportFileName,
  groupVocabulary,
  markedTerms,
  matchesQuery,
  type ScopeFilter,
} from "./grouping";
import { useParakeetActive, useUnwritable } from "./unwritable";

interface ImportState {
  document: string | null;
  /** A new dialog (fresh state) for every opening. */
  key: number;
}

export function useVocabularyPageState(folderNames: Map<string, string>) {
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

  return {
    folderNames,
    query,
    setQuery,
    filter,
    setFilter,
    closed,
    toggle,
    importing,
    setImporting,
    openImport,
    failure,
    setSection,
    rows,
    groups,
    count,
    unwritable,
    hovered,
    fromDocument,
    exportAll,
  };
}

export type VocabularyPage = ReturnType<typeof useVocabularyPageState>;

export const VocabularyPageContext = createContext<VocabularyPage | null>(null);

export function useVocabularyPage(): VocabularyPage {
  const page = useContext(VocabularyPageContext);
  if (!page) throw new Error("useVocabularyPage outside the Vocabulary view");
  return page;
}
