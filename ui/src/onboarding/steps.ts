// The first-run tour's steps and which of its buttons each step allows.
import type { StepStatus } from "../prefs/store";
import { COMPUTER } from "../lib/platform";

export type TourStepId =
  "philosophy" | "hardware" | "asr-model" | "auxiliary-models" | "llm" | "dictation" | "all-set";

export interface TourStep {
  id: TourStepId;
  title: string;
  maySkip: boolean;
  /**
   * "Continue" waits until this step is done. Skip and close stay open: a skipped download is
   * still offered in Settings and the notices, so the tour never holds the user.
   */
  mustComplete: boolean;
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: "philosophy", title: "For your eyes only", maySkip: true, mustComplete: false },
  { id: "hardware", title: `Your ${COMPUTER}`, maySkip: true, mustComplete: false },
  { id: "asr-model", title: "Transcription model", maySkip: true, mustComplete: true },
  { id: "auxiliary-models", title: "Voice & search", maySkip: true, mustComplete: true },
  { id: "llm", title: "AI features", maySkip: true, mustComplete: true },
  { id: "dictation", title: "Dictation", maySkip: true, mustComplete: false },
  { id: "all-set", title: "All set", maySkip: false, mustComplete: false },
];

export interface StepControls {
  canClose: boolean;
  canSkip: boolean;
  canGoBack: boolean;
  canContinue: boolean;
  continueLabel: string;
}

/**
 * `confirmed` tells whether the step was marked done while the tour is open this time: a "done"
 * kept from an earlier run does not let a model step through when its models are gone since.
 */
export function stepControls(
  index: number,
  status: StepStatus | undefined,
  confirmed: boolean,
): StepControls {
  const step = TOUR_STEPS[index];
  const last = index === TOUR_STEPS.length - 1;
  return {
    canClose: true,
    canSkip: step.maySkip && !last,
    canGoBack: index > 0,
    canContinue: !step.mustComplete || (status === "done" && confirmed),
    continueLabel: last ? "Start transcribing" : "Continue",
  };
}

/** The look of one progress mark. */
export function markState(index: number, current: number, status: StepStatus | undefined) {
  if (index === current) return "current";
  return status ?? "pending";
}
