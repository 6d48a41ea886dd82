// Per project, for the application's lifetime: whether the transcript shows the names as spoken
// or their codes, whether the Privacy panel is open, and whether playback skips coded names. The
// registry view itself is held in the data cache (see registry.ts).
import { useSyncExternalStore } from "react";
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

function changed() {
  for (const listener of listeners) listener();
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

/**
 * Follows a run's reply: progress from 0, then its state, or its failure with a way to retry.
 * `reread` reads the project's registry view afresh.
 */
export async function trackPrivacyRun<T>(
  jobId: string,
  kind: PrivacyRunFailure["kind"],
  call: () => Promise<T>,
  reread: () => Promise<void>,
): Promise<T> {
  runs.set(jobId, { percent: 0, checking: kind === "check" });
  failures.delete(jobId);
  changed();
  try {
    return await call();
  } catch (error) {
    // The held view may still say a run goes on: read it again before the failure shows.
    await reread().catch(() => undefined);
    failures.set(jobId, { message: errorMessage(error), kind });
    throw error;
  } finally {
    runs.delete(jobId);
    changed();
  }
}

/** A "pii-detect-job" progress event: moves the project's run, or ends it at 100. */
export function privacyRunProgress(
  jobId: string,
  percent: number,
  reread: () => Promise<void>,
): void {
  const run = runs.get(jobId);
  if (percent >= 100) {
    // The reply of a run of our own ends it; one started elsewhere ends here.
    if (run?.external) runs.delete(jobId);
    changed();
    void reread();
    return;
  }
  runs.set(jobId, run ? { ...run, percent } : { percent, checking: false, external: true });
  changed();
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
