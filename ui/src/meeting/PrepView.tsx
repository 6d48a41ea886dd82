// One meeting prep in the Meeting tab: title, time, folder and agenda notes, and beside them the
// attached documents, the context note, the people, the terms the transcript should know and the
// meeting language. What edits, saves and ranks them is usePrepEditor.
import { NotesEditor } from "../notes/NotesEditor";
import { clientLabel } from "../settings/AssistantsSection";
import { TermsInput } from "../vocabulary/TermsInput";
import { PrepHeader } from "./PrepHeader";
import type { SeriesSlot } from "../shell/shellState";
import { plural, PrepFilesSection, PrepLanguageSection, PrepPeopleSection } from "./PrepSidebar";
import { applySuggestionPick, editListedTerms, listedTerms, prepTermCount } from "./prepVocabulary";
import { SuggestedTermsDialog } from "./SuggestedTermsDialog";
import { usePrepEditor } from "./usePrepEditor";

export { nextHalfHour } from "./PrepHeader";

/** "by Claude, 3/14/2025" or "edited 3/14/2025"; empty without a time. */
export function contextByline(
  at: number | null | undefined,
  by: string | null | undefined,
): string {
  if (typeof at !== "number") return "";
  const date = new Date(at).toLocaleDateString();
  return !by || by === "user" ? `edited ${date}` : `by ${clientLabel(by)}, ${date}`;
}

export interface PrepViewProps {
  prepId: string;
  /** When the prep is the next meeting of a series: the same time some weeks after the last. */
  seriesSlot?: SeriesSlot | null;
  onRecord: () => void;
  onClosed: () => void;
}

export function PrepView({ prepId, seriesSlot = null, onRecord, onClosed }: PrepViewProps) {
  const editor = usePrepEditor(prepId, onClosed);
  const { prep, status, reloads, update, attachPaths } = editor;
  // Apart from `editor`: the compiler takes an object whose member is passed as a ref for a ref.
  const { setDropBox, setPrepArea, dropHover } = editor;

  if (status === "loading") return <p className="p-6 text-sm">Loading…</p>;
  if (status === "missing" || !prep)
    return <p className="p-6 text-sm">This prep is no longer there.</p>;

  const count = prepTermCount(prep.people, prep.vocabulary);
  const unticked = prep.vocabulary.filter((t) => t.source === "suggested" && !t.ticked).length;

  return (
    <section
      ref={setPrepArea}
      className="flex flex-1 flex-col overflow-hidden"
      aria-label="Meeting prep"
    >
      <PrepHeader editor={editor} seriesSlot={seriesSlot} onRecord={onRecord} />
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col p-6">
          <NotesEditor
            key={`${prep.id}-${reloads}`}
            initialMarkdown={prep.notes_md}
            placeholder="Agenda and notes…"
            label="Agenda and notes"
            onChange={editor.editNotes}
          />
        </div>
        <aside className="flex w-80 shrink-0 flex-col gap-5 overflow-y-auto border-l border-(--line) p-4 text-sm">
          <PrepFilesSection
            editor={editor}
            prepId={prepId}
            dropBoxRef={setDropBox}
            dropHover={dropHover}
          />
          {editor.contextShown && (
            <section aria-label="Context" className="flex flex-col gap-1">
              <div className="flex items-center justify-between">
                <h2 className="font-medium">Context</h2>
                <span className="text-xs text-muted-foreground">
                  {contextByline(prep.context_updated_at, prep.context_updated_by)}
                </span>
              </div>
              <div className="flex min-h-24 flex-col rounded-md border border-(--line)">
                <NotesEditor
                  key={`context-${prep.id}-${reloads}`}
                  initialMarkdown={prep.context_md ?? ""}
                  placeholder="No context yet."
                  label="Context"
                  onChange={editor.editContext}
                />
              </div>
            </section>
          )}
          <PrepPeopleSection editor={editor} />
          <section aria-label="Vocabulary" className="flex flex-col gap-1">
            <h2 className="font-medium">Vocabulary</h2>
            <TermsInput
              value={listedTerms(prep.vocabulary)}
              onChange={(listed) =>
                update((p) => ({ ...p, vocabulary: editListedTerms(p.vocabulary, listed) }))
              }
              language={prep.language}
              markUnwritable={false}
              seedGlobal={false}
              onDocuments={(paths) => void attachPaths(paths)}
            />
            <div className="flex items-center gap-2 text-xs text-muted-foreground">
              <span data-testid="prep-term-count">{plural(count, "term")}</span>
              {unticked > 0 && (
                <button
                  type="button"
                  className="underline"
                  onClick={() => editor.setReviewing(true)}
                >
                  Review {unticked} more
                </button>
              )}
            </div>
          </section>
          <PrepLanguageSection editor={editor} />
        </aside>
      </div>
      {editor.reviewing && (
        <SuggestedTermsDialog
          suggestions={prep.vocabulary.filter((t) => t.source === "suggested")}
          language={prep.language}
          onClose={() => editor.setReviewing(false)}
          onUse={(selected) => {
            update((p) => ({ ...p, vocabulary: applySuggestionPick(p.vocabulary, selected) }));
            editor.setReviewing(false);
          }}
        />
      )}
    </section>
  );
}
