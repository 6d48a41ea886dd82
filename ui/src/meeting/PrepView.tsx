// One meeting prep in the Meeting tab: title, time, people, agenda notes, attached documents and
// the terms the transcript should know. Changes are saved 600 ms after the last one; the
// candidate terms are ranked again 1.5 s after the notes or people change and after every
// attach or detach.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "../components/ui/button";
import { errorMessage } from "../ipc/core";
import {
  attachPrepFile,
  deleteMeetingPrep,
  detachPrepFile,
  getMeetingPrep,
  openPrepFile,
  prepVocabularyCandidates,
  saveMeetingPrep,
} from "../ipc/meetingPreps";
import { openDialog } from "../ipc/shell";
import { NotesEditor } from "../notes/NotesEditor";
import { queryKeys } from "../queryKeys";
import { addPrepFileToLibrary, type PrepFile } from "./prepFiles";
import { seriesSlotLabel, type SeriesSlot } from "./prepSeries";
import { addPeople, buildVocabulary, toggleTerm, type PrepTerm } from "./prepVocabulary";

const SAVE_DELAY_MS = 600;
const RANK_DELAY_MS = 1500;
const DOCUMENT_EXTENSIONS = ["txt", "md", "markdown", "pdf", "docx", "srt", "vtt"];

type Prep = {
  id: string;
  title: string;
  planned_at: number | null;
  notes_md: string;
  language: string | null;
  folder_id: string | null;
  people: string[];
  vocabulary: PrepTerm[];
  files: PrepFile[];
};

function baseName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

function localInputValue(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The next half hour: 10:00 gives 10:30, 10:30 gives 11:00. */
export function nextHalfHour(now: number): number {
  const d = new Date(now);
  d.setSeconds(0, 0);
  if (d.getMinutes() < 30) d.setMinutes(30);
  else d.setHours(d.getHours() + 1, 0);
  return d.getTime();
}

export interface PrepViewProps {
  prepId: string;
  /** When the prep is the next meeting of a series: the same time some weeks after the last. */
  seriesSlot?: SeriesSlot | null;
  onRecord: () => void;
  onClosed: () => void;
}

export function PrepView({ prepId, seriesSlot = null, onRecord, onClosed }: PrepViewProps) {
  const queryClient = useQueryClient();
  const [prep, setPrep] = useState<Prep | null>(null);
  const [status, setStatus] = useState<"loading" | "ready" | "missing">("loading");
  const [fileError, setFileError] = useState<string | null>(null);
  const [reading, setReading] = useState<string | null>(null);
  const [personInput, setPersonInput] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);
  const prepRef = useRef<Prep | null>(null);
  const notesRef = useRef("");
  const dirty = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rankTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rankSeq = useRef(0);

  const flush = useCallback(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    const current = prepRef.current;
    if (!current || !dirty.current) return;
    dirty.current = false;
    const { files: _files, ...fields } = current;
    saveMeetingPrep({ prep: { ...fields, notes_md: notesRef.current } }).then(
      () => void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps }),
      (failure) => {
        dirty.current = true;
        console.error("save meeting prep", failure);
      },
    );
  }, [queryClient]);

  const scheduleSave = useCallback(() => {
    dirty.current = true;
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(flush, SAVE_DELAY_MS);
  }, [flush]);

  const update = useCallback(
    (change: (prep: Prep) => Prep) => {
      if (!prepRef.current) return;
      prepRef.current = change(prepRef.current);
      setPrep(prepRef.current);
      scheduleSave();
    },
    [scheduleSave],
  );

  const rerank = useCallback(() => {
    if (rankTimer.current) clearTimeout(rankTimer.current);
    rankTimer.current = null;
    const current = prepRef.current;
    if (!current) return;
    const seq = ++rankSeq.current;
    prepVocabularyCandidates({ prepId: current.id, notesMd: notesRef.current, language: current.language }).then(
      (reply) => {
        const latest = prepRef.current;
        if (seq !== rankSeq.current || !latest || latest.id !== current.id) return;
        const vocabulary = buildVocabulary(latest.people, latest.vocabulary, reply.candidates);
        if (JSON.stringify(vocabulary) !== JSON.stringify(latest.vocabulary)) {
          update((p) => ({ ...p, vocabulary }));
        }
      },
      (failure) => console.error("rank meeting prep vocabulary", failure),
    );
  }, [update]);

  const scheduleRank = useCallback(() => {
    if (rankTimer.current) clearTimeout(rankTimer.current);
    rankTimer.current = setTimeout(rerank, RANK_DELAY_MS);
  }, [rerank]);

  useEffect(() => {
    let live = true;
    getMeetingPrep({ prepId }).then(
      (reply) => {
        if (!live) return;
        if (!reply) {
          setStatus("missing");
          return;
        }
        const loaded = reply as unknown as Prep;
        prepRef.current = loaded;
        notesRef.current = loaded.notes_md;
        setPrep(loaded);
        setStatus("ready");
        rerank();
      },
      (failure) => {
        console.error("load meeting prep", failure);
        if (live) setStatus("missing");
      },
    );
    return () => {
      live = false;
      if (rankTimer.current) clearTimeout(rankTimer.current);
      flush();
    };
  }, [prepId, flush, rerank]);

  const attach = async () => {
    const picked = await openDialog({
      title: "Attach documents",
      multiple: true,
      filters: [{ name: "Document", extensions: DOCUMENT_EXTENSIONS }],
    }).catch(() => null);
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    for (const path of paths) {
      setReading(`Reading ${baseName(path)}…`);
      try {
        const file = (await attachPrepFile({ prepId, path })) as unknown as PrepFile;
        setFileError(null);
        const current = prepRef.current;
        if (current) {
          const files = current.files.some((f) => f.path === file.path)
            ? current.files.map((f) => (f.path === file.path ? file : f))
            : [...current.files, file];
          prepRef.current = { ...current, files };
          setPrep(prepRef.current);
        }
      } catch (failure) {
        setFileError(`Couldn't read ${baseName(path)}: ${errorMessage(failure)}`);
      }
    }
    setReading(null);
    if (paths.length) rerank();
  };

  const detach = (file: PrepFile) => {
    detachPrepFile({ prepId, path: file.path }).then(
      () => {
        const current = prepRef.current;
        if (current) {
          prepRef.current = { ...current, files: current.files.filter((f) => f.path !== file.path) };
          setPrep(prepRef.current);
        }
        rerank();
      },
      (failure) => setFileError(`Couldn't remove ${baseName(file.path)}: ${errorMessage(failure)}`),
    );
  };

  const addToLibrary = async (file: PrepFile) => {
    try {
      const jobId = await addPrepFileToLibrary(prepId, file, prepRef.current?.folder_id ?? null);
      const current = prepRef.current;
      if (current) {
        const files = current.files.map((f) => (f.path === file.path ? { ...f, library_job_id: jobId } : f));
        prepRef.current = { ...current, files };
        setPrep(prepRef.current);
      }
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setFileError(`Couldn't add ${file.display_name} to the library: ${errorMessage(failure)}`);
    }
  };

  const commitPeople = (typed: string) => {
    if (!typed.trim()) return;
    setPersonInput("");
    update((p) => {
      const people = addPeople(p.people, typed);
      const suggestions = p.vocabulary
        .filter((t) => t.source === "suggested")
        .map((t) => ({ term: t.term, kind: t.kind ?? "word", count: t.count ?? 0 }));
      return { ...p, people, vocabulary: buildVocabulary(people, p.vocabulary, suggestions) };
    });
    scheduleRank();
  };

  const remove = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    if (rankTimer.current) clearTimeout(rankTimer.current);
    dirty.current = false;
    prepRef.current = null;
    deleteMeetingPrep({ prepId }).then(
      () => {
        void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
        onClosed();
      },
      (failure) => setFileError(`Couldn't delete the prep: ${errorMessage(failure)}`),
    );
  };

  if (status === "loading") return <p className="p-6 text-sm">Loading…</p>;
  if (status === "missing" || !prep) return <p className="p-6 text-sm">This prep is no longer there.</p>;

  const terms = prep.vocabulary.filter((t) => t.source !== "person");
  const termCount = new Set(
    [...prep.people, ...terms.filter((t) => t.ticked).map((t) => t.term)]
      .filter((t) => !t.includes(","))
      .map((t) => t.trim().toLocaleLowerCase())
      .filter(Boolean),
  ).size;

  return (
    <section className="flex flex-1 flex-col gap-3 overflow-auto p-6" aria-label="Meeting prep">
      <div className="flex items-center gap-3">
        <input
          className="flex-1 border-b border-(--line) bg-transparent text-xl font-semibold outline-none"
          aria-label="Meeting title"
          placeholder="Untitled meeting"
          value={prep.title}
          autoFocus={!prep.title}
          onChange={(event) => update((p) => ({ ...p, title: event.target.value }))}
        />
        <Button size="sm" onClick={() => { flush(); onRecord(); }}>
          Record this meeting
        </Button>
      </div>
      <div className="flex items-center gap-2 text-sm">
        {prep.planned_at === null ? (
          <Button size="sm" variant="outline" onClick={() => update((p) => ({ ...p, planned_at: nextHalfHour(Date.now()) }))}>
            Add date
          </Button>
        ) : null}
        {prep.planned_at === null && seriesSlot ? (
          <Button
            size="sm"
            variant="outline"
            title="Same time as the last meeting in this series"
            onClick={() => update((p) => ({ ...p, planned_at: seriesSlot.at }))}
          >
            {seriesSlotLabel(seriesSlot)}
          </Button>
        ) : null}
        {prep.planned_at === null ? null : (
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
            <button type="button" aria-label="Remove the date" title="No date" onClick={() => update((p) => ({ ...p, planned_at: null }))}>
              ×
            </button>
          </>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1 text-sm" aria-label="People">
        {prep.people.map((person) => (
          <span key={person} className="rounded bg-(--line) px-2 py-0.5">
            {person}
          </span>
        ))}
        <input
          aria-label="Add people"
          placeholder="Who is coming?"
          className="min-w-32 flex-1 bg-transparent outline-none"
          value={personInput}
          onChange={(event) => setPersonInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === ",") {
              event.preventDefault();
              commitPeople(personInput);
            } else if (event.key === "Backspace" && !personInput && prep.people.length) {
              update((p) => ({ ...p, people: p.people.slice(0, -1) }));
              scheduleRank();
            }
          }}
          onBlur={() => commitPeople(personInput)}
        />
      </div>
      <div className="flex min-h-48 flex-col">
        <NotesEditor
          key={prep.id}
          initialMarkdown={prep.notes_md}
          placeholder="Agenda and notes…"
          label="Agenda and notes"
          onChange={(markdown) => {
            notesRef.current = markdown;
            scheduleSave();
            scheduleRank();
          }}
        />
      </div>
      <div aria-label="Attached documents" className="flex flex-col gap-1 text-sm">
        <div className="flex items-center gap-2">
          <h2 className="font-medium">Documents</h2>
          <Button size="sm" variant="outline" onClick={() => void attach()}>
            Attach documents…
          </Button>
          {reading && <span>{reading}</span>}
        </div>
        <ul>
          {prep.files.map((file) => (
            <li key={file.path} className="flex items-center gap-2">
              <span className={file.exists ? "" : "line-through"}>{file.display_name}</span>
              {!file.exists && <span className="text-xs">· Moved or deleted</span>}
              {file.library_job_id && <span className="text-xs">· In library</span>}
              {file.exists && (
                <button
                  type="button"
                  className="text-xs underline"
                  onClick={() =>
                    openPrepFile({ prepId, path: file.path }).catch((failure) =>
                      setFileError(`Couldn't open ${file.display_name}: ${errorMessage(failure)}`),
                    )
                  }
                >
                  Open
                </button>
              )}
              {!file.library_job_id && (
                <button
                  type="button"
                  className="text-xs underline disabled:opacity-50"
                  title="Add to library"
                  disabled={!file.exists}
                  onClick={() => void addToLibrary(file)}
                >
                  Add to library
                </button>
              )}
              <button type="button" className="text-xs underline" aria-label={`Remove ${file.display_name}`} onClick={() => detach(file)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
        {fileError && <p role="alert" className="text-red-600">{fileError}</p>}
      </div>
      <div aria-label="Terms" className="flex flex-col gap-1 text-sm">
        <h2 className="font-medium">
          Terms <span className="text-(--mute-col)">{termCount} {termCount === 1 ? "term" : "terms"}</span>
        </h2>
        <div className="flex flex-wrap gap-1">
          {terms.map((term) => (
            <label key={term.term} className="flex items-center gap-1 rounded border border-(--line) px-2 py-0.5">
              <input
                type="checkbox"
                checked={term.ticked}
                onChange={() => update((p) => ({ ...p, vocabulary: toggleTerm(p.vocabulary, term.term) }))}
              />
              {term.term}
            </label>
          ))}
        </div>
      </div>
      <div>
        {confirmDelete ? (
          <Button size="sm" variant="outline" onClick={remove}>
            Delete this prep for good
          </Button>
        ) : (
          <Button size="sm" variant="outline" onClick={() => setConfirmDelete(true)}>
            Delete prep
          </Button>
        )}
      </div>
    </section>
  );
}
