// The save queue of one meeting prep: the edits made here over the prep as loaded, saved 600 ms
// after the last one (the context on its own 600 ms), and an assistant's change read again once
// nothing is unsaved.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { EVENTS } from "../ipc/constants";
import { getMeetingPrep, saveMeetingContext, saveMeetingPrep } from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import { changedFields, prepSave, type SavedField } from "./prepSave";

const SAVE_DELAY_MS = 600;
const CONTEXT_DELAY_MS = 600;

type MeetingChanged = { job_id?: unknown; prep_id?: unknown };

/** The prep as edited here (as loaded while nothing is), none once it is being deleted; and its
 * notes as typed. */
function useCurrentPrep(
  prepId: string,
  prepRef: RefObject<Prep | null>,
  notesRef: RefObject<string | null>,
  removedRef: RefObject<boolean>,
) {
  const queryClient = useQueryClient();
  const currentPrep = useCallback((): Prep | null => {
    if (removedRef.current) return null;
    return (
      prepRef.current ??
      queryClient.getQueryData<Prep | null>(queryKeys.meetingPrep(prepId)) ??
      null
    );
  }, [queryClient, prepId, prepRef, removedRef]);
  const currentNotes = useCallback((prep: Prep) => notesRef.current ?? prep.notes_md, [notesRef]);
  return { currentPrep, currentNotes };
}

/** The context's own save, 600 ms after its last edit, of the prep as edited here. */
function useContextSave(currentPrep: () => Prep | null, prepRef: RefObject<Prep | null>) {
  const contextTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flushContext = useCallback(() => {
    if (!contextTimerRef.current) return;
    clearTimeout(contextTimerRef.current);
    contextTimerRef.current = null;
    const current = currentPrep();
    if (!current) return;
    saveMeetingContext({ prepId: current.id, contentMd: current.context_md ?? "" }).catch(
      (failure) => console.error("save meeting context", failure),
    );
  }, [currentPrep]);

  const editContext = (markdown: string) => {
    const current = currentPrep();
    if (!current) return;
    prepRef.current = { ...current, context_md: markdown };
    if (contextTimerRef.current) clearTimeout(contextTimerRef.current);
    contextTimerRef.current = setTimeout(flushContext, CONTEXT_DELAY_MS);
  };

  return { contextTimerRef, flushContext, editContext };
}

export function usePrepSaveQueue(prepId: string) {
  const queryClient = useQueryClient();
  // The prep with the edits made here; null while it is as loaded.
  const [edited, setEdited] = useState<Prep | null>(null);
  const [reloads, setReloads] = useState(0);
  const [contextOpened, setContextOpened] = useState(false);
  // What the timers and replies work on: the latest edits, and the notes as typed (null: loaded).
  const prepRef = useRef<Prep | null>(null);
  const notesRef = useRef<string | null>(null);
  const removed = useRef(false);
  const dirty = useRef(false);
  // The fields edited here since the last save, and whether an assistant's change waits for it.
  const changed = useRef(new Set<SavedField>());
  const missedReload = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const { currentPrep, currentNotes } = useCurrentPrep(prepId, prepRef, notesRef, removed);
  const { contextTimerRef, flushContext, editContext } = useContextSave(currentPrep, prepRef);

  const clean = useCallback(
    () => !dirty.current && !saveTimer.current && !contextTimerRef.current,
    [contextTimerRef],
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

  // Leaving saves what is pending.
  useEffect(
    () => () => {
      flushContext();
      flush();
    },
    [flush, flushContext],
  );

  useListener<MeetingChanged>(EVENTS.assistantMeetingChanged, ({ payload }) => {
    if (payload.prep_id !== prepId) return;
    if (clean()) reload();
    else missedReload.current = true;
  });

  const saveNotes = (markdown: string) => {
    notesRef.current = markdown;
    changed.current.add("notes_md");
    scheduleSave();
  };

  /** Drops what is pending for a prep being deleted; nothing is saved for it any more. */
  const abandon = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    if (contextTimerRef.current) clearTimeout(contextTimerRef.current);
    saveTimer.current = contextTimerRef.current = null;
    dirty.current = false;
    removed.current = true;
  };

  return {
    edited,
    reloads,
    contextOpened,
    currentPrep,
    currentNotes,
    flush,
    replace,
    update,
    saveNotes,
    editContext,
    abandon,
  };
}
