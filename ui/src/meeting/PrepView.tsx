// One meeting prep in the Meeting tab: title, time, folder and agenda notes, and beside them the
// attached documents, the context note, the people, the terms the transcript should know and the
// meeting language. What edits, saves and ranks them is usePrepEditor.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { X } from "lucide-react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { getSpeechModels } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openPrepFile } from "../ipc/meetingPreps";
import { cn } from "../lib/cn";
import { findLanguage, languageLabel, LANGUAGES } from "../lib/languages";
import { NotesEditor } from "../notes/NotesEditor";
import { queryKeys } from "../queryKeys";
import { clientLabel } from "../settings/AssistantsSection";
import { TermsInput } from "../vocabulary/TermsInput";
import { UnwritableMark, useParakeetActive, useUnwritable } from "../vocabulary/unwritable";
import { seriesSlotLabel, type SeriesSlot } from "./prepSeries";
import {
  applySuggestionPick,
  editListedTerms,
  listedTerms,
  prepTermCount,
  termKey,
  type PrepTerm,
} from "./prepVocabulary";
import { usePrepEditor } from "./usePrepEditor";

function localInputValue(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The next half hour: 10:00 gives 10:30, 10:30 gives 11:00. */
export function nextHalfHour(now: number): number {
  const d = new Date(now);
  d.setSeconds(0, 0);
  if (d.getMinutes() < 30) d.setMinutes(30);
  else d.setHours(d.getHours() + 1, 0);
  return d.getTime();
}

/** "by Claude, 3/14/2025" or "edited 3/14/2025"; empty without a time. */
export function contextByline(
  at: number | null | undefined,
  by: string | null | undefined,
): string {
  if (typeof at !== "number") return "";
  const date = new Date(at).toLocaleDateString();
  return !by || by === "user" ? `edited ${date}` : `by ${clientLabel(by)}, ${date}`;
}

function SuggestedTermsDialog({
  suggestions,
  language,
  onUse,
  onClose,
}: {
  suggestions: PrepTerm[];
  language: string | null;
  onUse(selected: Set<string>): void;
  onClose(): void;
}) {
  const [selected, setSelected] = useState(
    () => new Set(suggestions.filter((s) => s.ticked).map((s) => termKey(s.term))),
  );
  const parakeet = useParakeetActive();
  const models = useQuery({
    queryKey: queryKeys.speechModels,
    queryFn: () => getSpeechModels(),
  }).data;
  const languageOk = !language || (models?.parakeet_languages ?? []).includes(language);
  const unwritable = useUnwritable(
    suggestions.map((s) => s.term),
    parakeet && languageOk,
  );
  const toggle = (key: string) =>
    setSelected((now) => {
      const next = new Set(now);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Suggested terms</DialogTitle>
        <p className="text-sm text-muted-foreground">From the files and notes.</p>
        <ul
          className="flex max-h-64 flex-wrap gap-1.5 overflow-y-auto"
          aria-label="Suggested terms"
        >
          {suggestions.map((s) => {
            const key = termKey(s.term);
            const on = selected.has(key);
            return (
              <li key={key}>
                <button
                  type="button"
                  aria-pressed={on}
                  data-candidate={s.term}
                  onClick={() => toggle(key)}
                  className={cn(
                    "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
                    on ? "border-primary bg-primary/10" : "border-input",
                  )}
                >
                  {unwritable.has(s.term) && <UnwritableMark />}
                  {s.term}
                </button>
              </li>
            );
          })}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => onUse(selected)}>Use {plural(selected.size, "term")}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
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
  const { prep, status, detected, fileError, reading, personInput, reloads, update } = editor;
  const { setPeople, commitPeople, attachPaths, scheduleRank } = editor;
  // Apart from `editor`: the compiler takes an object whose member is passed as a ref for a ref.
  const { setDropBox, setPrepArea, dropHover } = editor;

  if (status === "loading") return <p className="p-6 text-sm">Loading…</p>;
  if (status === "missing" || !prep)
    return <p className="p-6 text-sm">This prep is no longer there.</p>;

  const count = prepTermCount(prep.people, prep.vocabulary);
  const unticked = prep.vocabulary.filter((t) => t.source === "suggested" && !t.ticked).length;
  const detectedLanguage = detected ? findLanguage(detected) : undefined;
  const showDetected =
    detectedLanguage && detectedLanguage.code && detected !== (prep.language ?? "");

  return (
    <section
      ref={setPrepArea}
      className="flex flex-1 flex-col overflow-hidden"
      aria-label="Meeting prep"
    >
      <header className="flex flex-wrap items-center gap-3 border-b border-(--line) px-6 py-4">
        <input
          className="min-w-48 flex-1 border-b border-(--line) bg-transparent text-xl font-semibold outline-none"
          aria-label="Meeting title"
          placeholder="Untitled meeting"
          value={prep.title}
          autoFocus={!prep.title}
          onChange={(event) => update((p) => ({ ...p, title: event.target.value }))}
        />
        <div className="flex items-center gap-2 text-sm">
          {prep.planned_at === null ? (
            <>
              <Button
                size="sm"
                variant="outline"
                onClick={() => update((p) => ({ ...p, planned_at: nextHalfHour(Date.now()) }))}
              >
                Add date
              </Button>
              {seriesSlot && (
                <Button
                  size="sm"
                  variant="outline"
                  title="Same time as the last meeting in this series"
                  onClick={() => update((p) => ({ ...p, planned_at: seriesSlot.at }))}
                >
                  {seriesSlotLabel(seriesSlot)}
                </Button>
              )}
            </>
          ) : (
            <>
              <input
                type="datetime-local"
                aria-label="Planned date and time"
                value={localInputValue(prep.planned_at)}
                onChange={(event) => {
                  const at = new Date(event.target.value).getTime();
                  if (Number.isFinite(at)) update((p) => ({ ...p, planned_at: at }));
                }}
              />
              <button
                type="button"
                aria-label="Remove the date"
                title="No date"
                onClick={() => update((p) => ({ ...p, planned_at: null }))}
              >
                <X className="size-4" aria-hidden />
              </button>
            </>
          )}
          <label className="flex items-center gap-1">
            <span className="sr-only">Folder</span>
            <select
              aria-label="Folder"
              value={prep.folder_id ?? ""}
              onChange={(event) => update((p) => ({ ...p, folder_id: event.target.value || null }))}
            >
              <option value="">Unfiled</option>
              {editor.folderOptions.map(({ folder, depth }) => (
                <option key={folder.id} value={folder.id}>
                  {"\u00a0\u00a0".repeat(depth)}
                  {folder.name}
                </option>
              ))}
            </select>
          </label>
        </div>
        <Button
          size="sm"
          onClick={() => {
            editor.flush();
            onRecord();
          }}
        >
          Record this meeting
        </Button>
        {editor.confirmDelete ? (
          <span className="flex items-center gap-2 text-sm">
            Delete this prep?
            <Button size="sm" variant="outline" onClick={editor.remove}>
              Delete
            </Button>
            <Button size="sm" variant="ghost" onClick={() => editor.setConfirmDelete(false)}>
              Keep
            </Button>
          </span>
        ) : (
          <Button size="sm" variant="ghost" onClick={() => editor.setConfirmDelete(true)}>
            Delete prep
          </Button>
        )}
      </header>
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
          <section aria-label="Files" className="flex flex-col gap-1">
            <div className="flex items-center justify-between">
              <h2 className="font-medium">Files</h2>
              <Button size="sm" variant="ghost" onClick={() => void editor.pickFiles()}>
                Add file…
              </Button>
            </div>
            <div
              ref={setDropBox}
              data-drop-hover={dropHover || undefined}
              title="PDF, Word, text, Markdown or subtitles"
              className={cn(
                "flex flex-col gap-1 rounded-md border border-dashed border-(--line) p-2",
                dropHover && "border-primary ring-2 ring-primary/30",
              )}
            >
              {prep.files.length === 0 && !reading && (
                <p className="py-2 text-center text-xs text-muted-foreground">Drop files here</p>
              )}
              <ul className="flex flex-col gap-1">
                {prep.files.map((file) => (
                  <li
                    key={file.path}
                    className="flex items-center gap-1"
                    data-prep-file={file.display_name}
                  >
                    <span className="min-w-0 flex-1 truncate">
                      <span className={file.exists ? "" : "line-through"}>{file.display_name}</span>
                      <span className="text-xs text-muted-foreground">
                        {" "}
                        {plural(file.terms?.length ?? 0, "term")}
                        {!file.exists && " · Moved or deleted"}
                        {file.library_job_id && " · In library"}
                      </span>
                    </span>
                    <button
                      type="button"
                      className="text-xs underline disabled:opacity-50"
                      title="Open"
                      disabled={!file.exists}
                      onClick={() =>
                        openPrepFile({ prepId, path: file.path }).catch((failure) =>
                          editor.setFileError(
                            `Couldn't open ${file.display_name}: ${errorMessage(failure)}`,
                          ),
                        )
                      }
                    >
                      Open
                    </button>
                    {!file.library_job_id && (
                      <button
                        type="button"
                        className="text-xs underline disabled:opacity-50"
                        title="Add to library"
                        disabled={!file.exists}
                        onClick={() => void editor.addToLibrary(file)}
                      >
                        Add to library
                      </button>
                    )}
                    <button
                      type="button"
                      className="text-xs underline"
                      title="Remove"
                      aria-label={`Remove ${file.display_name}`}
                      onClick={() => editor.detach(file)}
                    >
                      Remove
                    </button>
                  </li>
                ))}
              </ul>
              {reading && <p className="text-xs">{reading}</p>}
            </div>
            {fileError && (
              <p role="alert" className="text-red-600">
                {fileError}
              </p>
            )}
          </section>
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
          <section aria-label="People" className="flex flex-col gap-1">
            <h2 className="font-medium">People</h2>
            <div className="flex flex-wrap items-center gap-1">
              {prep.people.map((person) => (
                <span
                  key={person}
                  data-person={person}
                  className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
                >
                  {person}
                  <button
                    type="button"
                    aria-label={`Remove ${person}`}
                    className="opacity-60 hover:opacity-100"
                    onClick={() => setPeople(prep.people.filter((p) => p !== person))}
                  >
                    <X className="size-3" />
                  </button>
                </span>
              ))}
              <input
                aria-label="Add people"
                placeholder={prep.people.length === 0 ? "Add names" : ""}
                className="min-w-24 flex-1 bg-transparent outline-none"
                value={personInput}
                onChange={(event) => editor.setPersonInput(event.target.value)}
                onPaste={editor.pastePeople}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === ",") {
                    event.preventDefault();
                    commitPeople(personInput);
                  } else if (event.key === "Backspace" && !personInput && prep.people.length) {
                    setPeople(prep.people.slice(0, -1));
                  }
                }}
                onBlur={() => commitPeople(personInput)}
              />
            </div>
          </section>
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
          <section aria-label="Language" className="flex flex-col gap-1">
            <h2 className="font-medium">Language</h2>
            <select
              aria-label="Meeting language"
              value={prep.language ?? ""}
              onChange={(event) => {
                update((p) => ({ ...p, language: event.target.value || null }));
                scheduleRank();
              }}
            >
              {LANGUAGES.map((language) => (
                <option key={language.code} value={language.code}>
                  {languageLabel(language)}
                </option>
              ))}
            </select>
            {showDetected && detectedLanguage && (
              <p className="flex items-center gap-2 text-xs">
                Looks like {detectedLanguage.english}.
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    update((p) => ({ ...p, language: detectedLanguage.code }));
                    scheduleRank();
                  }}
                >
                  Use {detectedLanguage.english}
                </Button>
              </p>
            )}
          </section>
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
