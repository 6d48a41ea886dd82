// Meeting-prep and meeting-notes commands, shared by the main window and the meeting pop-up.
import { command } from "./define";
import type { MeetingPrepSummary } from "./types";

type Prep = Record<string, unknown>;
type PrepFile = { prepId: string; path: string };

export const attachPrepFile = command<Record<string, unknown>, PrepFile>(
  "attach_prep_file",
  (o) => ({ prepId: o.prepId, path: o.path }),
);
export const deleteMeetingPrep = command<void, { prepId: string }>("delete_meeting_prep", (o) => ({
  prepId: o.prepId,
}));
export const detachPrepFile = command<void, PrepFile>("detach_prep_file", (o) => ({
  prepId: o.prepId,
  path: o.path,
}));
export const getMeetingNoteDraft = command<string | null, { recordingId: string }>(
  "get_meeting_note_draft",
  (o) => ({ recordingId: o.recordingId }),
);
export const getMeetingNotes = command<string | null, { jobId: string }>(
  "get_meeting_notes",
  (o) => ({ jobId: o.jobId }),
);
export const getMeetingPrep = command<Prep | null, { prepId: string }>("get_meeting_prep", (o) => ({
  prepId: o.prepId,
}));
export const getPrepForJob = command<Prep | null, { jobId: string }>("get_prep_for_job", (o) => ({
  jobId: o.jobId,
}));
export const getPrepForRecording = command<Prep | null, { recordingId: string }>(
  "get_prep_for_recording",
  (o) => ({ recordingId: o.recordingId }),
);
export const linkJobToPrep = command<void, { jobId: string; prepId: string }>(
  "link_job_to_prep",
  (o) => ({ jobId: o.jobId, prepId: o.prepId }),
);
/** A null prep id unlinks; the reply is the recording's note draft after linking. */
export const linkRecordingToPrep = command<
  string | null,
  { recordingId: string; prepId: string | null }
>("link_recording_to_prep", (o) => ({ recordingId: o.recordingId, prepId: o.prepId }));
export const listMeetingPreps = command<MeetingPrepSummary[]>("list_meeting_preps");
export const openPrepFile = command<void, PrepFile>("open_prep_file", (o) => ({
  prepId: o.prepId,
  path: o.path,
}));
export const prepVocabularyCandidates = command<
  { candidates: { term: string; kind: string; count: number }[]; language: string | null },
  { prepId: string; notesMd: string; language: string | null }
>("prep_vocabulary_candidates", (o) => ({
  prepId: o.prepId,
  notesMd: o.notesMd,
  language: o.language,
}));
export const saveEnhancedNotes = command<void, { jobId: string; contentMd: string }>(
  "save_enhanced_notes",
  (o) => ({ jobId: o.jobId, contentMd: o.contentMd }),
);
export const saveMeetingContext = command<void, { prepId: string; contentMd: string }>(
  "save_meeting_context",
  (o) => ({ prepId: o.prepId, contentMd: o.contentMd }),
);
export const saveMeetingNoteDraft = command<void, { recordingId: string; contentMd: string }>(
  "save_meeting_note_draft",
  (o) => ({ recordingId: o.recordingId, contentMd: o.contentMd }),
);
/** The user's own notes as they were before an assistant replaced them; null when none are kept. */
export type ReplacedMeetingNotes = { content_md: string; replaced_at: number; replaced_by: string };
export const getReplacedMeetingNotes = command<ReplacedMeetingNotes | null, { jobId: string }>(
  "get_replaced_meeting_notes",
  (o) => ({ jobId: o.jobId }),
);
/** Puts the replaced notes back as the meeting's notes and forgets the kept copy. */
export const restoreReplacedMeetingNotes = command<void, { jobId: string }>(
  "restore_replaced_meeting_notes",
  (o) => ({ jobId: o.jobId }),
);
export const saveMeetingNotes = command<void, { jobId: string; contentMd: string }>(
  "save_meeting_notes",
  (o) => ({ jobId: o.jobId, contentMd: o.contentMd }),
);
/** A prep without `id` is created; the reply is the stored prep with its id. */
export const saveMeetingPrep = command<Prep & { id: string }, { prep: Prep }>(
  "save_meeting_prep",
  (o) => ({ prep: o.prep }),
);
export const setMeetingPopupHeight = command<void, { height: number }>(
  "set_meeting_popup_height",
  (o) => ({ height: o.height }),
);
export const setPrepFileLibraryJob = command<void, PrepFile & { jobId: string }>(
  "set_prep_file_library_job",
  (o) => ({ prepId: o.prepId, path: o.path, jobId: o.jobId }),
);
