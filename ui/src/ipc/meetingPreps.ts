// Meeting-prep and meeting-notes commands, shared by the main window and the meeting pop-up.
import { command } from "./define";
import type { Prep } from "./replies";

export type { ReplacedMeetingNotes } from "./replies";

type PrepFile = { prepId: string; path: string };
/** A prep as saved: without an id it is created; its files are attached one by one. */
export type PrepDraft = Omit<Prep, "id" | "files"> & Partial<Pick<Prep, "id" | "files">>;

export const attachPrepFile = command("attach_prep_file", (o: PrepFile) => ({
  prepId: o.prepId,
  path: o.path,
}));
export const deleteMeetingPrep = command("delete_meeting_prep", (o: { prepId: string }) => ({
  prepId: o.prepId,
}));
export const detachPrepFile = command("detach_prep_file", (o: PrepFile) => ({
  prepId: o.prepId,
  path: o.path,
}));
export const getMeetingNoteDraft = command(
  "get_meeting_note_draft",
  (o: { recordingId: string }) => ({ recordingId: o.recordingId }),
);
export const getMeetingNotes = command("get_meeting_notes", (o: { jobId: string }) => ({
  jobId: o.jobId,
}));
export const getMeetingPrep = command("get_meeting_prep", (o: { prepId: string }) => ({
  prepId: o.prepId,
}));
export const getPrepForJob = command("get_prep_for_job", (o: { jobId: string }) => ({
  jobId: o.jobId,
}));
export const getPrepForRecording = command(
  "get_prep_for_recording",
  (o: { recordingId: string }) => ({ recordingId: o.recordingId }),
);
export const linkJobToPrep = command(
  "link_job_to_prep",
  (o: { jobId: string; prepId: string }) => ({ jobId: o.jobId, prepId: o.prepId }),
);
/** A null prep id unlinks; the reply is the recording's note draft after linking. */
export const linkRecordingToPrep = command(
  "link_recording_to_prep",
  (o: { recordingId: string; prepId: string | null }) => ({
    recordingId: o.recordingId,
    prepId: o.prepId,
  }),
);
export const listMeetingPreps = command("list_meeting_preps");
export const openPrepFile = command("open_prep_file", (o: PrepFile) => ({
  prepId: o.prepId,
  path: o.path,
}));
export const prepVocabularyCandidates = command(
  "prep_vocabulary_candidates",
  (o: { prepId: string; notesMd: string; language: string | null }) => ({
    prepId: o.prepId,
    notesMd: o.notesMd,
    language: o.language,
  }),
);
export const saveEnhancedNotes = command(
  "save_enhanced_notes",
  (o: { jobId: string; contentMd: string }) => ({ jobId: o.jobId, contentMd: o.contentMd }),
);
export const saveMeetingContext = command(
  "save_meeting_context",
  (o: { prepId: string; contentMd: string }) => ({ prepId: o.prepId, contentMd: o.contentMd }),
);
export const saveMeetingNoteDraft = command(
  "save_meeting_note_draft",
  (o: { recordingId: string; contentMd: string }) => ({
    recordingId: o.recordingId,
    contentMd: o.contentMd,
  }),
);
/** The user's own notes as they were before an assistant replaced them; null when none are kept. */
export const getReplacedMeetingNotes = command(
  "get_replaced_meeting_notes",
  (o: { jobId: string }) => ({ jobId: o.jobId }),
);
/** Puts the replaced notes back as the meeting's notes and forgets the kept copy. */
export const restoreReplacedMeetingNotes = command(
  "restore_replaced_meeting_notes",
  (o: { jobId: string }) => ({ jobId: o.jobId }),
);
export const saveMeetingNotes = command(
  "save_meeting_notes",
  (o: { jobId: string; contentMd: string }) => ({ jobId: o.jobId, contentMd: o.contentMd }),
);
/** A prep without `id` is created; the reply is the stored prep with its id. */
export const saveMeetingPrep = command("save_meeting_prep", (o: { prep: PrepDraft }) => ({
  prep: o.prep,
}));
export const setMeetingPopupHeight = command(
  "set_meeting_popup_height",
  (o: { height: number }) => ({ height: o.height }),
);
export const setPrepFileLibraryJob = command(
  "set_prep_file_library_job",
  (o: PrepFile & { jobId: string }) => ({ prepId: o.prepId, path: o.path, jobId: o.jobId }),
);
