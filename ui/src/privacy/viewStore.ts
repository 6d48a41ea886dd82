// Per project, for the application's lifetime: whether the transcript shows the names as spoken
// or their codes, and whether the Privacy panel is open.
import { useSyncExternalStore } from "react";

export interface PrivacyView {
  codes: boolean;
  open: boolean;
}

const DEFAULT: PrivacyView = { codes: false, open: true };
const views = new Map<string, PrivacyView>();
const listeners = new Set<() => void>();

export function privacyView(jobId: string): PrivacyView {
  return views.get(jobId) ?? DEFAULT;
}

export function setPrivacyView(jobId: string, change: Partial<PrivacyView>): void {
  views.set(jobId, { ...privacyView(jobId), ...change });
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePrivacyView(jobId: string): PrivacyView {
  return useSyncExternalStore(subscribe, () => privacyView(jobId));
}

// The panel's latest registry view, for the transcript's codes view.
const states = new Map<string, unknown>();

export function publishPrivacyState(jobId: string, state: unknown): void {
  states.set(jobId, state);
  for (const listener of listeners) listener();
}

export function usePrivacyState<T>(jobId: string): T | null {
  return useSyncExternalStore(subscribe, () => (states.get(jobId) as T | undefined) ?? null);
}
