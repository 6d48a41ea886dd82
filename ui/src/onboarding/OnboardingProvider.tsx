import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { useModelDownload } from "../models/useModelDownload";
import { preferenceStore, usePreferences } from "../prefs/store";
import { OnboardingTour } from "./OnboardingTour";

export interface OnboardingActions {
  /** Opens the tour at its first step; its step progress is kept. */
  openOnboarding(): void;
  /** Completes the tour, as closed early unless told otherwise. */
  closeOnboarding(options?: { skipped?: boolean }): void;
  isOnboardingOpen: boolean;
}

const OnboardingContext = createContext<OnboardingActions | null>(null);

export function useOnboardingActions(): OnboardingActions {
  const actions = useContext(OnboardingContext);
  if (!actions) throw new Error("useOnboardingActions must be used inside an <OnboardingProvider>");
  return actions;
}

/** Wraps the main window; the tour covers it whenever the stored tour has no completion time. */
export function OnboardingProvider({ children }: { children: ReactNode }) {
  const isOnboardingOpen = usePreferences((p) => p.onboarding.completedAt === null);
  // Held here so that a download started by the tour is followed to its end after the tour closes.
  const download = useModelDownload();

  const openOnboarding = useCallback(() => preferenceStore.getState().resetOnboarding(), []);
  const closeOnboarding = useCallback(
    (options: { skipped?: boolean } = {}) =>
      preferenceStore.getState().completeOnboarding({ skipped: options.skipped ?? true }),
    [],
  );
  const actions = useMemo(
    () => ({ openOnboarding, closeOnboarding, isOnboardingOpen }),
    [openOnboarding, closeOnboarding, isOnboardingOpen],
  );

  return (
    <OnboardingContext.Provider value={actions}>
      {children}
      {isOnboardingOpen && (
        <OnboardingTour
          download={download}
          onComplete={(skipped) => closeOnboarding({ skipped })}
        />
      )}
    </OnboardingContext.Provider>
  );
}
