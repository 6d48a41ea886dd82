// A prep's attached documents as both the prep editor and a meeting's prep card show them.
import { enqueueDocumentJob } from "../ipc/commands";
import { setPrepFileLibraryJob } from "../ipc/meetingPreps";
import type { PrepFile } from "../ipc/replies";
export type { PrepFile };

/** The document becomes a project of its own in the prep's folder, and the prep remembers it. */
export async function addPrepFileToLibrary(
  prepId: string,
  file: PrepFile,
  folderId: string | null,
): Promise<string> {
  const { job_id: jobId } = await enqueueDocumentJob({ path: file.path, folderId });
  await setPrepFileLibraryJob({ prepId, path: file.path, jobId });
  return jobId;
}
