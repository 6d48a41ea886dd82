// Confirmations and name fields for one job and for a selection. Each closes only after its
// action succeeded; the failure itself shows in the error notice.
import { useId, useState, type FormEvent } from "react";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import type { JobRecord } from "../ipc/types";

/** Runs an action once at a time and closes the dialog when it succeeds. */
function useBusy(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const run = async (action: () => Promise<boolean>) => {
    setBusy(true);
    const ok = await action();
    setBusy(false);
    if (ok) onClose();
  };
  return { busy, run };
}

export function RenameJobDialog({
  job,
  onSave,
  onClose,
}: {
  job: JobRecord;
  onSave(name: string): Promise<boolean>;
  onClose(): void;
}) {
  const [name, setName] = useState(job.name);
  const { busy, run } = useBusy(onClose);
  const id = useId();
  const disabled = busy || name.trim() === "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!disabled) void run(() => onSave(name.trim()));
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent>
        <DialogTitle>Rename project</DialogTitle>
        <form className="flex flex-col gap-4" onSubmit={submit}>
          <div className="flex flex-col gap-2">
            <Label htmlFor={id}>Name</Label>
            <Input
              id={id}
              autoFocus
              value={name}
              onChange={(event) => setName(event.target.value)}
            />
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={disabled}>
              Save
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function ConfirmDialog({
  title,
  text,
  confirm,
  onConfirm,
  onClose,
}: {
  title: string;
  text: string;
  confirm: string;
  onConfirm(): Promise<boolean>;
  onClose(): void;
}) {
  const { busy, run } = useBusy(onClose);
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent>
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription>{text}</DialogDescription>
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void run(onConfirm)}>
            {confirm}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function DeleteJobDialog({
  job,
  onDelete,
  onClose,
}: {
  job: JobRecord;
  onDelete(): Promise<boolean>;
  onClose(): void;
}) {
  return (
    <ConfirmDialog
      title="Delete project?"
      text={`Deletes "${job.name}" and its transcript. This can't be undone.`}
      confirm="Delete"
      onConfirm={onDelete}
      onClose={onClose}
    />
  );
}

export function BulkDeleteDialog({
  count,
  onDelete,
  onClose,
}: {
  count: number;
  onDelete(): Promise<boolean>;
  onClose(): void;
}) {
  return (
    <ConfirmDialog
      title={`Delete ${count} projects?`}
      text="Their transcripts go too. This can't be undone."
      confirm={`Delete ${count}`}
      onConfirm={onDelete}
      onClose={onClose}
    />
  );
}

export function BulkRenameDialog({
  count,
  onRename,
  onClose,
}: {
  count: number;
  onRename(prefix: string, suffix: string): Promise<boolean>;
  onClose(): void;
}) {
  const [prefix, setPrefix] = useState("");
  const [suffix, setSuffix] = useState("");
  const { busy, run } = useBusy(onClose);
  const prefixId = useId();
  const suffixId = useId();
  const ready = prefix.trim() !== "" || suffix.trim() !== "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (ready && !busy) void run(() => onRename(prefix, suffix));
  };
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent>
        <DialogTitle>Rename {count} projects</DialogTitle>
        <form className="flex flex-col gap-4" onSubmit={submit}>
          <div className="flex flex-col gap-2">
            <Label htmlFor={prefixId}>Prefix</Label>
            <Input
              id={prefixId}
              autoFocus
              placeholder="e.g. 2026-05 — "
              value={prefix}
              onChange={(event) => setPrefix(event.target.value)}
            />
          </div>
          <div className="flex flex-col gap-2">
            <Label htmlFor={suffixId}>Suffix</Label>
            <Input
              id={suffixId}
              placeholder="e.g.  (draft)"
              value={suffix}
              onChange={(event) => setSuffix(event.target.value)}
            />
          </div>
          {(prefix !== "" || suffix !== "") && (
            <p className="text-sm text-muted-foreground" data-preview="">
              Preview: {prefix}Original name{suffix}
            </p>
          )}
          <DialogFooter>
            <Button variant="outline" disabled={busy} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={!ready || busy}>
              Rename {count}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
