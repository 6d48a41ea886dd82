// One meeting prep being edited: the prep as loaded into the data cache, the edits not yet saved
// on top of it, and what saves, ranks, attaches and deletes. Changes are saved 600 ms after the
// last one (the context on its own 600 ms); the candidate terms are ranked again 1.5 s after the
// notes, people or language change and after every attach or detach. An assistant's change to
// the prep reloads it when nothing is unsaved.
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { listFolders } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { deleteMeetingPrep, getMeetingPrep, prepVocabularyCandidates } from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";
import { folderTree } from "../library/rules";
import { queryKeys } from "../queryKeys";
import { addPeople, buildVocabulary } from "./prepVocabulary";
import { usePrepFiles } from "./usePrepFiles";
import { prepSavesLanded, usePrepSaveQueue } from "./usePrepSaveQueue";

const RANK_DELAY_MS = 1500;

/** The people with the typed text committed: split at , ; and line breaks, new names in order. */
export function commitPeopleText(people: string[], typed: string): string[] {
  return typed.trim() ? addPeople(people, typed) : people;
}

/** The candidate terms ranked again from the notes, the files and the language. */
function usePrepRanking(
  currentPrep: () => Prep | null,
  currentNotes: (prep: Prep) => string,
  update: (change: (prep: Prep) => Prep) => void,
) {
  const [detected, setDetected] = useState<string | null>(null);
  const rankTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rankSeq = useRef(0);

  const rerank = useCallback(() => {
    if (rankTimer.current) clearTimeout(rankTimer.current);
    rankTimer.current = null;
    const current = currentPrep();
    if (!current) return;
    const seq = ++rankSeq.current;
    prepVocabularyCandidates({
      prepId: current.id,
      notesMd: currentNotes(current),
      language: current.language,
    }).then(
      (reply) => {
        const latest = currentPrep();
        if (seq !== rankSeq.current || !latest || latest.id !== current.id) return;
        setDetected(typeof reply.language === "string" && reply.language ? reply.language : null);
        const vocabulary = buildVocabulary(latest.people, latest.vocabulary, reply.candidates);
        if (JSON.stringify(vocabulary) !== JSON.stringify(latest.vocabulary)) {
          update((p) => ({ ...p, vocabulary }));
        }
      },
      (failure) => console.error("rank meeting prep vocabulary", failure),
    );
  }, [currentPrep, currentNotes, update]);

  const scheduleRank = useCallback(() => {
    if (rankTimer.current) clearTimeout(rankTimer.current);
    rankTimer.current = setTimeout(rerank, RANK_DELAY_MS);
  }, [rerank]);

  const cancelRank = useCallback(() => {
    if (rankTimer.current) clearTimeout(rankTimer.current);
    rankTimer.current = null;
  }, []);
  useEffect(() => cancelRank, [cancelRank]);

  return { detected, rerank, scheduleRank, cancelRank };
}

export function usePrepEditor(prepId: string, onClosed: () => void) {
  const queryClient = useQueryClient();
  // Read afresh each time the prep opens, once the saves of the view it was last open in have
  // landed: what a view held when it was closed may still be on its way, and a copy of the prep
  // as an earlier view loaded it may still be cached. An assistant's change is read again by the
  // listener.
  const loaded = useQuery({
    queryKey: queryKeys.meetingPrep(prepId),
    queryFn: () =>
      prepSavesLanded(prepId)
        .then(() => getMeetingPrep({ prepId }))
        .catch((failure: unknown) => {
          console.error("load meeting prep", failure);
          return null;
        }),
    staleTime: Infinity,
    gcTime: 0,
    refetchOnMount: "always",
  });
  const fresh = loaded.isFetchedAfterMount;
  const [personInput, setPersonInput] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const saves = usePrepSaveQueue(prepId);
  const { currentPrep, update } = saves;
  const ranking = usePrepRanking(currentPrep, saves.currentNotes, update);
  const { scheduleRank } = ranking;
  const files = usePrepFiles({
    prepId,
    currentPrep,
    replace: saves.replace,
    rerank: ranking.rerank,
  });

  const folders = useQuery({ queryKey: queryKeys.folders, queryFn: () => listFolders() });

  // The loaded prep is ranked once.
  const ready = fresh && Boolean(loaded.data);
  const { rerank } = ranking;
  useEffect(() => {
    if (ready) rerank();
  }, [ready, rerank]);

  const contextShown = saves.contextOpened || Boolean(loaded.data?.context_md?.trim());

  const setPeople = (people: string[]) => {
    update((p) => {
      const suggestions = p.vocabulary
        .filter((t) => t.source === "suggested")
        .map((t) => ({ term: t.term, kind: t.kind ?? "word", count: t.count ?? 0 }));
      return { ...p, people, vocabulary: buildVocabulary(people, p.vocabulary, suggestions) };
    });
    scheduleRank();
  };

  const commitPeople = (typed: string) => {
    setPersonInput("");
    const current = currentPrep();
    if (!current) return;
    const people = commitPeopleText(current.people, typed);
    if (people.length !== current.people.length) setPeople(people);
  };

  const pastePeople = (event: ClipboardEvent<HTMLInputElement>) => {
    const pasted = event.clipboardData.getData("text");
    if (!/[,;\r\n\t]/.test(pasted)) return;
    event.preventDefault();
    const input = event.currentTarget;
    const start = input.selectionStart ?? personInput.length;
    const end = input.selectionEnd ?? personInput.length;
    commitPeople(personInput.slice(0, start) + pasted + personInput.slice(end));
  };

  const editNotes = (markdown: string) => {
    saves.saveNotes(markdown);
    scheduleRank();
  };

  const remove = () => {
    saves.abandon();
    ranking.cancelRank();
    deleteMeetingPrep({ prepId }).then(
      () => {
        void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
        onClosed();
      },
      (failure) => files.setFileError(`Couldn't delete the prep: ${errorMessage(failure)}`),
    );
  };

  const folderOptions = useMemo(
    () => folderTree(folders.data ?? [], (a, b) => a.name.localeCompare(b.name)),
    [folders.data],
  );

  return {
    status: !fresh ? ("loading" as const) : loaded.data ? ("ready" as const) : ("missing" as const),
    prep: saves.edited ?? loaded.data ?? null,
    detected: ranking.detected,
    fileError: files.fileError,
    setFileError: files.setFileError,
    reading: files.reading,
    personInput,
    setPersonInput,
    confirmDelete,
    setConfirmDelete,
    reviewing,
    setReviewing,
    reloads: saves.reloads,
    contextShown,
    setDropBox: files.setDropBox,
    setPrepArea: files.setPrepArea,
    dropHover: files.dropHover,
    folderOptions,
    update,
    flush: saves.flush,
    scheduleRank,
    attachPaths: files.attachPaths,
    pickFiles: files.pickFiles,
    detach: files.detach,
    addToLibrary: files.addToLibrary,
    setPeople,
    commitPeople,
    pastePeople,
    editNotes,
    editContext: saves.editContext,
    remove,
  };
}

export type PrepEditor = ReturnType<typeof usePrepEditor>;
