// A prep's attached documents as both the prep editor and a meeting's prep card show them.
import { enqueueDocumentJob } from "../ipc/commands";
import { setPrepFileLibraryJob } from "../ipc/meetingPreps";

export type PrepFile = {
  path: string;
  display_name: string;
  exists: boolean;
  library_job_id: string | null;
  terms?: string[];
};

/** The document becomes a project of its own in the prep's folder, and the prep remembers it. */
export async function addPrepFileToLibrary(prepId: string, file: PrepFile, folderId: string | null): Promise<string> {
  const { job_id: jobId } = await enqueueDocumentJob({ path: file.path, folderId });
  await setPrepFileLibraryJob({ prepId, path: file.path, jobId });
  return jobId;
}
