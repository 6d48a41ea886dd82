// The dialog that links a project to its media file again after the file was moved or deleted.
import { useState } from "react";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { fileName } from "../lib/fileKinds";
import { relinkJobMedia } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openDialog } from "../ipc/shell";
import { readablePath } from "../lib/pathText";

const MEDIA_EXTENSIONS = ["wav", "flac", "ogg", "mp3", "m4a", "aac", "mp4", "mov", "mkv", "webm"];

export function RelinkDialog({
  jobId,
  projectName,
  originalPath,
  onClose,
  onLinked,
}: {
  jobId: string;
  projectName: string;
  originalPath: string | null | undefined;
  onClose: () => void;
  onLinked: () => void;
}) {
  const [picked, setPicked] = useState<string | null>(null);
  const [copy, setCopy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);

  const choose = async () => {
    try {
      const path = await openDialog({
        title: `Locate the source file for “${projectName}”`,
        filters: [{ name: "Audio / Video", extensions: MEDIA_EXTENSIONS }],
      });
      if (typeof path === "string") setPicked(path);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const link = async () => {
    if (!picked) return;
    setWorking(true);
    setError(null);
    try {
      await relinkJobMedia({ jobId, path: picked, copyIntoLibrary: copy });
      onLinked();
      onClose();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setWorking(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !working && onClose()}>
      <DialogContent
        showClose={!working}
        onEscapeKeyDown={(event) => working && event.preventDefault()}
      >
        <DialogTitle>Locate media file</DialogTitle>
        <DialogDescription>
          {originalPath
            ? "The source file was moved or deleted."
            : "Imported without its source file."}
        </DialogDescription>
        {originalPath && (
          <p className="truncate font-mono text-xs" title={readablePath(originalPath)}>
            {readablePath(originalPath)}
          </p>
        )}
        <div className="flex items-center gap-2">
          <Button variant="outline" size="sm" disabled={working} onClick={() => void choose()}>
            {picked ? "Choose a different file…" : "Choose file…"}
          </Button>
          {picked && <span className="truncate text-sm">{fileName(picked)}</span>}
        </div>
        <label className="flex items-start gap-2 text-sm">
          <Checkbox
            checked={copy}
            disabled={working}
            onCheckedChange={(value) => setCopy(value === true)}
          />
          <span>
            Keep a copy in Vornik
            <span className="block text-xs text-muted-foreground">
              Survives moving the original. Uses extra disk space.
            </span>
          </span>
        </label>
        {error && (
          <p className="rounded-md border border-destructive/40 bg-destructive/10 p-2 text-sm text-red-700 dark:text-destructive">
            {error}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" disabled={working} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!picked || working} onClick={() => void link()}>
            {working ? (copy ? "Copying…" : "Linking…") : "Link file"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
