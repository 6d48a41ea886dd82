// One meeting prep being edited: the prep as loaded into the data cache, the edits not yet saved
// on top of it, and what saves, ranks, attaches and deletes. Changes are saved 600 ms after the
// last one (the context on its own 600 ms); the candidate terms are ranked again 1.5 s after the
// notes, people or language change and after every attach or detach. An assistant's change to
// the prep reloads it when nothing is unsaved.
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { listFolders } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import {
  attachPrepFile,
  deleteMeetingPrep,
  detachPrepFile,
  getMeetingPrep,
  prepVocabularyCandidates,
  saveMeetingContext,
  saveMeetingPrep,
} from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";
import { openDialog } from "../ipc/shell";
import { useListener } from "../ipc/useListener";
import { registerDropTarget } from "../intake/dropTargets";
import { folderTree } from "../library/rules";
import { queryKeys } from "../queryKeys";
import { acceptsDocuments, DOCUMENT_FILTER } from "../vocabulary/documents";
import { addPrepFileToLibrary, type PrepFile } from "./prepFiles";
import { changedFields, prepSave, type SavedField } from "./prepSave";
import { addPeople, buildVocabulary } from "./prepVocabulary";

const SAVE_DELAY_MS = 600;
const RANK_DELAY_MS = 1500;
const CONTEXT_DELAY_MS = 600;
const DOCUMENTS_ONLY = "The prep takes documents only: PDF, Word, text, Markdown or subtitles.";

type MeetingChanged = { job_id?: unknown; prep_id?: unknown };

function baseName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

/** The people with the typed text committed: split at , ; and line breaks, new names in order. */
export function commitPeopleText(people: string[], typed: string): string[] {
  return typed.trim() ? addPeople(people, typed) : people;
}

export function usePrepEditor(prepId: string, onClosed: () => void) {
  const queryClient = useQueryClient();
  // Read afresh each time the prep opens; an assistant's change is read again by the listener.
  const loaded = useQuery({
    queryKey: queryKeys.meetingPrep(prepId),
    queryFn: () =>
      getMeetingPrep({ prepId }).catch((failure: unknown) => {
        console.error("load meeting prep", failure);
        return null;
      }),
    staleTime: Infinity,
    gcTime: 0,
  });
  // The prep with the edits made here; null while it is as loaded.
  const [edited, setEdited] = useState<Prep | null>(null);
  const [detected, setDetected] = useState<string | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [reading, setReading] = useState<string | null>(null);
  const [personInput, setPersonInput] = useState("");
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const [reloads, setReloads] = useState(0);
  const [contextOpened, setContextOpened] = useState(false);
  const [dropBox, setDropBox] = useState<HTMLDivElement | null>(null);
  const [dropHover, setDropHover] = useState(false);
  const [prepArea, setPrepArea] = useState<HTMLElement | null>(null);
  // What the timers and replies work on: the latest edits, and the notes as typed (null: loaded).
  const prepRef = useRef<Prep | null>(null);
  const notesRef = useRef<string | null>(null);
  const removed = useRef(false);
  const dirty = useRef(false);
  // The fields edited here since the last save, and whether an assistant's change waits for it.
  const changed = useRef(new Set<SavedField>());
  const missedReload = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rankTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const contextTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rankSeq = useRef(0);

  const folders = useQuery({ queryKey: queryKeys.folders, queryFn: () => listFolders() });

  const currentPrep = useCallback((): Prep | null => {
    if (removed.current) return null;
    return (
      prepRef.current ??
      queryClient.getQueryData<Prep | null>(queryKeys.meetingPrep(prepId)) ??
      null
    );
  }, [queryClient, prepId]);
  const currentNotes = useCallback((prep: Prep) => notesRef.current ?? prep.notes_md, []);

  const clean = useCallback(
    () => !dirty.current && !saveTimer.current && !contextTimer.current,
    [],
  );
  const reload = useCallback(() => {
    missedReload.current = false;
    getMeetingPrep({ prepId }).then(
      (reply) => {
        if (!reply || currentPrep()?.id !== prepId || !clean()) return;
        const before = queryClient.getQueryData<Prep | null>(queryKeys.meetingPrep(prepId));
        prepRef.current = null;
        notesRef.current = null;
        queryClient.setQueryData(queryKeys.meetingPrep(prepId), reply);
        setEdited(null);
        if (before?.context_md?.trim() || reply.context_md?.trim()) setContextOpened(true);
        setReloads((n) => n + 1);
        void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
      },
      (failure) => console.error("reload meeting prep", failure),
    );
  }, [queryClient, currentPrep, clean, prepId]);

  const flush = useCallback(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    const current = currentPrep();
    if (!current || !dirty.current) return;
    dirty.current = false;
    const fields = new Set(changed.current);
    changed.current.clear();
    const notes = currentNotes(current);
    const failed = (failure: unknown) => {
      dirty.current = true;
      for (const field of fields) changed.current.add(field);
      console.error("save meeting prep", failure);
    };
    // The stored prep is read first: what an assistant changed meanwhile stays as it wrote it.
    getMeetingPrep({ prepId: current.id })
      .then((stored) => {
        if (!stored) return;
        return saveMeetingPrep({ prep: prepSave(stored, current, notes, fields) }).then(() => {
          void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
          // A change that came while this edit was unsaved is shown now.
          if (missedReload.current && clean()) reload();
        });
      })
      .catch(failed);
  }, [queryClient, currentPrep, currentNotes, clean, reload]);

  const flushContext = useCallback(() => {
    if (!contextTimer.current) return;
    clearTimeout(contextTimer.current);
    contextTimer.current = null;
    const current = currentPrep();
    if (!current) return;
    saveMeetingContext({ prepId: current.id, contentMd: current.context_md ?? "" }).catch(
      (failure) => console.error("save meeting context", failure),
    );
  }, [currentPrep]);

  const scheduleSave = useCallback(() => {
    dirty.current = true;
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(flush, SAVE_DELAY_MS);
  }, [flush]);

  /** Changes the prep shown here without saving it (the backend changed it already). */
  const replace = useCallback(
    (change: (prep: Prep) => Prep) => {
      const current = currentPrep();
      if (!current) return;
      prepRef.current = change(current);
      setEdited(prepRef.current);
    },
    [currentPrep],
  );

  const update = useCallback(
    (change: (prep: Prep) => Prep) => {
      const before = currentPrep();
      if (!before) return;
      replace(change);
      if (prepRef.current)
        for (const field of changedFields(before, prepRef.current)) changed.current.add(field);
      scheduleSave();
    },
    [currentPrep, replace, scheduleSave],
  );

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

  // The loaded prep is ranked once; leaving saves what is pending.
  const ready = Boolean(loaded.data);
  useEffect(() => {
    if (ready) rerank();
  }, [ready, rerank]);
  useEffect(
    () => () => {
      if (rankTimer.current) clearTimeout(rankTimer.current);
      flushContext();
      flush();
    },
    [flush, flushContext],
  );

  const contextShown = contextOpened || Boolean(loaded.data?.context_md?.trim());

  useListener<MeetingChanged>(EVENTS.assistantMeetingChanged, ({ payload }) => {
    if (payload.prep_id !== prepId) return;
    if (clean()) reload();
    else missedReload.current = true;
  });

  const attachPaths = useCallback(
    async (paths: string[]) => {
      for (const path of paths) {
        setReading(`Reading ${baseName(path)}…`);
        try {
          const file = await attachPrepFile({ prepId, path });
          setFileError(null);
          replace((current) => ({
            ...current,
            files: current.files.some((f) => f.path === file.path)
              ? current.files.map((f) => (f.path === file.path ? file : f))
              : [...current.files, file],
          }));
        } catch (failure) {
          setFileError(`Couldn't read ${baseName(path)}: ${errorMessage(failure)}`);
        }
      }
      setReading(null);
      if (paths.length) rerank();
    },
    [prepId, rerank, replace],
  );

  useEffect(() => {
    if (!dropBox) return;
    const unregister = registerDropTarget({
      element: dropBox,
      accepts: acceptsDocuments,
      onDrop: (paths) => void attachPaths(paths),
      onHover: setDropHover,
    });
    return () => {
      unregister();
      setDropHover(false);
    };
  }, [dropBox, attachPaths]);

  // Anywhere else over the prep, documents are attached too, and other files are refused here
  // instead of going to the library.
  useEffect(() => {
    if (!prepArea) return;
    return registerDropTarget({
      element: prepArea,
      accepts: acceptsDocuments,
      onDrop: (paths) => void attachPaths(paths),
      onRefused: () => setFileError(DOCUMENTS_ONLY),
    });
  }, [prepArea, attachPaths]);

  const pickFiles = async () => {
    const picked = await openDialog({
      title: "Add file",
      multiple: true,
      filters: [DOCUMENT_FILTER],
    }).catch(() => null);
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    await attachPaths(paths);
  };

  const detach = (file: PrepFile) => {
    detachPrepFile({ prepId, path: file.path }).then(
      () => {
        replace((current) => ({
          ...current,
          files: current.files.filter((f) => f.path !== file.path),
        }));
        rerank();
      },
      (failure) => setFileError(`Couldn't remove ${baseName(file.path)}: ${errorMessage(failure)}`),
    );
  };

  const addToLibrary = async (file: PrepFile) => {
    try {
      const jobId = await addPrepFileToLibrary(prepId, file, currentPrep()?.folder_id ?? null);
      replace((current) => ({
        ...current,
        files: current.files.map((f) =>
          f.path === file.path ? { ...f, library_job_id: jobId } : f,
        ),
      }));
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setFileError(`Couldn't add ${file.display_name} to the library: ${errorMessage(failure)}`);
    }
  };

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
    notesRef.current = markdown;
    changed.current.add("notes_md");
    scheduleSave();
    scheduleRank();
  };

  const editContext = (markdown: string) => {
    const current = currentPrep();
    if (!current) return;
    prepRef.current = { ...current, context_md: markdown };
    if (contextTimer.current) clearTimeout(contextTimer.current);
    contextTimer.current = setTimeout(flushContext, CONTEXT_DELAY_MS);
  };

  const remove = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    if (rankTimer.current) clearTimeout(rankTimer.current);
    if (contextTimer.current) clearTimeout(contextTimer.current);
    saveTimer.current = rankTimer.current = contextTimer.current = null;
    dirty.current = false;
    removed.current = true;
    deleteMeetingPrep({ prepId }).then(
      () => {
        void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
        onClosed();
      },
      (failure) => setFileError(`Couldn't delete the prep: ${errorMessage(failure)}`),
    );
  };

  const folderOptions = useMemo(
    () => folderTree(folders.data ?? [], (a, b) => a.name.localeCompare(b.name)),
    [folders.data],
  );

  return {
    status: loaded.isPending
      ? ("loading" as const)
      : loaded.data
        ? ("ready" as const)
        : ("missing" as const),
    prep: edited ?? loaded.data ?? null,
    detected,
    fileError,
    setFileError,
    reading,
    personInput,
    setPersonInput,
    confirmDelete,
    setConfirmDelete,
    reviewing,
    setReviewing,
    reloads,
    contextShown,
    setDropBox,
    setPrepArea,
    dropHover,
    folderOptions,
    update,
    flush,
    scheduleRank,
    attachPaths,
    pickFiles,
    detach,
    addToLibrary,
    setPeople,
    commitPeople,
    pastePeople,
    editNotes,
    editContext,
    remove,
  };
}
