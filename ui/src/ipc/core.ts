import { attachReceiver, bridgeInvoke, windowLabel, type ChannelMessage } from "./bridge";

/** Invokes a command with one argument object; undefined keys are left out, null is sent. */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  let message: Record<string, unknown>;
  try {
    message =
      args === undefined ? {} : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
  } catch (error) {
    return Promise.reject(error);
  }
  return bridgeInvoke(name, message) as Promise<T>;
}

/** The text to show for a rejection: an error's message, else the value's text form. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (
    error &&
    typeof error === "object" &&
    typeof (error as { message?: unknown }).message === "string"
  ) {
    return (error as { message: string }).message;
  }
  return String(error);
}

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  /** Hear only events sent to this window label (and broadcasts). */
  target?: string;
}

interface Listener {
  event: string;
  target: EventTarget;
  handler: EventHandler<unknown>;
}

let nextListenerId = 1;
const listeners = new Map<number, Listener>();

let nextChannelId = 1;
const channels = new Map<number, { receive(message: ChannelMessage): void }>();

function hears(listener: Listener, target: string | undefined): boolean {
  if (target === undefined || listener.target.kind === "Any") return true;
  return listener.target.label === target;
}

function dispatch(event: string, payload: unknown, target?: string): void {
  // Copy first: handlers may unlisten (once) or listen while we iterate.
  const matching = [...listeners.entries()].filter(
    ([, listener]) => listener.event === event && hears(listener, target),
  );
  for (const [id, listener] of matching) {
    if (!listeners.has(id)) continue;
    try {
      listener.handler({ event, id, payload });
    } catch (error) {
      console.error(`[Tolvanmere] handler of "${event}" failed:`, error);
    }
  }
}

function deliverToChannel(id: number, message: ChannelMessage): void {
  channels.get(id)?.receive(message);
}

const receiver = { dispatch, channel: deliverToChannel };

function ensureReceiver(): void {
  attachReceiver(receiver);
}

/** Registers a handler for an event and resolves with the function that removes it. */
export async function listen<T>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  ensureReceiver();
  const target: EventTarget = options.target
    ? { kind: "AnyLabel", label: options.target }
    : { kind: "Any" };
  const id = nextListenerId++;
  listeners.set(id, { event, target, handler: handler as EventHandler<unknown> });
  try {
    await invoke("plugin:event|listen", { event, target, handler: id });
  } catch (error) {
    listeners.delete(id);
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    listeners.delete(id);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch((error: unknown) => {
      console.error(`[Tolvanmere] unlisten "${event}" failed:`, error);
    });
  };
}

/** As listen, but the handler runs at most once. */
export async function once<T>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let fired = false;
  // Declared before it is assigned: the handler may run before listen's promise settles.
  let unlisten: UnlistenFn | undefined;
  // eslint-disable-next-line prefer-const
  unlisten = await listen<T>(
    event,
    (message) => {
      if (fired) return;
      fired = true;
      unlisten?.();
      handler(message);
    },
    options,
  );
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload });
}

/** Sends an event to the windows with one label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", {
    target: { kind: "AnyLabel", label },
    event,
    payload,
  });
}

export function currentWindowLabel(): string {
  return windowLabel();
}

/**
 * Ordered messages from the shell to one callback. Sent inside an argument object as
 * "__CHANNEL__:<id>"; messages may arrive out of order and are delivered by index.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #held = new Map<number, T>();
  #endIndex: number | undefined;

  constructor(onmessage: (message: T) => void = () => {}) {
    ensureReceiver();
    this.onmessage = onmessage;
    this.id = nextChannelId++;
    channels.set(this.id, this);
  }

  receive(message: ChannelMessage): void {
    if ("end" in message) {
      this.#endIndex = message.index;
    } else if (message.index === this.#next) {
      this.#deliver(message.message as T);
      while (this.#held.has(this.#next)) {
        const held = this.#held.get(this.#next) as T;
        this.#held.delete(this.#next);
        this.#deliver(held);
      }
    } else if (message.index > this.#next) {
      this.#held.set(message.index, message.message as T);
    }
    if (this.#endIndex !== undefined && this.#next >= this.#endIndex) {
      channels.delete(this.id);
    }
  }

  #deliver(message: T): void {
    this.#next += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      // A failing handler must not stop the channel; surface the error outside it.
      setTimeout(() => {
        throw error;
      }, 0);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** An object the shell keeps on its side, released with close(). */
export class Resource {
  readonly rid: number;

  constructor(rid: number) {
    this.rid = rid;
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

/** For tests: how many listeners and channels the page still holds. */
export function liveRegistrations(): { listeners: number; channels: number } {
  return { listeners: listeners.size, channels: channels.size };
}
