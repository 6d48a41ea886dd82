// The sidebar's folder tree: All projects, Unfiled and the folders with their counts.
import { useState } from "react";
import {
  ChevronDown,
  ChevronRight,
  Folder as FolderIcon,
  FolderOpen,
  FolderPlus,
  MoreHorizontal,
  Pencil,
  Trash2,
} from "lucide-react";
import { folderCounts, UNFILED } from "../shell/folders";
import type { ShellAction, ShellState } from "../shell/shellState";
import {
  Menu,
  MenuContent,
  MenuItem,
  MenuSeparator,
  MenuTrigger,
  useMenuFollowUp,
} from "../components/ui/menu";
import type { Folder, JobRow } from "../ipc/types";
import { NameInput } from "../components/NameInput";
import { cn } from "../lib/cn";
import { useLibraryActions } from "./actions";
import { folderTree, hasSubfolders } from "./rules";

const ROW =
  "group flex w-full items-center gap-1.5 rounded-md border px-2 py-1 text-sm text-(--slate) transition-colors";

function rowClass(selected: boolean) {
  return cn(
    ROW,
    selected
      ? "border-(--nav-active-border) bg-(--nav-active-bg)"
      : "border-transparent hover:bg-accent",
  );
}

interface FolderTreeProps {
  state: ShellState;
  dispatch(action: ShellAction): void;
  jobs: JobRow[];
  folders: Folder[];
}

/** A folder's options: a subfolder, a new name, deletion. */
function FolderMenu({
  followUp,
  onNew,
  onRename,
  onDelete,
}: {
  followUp: ReturnType<typeof useMenuFollowUp>;
  onNew: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  return (
    <Menu>
      <MenuTrigger
        aria-label="Folder options"
        className="absolute inset-0 flex items-center justify-end text-(--mute-col) opacity-0 group-focus-within:opacity-100 group-hover:opacity-100 data-[state=open]:opacity-100"
      >
        <MoreHorizontal className="size-3.5" />
      </MenuTrigger>
      <MenuContent align="start" onCloseAutoFocus={followUp.onCloseAutoFocus}>
        <MenuItem onSelect={() => followUp.later(onNew)}>
          <FolderPlus className="size-4" /> New subfolder
        </MenuItem>
        <MenuItem onSelect={() => followUp.later(onRename)}>
          <Pencil className="size-4" /> Rename
        </MenuItem>
        <MenuSeparator />
        <MenuItem onSelect={onDelete}>
          <Trash2 className="size-4" /> Delete
        </MenuItem>
      </MenuContent>
    </Menu>
  );
}

/** The name field of a folder being made under `depth` folders. */
function NewFolderInput({
  depth,
  onCreate,
  onCancel,
}: {
  depth: number;
  onCreate: (name: string) => void;
  onCancel: () => void;
}) {
  return (
    <div style={{ paddingLeft: 8 + depth * 12 }} className="py-0.5 pr-2">
      <NameInput
        initial=""
        placeholder="Folder name"
        label="Folder name"
        onCommit={onCreate}
        onCancel={onCancel}
      />
    </div>
  );
}

/** A folder's name: a click selects it, a double click renames it in place. */
function FolderName({
  name,
  renaming,
  onSelect,
  onRename,
  onStartRename,
  onCancel,
}: {
  name: string;
  renaming: boolean;
  onSelect: () => void;
  onRename: (name: string) => void;
  onStartRename: () => void;
  onCancel: () => void;
}) {
  return renaming ? (
    <NameInput initial={name} label="Folder name" onCommit={onRename} onCancel={onCancel} />
  ) : (
    <button
      type="button"
      title="Double-click to rename"
      className="min-w-0 flex-1 truncate text-left"
      onClick={onSelect}
      onDoubleClick={onStartRename}
    >
      {name}
    </button>
  );
}

export function FolderTree({ state, dispatch, jobs, folders }: FolderTreeProps) {
  const actions = useLibraryActions();
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const followUp = useMenuFollowUp();
  const counts = folderCounts(jobs, folders);
  const libraryShown = state.view === "library" && state.openJobId === null;
  const selected = (selection: string | null) =>
    libraryShown && state.folderSelection === selection;
  const creating = state.newFolderUnder;

  const select = (folder: string | null) => dispatch({ type: "select-folder", folder });
  const setExpand = (id: string, open: boolean) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (open) next.add(id);
      else next.delete(id);
      return next;
    });
  const startNewFolder = (parentId: string | null) => {
    if (parentId !== null) setExpand(parentId, true);
    dispatch({ type: "new-folder-input", under: { parentId } });
  };
  const newFolderInput = (parentId: string | null, depth: number) => (
    <NewFolderInput
      depth={depth}
      onCreate={(name) => {
        dispatch({ type: "new-folder-input", under: null });
        void actions.createFolder(name, parentId);
      }}
      onCancel={() => dispatch({ type: "new-folder-input", under: null })}
    />
  );

  // Depth first in the backend's order; the rows below a collapsed folder stay hidden.
  const rows = [];
  let hiddenBelow: number | null = null;
  for (const { folder, depth } of folderTree(folders)) {
    if (hiddenBelow !== null && depth > hiddenBelow) continue;
    hiddenBelow = null;
    const open = expanded.has(folder.id) || creating?.parentId === folder.id;
    const parent = hasSubfolders(folders, folder.id);
    if (parent && !open) hiddenBelow = depth;
    rows.push(
      <div key={folder.id} data-folder-id={folder.id}>
        <div className={rowClass(selected(folder.id))} style={{ paddingLeft: 8 + depth * 12 }}>
          {parent ? (
            <button
              type="button"
              title={open ? "Collapse" : "Expand"}
              aria-label={open ? "Collapse" : "Expand"}
              aria-expanded={open}
              className="text-(--mute-col)"
              onClick={() => setExpand(folder.id, !open)}
            >
              {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
            </button>
          ) : (
            <span className="w-3.5" />
          )}
          {open && parent ? (
            <FolderOpen aria-hidden className="size-3.5 shrink-0" />
          ) : (
            <FolderIcon aria-hidden className="size-3.5 shrink-0" />
          )}
          <FolderName
            name={folder.name}
            renaming={renaming === folder.id}
            onSelect={() => select(folder.id)}
            onRename={(name) => {
              setRenaming(null);
              if (name !== folder.name) void actions.renameFolder(folder.id, name);
            }}
            onStartRename={() => setRenaming(folder.id)}
            onCancel={() => setRenaming(null)}
          />
          <span className="relative flex w-6 shrink-0 justify-end">
            <span className="text-xs text-(--mute-col) tabular-nums group-focus-within:opacity-0 group-hover:opacity-0">
              {counts.byFolder.get(folder.id) ?? 0}
            </span>
            <FolderMenu
              followUp={followUp}
              onNew={() => startNewFolder(folder.id)}
              onRename={() => setRenaming(folder.id)}
              onDelete={() => dispatch({ type: "delete-folder", folderId: folder.id })}
            />
          </span>
        </div>
        {creating?.parentId === folder.id && newFolderInput(folder.id, depth + 1)}
      </div>,
    );
  }

  return (
    <div className="flex flex-col gap-0.5" aria-label="Folders" role="group">
      <div className="flex items-center justify-between px-2 pt-2 pb-1">
        <span className="text-xs font-medium tracking-wide text-(--mute-col) uppercase">
          Folders
        </span>
        <button
          type="button"
          title="New folder"
          aria-label="New folder"
          className="text-(--mute-col)"
          onClick={() => startNewFolder(null)}
        >
          <FolderPlus className="size-3.5" />
        </button>
      </div>
      <button
        type="button"
        className={cn(rowClass(selected(null)), "justify-between")}
        onClick={() => select(null)}
      >
        <span>All projects</span>
        <span className="text-xs text-(--mute-col) tabular-nums">{counts.all}</span>
      </button>
      <button
        type="button"
        className={cn(rowClass(selected(UNFILED)), "justify-between")}
        onClick={() => select(UNFILED)}
      >
        <span>Unfiled</span>
        <span className="text-xs text-(--mute-col) tabular-nums">{counts.unfiled}</span>
      </button>
      {creating?.parentId === null && newFolderInput(null, 0)}
      {rows}
    </div>
  );
}
