// The library table's state in one object: the sort and page, the selection and what the bulk
// actions take from it, and the dialogs open; the table's toolbar and rows read it from the
// table's context.
import { createContext, useContext, useMemo, useState } from "react";
import { useJobExport } from "../export/JobExport";
import type { Folder, JobRecord, JobRow } from "../ipc/types";
import type { LibraryActions } from "./actions";
import {
  clampPage,
  DEFAULT_SORT,
  nextSort,
  PAGE_SIZE,
  pageCount,
  sortJobs,
  type Sort,
  type SortKey,
} from "./rules";

export interface ProjectTableProps {
  /** The filtered jobs. */
  rows: JobRow[];
  /** Whether the folder selection holds any job (before filters). */
  selectionHasJobs: boolean;
  folders: Folder[];
  jobPercent: Record<string, number>;
  jobStage: Record<string, string>;
  jobLeft: Record<string, number>;
  /** Finds personal data in the selected projects; absent where the library cannot. */
  /** `busy`: any bulk job runs; `scanning`: a bulk personal-data run, which changes the spans. */
  personalData?: {
    run: (jobIds: string[]) => void;
    running: boolean;
    busy: boolean;
    scanning: boolean;
  };
  actions: LibraryActions;
  onOpen(jobId: string): void;
}

export type BulkDialog = "delete" | "rename" | "redacted";

export function useProjectTableState(props: ProjectTableProps) {
  const { rows, folders } = props;
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [page, setPage] = useState(0);
  const [picked, setSelected] = useState<string[]>([]);
  const [renaming, setRenaming] = useState<JobRecord | null>(null);
  const [deleting, setDeleting] = useState<JobRecord | null>(null);
  const [bulkDialog, setBulkDialog] = useState<BulkDialog | null>(null);

  const sorted = useMemo(() => sortJobs(rows, sort), [rows, sort]);
  const pages = pageCount(sorted.length);
  const currentPage = clampPage(page, sorted.length);
  // A list that shrank under the page shown keeps its last page.
  if (currentPage !== page) setPage(currentPage);
  const shown = sorted.slice(currentPage * PAGE_SIZE, (currentPage + 1) * PAGE_SIZE);

  const folderNames = new Map(folders.map((folder) => [folder.id, folder.name]));
  // Only listed jobs count as selected: bulk actions never reach a job the filters hide.
  const listed = new Set(rows.map(({ job }) => job.id));
  const selected = picked.filter((id) => listed.has(id));
  const selectedSet = new Set(selected);
  const allSelected = sorted.length > 0 && sorted.every(({ job }) => selectedSet.has(job.id));
  const someSelected = selected.length > 0;
  const selectedDone = rows
    .filter(({ job }) => selectedSet.has(job.id) && job.status === "done")
    .map(({ job }) => job);
  const bulkExport = useJobExport({
    job: selectedDone[0] ?? { id: "", name: "", source_kind: null },
    selection: selectedDone,
  });
  const toggleAll = () => setSelected(allSelected ? [] : sorted.map(({ job }) => job.id));
  const toggle = (id: string) =>
    setSelected((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));
  const onSort = (key: SortKey) => {
    setSort((current) => nextSort(current, key));
    setPage(0);
  };
  const afterBulk = (done: boolean) => {
    if (done) setSelected([]);
  };

  return {
    ...props,
    sort,
    setPage,
    setSelected,
    renaming,
    setRenaming,
    deleting,
    setDeleting,
    bulkDialog,
    setBulkDialog,
    sorted,
    pages,
    currentPage,
    shown,
    folderNames,
    selected,
    selectedSet,
    allSelected,
    someSelected,
    selectedDone,
    bulkExport,
    toggleAll,
    toggle,
    onSort,
    afterBulk,
  };
}

export type ProjectTableState = ReturnType<typeof useProjectTableState>;

export const ProjectTableContext = createContext<ProjectTableState | null>(null);

export function useProjectTable(): ProjectTableState {
  const table = useContext(ProjectTableContext);
  if (!table) throw new Error("useProjectTable outside the project table");
  return table;
}
