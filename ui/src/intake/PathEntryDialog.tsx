// Adding files by path, for a shell whose file chooser cannot be opened.
import { useId, useState, type FormEvent } from "react";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { Label } from "../components/ui/input";

export function PathEntryDialog({
  onAdd,
  onClose,
}: {
  onAdd(paths: string[]): void;
  onClose(): void;
}) {
  const [text, setText] = useState("");
  const id = useId();
  const paths = text
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (paths.length === 0) return;
    onClose();
    onAdd(paths);
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Add files</DialogTitle>
        <DialogDescription>
          The file chooser is not available. Enter one path per line.
        </DialogDescription>
        <form className="flex flex-col gap-4" onSubmit={submit}>
          <div className="flex flex-col gap-2">
            <Label htmlFor={id}>File paths</Label>
            <textarea
              id={id}
              autoFocus
              rows={4}
              className="w-full rounded-md border border-input bg-card px-3 py-2 font-mono text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={paths.length === 0}>
              Add
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
