// The way files enter the library: the picker, drops and hand-overs all end in `intakePaths`.
import { useCallback, useMemo, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import type { ShellAction } from "../shell/shellState";
import { enqueueDocumentJob, enqueueJob, prewarmAsr, probeMediaKinds } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openDialog } from "../ipc/shell";
import type { MediaKind } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import { fileName, PICKER_FILTERS, sortByKind } from "../lib/fileKinds";
import { enqueueRequest, targetFolder, type IntakeOptions } from "./submit";

/** What a drop of folders left out. */
export interface DroppedFolders {
  /** Folders inside the dropped ones, which are not opened. */
  foldersInside: number;
}

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

/** What the intake left out, by why. */
export interface Skipped {
  /** Files that hold no sound or text the program reads. */
  files: number;
  /** Folders inside dropped ones, which are not opened. */
  foldersInside?: number;
  /** Folders handed over as paths (not dropped), which the page cannot open. */
  folders?: number;
  /** Paths where nothing is found. */
  missing?: number;
}

/** Why some of the given files and folders were not added, in plain words; null for none. */
export function skippedText({
  files,
  foldersInside = 0,
  folders = 0,
  missing = 0,
}: Skipped): string | null {
  const parts: string[] = [];
  if (files > 0)
    parts.push(`${plural(files, "file", "files")} skipped: not audio, video or documents.`);
  if (missing > 0) {
    const one = missing === 1;
    parts.push(
      `${plural(missing, "file", "files")} not found: ${one ? "it was" : "they were"} moved or deleted.`,
    );
  }
  if (folders > 0) {
    const one = folders === 1;
    parts.push(
      `${plural(folders, "folder", "folders")} not opened: drop ${one ? "it" : "them"} on the ` +
        "window to add the files inside.",
    );
  }
  if (foldersInside > 0) {
    const one = foldersInside === 1;
    parts.push(
      `${plural(foldersInside, "folder", "folders")} inside ${one ? "was" : "were"} not opened: ` +
        `drop ${one ? "it" : "them"} on ${one ? "its" : "their"} own.`,
    );
  }
  return parts.length > 0 ? parts.join(" ") : null;
}

/**
 * Paths of no extension the intake knows, sorted by what the media converter finds in them:
 * media joins the audio, the rest is counted by why it is left out. A failed probe leaves every
 * one out as not media.
 */
export async function probeUnknown(
  paths: string[],
): Promise<{ media: string[]; skipped: Required<Omit<Skipped, "foldersInside">> }> {
  const skipped = { files: 0, folders: 0, missing: 0 };
  const media: string[] = [];
  if (paths.length === 0) return { media, skipped };
  let kinds: readonly MediaKind[] | null = null;
  try {
    kinds = await probeMediaKinds({ paths });
  } catch (error) {
    console.error("[intake] media probe failed:", error);
  }
  const byPath = new Map((kinds ?? []).map((each) => [each.path, each.kind]));
  for (const path of paths) {
    const kind = byPath.get(path);
    if (kind === "media") media.push(path);
    else if (kind === "folder") skipped.folders += 1;
    else if (kind === "missing") skipped.missing += 1;
    else skipped.files += 1;
  }
  return { media, skipped };
}

export interface Intake {
  intakePaths(paths: string[], dropped?: DroppedFolders): Promise<void>;
  /** Opens the file chooser; where the shell has none, the path entry instead. */
  pickFiles(): Promise<void>;
  /** Queues one job per file in order, stopping at the first failure. */
  submit(paths: string[], options: IntakeOptions): Promise<void>;
  pathEntryOpen: boolean;
  closePathEntry(): void;
}

export function useIntake(
  dispatch: (action: ShellAction) => void,
  folderSelection: () => string | null,
): Intake {
  const queryClient = useQueryClient();
  const [pathEntryOpen, setPathEntryOpen] = useState(false);
  const refreshJobs = useCallback(
    () => queryClient.invalidateQueries({ queryKey: queryKeys.jobs }),
    [queryClient],
  );
  const showError = useCallback(
    (message: string | null) => dispatch({ type: "error", message }),
    [dispatch],
  );

  const intakePaths = useCallback(
    async (paths: string[], dropped?: DroppedFolders) => {
      const sorted = sortByKind(paths);
      const probed = await probeUnknown(sorted.unsupported);
      sorted.audio.push(...probed.media);
      showError(skippedText({ ...probed.skipped, foldersInside: dropped?.foldersInside }));

      if (sorted.bundles.length > 0) {
        const [first, ...others] = sorted.bundles;
        dispatch({ type: "import-bundle", path: first });
        if (others.length > 0) {
          showError(
            `Importing ${fileName(first)} — import the other ${others.length} bundle(s) one at a time.`,
          );
        }
      }

      if (sorted.audio.length > 0) {
        prewarmAsr().catch(() => {});
        dispatch({ type: "intake", paths: sorted.audio });
      }

      if (sorted.documents.length > 0) {
        const folderId = targetFolder(folderSelection());
        for (const path of sorted.documents) {
          try {
            await enqueueDocumentJob({ path, folderId });
          } catch (error) {
            showError(errorMessage(error));
          }
        }
        await refreshJobs();
      }
    },
    [dispatch, folderSelection, refreshJobs, showError],
  );

  const pickFiles = useCallback(async () => {
    showError(null);
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: true, directory: false, filters: PICKER_FILTERS });
    } catch (error) {
      console.error("[intake] file chooser unavailable:", error);
      setPathEntryOpen(true);
      return;
    }
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (paths.length > 0) await intakePaths(paths);
  }, [intakePaths, showError]);

  const submit = useCallback(
    async (paths: string[], options: IntakeOptions) => {
      dispatch({ type: "intake-done" });
      showError(null);
      const folderId = targetFolder(folderSelection());
      for (const path of paths) {
        try {
          await enqueueJob(enqueueRequest(path, options, folderId));
        } catch (error) {
          showError(errorMessage(error));
          return;
        }
        void refreshJobs();
      }
    },
    [dispatch, folderSelection, refreshJobs, showError],
  );

  const closePathEntry = useCallback(() => setPathEntryOpen(false), []);

  return useMemo(
    () => ({ intakePaths, pickFiles, submit, pathEntryOpen, closePathEntry }),
    [intakePaths, pickFiles, submit, pathEntryOpen, closePathEntry],
  );
}
