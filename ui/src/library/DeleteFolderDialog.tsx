// Deleting a folder, with its subfolders, and on request the projects filed anywhere in it.
import { useState } from "react";
import type { Folder, JobRow } from "../ipc/types";
import { useLibraryActions } from "./actions";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { countOf, folderDeletionFigures, type FolderDeletionFigures } from "./rules";

export function DeleteFolderDialog({
  figures,
  onDelete,
  onClose,
}: {
  /** Taken when the dialog opens, so it keeps showing them while it closes. */
  figures: FolderDeletionFigures;
  onDelete(deleteProjects: boolean): Promise<unknown>;
  onClose(): void;
}) {
  const [alsoProjects, setAlsoProjects] = useState(false);
  const [busy, setBusy] = useState(false);
  const projects = countOf(figures.jobIds.length, "project", "projects");
  const holds = figures.jobIds.length > 0;

  const confirm = async () => {
    setBusy(true);
    await onDelete(alsoProjects && holds);
    setBusy(false);
    onClose();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent showClose={!busy} onEscapeKeyDown={(event) => busy && event.preventDefault()}>
        <DialogTitle>Delete “{figures.name}”?</DialogTitle>
        <DialogDescription>
          {figures.subfolders > 0 &&
            `Its ${countOf(figures.subfolders, "subfolder", "subfolders")} will be deleted too. `}
          {holds ? `It holds ${projects}.` : "It holds no projects."}
        </DialogDescription>
        {holds && (
          <label className="flex items-start gap-2 text-sm">
            <Checkbox
              className="mt-0.5"
              checked={alsoProjects}
              disabled={busy}
              onCheckedChange={(checked) => setAlsoProjects(checked === true)}
            />
            <span className="flex flex-col">
              Also delete the {projects} inside
              <span className="text-xs text-muted-foreground">
                {alsoProjects
                  ? "Deletes their transcripts and recordings made here. Can't be undone."
                  : "Otherwise they move to Unfiled."}
              </span>
            </span>
          </label>
        )}
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void confirm()}>
            {busy
              ? "Deleting…"
              : alsoProjects && holds
                ? `Delete folder and ${projects}`
                : "Delete folder"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The figures are taken once, when the dialog opens. */
export function FolderDeletion({
  folderId,
  folders,
  jobs,
  onClose,
}: {
  folderId: string;
  folders: Folder[];
  jobs: JobRow[];
  onClose: () => void;
}) {
  const actions = useLibraryActions();
  const [figures] = useState(() => folderDeletionFigures(folders, jobs, folderId));
  return (
    <DeleteFolderDialog
      figures={figures}
      onDelete={(deleteProjects) => actions.deleteFolder(folderId, figures.jobIds, deleteProjects)}
      onClose={onClose}
    />
  );
}
