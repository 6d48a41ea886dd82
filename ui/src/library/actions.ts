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
import type { RowFailure } from "../ipc/replies";
import type { Folder, JobRow } from "../ipc/types";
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
    // A failed row by the name the library shows it under.
    const nameOf = (id: string) =>
      queryClient.getQueryData<JobRow[]>(jobs)?.find((row) => row.job.id === id)?.job.name;
    const failures = (rows: readonly RowFailure[]) => rowFailures(rows, nameOf);
    const failedIds = (rows: readonly RowFailure[]) => new Set(rows.map((row) => row.id));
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
          const { moved, errors } = await moveJobsToFolder({ jobIds, folderId });
          await refresh(jobs);
          if (errors.length > 0) {
            showError(`Moved ${moved}, ${errors.length} not moved: ${failures(errors).join("; ")}`);
          }
        }),
      bulkDelete: (jobIds) =>
        runAction(async () => {
          const { deleted, errors } = await bulkDeleteJobs({ jobIds });
          const failed = failedIds(errors);
          dispatch({ type: "jobs-deleted", jobIds: jobIds.filter((id) => !failed.has(id)) });
          const shown = failures(errors);
          await refresh(jobs);
          if (errors.length > 0) {
            showError(`Deleted ${deleted}, ${errors.length} errors: ${shown.join("; ")}`);
          }
        }),
      bulkRename: (jobIds, prefix, suffix) =>
        runAction(async () => {
          const { renamed, errors } = await bulkRenameJobs({ jobIds, prefix, suffix });
          // Named before the list is read again: the names are the ones the user picked rows by.
          const shown = failures(errors);
          await refresh(jobs);
          if (errors.length > 0) {
            showError(`Renamed ${renamed}, ${errors.length} errors. ${shown.join("; ")}`);
          }
        }),
      deleteFolder: (folderId, jobIds, deleteProjects) =>
        runAction(async () => {
          if (deleteProjects && jobIds.length > 0) {
            const { deleted, errors } = await bulkDeleteJobs({ jobIds });
            const failed = failedIds(errors);
            dispatch({ type: "jobs-deleted", jobIds: jobIds.filter((id) => !failed.has(id)) });
            if (errors.length > 0) {
              const first = failures(errors)[0];
              await refresh(jobs);
              throw new Error(
                `Deleted ${deleted} of ${jobIds.length} projects — folder kept. ${first}`,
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
