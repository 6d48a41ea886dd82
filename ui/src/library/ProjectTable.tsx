// The library's project table: sortable, paged, selectable, with row and bulk actions.
import { plainError, reportable } from "../lib/plainError";
import { type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import {
  ArrowDown,
  ArrowUp,
  ArrowUpDown,
  Folder as FolderIcon,
  HelpCircle,
  MoreHorizontal,
  X,
} from "lucide-react";
import { ProgressBar } from "../components/ProgressBar";
import { BulkRedactedDialog } from "../redaction/BulkRedactedDialog";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/controls";
import {
  Menu,
  MenuCheckItem,
  MenuContent,
  MenuItem,
  MenuSeparator,
  MenuSub,
  MenuSubContent,
  MenuSubTrigger,
  MenuTrigger,
} from "../components/ui/menu";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import type { Folder, JobRecord, JobRow } from "../ipc/types";
import { cn } from "../lib/cn";
import { ExportMenuItems } from "../export/ExportMenu";
import { JobExportDialogs, useJobExport } from "../export/JobExport";
import { formatDuration, formatLocalDateTime } from "../lib/format";
import { timeLeftText } from "../intake/estimate";
import type { LibraryActions } from "./actions";
import {
  ProjectTableContext,
  useProjectTable,
  useProjectTableState,
  type ProjectTableProps,
} from "./projectTable";
import { useTranscribeAgainChoice } from "./useTranscribeAgain";
import { BulkDeleteDialog, BulkRenameDialog, DeleteJobDialog, RenameJobDialog } from "./JobDialogs";
import {
  foldersByName,
  kindBadge,
  opensProject,
  PAGE_SIZE,
  pagerItems,
  shownLanguage,
  STATUS_LOOK,
  hasNoSound,
  hasNoSpeech,
  NO_SOUND_TEXT,
  sourceNotice,
  type Sort,
  type SortKey,
} from "./rules";

const stop = (event: MouseEvent) => event.stopPropagation();

function StatusDot({ status }: { status: string }) {
  const look = STATUS_LOOK[status];
  return (
    <span
      role="img"
      aria-label={`Status: ${status}`}
      title={status}
      className={cn("inline-block size-2.5 rounded-full", look?.dot ?? "bg-slate-300")}
    />
  );
}

function StatusLegend() {
  return (
    <Popover>
      <PopoverTrigger aria-label="What do the status colors mean?" className="text-(--mute-col)">
        <HelpCircle className="size-3.5" />
      </PopoverTrigger>
      <PopoverContent className="w-48">
        <ul className="flex flex-col gap-1.5 text-sm">
          {Object.entries(STATUS_LOOK).map(([status, look]) => (
            <li key={status} className="flex items-center gap-2">
              <StatusDot status={status} />
              {look.label}
            </li>
          ))}
        </ul>
      </PopoverContent>
    </Popover>
  );
}

function SortHeader({
  label,
  sortKey,
  sort,
  onSort,
}: {
  label: string;
  sortKey: SortKey;
  sort: Sort;
  onSort(key: SortKey): void;
}) {
  const current = sort.key === sortKey;
  const Arrow = !current ? ArrowUpDown : sort.direction === "desc" ? ArrowDown : ArrowUp;
  return (
    <th
      scope="col"
      aria-sort={current ? (sort.direction === "desc" ? "descending" : "ascending") : "none"}
      className="px-2 py-2 text-left font-medium"
    >
      <button
        type="button"
        className="inline-flex items-center gap-1"
        onClick={() => onSort(sortKey)}
      >
        {label}
        <Arrow aria-hidden className={cn("size-3", !current && "opacity-40")} />
      </button>
    </th>
  );
}

function FolderChoices({
  folders,
  current,
  onPick,
}: {
  folders: Folder[];
  current: string | null | undefined;
  onPick(folderId: string | null): void;
}) {
  return (
    <>
      <MenuCheckItem checked={!current} onSelect={() => onPick(null)}>
        Unfiled
      </MenuCheckItem>
      {foldersByName(folders).map(({ folder, depth }) => (
        <MenuCheckItem
          key={folder.id}
          checked={current === folder.id}
          style={{ paddingLeft: 8 + depth * 10 }}
          onSelect={() => onPick(folder.id)}
        >
          {folder.name}
        </MenuCheckItem>
      ))}
    </>
  );
}

interface RowMenuProps {
  job: JobRecord;
  folders: Folder[];
  actions: LibraryActions;
  onRename(): void;
  onDelete(): void;
}

function RowMenu({ job, folders, actions, onRename, onDelete }: RowMenuProps) {
  const choice = useTranscribeAgainChoice(job);
  const again = job.status === "done" && job.source_kind === "audio" ? choice : null;
  const exporting = useJobExport({ job });
  return (
    <>
      <JobExportDialogs exporting={exporting} />
      <Menu>
        <MenuTrigger
          aria-label="Project actions"
          className="rounded p-1 text-(--mute-col) hover:bg-accent"
        >
          <MoreHorizontal className="size-4" />
        </MenuTrigger>
        <MenuContent align="end">
          <MenuSub>
            <MenuSubTrigger>Move to folder…</MenuSubTrigger>
            <MenuSubContent>
              <FolderChoices
                folders={folders}
                current={job.folder_id}
                onPick={(folderId) => void actions.moveJobs([job.id], folderId)}
              />
            </MenuSubContent>
          </MenuSub>
          {job.status === "done" && (
            <MenuSub>
              <MenuSubTrigger>Export</MenuSubTrigger>
              <MenuSubContent>
                <ExportMenuItems {...exporting.menu} />
              </MenuSubContent>
            </MenuSub>
          )}
          <MenuSeparator />
          <MenuItem onSelect={onRename}>Rename…</MenuItem>
          {job.status === "queued" && (
            <MenuItem onSelect={() => void actions.cancelJob(job.id)}>Remove from queue</MenuItem>
          )}
          {job.status === "running" && (
            <MenuItem onSelect={() => void actions.cancelJob(job.id)}>Cancel</MenuItem>
          )}
          {(job.status === "error" || job.status === "cancelled") && (
            <MenuItem onSelect={() => void actions.retryJob(job.id)}>Retry</MenuItem>
          )}
          {again && (
            <MenuItem onSelect={() => void actions.transcribeAgain(job.id, again.engine)}>
              {again.label}
            </MenuItem>
          )}
          <MenuItem onSelect={onDelete}>Delete…</MenuItem>
        </MenuContent>
      </Menu>
    </>
  );
}

function NameCell({ row, actions }: { row: JobRow; actions: LibraryActions }) {
  const { job } = row;
  const badge = kindBadge(job);
  const failed = job.status === "error" && job.error_message;
  const plain = failed ? plainError(job.error_message ?? "", { code: job.failure_code }) : null;
  const noSpeech = hasNoSpeech(row);
  const notice = sourceNotice(job);
  const context = job.error_code
    ? `Transcription failed (${job.error_code})`
    : "Transcription failed";
  return (
    <td className="max-w-64 px-2 py-2">
      <div className="flex items-center gap-1.5">
        <span title={job.name} className="truncate font-medium">
          {job.name}
        </span>
        {badge && (
          <span
            title={badge.tooltip}
            className={cn(
              "shrink-0 rounded px-1.5 text-[10px] font-medium",
              badge.accent ? "bg-primary/15 text-(--slate)" : "bg-muted text-(--graphite)",
            )}
          >
            {badge.label}
          </span>
        )}
      </div>
      {failed ? (
        <div className="flex flex-col text-xs text-red-700 dark:text-destructive" onClick={stop}>
          <div className="flex items-center gap-2">
            <span title={plain?.text} className="truncate">
              {plain?.text}
            </span>
            {plain?.retry && (
              <button
                type="button"
                className="whitespace-nowrap underline"
                onClick={() => void actions.retryJob(job.id)}
              >
                Retry
              </button>
            )}
            {reportable(job.failure_code) && (
              <span className="whitespace-nowrap">
                <ReportLink context={context} error={job.error_message} />
              </span>
            )}
          </div>
          {plain?.details && (
            <details className="text-muted-foreground">
              <summary className="cursor-pointer select-none">Details</summary>
              <pre className="max-h-32 max-w-96 overflow-auto font-mono text-[11px] whitespace-pre-wrap break-words">
                {plain.details}
              </pre>
            </details>
          )}
        </div>
      ) : noSpeech && hasNoSound(job) ? (
        <div className="truncate text-xs text-muted-foreground" data-no-sound="">
          {NO_SOUND_TEXT}
        </div>
      ) : noSpeech ? (
        <div className="truncate text-xs text-muted-foreground" data-no-speech="">
          No speech recognised — open it to try another model or engine.
        </div>
      ) : (
        row.preview_text && (
          <div className="truncate text-xs text-muted-foreground">{row.preview_text}</div>
        )
      )}
      {!failed && notice && (
        <div
          title={notice}
          className="truncate text-xs text-muted-foreground"
          data-source-notice=""
        >
          {notice}
        </div>
      )}
    </td>
  );
}

function UpdatedCell({
  job,
  percent,
  stage,
  left,
}: {
  job: JobRecord;
  percent: number | undefined;
  stage: string | undefined;
  left: number | undefined;
}) {
  if (job.status !== "running") {
    return (
      <td className="px-2 py-2 text-xs whitespace-nowrap">{formatLocalDateTime(job.updated_at)}</td>
    );
  }
  const value = percent ?? job.progress_pct ?? 0;
  return (
    <td className="min-w-32 px-2 py-2">
      <ProgressBar value={value} />
      <div className="mt-1 flex justify-between text-xs text-muted-foreground">
        <span key={stage} className="animate-slot-in">
          {stage || "Starting…"}
        </span>
        <span className="tabular-nums">{Math.round(value)}%</span>
      </div>
      {left !== undefined && (
        <div className="text-xs text-muted-foreground tabular-nums" data-time-left="">
          {timeLeftText(left)}
        </div>
      )}
    </td>
  );
}

/** Keys on a focused row: Enter opens it, the arrows move to the row above or below. */
function rowKey(event: KeyboardEvent<HTMLTableRowElement>, open: (() => void) | undefined) {
  if (event.target !== event.currentTarget) return;
  if (event.key === "Enter" && open) {
    event.preventDefault();
    open();
    return;
  }
  const next =
    event.key === "ArrowDown"
      ? event.currentTarget.nextElementSibling
      : event.key === "ArrowUp"
        ? event.currentTarget.previousElementSibling
        : null;
  if (next instanceof HTMLTableRowElement && next.hasAttribute("data-job-id")) {
    event.preventDefault();
    next.focus();
  }
}

// The header row's toolbar while projects are selected: the bulk actions on them.
function SelectionToolbar() {
  const table = useProjectTable();
  const { rows, selected, selectedSet, selectedDone, folders, actions, personalData } = table;
  const { bulkExport, setBulkDialog: onBulkDialog, onOpen, afterBulk } = table;
  const showRedacted = table.bulkDialog === "redacted";
  const onClear = () => table.setSelected([]);
  return (
    <div className="flex items-center gap-2" role="toolbar" aria-label="Selection">
      <span className="font-medium text-foreground">{selected.length} selected</span>
      <Menu>
        <MenuTrigger
          title="Actions for the selection"
          className="rounded-md border px-2 py-1 text-xs text-foreground"
        >
          Actions
        </MenuTrigger>
        <MenuContent align="start">
          <MenuSub>
            <MenuSubTrigger>Move to…</MenuSubTrigger>
            <MenuSubContent>
              <FolderChoices
                folders={folders}
                current={undefined}
                onPick={(folderId) => void actions.moveJobs(selected, folderId).then(afterBulk)}
              />
            </MenuSubContent>
          </MenuSub>
          <MenuSub>
            <MenuSubTrigger>Export</MenuSubTrigger>
            <MenuSubContent>
              <ExportMenuItems {...bulkExport.menu} />
            </MenuSubContent>
          </MenuSub>
          {rows.some(
            (r) =>
              selectedSet.has(r.job.id) &&
              r.job.status === "done" &&
              r.job.source_kind !== "audio" &&
              Number(r.redaction_count) > 0,
          ) && (
            <MenuItem disabled={personalData?.scanning} onSelect={() => onBulkDialog("redacted")}>
              Redacted copies…
            </MenuItem>
          )}
          {personalData && selectedDone.length > 0 && (
            <MenuItem
              title="Names, organisations, places and numbers"
              disabled={personalData.busy}
              onSelect={() => personalData.run(selectedDone.map((j) => j.id))}
            >
              {personalData.running
                ? "Finding personal data…"
                : selectedDone.every((j) => j.redaction_scanned_at != null)
                  ? "Find personal data again"
                  : "Find personal data"}
            </MenuItem>
          )}
          <MenuItem onSelect={() => onBulkDialog("rename")}>Rename…</MenuItem>
        </MenuContent>
      </Menu>
      <JobExportDialogs exporting={bulkExport} />
      {showRedacted && (
        <BulkRedactedDialog
          jobs={selectedDone}
          onClose={() => onBulkDialog(null)}
          onOpenJob={onOpen}
        />
      )}
      <Button
        variant="light"
        size="sm"
        className="h-7 px-2 text-xs"
        title="Delete selected"
        onClick={() => onBulkDialog("delete")}
      >
        Delete {selected.length}
      </Button>
      <button
        type="button"
        aria-label="Clear selection"
        className="ml-auto text-muted-foreground"
        onClick={onClear}
      >
        <X className="size-4" />
      </button>
    </div>
  );
}

function ColumnHeaders({
  headerTick,
  sort,
  onSort,
}: {
  headerTick: ReactNode;
  sort: Sort;
  onSort: (key: SortKey) => void;
}) {
  return (
    <tr>
      <th className="w-8 px-2 py-2">{headerTick}</th>
      <th scope="col" className="px-2 py-2 text-left font-medium">
        Name
      </th>
      <th scope="col" className="px-2 py-2 text-left font-medium">
        Folder
      </th>
      <th scope="col" className="px-2 py-2 text-left font-medium">
        <span className="inline-flex items-center gap-1">
          Status
          <StatusLegend />
        </span>
      </th>
      <th scope="col" className="px-2 py-2 text-left font-medium">
        Language
      </th>
      <SortHeader label="Duration" sortKey="duration" sort={sort} onSort={onSort} />
      <SortHeader label="Created" sortKey="created_at" sort={sort} onSort={onSort} />
      <SortHeader label="Updated" sortKey="updated_at" sort={sort} onSort={onSort} />
      <th scope="col" className="px-2 py-2 text-right font-medium">
        Actions
      </th>
    </tr>
  );
}

function ProjectRow({ row }: { row: JobRow }) {
  const table = useProjectTable();
  const { folders, actions, onOpen } = table;
  const folderName = row.job.folder_id ? table.folderNames.get(row.job.folder_id) : undefined;
  const selected = table.selectedSet.has(row.job.id);
  const onToggle = () => table.toggle(row.job.id);
  const { job } = row;
  const opens = opensProject(row);
  const language = shownLanguage(job);
  return (
    <tr
      data-job-id={job.id}
      data-status={job.status}
      aria-selected={selected}
      tabIndex={0}
      className={cn(
        "border-b last:border-b-0 outline-none focus-visible:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset",
        opens && "cursor-pointer hover:bg-accent/50",
        job.status === "running" && "bg-blue-50/60 dark:bg-blue-950/30",
      )}
      onClick={opens ? () => onOpen(job.id) : undefined}
      onKeyDown={(event) => rowKey(event, opens ? () => onOpen(job.id) : undefined)}
    >
      <td className="px-2 py-2" onClick={stop}>
        <Checkbox aria-label={`Select ${job.name}`} checked={selected} onCheckedChange={onToggle} />
      </td>
      <NameCell row={row} actions={actions} />
      <td className="px-2 py-2">
        {folderName ? (
          <span className="inline-flex items-center gap-1">
            <FolderIcon aria-hidden className="size-3.5" />
            {folderName}
          </span>
        ) : (
          "—"
        )}
      </td>
      <td className="px-2 py-2">
        <span className="inline-flex items-center gap-1.5 whitespace-nowrap">
          <StatusDot status={job.status} />
          <span aria-hidden="true" className="text-xs">
            {STATUS_LOOK[job.status]?.label ?? job.status}
          </span>
        </span>
      </td>
      <td
        className="px-2 py-2"
        data-language-cell=""
        title={language.detected ? "Detected automatically" : undefined}
      >
        {language.text}
      </td>
      <td className="px-2 py-2 tabular-nums">{formatDuration(job.duration_seconds)}</td>
      <td className="px-2 py-2 text-xs whitespace-nowrap">{formatLocalDateTime(job.created_at)}</td>
      <UpdatedCell
        job={job}
        percent={table.jobPercent[job.id]}
        stage={table.jobStage[job.id]}
        left={table.jobLeft[job.id]}
      />
      <td className="px-2 py-2 text-right" onClick={stop}>
        <RowMenu
          job={job}
          folders={folders}
          actions={actions}
          onRename={() => table.setRenaming(job)}
          onDelete={() => table.setDeleting(job)}
        />
      </td>
    </tr>
  );
}

function Pager({
  currentPage,
  pages,
  onPage,
}: {
  currentPage: number;
  pages: number;
  onPage: (page: number) => void;
}) {
  return (
    <nav aria-label="Pages" className="flex items-center justify-center gap-1 text-sm">
      <Button
        variant="ghost"
        size="sm"
        disabled={currentPage === 0}
        onClick={() => onPage(currentPage - 1)}
      >
        Previous
      </Button>
      {pagerItems(currentPage, pages).map((item, index) =>
        item === "…" ? (
          <span key={`gap-${index}`} className="px-1 text-muted-foreground">
            …
          </span>
        ) : (
          <Button
            key={item}
            variant={item === currentPage + 1 ? "outline" : "ghost"}
            size="sm"
            aria-current={item === currentPage + 1 ? "page" : undefined}
            onClick={() => onPage(item - 1)}
          >
            {item}
          </Button>
        ),
      )}
      <Button
        variant="ghost"
        size="sm"
        disabled={currentPage >= pages - 1}
        onClick={() => onPage(currentPage + 1)}
      >
        Next
      </Button>
    </nav>
  );
}

export function ProjectTable(props: ProjectTableProps) {
  const table = useProjectTableState(props);
  const { selectionHasJobs, actions, sort, setPage, renaming, setRenaming, deleting } = table;
  const { setDeleting, bulkDialog, setBulkDialog, sorted, pages, currentPage, shown } = table;
  const { selected, allSelected, someSelected, toggleAll, onSort, afterBulk } = table;

  const headerTick = (
    <Checkbox
      aria-label="Select all"
      checked={allSelected ? true : someSelected ? "indeterminate" : false}
      onCheckedChange={toggleAll}
    />
  );

  return (
    <ProjectTableContext value={table}>
      <div className="flex flex-col gap-3">
        <div className="overflow-x-auto rounded-md border bg-card">
          <table className="w-full text-sm">
            <thead className="border-b text-xs text-muted-foreground">
              {someSelected ? (
                <tr>
                  <th className="w-8 px-2 py-2">{headerTick}</th>
                  <th colSpan={8} className="px-2 py-1 text-left font-normal">
                    <SelectionToolbar />
                  </th>
                </tr>
              ) : (
                <ColumnHeaders headerTick={headerTick} sort={sort} onSort={onSort} />
              )}
            </thead>
            <tbody>
              {shown.length === 0 && (
                <tr>
                  <td colSpan={9} className="px-2 py-8 text-center text-muted-foreground">
                    {selectionHasJobs ? "No projects match your search." : "No projects yet."}
                  </td>
                </tr>
              )}
              {shown.map((row) => (
                <ProjectRow key={row.job.id} row={row} />
              ))}
            </tbody>
          </table>
        </div>

        {sorted.length > PAGE_SIZE && (
          <Pager currentPage={currentPage} pages={pages} onPage={setPage} />
        )}

        {renaming && (
          <RenameJobDialog
            job={renaming}
            onSave={(name) => actions.renameJob(renaming.id, name)}
            onClose={() => setRenaming(null)}
          />
        )}
        {deleting && (
          <DeleteJobDialog
            job={deleting}
            onDelete={() => actions.deleteJob(deleting.id)}
            onClose={() => setDeleting(null)}
          />
        )}
        {bulkDialog === "delete" && (
          <BulkDeleteDialog
            count={selected.length}
            onDelete={() => actions.bulkDelete(selected).then((done) => (afterBulk(done), done))}
            onClose={() => setBulkDialog(null)}
          />
        )}
        {bulkDialog === "rename" && (
          <BulkRenameDialog
            count={selected.length}
            onRename={(prefix, suffix) =>
              actions.bulkRename(selected, prefix, suffix).then((done) => (afterBulk(done), done))
            }
            onClose={() => setBulkDialog(null)}
          />
        )}
      </div>
    </ProjectTableContext>
  );
}
