// Per project, for the application's lifetime: whether the transcript shows the names as spoken
// or their codes, whether the Privacy panel is open, and whether playback skips coded names.
import { useSyncExternalStore } from "react";
import { getPiiState } from "../ipc/commands";

export interface PrivacyView {
  codes: boolean;
  open: boolean;
  skipCoded: boolean;
}

const DEFAULT: PrivacyView = { codes: false, open: true, skipCoded: false };
const views = new Map<string, PrivacyView>();
const listeners = new Set<() => void>();

export function privacyView(jobId: string): PrivacyView {
  return views.get(jobId) ?? DEFAULT;
}

export function setPrivacyView(jobId: string, change: Partial<PrivacyView>): void {
  views.set(jobId, { ...privacyView(jobId), ...change });
  changed();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePrivacyView(jobId: string): PrivacyView {
  return useSyncExternalStore(subscribe, () => privacyView(jobId));
}

// The project's latest registry view and the last registry command's failure, shared by the
// panel, the marks in the transcript, their popover and the selection's coding buttons: every
// command answers with the whole view, which replaces the held one.
const states = new Map<string, unknown>();
const errors = new Map<string, string | null>();

function changed() {
  for (const listener of listeners) listener();
}

export function publishPrivacyState(jobId: string, state: unknown): void {
  states.set(jobId, state);
  changed();
}

export function usePrivacyState<T>(jobId: string): T | null {
  return useSyncExternalStore(subscribe, () => (states.get(jobId) as T | undefined) ?? null);
}

/** Drops every held view (a bulk run changed many registries): each is read again when shown. */
export function forgetPrivacyStates(): void {
  states.clear();
  changed();
}

export function publishPrivacyError(jobId: string, error: string | null): void {
  errors.set(jobId, error);
  changed();
}

export function usePrivacyError(jobId: string): string | null {
  return useSyncExternalStore(subscribe, () => errors.get(jobId) ?? null);
}

/** Sends a registry command: its reply replaces the view, a failure only shows its text. */
export function applyRegistryCommand(jobId: string, call: Promise<unknown>): Promise<void> {
  return call.then(
    (state) => {
      publishPrivacyState(jobId, state);
      publishPrivacyError(jobId, null);
    },
    (error: unknown) => publishPrivacyError(jobId, String(error)),
  );
}

// Reads of the view still on their way, so that the page and the panel opening together ask once.
const loading = new Map<string, Promise<void>>();

/** Reads the project's registry view afresh; a failure shows in the panel. */
export function loadPrivacyState(jobId: string): Promise<void> {
  const held = loading.get(jobId);
  if (held) return held;
  const read = applyRegistryCommand(jobId, getPiiState({ jobId })).finally(() => loading.delete(jobId));
  loading.set(jobId, read);
  return read;
}

// A request to show one identity's card in the panel (the popover's "Show in code table").
const revealed = new Map<string, { entityId: string; serial: number }>();
let serial = 0;

export function revealEntity(jobId: string, entityId: string): void {
  views.set(jobId, { ...privacyView(jobId), open: true });
  revealed.set(jobId, { entityId, serial: ++serial });
  changed();
}

export function useRevealedEntity(jobId: string): { entityId: string; serial: number } | null {
  return useSyncExternalStore(subscribe, () => revealed.get(jobId) ?? null);
}
