import { ArrowLeft } from "lucide-react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { fileName } from "../intake/fileKinds";

/** Stands in for a view that a later version fills. */
export function Placeholder({ title }: { title: string }) {
  return (
    <section className="flex flex-1 flex-col gap-2 overflow-y-auto p-6" data-placeholder={title}>
      <h1 className="text-xl font-semibold text-(--slate)">{title}</h1>
      <p className="text-sm text-muted-foreground">Coming soon.</p>
    </section>
  );
}

export function SettingsPlaceholder({ category, onBack }: { category: string | null; onBack: () => void }) {
  return (
    <div className="flex h-full flex-col bg-(--paper) pt-7" data-placeholder="Settings">
      <div className="flex items-center gap-3 px-6 py-4">
        <Button variant="outline" size="sm" onClick={onBack}>
          <ArrowLeft className="size-4" />
          Back
        </Button>
        <h1 className="text-xl font-semibold text-(--slate)">Settings</h1>
      </div>
      <p className="px-6 text-sm text-muted-foreground">
        {category ? `${category}: coming soon.` : "Coming soon."}
      </p>
    </div>
  );
}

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
