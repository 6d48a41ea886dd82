// Importing a bundle: what it holds (with the projects that already exist here), a choice per
// project and a policy for conflicts, progress and cancel, then each project's outcome.
import { useMemo, useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { Button } from "../components/ui/button";
import { Checkbox } from "../components/ui/controls";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { cancelBundleTransfer, importVnkBundle, inspectVnkBundle } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import { toldByCode } from "../lib/plainError";
import type { BundleImportResult as ImportResult } from "../ipc/replies";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import { bundleSize, plural } from "./size";

type Policy = "copy" | "replace" | "skip";
type Phase = "reading" | "ready" | "importing" | "done" | "error";

const POLICIES: { value: Policy; label: string; note?: string }[] = [
  { value: "copy", label: "Keep both" },
  { value: "replace", label: "Replace", note: "Overwrites your copy. Local edits are lost." },
  { value: "skip", label: "Skip" },
];

function summary(results: ImportResult[]): string {
  const count = (status: string) => results.filter((r) => r.status === status).length;
  const failed = results.filter(
    (r) => !["imported", "replaced", "skipped"].includes(r.status),
  ).length;
  const parts = [
    [count("imported"), "imported"],
    [count("replaced"), "replaced"],
    [count("skipped"), "skipped"],
    [failed, "failed"],
  ]
    .filter(([n]) => (n as number) > 0)
    .map(([n, word]) => `${n} ${word}`);
  return parts.length ? parts.join(", ") : "Nothing to import";
}

/** The bundle's contents, the choices and the import's progress and outcome. */
export function useBundleImport(path: string, onImported: () => void) {
  // Read once per opening: an import changes what conflicts, but the list shown stays.
  const inspection = useQuery({
    queryKey: queryKeys.bundleInspection(path),
    queryFn: () => inspectVnkBundle({ path }),
    staleTime: Infinity,
    gcTime: 0,
    retry: false,
  });
  // Null until the user changes it: every project is ticked.
  const [picked, setPicked] = useState<Set<string> | null>(null);
  const [policy, setPolicy] = useState<Policy>("copy");
  const [keepFolders, setKeepFolders] = useState(true);
  const [restoreMedia, setRestoreMedia] = useState(true);
  const [percent, setPercent] = useState(0);
  const importing = useMutation({
    mutationFn: (request: Parameters<typeof importVnkBundle>[0]) => importVnkBundle(request),
    onSuccess: () => onImported(),
  });

  useListener<{ event: string; stage?: string; percent?: number }>(
    EVENTS.transcription,
    ({ payload }) => {
      if (payload.event === "progress" && payload.stage === "vnk-import")
        setPercent(payload.percent ?? 0);
    },
  );

  const projects = useMemo(() => inspection.data?.projects ?? [], [inspection.data]);
  const selected = picked ?? new Set(projects.map((p) => p.job_id));
  const chosen = projects.filter((p) => selected.has(p.job_id));
  const phase: Phase = importing.isPending
    ? "importing"
    : importing.isSuccess
      ? "done"
      : importing.isError || inspection.isError
        ? "error"
        : inspection.isPending
          ? "reading"
          : "ready";
  const failure = importing.error ?? inspection.error;

  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setPicked(next);
  };

  const start = (targetFolderId: string | null) => {
    setPercent(0);
    importing.mutate({
      path,
      jobIds: chosen.map((p) => p.job_id),
      conflictPolicy: policy,
      targetFolderId,
      keepFolderStructure: keepFolders,
      includeMedia: restoreMedia,
    });
  };

  return {
    inspection: inspection.data ?? null,
    projects,
    selected,
    chosen,
    toggle,
    policy,
    setPolicy,
    keepFolders,
    setKeepFolders,
    restoreMedia,
    setRestoreMedia,
    phase,
    percent,
    results: importing.data?.results ?? [],
    error: failure ? errorMessage(failure) : null,
    start,
  };
}

type BundleImport = ReturnType<typeof useBundleImport>;

/** The bundle's projects to tick, each with its size, folder and any project it would meet. */
function ProjectChoices({ bundle }: { bundle: BundleImport }) {
  const { projects, selected, toggle } = bundle;
  return (
    <ul className="flex flex-col gap-2">
      {projects.map((p) => (
        <li key={p.job_id} className="flex items-start gap-2">
          <Checkbox
            aria-label={p.name}
            checked={selected.has(p.job_id)}
            onCheckedChange={() => toggle(p.job_id)}
          />
          <div>
            <div className="font-medium">{p.name}</div>
            <div className="text-xs text-muted-foreground">
              {plural(p.segment_count, "segment", "segments")} ·{" "}
              {p.folder_path.length ? p.folder_path.join(" / ") : "Unfiled"}
              {p.has_media ? ` · media ${bundleSize(p.media_bytes)}` : " · no media"}
            </div>
            {p.conflicts && (
              <div className="text-xs text-amber-700 dark:text-amber-300">
                Already here as “{p.existing_name}”
              </div>
            )}
          </div>
        </li>
      ))}
    </ul>
  );
}

/** What the import did with each project. */
function ImportResults({ results }: { results: BundleImport["results"] }) {
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="font-medium">{summary(results)}</p>
      {results.map((r) => (
        <div key={`${r.source_job_id}-${r.status}`}>
          <p>
            {r.name} — {r.status}
            {r.error ? `: ${toldByCode(r.code) ?? r.error}` : ""}
          </p>
          {r.renumbered_codes.length > 0 && (
            <p className="text-xs text-muted-foreground">
              Personal-data codes given new numbers, as the bundle used them twice:{" "}
              {r.renumbered_codes.map((c) => `${c.from} → ${c.to}`).join(", ")}
            </p>
          )}
        </div>
      ))}
    </div>
  );
}

export function BundleImportDialog({
  path,
  targetFolder,
  onClose,
  onImported,
}: {
  path: string;
  targetFolder: { id: string; name: string } | null;
  onClose: () => void;
  onImported: () => void;
}) {
  const bundle = useBundleImport(path, onImported);
  const { inspection, projects, chosen, policy, setPolicy, keepFolders, setKeepFolders } = bundle;
  const { restoreMedia, setRestoreMedia, phase, percent, results, error, start } = bundle;
  const conflicting = chosen.filter((p) => p.conflicts).length;
  const mediaBytes = chosen.reduce((sum, p) => sum + (p.has_media ? p.media_bytes : 0), 0);
  const withoutMedia = chosen.filter((p) => !p.has_media).length;
  const running = phase === "importing";

  const title = inspection
    ? `${inspection.file_name} · ${plural(projects.length, "project", "projects")} · ${bundleSize(inspection.bytes)}`
    : "Reading bundle…";

  return (
    <Dialog open onOpenChange={(open) => !open && !running && onClose()}>
      <DialogContent>
        <DialogTitle>Import Tolvanmere bundle</DialogTitle>
        <DialogDescription>{title}</DialogDescription>
        {phase === "ready" && (
          <div className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto text-sm">
            <ProjectChoices bundle={bundle} />
            {conflicting > 0 && (
              <fieldset className="flex flex-col gap-1">
                <legend className="font-medium">
                  {plural(conflicting, "project", "projects")} already in this library
                </legend>
                {POLICIES.map((option) => (
                  <label key={option.value} className="flex items-center gap-2">
                    <input
                      type="radio"
                      checked={policy === option.value}
                      onChange={() => setPolicy(option.value)}
                    />
                    {option.label}
                    {option.note && (
                      <span className="text-xs text-muted-foreground">{option.note}</span>
                    )}
                  </label>
                ))}
              </fieldset>
            )}
            <label className="flex items-center gap-2">
              <Checkbox
                checked={restoreMedia}
                onCheckedChange={(v) => setRestoreMedia(v === true)}
              />
              Restore source files
              <span className="text-xs text-muted-foreground">
                Copies {bundleSize(mediaBytes)} to this computer.
              </span>
            </label>
            <label className="flex items-center gap-2">
              <Checkbox checked={keepFolders} onCheckedChange={(v) => setKeepFolders(v === true)} />
              Recreate folders
              {targetFolder && (
                <span className="text-xs text-muted-foreground">Inside “{targetFolder.name}”.</span>
              )}
            </label>
            {(withoutMedia > 0 || !restoreMedia) && (
              <p className="text-xs text-muted-foreground">
                {restoreMedia && withoutMedia > 0 ? `${withoutMedia} of these have no media. ` : ""}
                Add media later with Locate media file…
              </p>
            )}
          </div>
        )}
        {running && <p className="text-sm">Importing… {Math.floor(percent)}%</p>}
        {phase === "done" && <ImportResults results={results} />}
        {phase === "error" && error && (
          <p className="rounded-md border border-red-300 bg-red-50 p-2 text-sm text-red-700">
            {error}
          </p>
        )}
        <DialogFooter>
          {running ? (
            <Button variant="outline" onClick={() => void cancelBundleTransfer()}>
              Cancel
            </Button>
          ) : (
            <Button variant="outline" onClick={onClose}>
              {phase === "done" ? "Done" : "Cancel"}
            </Button>
          )}
          {(phase === "ready" || running) && (
            <Button
              disabled={running || chosen.length === 0}
              onClick={() => start(targetFolder?.id ?? null)}
            >
              {running ? "Importing…" : `Import ${plural(chosen.length, "project", "projects")}`}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
