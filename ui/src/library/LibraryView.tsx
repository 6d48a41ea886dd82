// The library page: title and count, the filter bar and the project table.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  FolderPlus,
  MoreHorizontal,
  Pencil,
  Plus,
  Search,
  SlidersHorizontal,
  Trash2,
  X,
} from "lucide-react";
import { jobsInSelection, UNFILED } from "../shell/folders";
import type { ShellAction, ShellState } from "../shell/shellState";
import { Button } from "../components/ui/button";
import {
  Menu,
  MenuCheckItem,
  MenuContent,
  MenuItem,
  MenuSeparator,
  MenuTrigger,
  useMenuFollowUp,
} from "../components/ui/menu";
import type { Folder, JobRow } from "../ipc/types";
import { useLibraryActions } from "./actions";
import { NameInput } from "../components/NameInput";
import { ProjectTable } from "./ProjectTable";
import { ContentSearchResults } from "./ContentSearch";
import {
  BulkPiiBanner,
  BulkProgressBanner,
  scansPersonalData,
  useBulkPii,
} from "../privacy/BulkPii";
import { DetectorOfferDialog } from "../privacy/DetectorOffer";
import {
  activeFilterCount,
  countLine,
  filterJobs,
  ORIGIN_CHOICES,
  STATUS_CHOICES,
  TYPE_CHOICES,
} from "./rules";
import { type LibraryFilters } from "../shell/libraryFilters";

interface LibraryViewProps {
  state: ShellState;
  dispatch(action: ShellAction): void;
  jobs: JobRow[];
  folders: Folder[];
  onAddFiles(): void;
}

const FILTER_GROUPS = [
  { key: "status", choices: STATUS_CHOICES, remove: "Remove status filter" },
  { key: "type", choices: TYPE_CHOICES, remove: "Remove type filter" },
  { key: "origin", choices: ORIGIN_CHOICES, remove: "Remove origin filter" },
] as const;

function FilterBar({
  filters,
  onChange,
  contentSearch,
  onContentSearch,
  onCommit,
}: {
  filters: LibraryFilters;
  onChange(filters: Partial<LibraryFilters>): void;
  contentSearch: boolean;
  onContentSearch(on: boolean): void;
  onCommit(query: string): void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const active = activeFilterCount(filters);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <div className="relative min-w-48 flex-1">
          <Search
            aria-hidden
            className="absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
          />
          <input
            ref={input}
            aria-label="Library search"
            placeholder={contentSearch ? "Press Enter to search transcripts…" : "Filter by name…"}
            className="h-9 w-full rounded-md border border-input bg-card pr-8 pl-8 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
            value={filters.query}
            onChange={(event) => onChange({ query: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter" && contentSearch && filters.query.trim() !== "") {
                onCommit(filters.query.trim());
              }
            }}
          />
          {filters.query !== "" && (
            <button
              type="button"
              aria-label="Clear search"
              className="absolute top-1/2 right-2 -translate-y-1/2 text-muted-foreground"
              onClick={() => {
                onChange({ query: "" });
                input.current?.focus();
              }}
            >
              <X className="size-4" />
            </button>
          )}
        </div>
        <label className="flex items-center gap-1.5 text-sm whitespace-nowrap">
          <input
            type="checkbox"
            aria-label="Search transcript content"
            checked={contentSearch}
            onChange={(event) => onContentSearch(event.target.checked)}
          />
          Search transcript content
        </label>
        <Menu>
          <MenuTrigger className="inline-flex h-9 items-center gap-1.5 rounded-md border border-input bg-card px-3 text-sm">
            <SlidersHorizontal aria-hidden className="size-4" />
            Filters
            {active > 0 && (
              <span className="rounded-full bg-primary px-1.5 text-xs text-primary-foreground">
                {active}
              </span>
            )}
          </MenuTrigger>
          <MenuContent align="end">
            {FILTER_GROUPS.map((group, index) => (
              <div key={group.key}>
                {index > 0 && <MenuSeparator />}
                {group.choices.map((choice) => (
                  <MenuCheckItem
                    key={choice.value}
                    checked={filters[group.key] === choice.value}
                    onSelect={() => onChange({ [group.key]: choice.value })}
                  >
                    {choice.label}
                  </MenuCheckItem>
                ))}
              </div>
            ))}
            {active > 0 && (
              <>
                <MenuSeparator />
                <MenuItem onSelect={() => onChange({ status: "all", type: "all", origin: "all" })}>
                  Clear all filters
                </MenuItem>
              </>
            )}
          </MenuContent>
        </Menu>
      </div>
      {active > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {FILTER_GROUPS.filter((group) => filters[group.key] !== "all").map((group) => (
            <span
              key={group.key}
              className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
            >
              {group.choices.find((choice) => choice.value === filters[group.key])?.label}
              <button
                type="button"
                title={group.remove}
                aria-label={group.remove}
                onClick={() => onChange({ [group.key]: "all" })}
              >
                <X className="size-3" />
              </button>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

function FolderOptions({
  onRename,
  onNewSubfolder,
  onDelete,
}: {
  onRename(): void;
  onNewSubfolder(): void;
  onDelete(): void;
}) {
  const followUp = useMenuFollowUp();
  return (
    <Menu>
      <MenuTrigger
        aria-label="Folder options"
        className="rounded p-1.5 text-(--mute-col) hover:bg-accent"
      >
        <MoreHorizontal className="size-4" />
      </MenuTrigger>
      <MenuContent align="start" onCloseAutoFocus={followUp.onCloseAutoFocus}>
        <MenuItem onSelect={() => followUp.later(onRename)}>
          <Pencil className="size-4" /> Rename
        </MenuItem>
        <MenuItem onSelect={() => followUp.later(onNewSubfolder)}>
          <FolderPlus className="size-4" /> New subfolder
        </MenuItem>
        <MenuItem onSelect={onDelete}>
          <Trash2 className="size-4" /> Delete folder
        </MenuItem>
      </MenuContent>
    </Menu>
  );
}

/** Marked once per page, in the frame that first draws the library; the start-up benchmark reads
 * it. */
export const LIBRARY_DRAWN_MARK = "library-drawn";

function useFirstDrawnMark() {
  useEffect(() => {
    if (
      typeof performance.mark !== "function" ||
      performance.getEntriesByName(LIBRARY_DRAWN_MARK).length > 0
    )
      return;
    const frame = requestAnimationFrame(() => performance.mark(LIBRARY_DRAWN_MARK));
    return () => cancelAnimationFrame(frame);
  }, []);
}

export function LibraryView({ state, dispatch, jobs, folders, onAddFiles }: LibraryViewProps) {
  useFirstDrawnMark();
  const actions = useLibraryActions();
  const [renamingTitle, setRenamingTitle] = useState(false);
  const [contentSearch, setContentSearch] = useState(false);
  const [committed, setCommitted] = useState<string | null>(null);
  const selection = state.folderSelection;
  const filters = state.libraryFilters;
  const folder =
    selection !== null && selection !== UNFILED
      ? folders.find((f) => f.id === selection)
      : undefined;
  const title = selection === UNFILED ? "Unfiled" : (folder?.name ?? "Library");

  const bulkPii = useBulkPii(dispatch);
  const inSelection = useMemo(
    () => jobsInSelection(jobs, folders, selection),
    [jobs, folders, selection],
  );
  const rows = useMemo(
    () => filterJobs(jobs, folders, selection, filters),
    [jobs, folders, selection, filters],
  );

  return (
    <section
      className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-6"
      aria-label="Library"
    >
      <header className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-1">
          <div className="flex items-center gap-1">
            {renamingTitle && folder ? (
              <NameInput
                initial={folder.name}
                label="Folder name"
                className="h-9 text-xl font-semibold"
                onCommit={(name) => {
                  setRenamingTitle(false);
                  if (name !== folder.name) void actions.renameFolder(folder.id, name);
                }}
                onCancel={() => setRenamingTitle(false)}
              />
            ) : (
              <h1 className="truncate text-xl font-semibold text-(--slate)">{title}</h1>
            )}
            {folder && !renamingTitle && (
              <FolderOptions
                onRename={() => setRenamingTitle(true)}
                onNewSubfolder={() =>
                  dispatch({ type: "new-folder-input", under: { parentId: folder.id } })
                }
                onDelete={() => dispatch({ type: "delete-folder", folderId: folder.id })}
              />
            )}
          </div>
          <p className="text-sm text-muted-foreground" data-count-line="">
            {countLine(inSelection.length, rows.length)}
          </p>
        </div>
        <Button variant="slate" size="sm" onClick={onAddFiles}>
          <Plus className="size-4" />
          Add files
        </Button>
      </header>
      <FilterBar
        filters={filters}
        onChange={(changed) => dispatch({ type: "library-filters", filters: changed })}
        contentSearch={contentSearch}
        onContentSearch={(on) => {
          setContentSearch(on);
          if (!on) setCommitted(null);
        }}
        onCommit={setCommitted}
      />
      {committed !== null && (
        <ContentSearchResults
          query={committed}
          folderId={folder?.id ?? null}
          tableSaysNoMatch={inSelection.length > 0 && rows.length === 0}
          onOpen={(hit) =>
            dispatch({
              type: "open-job",
              jobId: hit.job_id,
              seek: { segmentId: hit.segment_id, seconds: hit.start_seconds },
            })
          }
        />
      )}
      <BulkProgressBanner progress={state.bulkProgress} jobs={jobs} />
      <BulkPiiBanner bulkPii={bulkPii} />
      <DetectorOfferDialog detector={bulkPii.detector} />
      <ProjectTable
        rows={rows}
        personalData={{
          run: (jobIds) => void bulkPii.run(jobIds),
          running: bulkPii.running,
          busy: bulkPii.running || state.bulkProgress !== null,
          scanning: bulkPii.running || scansPersonalData(state.bulkProgress),
        }}
        selectionHasJobs={inSelection.length > 0}
        folders={folders}
        jobPercent={state.jobPercent}
        jobStage={state.jobStage}
        jobLeft={state.jobLeft}
        actions={actions}
        onOpen={(jobId) => dispatch({ type: "open-job", jobId })}
      />
    </section>
  );
}
