// The side column of a meeting prep: its documents with their drop box, the people and the
// meeting language.
import { X } from "lucide-react";
import { Button } from "../components/ui/button";
import { errorMessage } from "../ipc/core";
import { openPrepFile } from "../ipc/meetingPreps";
import { cn } from "../lib/cn";
import { findLanguage, languageLabel, LANGUAGES } from "../lib/languages";
import type { PrepEditor } from "./usePrepEditor";

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function PrepFilesSection({
  editor,
  prepId,
  dropBoxRef,
  dropHover,
}: {
  editor: PrepEditor;
  prepId: string;
  dropBoxRef: (element: HTMLDivElement | null) => void;
  dropHover: boolean;
}) {
  const { prep, reading, fileError } = editor;
  if (!prep) return null;
  return (
    <section aria-label="Files" className="flex flex-col gap-1">
      <div className="flex items-center justify-between">
        <h2 className="font-medium">Files</h2>
        <Button size="sm" variant="ghost" onClick={() => void editor.pickFiles()}>
          Add file…
        </Button>
      </div>
      <div
        ref={dropBoxRef}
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
        <p role="alert" className="text-red-700 dark:text-red-400">
          {fileError}
        </p>
      )}
    </section>
  );
}

export function PrepPeopleSection({ editor }: { editor: PrepEditor }) {
  const { prep, personInput, setPeople, commitPeople } = editor;
  if (!prep) return null;
  return (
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
          className="min-w-24 flex-1 rounded-sm bg-transparent outline-none focus-visible:ring-2 focus-visible:ring-ring"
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
  );
}

export function PrepLanguageSection({ editor }: { editor: PrepEditor }) {
  const { prep, detected, update, scheduleRank } = editor;
  if (!prep) return null;
  const detectedLanguage = detected ? findLanguage(detected) : undefined;
  const showDetected =
    detectedLanguage && detectedLanguage.code && detected !== (prep.language ?? "");
  return (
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
  );
}
