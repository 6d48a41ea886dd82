// The saves of one meeting prep: the edits made here over the prep as loaded, and its context
// on its own, each sent through the shared save queue (600 ms after the last edit, and while
// typing goes on); an assistant's change is read again once nothing is unsaved.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { EVENTS } from "../ipc/constants";
import { getMeetingPrep, saveMeetingContext, saveMeetingPrep } from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";
import { useListener } from "../ipc/useListener";
import { useQueueHandlers, useSaveQueue, type SaveQueue } from "../lib/saveQueue";
import { queryKeys } from "../queryKeys";
import { changedFields, prepSave, type SavedField } from "./prepSave";

const SAVE_DELAY_MS = 600;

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

type PrepPart = "prep" | "context";

// The save queues of each prep's closed views that may still hold a save on its way: a prep
// opened again is read once they hold none, so that it shows what was typed before it was closed.
// A closed view whose save keeps failing holds the reading back for a few seconds only.
const closedQueues = new Map<string, Set<SaveQueue<PrepPart>>>();
const LANDING_WAIT_MS = 5000;
const LANDING_POLL_MS = 25;

const holdsSaves = (queue: SaveQueue<PrepPart>) =>
  queue.isWaiting("prep") || queue.isWaiting("context");

/** Forgets the prep's closed queues that hold nothing on its way; whether any still do. */
function closedViewsWaiting(prepId: string): boolean {
  const queues = closedQueues.get(prepId);
  if (!queues) return false;
  for (const queue of queues) if (!holdsSaves(queue)) queues.delete(queue);
  if (queues.size > 0) return true;
  closedQueues.delete(prepId);
  return false;
}

/** Resolves once no closed view of the prep holds a save on its way (or after a few seconds). */
export async function prepSavesLanded(prepId: string): Promise<void> {
  const until = Date.now() + LANDING_WAIT_MS;
  while (closedViewsWaiting(prepId) && Date.now() < until)
    await new Promise((resolve) => setTimeout(resolve, LANDING_POLL_MS));
}

/** Sends the prep as edited here (read over the stored one), or its context alone. */
function sendPrepPart(
  part: PrepPart,
  {
    queryClient,
    currentPrep,
    currentNotes,
    changed,
  }: {
    queryClient: QueryClient;
    currentPrep: () => Prep | null;
    currentNotes: (prep: Prep) => string;
    changed: RefObject<Set<SavedField>>;
  },
) {
  const sendPrep = () => {
    const current = currentPrep();
    if (!current) return;
    const fields = new Set(changed.current);
    changed.current.clear();
    const notes = currentNotes(current);
    // The stored prep is read first: what an assistant changed meanwhile stays as it wrote it.
    return getMeetingPrep({ prepId: current.id })
      .then((stored) => {
        if (!stored) return;
        return saveMeetingPrep({ prep: prepSave(stored, current, notes, fields) }).then(() => {
          void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
        });
      })
      .catch((failure: unknown) => {
        for (const field of fields) changed.current.add(field);
        console.error("save meeting prep", failure);
        throw failure;
      });
  };
  const sendContext = () => {
    const current = currentPrep();
    if (!current) return;
    return saveMeetingContext({ prepId: current.id, contentMd: current.context_md ?? "" }).catch(
      (failure: unknown) => {
        console.error("save meeting context", failure);
        throw failure;
      },
    );
  };
  return part === "prep" ? sendPrep() : sendContext();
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
  // The fields edited here since the last save, and whether an assistant's change waits for it.
  const changed = useRef(new Set<SavedField>());
  const missedReload = useRef(false);
  // Whether the view has gone.
  const gone = useRef(false);

  const { currentPrep, currentNotes } = useCurrentPrep(prepId, prepRef, notesRef, removed);

  const queue = useSaveQueue<PrepPart>({ idleMs: SAVE_DELAY_MS });
  const clean = useCallback(() => !queue.isWaiting("prep") && !queue.isWaiting("context"), [queue]);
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

  useQueueHandlers(queue, {
    send: (part) => sendPrepPart(part, { queryClient, currentPrep, currentNotes, changed }),
    // A change that came while an edit was unsaved is shown once all is stored.
    onChange: () => {
      if (gone.current) closedViewsWaiting(prepId);
      if (missedReload.current && clean()) reload();
    },
  });

  const flush = useCallback(() => queue.flush("prep"), [queue]);
  const scheduleSave = useCallback(() => queue.mark("prep"), [queue]);

  const editContext = (markdown: string) => {
    const current = currentPrep();
    if (!current) return;
    prepRef.current = { ...current, context_md: markdown };
    queue.mark("context");
  };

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

  useListener<MeetingChanged>(EVENTS.assistantMeetingChanged, ({ payload }) => {
    if (payload.prep_id !== prepId) return;
    if (clean()) reload();
    else missedReload.current = true;
  });

  // The view is going: the notes editor inside it hands in its last text after this queue sent
  // what waited, and that is sent at once, as the prep may be opened again at once. The queue is
  // kept with the prep's closed ones until nothing of it is on its way.
  useLayoutEffect(() => {
    gone.current = false;
    closedQueues.get(prepId)?.delete(queue);
    return () => {
      gone.current = true;
      closedQueues.set(prepId, (closedQueues.get(prepId) ?? new Set()).add(queue));
      // Forgotten at once when the views inside had nothing to hand in.
      setTimeout(() => closedViewsWaiting(prepId), 0);
    };
  }, [queue, prepId]);

  const saveNotes = (markdown: string) => {
    notesRef.current = markdown;
    changed.current.add("notes_md");
    scheduleSave();
    if (gone.current) flush();
  };

  /** Drops what is pending for a prep being deleted; nothing is saved for it any more. */
  const abandon = () => {
    queue.cancel("prep");
    queue.cancel("context");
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
