// What one save of a prep writes. The editor keeps the prep as it was loaded plus the edits made
// here; an assistant may change the stored prep meanwhile, so a save starts from the stored prep
// and puts only the fields edited here on top of it.
import type { PrepDraft } from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";

const EDITED_FIELDS = [
  "title",
  "planned_at",
  "language",
  "folder_id",
  "people",
  "vocabulary",
] as const;

/** A field that a save writes; the notes come from their own editor. */
export type SavedField = (typeof EDITED_FIELDS)[number] | "notes_md";

/** The saved fields whose values differ between two forms of a prep. */
export function changedFields(before: Prep, after: Prep): SavedField[] {
  return EDITED_FIELDS.filter(
    (field) => JSON.stringify(before[field]) !== JSON.stringify(after[field]),
  );
}

/** The stored prep with the changed fields taken from the edited one (the notes from `notes`). */
export function prepSave(
  stored: Prep,
  edited: Prep,
  notes: string,
  changed: ReadonlySet<SavedField>,
): PrepDraft {
  const take = <K extends (typeof EDITED_FIELDS)[number]>(field: K): Prep[K] =>
    changed.has(field) ? edited[field] : stored[field];
  return {
    id: stored.id,
    title: take("title"),
    planned_at: take("planned_at"),
    language: take("language"),
    folder_id: take("folder_id"),
    people: take("people"),
    vocabulary: take("vocabulary"),
    notes_md: changed.has("notes_md") ? notes : stored.notes_md,
  };
}
