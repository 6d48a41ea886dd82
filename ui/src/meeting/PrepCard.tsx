// The prep card above a finished meeting's raw notes: which prep the meeting belongs to (with a
// picker to link or change it), the prep's documents and people, a new transcription with the
// prep's terms right after a link, and the next meeting of the series.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button } from "../components/ui/button";
import { transcribeAgain } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import {
  linkJobToPrep,
  listMeetingPreps,
  openPrepFile,
  saveMeetingPrep,
} from "../ipc/meetingPreps";
import { queryKeys } from "../queryKeys";
import { addPrepFileToLibrary, type PrepFile } from "./prepFiles";
import { meetingStart, nextPrep, seriesSlot, type SeriesJob, type SeriesPrep } from "./prepSeries";
import type { SeriesSlot } from "../shell/shellState";
import { prepDateLabel } from "./recordingMirror";

export type CardJob = SeriesJob & { id: string };
export type CardPrep = SeriesPrep & { id: string; files?: PrepFile[] };

export interface PrepCardProps {
  job: CardJob;
  prep: CardPrep | null;
  /** The meeting's notes as they stand in the editor. */
  notesNow: () => string;
  /** Saves the notes typed so far, before a link changes them. */
  flushNotes: () => void;
  /** The link is stored: the notes, the prep and the transcript are read again. */
  onLinked: () => Promise<void> | void;
  /** Opens a prep in the Meeting tab; absent while a recording runs. */
  onOpenPrep?: ((prepId: string, series: SeriesSlot | null) => void) | null;
}

const untitled = (title: string | null | undefined) => (title ?? "").trim() || "Untitled meeting";

/** The card's state: the picker, the link and what follows it, the prep's files, the series. */
function usePrepCard({ job, prep, notesNow, flushNotes, onLinked, onOpenPrep }: PrepCardProps) {
  const queryClient = useQueryClient();
  const [picking, setPicking] = useState(false);
  const [justLinked, setJustLinked] = useState(false);
  const [retranscribed, setRetranscribed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [seriesNote, setSeriesNote] = useState<string | null>(null);
  const upcoming = useQuery({
    queryKey: queryKeys.meetingPreps,
    queryFn: () => listMeetingPreps(),
    enabled: picking,
  });

  const link = async (prepId: string) => {
    setPicking(false);
    setError(null);
    flushNotes();
    try {
      await linkJobToPrep({ jobId: job.id, prepId });
    } catch (failure) {
      setError(`Couldn't link the prep: ${errorMessage(failure)}`);
      return;
    }
    setJustLinked(true);
    setRetranscribed(false);
    for (const queryKey of [queryKeys.prepForJob(job.id), queryKeys.jobs, queryKeys.meetingPreps]) {
      void queryClient.invalidateQueries({ queryKey });
    }
    await onLinked();
  };

  const again = async () => {
    setError(null);
    try {
      await transcribeAgain({ jobId: job.id });
      setRetranscribed(true);
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setError(`Couldn't transcribe again: ${errorMessage(failure)}`);
    }
  };

  const addToLibrary = async (file: PrepFile) => {
    if (!prep) return;
    setError(null);
    try {
      await addPrepFileToLibrary(prep.id, file, prep.folder_id ?? null);
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
      void queryClient.invalidateQueries({ queryKey: queryKeys.prepForJob(job.id) });
    } catch (failure) {
      setError(`Couldn't add ${file.display_name} to the library: ${errorMessage(failure)}`);
    }
  };

  const open = (file: PrepFile) => {
    if (!prep) return;
    setError(null);
    openPrepFile({ prepId: prep.id, path: file.path }).catch((failure) =>
      setError(`Couldn't open ${file.display_name}: ${errorMessage(failure)}`),
    );
  };

  const prepareNext = async () => {
    setSeriesNote(null);
    try {
      const saved = await saveMeetingPrep({ prep: nextPrep(job, prep, notesNow()) });
      void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
      if (onOpenPrep)
        onOpenPrep(saved.id, seriesSlot(prep?.planned_at, meetingStart(job), Date.now()));
      else setSeriesNote("Added to Upcoming.");
    } catch (failure) {
      setSeriesNote(`Couldn't prepare the next one: ${errorMessage(failure)}`);
    }
  };

  return {
    picking,
    setPicking,
    justLinked,
    retranscribed,
    error,
    seriesNote,
    upcoming,
    choices: upcoming.data?.filter((p) => p.id !== prep?.id) ?? [],
    link,
    again,
    addToLibrary,
    open,
    prepareNext,
  };
}

type PrepCardState = ReturnType<typeof usePrepCard>;

/** The upcoming preps to link the meeting to. */
function PrepPicker({ card }: { card: PrepCardState }) {
  const { upcoming, choices, link } = card;
  return (
    <ul aria-label="Upcoming preps" className="flex flex-col gap-0.5">
      {upcoming.isPending ? (
        <li>Loading…</li>
      ) : choices.length === 0 ? (
        <li>No upcoming preps</li>
      ) : (
        choices.map((choice) => (
          <li key={choice.id}>
            <button
              type="button"
              className="flex w-full gap-2 text-left hover:underline"
              onClick={() => void link(choice.id)}
            >
              <span className="flex-1">{untitled(choice.title)}</span>
              <span className="text-xs text-(--mute-col)">{prepDateLabel(choice.planned_at)}</span>
            </button>
          </li>
        ))
      )}
    </ul>
  );
}

/** The prep's documents: open one, or add it to the library. */
function PrepDocuments({ files, card }: { files: PrepFile[]; card: PrepCardState }) {
  const { open, addToLibrary } = card;
  return (
    <ul aria-label="Prep documents">
      {files.map((file) => (
        <li key={file.path} className="flex items-center gap-2">
          <span className="flex-1">
            {file.display_name}
            {!file.exists && " · Moved or deleted"}
          </span>
          <button
            type="button"
            className="text-xs underline disabled:opacity-50"
            disabled={!file.exists}
            onClick={() => open(file)}
          >
            Open
          </button>
          {file.library_job_id ? (
            <span className="text-xs">In library</span>
          ) : (
            <button
              type="button"
              className="text-xs underline disabled:opacity-50"
              disabled={!file.exists}
              onClick={() => void addToLibrary(file)}
            >
              Add to library
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

export function PrepCard(props: PrepCardProps) {
  const { prep } = props;
  const card = usePrepCard(props);
  const { picking, setPicking, justLinked, retranscribed, error, seriesNote } = card;
  return (
    <section
      aria-label="Prep of this meeting"
      className="flex flex-col gap-1 rounded border border-(--line) p-2 text-sm"
    >
      <div className="flex items-center gap-2">
        <span className="flex-1 font-medium">
          {prep ? `Prep: ${untitled(prep.title)}` : "No prep"}
        </span>
        <Button
          size="sm"
          variant="outline"
          aria-expanded={picking}
          onClick={() => setPicking((p) => !p)}
        >
          {prep ? "Change…" : "Link to prep…"}
        </Button>
      </div>
      {picking && <PrepPicker card={card} />}
      {prep && (prep.files ?? []).length > 0 && (
        <PrepDocuments files={prep.files ?? []} card={card} />
      )}
      {prep && (prep.people ?? []).length > 0 && <p>People: {(prep.people ?? []).join(", ")}</p>}
      {justLinked &&
        (retranscribed ? (
          <p role="status">Transcribing again. The new transcript will be in the library.</p>
        ) : (
          <div className="flex items-center gap-2">
            <span className="flex-1">Made without the prep's terms.</span>
            <Button size="sm" variant="outline" onClick={() => void card.again()}>
              Transcribe again with these terms
            </Button>
          </div>
        ))}
      {error && (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {error}
        </p>
      )}
      <div className="flex items-center gap-2">
        <span className="flex-1">A series?</span>
        <Button
          size="sm"
          variant="outline"
          title={
            prep
              ? "Copies the title, people, terms, folder, language and open to-dos"
              : "Copies the name, terms, folder, language and open to-dos"
          }
          onClick={() => void card.prepareNext()}
        >
          Prepare the next one
        </Button>
      </div>
      {seriesNote && <p role="status">{seriesNote}</p>}
    </section>
  );
}
