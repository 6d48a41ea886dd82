// Job list rows for tests.
import type { JobRecord, JobRow } from "../ipc/types";

/** A list_jobs row of a finished audio job, with the given fields changed. */
export function jobRow(
  id: string,
  job: Partial<JobRecord> = {},
  extra: Partial<JobRow> = {},
): JobRow {
  return {
    job: {
      id,
      name: `Job ${id}`,
      status: "done",
      original_path: `/media/${id}.wav`,
      folder_id: null,
      source_kind: "audio",
      origin: "batch",
      engine_family: "whisper",
      ...job,
    },
    ...extra,
  };
}
