// The library's actions: one command each, the caches it changes refreshed, failures in the
// shell's error notice. Each resolves true when the command succeeded.
import { useMemo } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { folderAndDescendants } from "../shell/folders";
import { useShell } from "../shell/shellContext";
import {
  bulkDeleteJobs,
  bulkRenameJobs,
  cancelJob,
  createFolder,
  deleteFolder,
  deleteJob,
  moveJobsToFolder,
  renameFolder,
  renameJob,
  retryJob,
  transcribeAgain,
} from "../ipc/commands";
import type { Folder } from "../ipc/types";
import { rowFailures } from "../lib/plainError";
import { queryKeys } from "../queryKeys";

export interface LibraryActions {
  renameJob(jobId: string, name: string): Promise<boolean>;
  deleteJob(jobId: string): Promise<boolean>;
  cancelJob(jobId: string): Promise<boolean>;
  retryJob(jobId: string): Promise<boolean>;
  transcribeAgain(jobId: string, engine: "whisper" | "parakeet"): Promise<boolean>;
  createFolder(name: string, parentId: string | null): Promise<boolean>;
  renameFolder(folderId: string, name: string): Promise<boolean>;
  moveJobs(jobIds: string[], folderId: string | null): Promise<boolean>;
  /** True when the command ran, also when some jobs failed (those are reported). */
  bulkDelete(jobIds: string[]): Promise<boolean>;
  bulkRename(jobIds: string[], prefix: string, suffix: string): Promise<boolean>;
  /** Deletes a folder and, when asked, the projects inside it first; keeps it if any stays. */
  deleteFolder(folderId: string, jobIds: string[], deleteProjects: boolean): Promise<boolean>;
}

export function useLibraryActions(): LibraryActions {
  const shell = useShell();
  const queryClient = useQueryClient();
  const { runAction, dispatch, state } = shell;
  const folderSelection = state.folderSelection;

  return useMemo(() => {
    const refresh = (...keys: (readonly string[])[]) =>
      Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));
    const jobs = queryKeys.jobs;
    // Partial results of bulk commands: the command ran, some jobs did not take it.
    const showError = (message: string) => dispatch({ type: "error", message });
    const folders = queryKeys.folders;

    return {
      renameJob: (jobId, name) =>
        runAction(async () => {
          await renameJob({ jobId, name });
          await refresh(jobs);
        }),
      deleteJob: (jobId) =>
        runAction(async () => {
          await deleteJob({ jobId });
          dispatch({ type: "jobs-deleted", jobIds: [jobId] });
          await refresh(jobs);
        }),
      cancelJob: (jobId) =>
        runAction(async () => {
          await cancelJob({ jobId });
          await refresh(jobs);
        }),
      retryJob: (jobId) =>
        runAction(async () => {
          await retryJob({ jobId });
          await refresh(jobs);
        }),
      transcribeAgain: (jobId, engine) =>
        runAction(async () => {
          await transcribeAgain({ jobId, engine });
          await refresh(jobs);
        }),
      createFolder: (name, parentId) =>
        runAction(async () => {
          await createFolder({ name, parentId });
          await refresh(folders);
        }),
      renameFolder: (folderId, name) =>
        runAction(async () => {
          await renameFolder({ folderId, name });
          await refresh(folders);
        }),
      moveJobs: (jobIds, folderId) =>
        runAction(async () => {
          await moveJobsToFolder({ jobIds, folderId });
          await refresh(jobs);
        }),
      bulkDelete: (jobIds) =>
        runAction(async () => {
          const { deleted, errors, codes, failed_ids } = await bulkDeleteJobs({ jobIds });
          const failed = new Set(failed_ids);
          dispatch({ type: "jobs-deleted", jobIds: jobIds.filter((id) => !failed.has(id)) });
          await refresh(jobs);
          if (errors.length > 0) {
            showError(
              `Deleted ${deleted}, ${errors.length} errors: ${rowFailures(errors, codes).join("; ")}`,
            );
          }
        }),
      bulkRename: (jobIds, prefix, suffix) =>
        runAction(async () => {
          const { renamed, errors } = await bulkRenameJobs({ jobIds, prefix, suffix });
          await refresh(jobs);
          if (errors.length > 0) showError(`Renamed ${renamed}, ${errors.length} errors.`);
        }),
      deleteFolder: (folderId, jobIds, deleteProjects) =>
        runAction(async () => {
          if (deleteProjects && jobIds.length > 0) {
            const { deleted, errors, codes, failed_ids } = await bulkDeleteJobs({ jobIds });
            const failed = new Set(failed_ids);
            dispatch({ type: "jobs-deleted", jobIds: jobIds.filter((id) => !failed.has(id)) });
            if (errors.length > 0) {
              await refresh(jobs);
              throw new Error(
                `Deleted ${deleted} of ${jobIds.length} projects — folder kept. ${rowFailures(errors, codes)[0]}`,
              );
            }
          }
          const known = queryClient.getQueryData<Folder[]>(queryKeys.folders) ?? [];
          await deleteFolder({ folderId });
          // Subfolders go with the folder, so a selection anywhere below it is gone too.
          if (
            folderSelection !== null &&
            folderAndDescendants(known, folderId).has(folderSelection)
          ) {
            dispatch({ type: "select-folder", folder: null });
          }
          await refresh(folders, jobs);
        }),
    } satisfies LibraryActions;
  }, [queryClient, runAction, dispatch, folderSelection]);
}
