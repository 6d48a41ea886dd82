// Every editor's saving goes through here: which texts wait to be stored, when each is sent,
// sending again after a failure, and sending everything at once when the window is left, hidden
// or closed. A change is sent once typing pauses, and never later than a fixed time after it was
// made, however long the typing goes on: a crash loses at most that last stretch.
import { useLayoutEffect, useRef, useState } from "react";

/** The longest a change waits before it is sent, while typing goes on without a pause. Sending
 * and storing take the rest of the second that a crash may cost. */
export const SAVE_MAX_WAIT_MS = 500;
/** How long a save that failed waits before it is sent again. */
export const SAVE_RETRY_MS = 2000;

export interface SaveQueueHandlers<K> {
  /** Stores what `key` holds now; rejects, or resolves false, when it was not stored. */
  send: (key: K) => Promise<unknown> | void;
  /** Hears every change of what waits or failed. */
  onChange?: () => void;
}

export interface SaveQueueTiming {
  /** Sent this long after the last change. */
  idleMs: number;
  /** Sent at the latest this long after the first change not yet sent. */
  maxWaitMs?: number;
  retryMs?: number;
}

export type SaveQueueOptions<K> = SaveQueueTiming & SaveQueueHandlers<K>;

interface Entry {
  timer?: ReturnType<typeof setTimeout>;
  /** When the first change not yet sent was made; none while nothing waits. */
  firstChange?: number;
  lastChange: number;
  /** When a failed save is sent again, unless a change comes first. */
  retryAt?: number;
  dirty: boolean;
  sending: boolean;
  /** Sent again as soon as the send on its way lands. */
  urgent: boolean;
  failed: boolean;
}

const live = new Set<SaveQueue<unknown>>();
let listening = false;

/** Sends every change that waits, in every editor. Twice: an editor that hands its text to
 * another queue when flushed (the notes' Markdown to their save) is followed through. */
function flushAllSaves() {
  for (let pass = 0; pass < 2; pass += 1) for (const queue of [...live]) queue.flushAll();
}

function listenToWindow() {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener("blur", flushAllSaves);
  window.addEventListener("pagehide", flushAllSaves);
  window.addEventListener("beforeunload", flushAllSaves);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flushAllSaves();
  });
}

export class SaveQueue<K> {
  private readonly entries = new Map<K, Entry>();
  private handlers: SaveQueueHandlers<K>;
  /** The editor went: what waits was sent, and a failure of it is not sent again. */
  private disposed = false;

  constructor(private readonly options: SaveQueueOptions<K>) {
    this.handlers = options;
    listenToWindow();
  }

  /** What sends and hears from now on (a view hands in those of its latest render). */
  handleWith(handlers: SaveQueueHandlers<K>) {
    this.handlers = handlers;
  }

  private get maxWait() {
    return this.options.maxWaitMs ?? SAVE_MAX_WAIT_MS;
  }

  /** `key` changed: it is sent after the pause, or the longest wait, whichever comes first. */
  mark(key: K) {
    this.disposed = false;
    const now = Date.now();
    let entry = this.entries.get(key);
    if (!entry) {
      entry = { lastChange: now, dirty: false, sending: false, urgent: false, failed: false };
      this.entries.set(key, entry);
      live.add(this as SaveQueue<unknown>);
    }
    const fresh = !entry.dirty && !entry.sending;
    entry.dirty = true;
    entry.lastChange = now;
    entry.firstChange ??= now;
    entry.retryAt = undefined;
    if (!entry.sending) this.schedule(key, entry);
    if (fresh) this.changed();
  }

  private schedule(key: K, entry: Entry) {
    clearTimeout(entry.timer);
    const now = Date.now();
    const idleAt = entry.lastChange + this.options.idleMs;
    const latest = (entry.firstChange ?? now) + this.maxWait;
    const at = entry.retryAt ?? Math.min(idleAt, latest);
    if (at <= now) this.send(key);
    else entry.timer = setTimeout(() => this.send(key), at - now);
  }

  /** Sends `key` now when it waits; one on its way is followed at once by what came since. */
  flush(key: K) {
    const entry = this.entries.get(key);
    if (!entry || !entry.dirty) return;
    if (entry.sending) entry.urgent = true;
    else this.send(key);
  }

  flushAll() {
    for (const key of [...this.entries.keys()]) this.flush(key);
  }

  /** Forgets that `key` waits: what it holds is not sent. */
  cancel(key: K) {
    const entry = this.entries.get(key);
    if (!entry) return;
    clearTimeout(entry.timer);
    if (entry.sending) {
      entry.dirty = false;
      entry.urgent = false;
    } else this.entries.delete(key);
    this.settle();
  }

  /** Whether `key` holds a change not yet stored (waiting, or on its way). */
  isWaiting(key: K): boolean {
    const entry = this.entries.get(key);
    return !!entry && (entry.dirty || entry.sending);
  }

  /** Whether the last send of `key` failed and is to be sent again. */
  hasFailed(key: K): boolean {
    return this.entries.get(key)?.failed ?? false;
  }

  /** Sends what waits, once: the editor that changed it is gone. */
  dispose() {
    this.flushAll();
    this.disposed = true;
    this.settle();
  }

  private send(key: K) {
    const entry = this.entries.get(key);
    if (!entry) return;
    clearTimeout(entry.timer);
    entry.timer = undefined;
    entry.dirty = false;
    entry.urgent = false;
    entry.firstChange = undefined;
    entry.retryAt = undefined;
    entry.sending = true;
    let sent: Promise<unknown> | void;
    try {
      sent = this.handlers.send(key);
    } catch (error) {
      console.error("[save] send failed:", error);
      this.landed(key, entry, false);
      return;
    }
    // A handler that hands the text on at once (to another queue) is done at once.
    if (!(sent instanceof Promise)) {
      this.landed(key, entry, true);
      return;
    }
    sent.then(
      (result) => this.landed(key, entry, result !== false),
      () => this.landed(key, entry, false),
    );
  }

  private landed(key: K, entry: Entry, stored: boolean) {
    if (this.entries.get(key) !== entry) return;
    entry.sending = false;
    const failedBefore = entry.failed;
    entry.failed = !stored;
    if (!stored && !entry.dirty && !this.disposed) {
      // Sent again after a while: what it holds then, which may have changed meanwhile.
      entry.dirty = true;
      entry.retryAt = Date.now() + (this.options.retryMs ?? SAVE_RETRY_MS);
    }
    if (entry.dirty) {
      if (entry.urgent) this.send(key);
      else this.schedule(key, entry);
    } else {
      this.entries.delete(key);
    }
    if (failedBefore !== entry.failed || !entry.dirty) this.changed();
    this.settle();
  }

  private settle() {
    if (this.entries.size === 0) live.delete(this as SaveQueue<unknown>);
  }

  private changed() {
    this.handlers.onChange?.();
  }
}

/** A queue of a view's own; what waits is sent when the view goes (in a layout cleanup: before
 * the cleanups of the views inside it). It sends with `handlers` of the latest render, or with
 * those handed to `useQueueHandlers` later in the view. */
export function useSaveQueue<K>(
  timing: SaveQueueTiming,
  handlers?: SaveQueueHandlers<K>,
): SaveQueue<K> {
  const [queue] = useState(() => new SaveQueue<K>({ ...timing, send: () => undefined }));
  useLayoutEffect(() => {
    if (handlers) queue.handleWith(handlers);
  });
  useLayoutEffect(() => () => queue.dispose(), [queue]);
  return queue;
}

/** Hands a view's latest handlers to its queue. */
export function useQueueHandlers<K>(queue: SaveQueue<K>, handlers: SaveQueueHandlers<K>) {
  useLayoutEffect(() => queue.handleWith(handlers));
}

/** The one value an editor saves (its whole text), kept by a queue of its own. */
export interface SavedValue<T> {
  /** The value changed: it is saved soon. */
  change(value: T): void;
  /** Saves a change that waits, now. */
  flush(): void;
  /** Forgets a change that waits, so that it is never saved. */
  cancel(): void;
  isPending(): boolean;
  /** The last save failed; it is sent again until it is stored. */
  failed: boolean;
}

/**
 * Saves an editor's value with `save` after a pause of `idleMs` and at the latest
 * SAVE_MAX_WAIT_MS after a change; at once when the editor goes or the window is left. A failure
 * is logged with `failure` and sent again.
 */
export function useSavedValue<T>(
  save: ((value: T) => Promise<unknown>) | null,
  idleMs: number,
  failure: string,
): SavedValue<T> {
  const [failed, setFailed] = useState(false);
  const latest = useRef<{ value: T } | null>(null);
  const queue = useSaveQueue<0>(
    { idleMs },
    {
      send: () => {
        if (!latest.current || !save) return;
        return save(latest.current.value).catch((error: unknown) => {
          console.error(failure, error);
          throw error;
        });
      },
      onChange: () => setFailed(queue.hasFailed(0)),
    },
  );
  return {
    change: (value: T) => {
      latest.current = { value };
      queue.mark(0);
    },
    flush: () => queue.flush(0),
    cancel: () => queue.cancel(0),
    isPending: () => queue.isWaiting(0),
    failed,
  };
}
