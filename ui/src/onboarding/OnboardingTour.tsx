import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type ComponentType,
  type RefObject,
} from "react";
import { X } from "lucide-react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../components/ui/dialog";
import { cn } from "../lib/cn";
import type { ModelDownload } from "../models/useModelDownload";
import { preferenceStore, usePreferences } from "../prefs/store";
import { AllSetStep, DictationStep, HardwareStep, PhilosophyStep } from "./InfoSteps";
import { AsrModelStep, AuxiliaryModelsStep, LlmStep } from "./ModelSteps";
import type { StepProps } from "./stepProps";
import { markState, stepControls, TOUR_STEPS, type TourStepId } from "./steps";
import { useTourData } from "./useTourData";

const STEP_VIEWS: Record<TourStepId, ComponentType<StepProps>> = {
  philosophy: PhilosophyStep,
  hardware: HardwareStep,
  "asr-model": AsrModelStep,
  "auxiliary-models": AuxiliaryModelsStep,
  llm: LlmStep,
  dictation: DictationStep,
  "all-set": AllSetStep,
};

const MARK_CLASS: Record<string, string> = {
  current: "w-6 bg-primary",
  done: "w-2 bg-primary",
  skipped: "w-2 bg-primary/30",
  pending: "w-2 bg-secondary",
};

export interface OnboardingTourProps {
  download: ModelDownload;
  /** Completes the tour: closed early (skipped) or finished. */
  onComplete(skipped: boolean): void;
}

/**
 * Continue takes the focus on arrival; while it is disabled the step's first control does, so
 * that the focus never falls out of the tour onto the page's invisible focus guards.
 */
function useStepFocus(
  continueRef: RefObject<HTMLButtonElement | null>,
  index: number,
  canContinue: boolean,
) {
  const contentRef = useRef<HTMLDivElement>(null);
  const focusStep = useCallback(() => {
    const go = continueRef.current;
    if (go && !go.disabled) {
      go.focus();
      return;
    }
    const content = contentRef.current;
    const active = document.activeElement;
    if (content && active instanceof HTMLElement && active !== go && content.contains(active))
      return;
    const first = content?.querySelector<HTMLElement>(
      "[data-tour-body] :is(button, a[href], input, select, textarea):not(:disabled)",
    );
    (first ?? content)?.focus();
  }, [continueRef]);
  useEffect(focusStep, [index, canContinue, focusStep]);
  return { contentRef, focusStep };
}

export function OnboardingTour({ download, onComplete }: OnboardingTourProps) {
  const [index, setIndex] = useState(0);
  // Steps marked done while the tour is open this time.
  const [confirmed, setConfirmed] = useState<ReadonlySet<string>>(() => new Set());
  const progress = usePreferences((p) => p.onboarding.stepProgress);
  const data = useTourData();
  const continueRef = useRef<HTMLButtonElement>(null);

  const step = TOUR_STEPS[index];
  const status = progress[step.id];
  const controls = stepControls(index, status, confirmed.has(step.id));

  const markDone = useCallback((id: TourStepId) => {
    const store = preferenceStore.getState();
    if (store.onboarding.stepProgress[id] !== "done") store.markOnboardingStep(id, "done");
    setConfirmed((before) => (before.has(id) ? before : new Set(before).add(id)));
  }, []);
  const markStepDone = useCallback(() => markDone(step.id), [markDone, step.id]);
  const markSkipped = useCallback(
    () => preferenceStore.getState().markOnboardingStep(step.id, "skipped"),
    [step.id],
  );
  const goNext = useCallback(() => setIndex((at) => Math.min(at + 1, TOUR_STEPS.length - 1)), []);

  const onContinue = () => {
    if (!controls.canContinue) return;
    if (status === undefined) markDone(step.id);
    if (index === TOUR_STEPS.length - 1) onComplete(false);
    else goNext();
  };
  const onSkip = () => {
    markSkipped();
    goNext();
  };

  const { contentRef, focusStep } = useStepFocus(continueRef, index, controls.canContinue);

  const View = STEP_VIEWS[step.id];
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && controls.canClose) onComplete(true);
      }}
    >
      <DialogContent
        showClose={false}
        data-onboarding-step={step.id}
        className="max-h-[calc(100dvh-2rem)] max-w-2xl grid-rows-[auto_minmax(0,1fr)_auto] gap-6 p-8 max-sm:p-5"
        ref={contentRef}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          focusStep();
        }}
        onEscapeKeyDown={(event) => {
          if (!controls.canClose) event.preventDefault();
        }}
        onInteractOutside={(event) => event.preventDefault()}
      >
        <div className="flex items-start justify-between gap-4">
          <div className="flex flex-col gap-1">
            <div className="flex items-center gap-2">
              <span className="rounded-full bg-primary/10 px-2 py-0.5 text-xs font-medium text-(--slate)">
                Vornik
              </span>
              <DialogTitle className="font-brand text-lg">Tolvanmere</DialogTitle>
            </div>
            <DialogDescription>
              {index + 1} of {TOUR_STEPS.length} · {step.title}
            </DialogDescription>
          </div>
          {controls.canClose && (
            <button
              type="button"
              aria-label="Close onboarding"
              onClick={() => onComplete(true)}
              className="rounded-sm opacity-70 outline-none hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
            >
              <X className="size-4" />
            </button>
          )}
        </div>

        {/* Only the step scrolls: the close, back, skip and continue buttons stay in view. */}
        <div
          data-tour-body=""
          className="-mx-2 min-h-0 overflow-y-auto px-2 [@media(min-height:640px)]:min-h-64"
        >
          <View
            key={step.id}
            markDone={markStepDone}
            markSkipped={markSkipped}
            goNext={goNext}
            isActive
            currentStatus={status}
            data={data}
            download={download}
          />
        </div>

        <div className="flex items-center justify-between gap-4">
          <ol aria-label="Onboarding progress" className="flex items-center gap-1.5">
            {TOUR_STEPS.map((each, at) => {
              const state = markState(at, index, progress[each.id]);
              return (
                <li
                  key={each.id}
                  data-state={state}
                  aria-current={at === index ? "step" : undefined}
                  aria-label={`${each.title}: ${state}`}
                  className={cn(
                    "h-2 rounded-full transition-[width] duration-200 motion-reduce:transition-none",
                    MARK_CLASS[state],
                  )}
                />
              );
            })}
          </ol>
          <div className="flex gap-2">
            {controls.canGoBack && (
              <Button variant="ghost" onClick={() => setIndex((at) => Math.max(0, at - 1))}>
                Back
              </Button>
            )}
            {controls.canSkip && (
              <Button variant="outline" onClick={onSkip}>
                Skip
              </Button>
            )}
            <Button ref={continueRef} disabled={!controls.canContinue} onClick={onContinue}>
              {controls.continueLabel}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
