import type { Folder, JobRow } from "../ipc/types";

export const UNFILED = "__unfiled__";

/** The folder and everything below it; each folder is visited once, so cycles end. */
export function folderAndDescendants(folders: Folder[], rootId: string): Set<string> {
  const children = new Map<string, string[]>();
  for (const folder of folders) {
    if (folder.parent_id === null) continue;
    const list = children.get(folder.parent_id) ?? [];
    list.push(folder.id);
    children.set(folder.parent_id, list);
  }
  const seen = new Set<string>([rootId]);
  const queue = [rootId];
  while (queue.length > 0) {
    const id = queue.shift() as string;
    for (const child of children.get(id) ?? []) {
      if (seen.has(child)) continue;
      seen.add(child);
      queue.push(child);
    }
  }
  return seen;
}

export interface FolderCounts {
  all: number;
  unfiled: number;
  byFolder: Map<string, number>;
}

/** Jobs per folder for the sidebar tree, each folder counting its descendants' jobs too. */
export function folderCounts(jobs: JobRow[], folders: Folder[]): FolderCounts {
  const direct = new Map<string, number>();
  let unfiled = 0;
  for (const { job } of jobs) {
    if (job.folder_id) direct.set(job.folder_id, (direct.get(job.folder_id) ?? 0) + 1);
    else unfiled += 1;
  }
  const byFolder = new Map<string, number>();
  for (const folder of folders) {
    let count = 0;
    for (const id of folderAndDescendants(folders, folder.id)) count += direct.get(id) ?? 0;
    byFolder.set(folder.id, count);
  }
  return { all: jobs.length, unfiled, byFolder };
}

/** The jobs that the current folder selection shows. */
export function jobsInSelection(
  jobs: JobRow[],
  folders: Folder[],
  selection: string | null,
): JobRow[] {
  if (selection === null) return jobs;
  if (selection === UNFILED) return jobs.filter(({ job }) => !job.folder_id);
  const ids = folderAndDescendants(folders, selection);
  return jobs.filter(({ job }) => job.folder_id != null && ids.has(job.folder_id));
}
