import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { fileName } from "../intake/fileKinds";

/** Stands in for the project bundle import dialog: names the bundle that was handed in. */
export function BundleImportPlaceholder({ path, onClose }: { path: string; onClose: () => void }) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Import project bundle</DialogTitle>
        <DialogDescription>Coming soon.</DialogDescription>
        <p title={path} className="truncate text-sm">
          {fileName(path)}
        </p>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
