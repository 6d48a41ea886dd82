// Per project, for the application's lifetime: whether the transcript shows the names as spoken
// or their codes, whether the Privacy panel is open, and whether playback skips coded names.
import { useSyncExternalStore } from "react";
import { getPiiState } from "../ipc/commands";
import { errorMessage } from "../ipc/core";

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

// The run of detection or of the second-pass check that goes on for a project, started from the
// panel or the Actions menu, and how the last one failed. A run always ends here, whatever ends
// it: its reply, its failure, or the backend's closing progress event.
export interface PrivacyRun {
  percent: number;
  checking: boolean;
  /** Started by another view or window: only the progress events are known. */
  external?: boolean;
}
export interface PrivacyRunFailure {
  message: string;
  kind: "detect" | "check";
}
const runs = new Map<string, PrivacyRun>();
const failures = new Map<string, PrivacyRunFailure>();

export function usePrivacyRun(jobId: string): PrivacyRun | null {
  return useSyncExternalStore(subscribe, () => runs.get(jobId) ?? null);
}

export function usePrivacyRunFailure(jobId: string): PrivacyRunFailure | null {
  return useSyncExternalStore(subscribe, () => failures.get(jobId) ?? null);
}

export function clearPrivacyRunFailure(jobId: string): void {
  if (failures.delete(jobId)) changed();
}

/** Follows a run's reply: progress from 0, then its state, or its failure with a way to retry. */
export async function trackPrivacyRun<T>(
  jobId: string,
  kind: PrivacyRunFailure["kind"],
  call: () => Promise<T>,
): Promise<T> {
  runs.set(jobId, { percent: 0, checking: kind === "check" });
  failures.delete(jobId);
  changed();
  try {
    return await call();
  } catch (error) {
    // The held view may still say a run goes on: read it again before the failure shows.
    await loadPrivacyState(jobId).catch(() => undefined);
    failures.set(jobId, { message: errorMessage(error), kind });
    throw error;
  } finally {
    runs.delete(jobId);
    changed();
  }
}

/** A "pii-detect-job" progress event: moves the project's run, or ends it at 100. */
export function privacyRunProgress(jobId: string, percent: number): void {
  const run = runs.get(jobId);
  if (percent >= 100) {
    // The reply of a run of our own ends it; one started elsewhere ends here.
    if (run?.external) runs.delete(jobId);
    changed();
    void loadPrivacyState(jobId);
    return;
  }
  runs.set(jobId, run ? { ...run, percent } : { percent, checking: false, external: true });
  changed();
}

// Reads of the view still on their way, so that the page and the panel opening together ask once.
const loading = new Map<string, Promise<void>>();

/** Reads the project's registry view afresh; a failure shows in the panel. */
export function loadPrivacyState(jobId: string): Promise<void> {
  const held = loading.get(jobId);
  if (held) return held;
  const read = applyRegistryCommand(jobId, getPiiState({ jobId })).finally(() =>
    loading.delete(jobId),
  );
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
