// The review bar above the transcript: how many spots are left to check, and the way through them.
import { Check, ChevronDown, ChevronUp } from "lucide-react";
import { ALT, ENTER, keyCombo } from "../lib/platform";
import { durationText, listeningSeconds, type SpotQueue } from "./spots";

const plural = (n: number) => (n === 1 ? "spot" : "spots");

export function SpotsBar({
  queue,
  recordingSeconds,
  onNext,
  onPrevious,
  onConfirm,
}: {
  queue: SpotQueue;
  recordingSeconds: number;
  onNext: () => void;
  onPrevious: () => void;
  onConfirm: () => void;
}) {
  if (queue.flagged === 0) return null;
  if (queue.spots.length === 0) {
    return (
      <div
        className="flex items-center gap-1.5 px-3 py-1.5 text-xs text-muted-foreground"
        title="Some mistakes are in words the engine was sure of, and words it left out are never flagged, so errors can remain."
      >
        <Check className="size-3.5" />
        {`All ${queue.flagged} flagged ${plural(queue.flagged)} checked`}
      </div>
    );
  }
  const listening = durationText(listeningSeconds(queue.spots));
  const altEnter = keyCombo(ALT, ENTER);
  return (
    <div className="flex flex-wrap items-center gap-2 px-3 py-1.5 text-xs">
      <span title="Words and phrases the speech engine was least sure of: the likeliest places for a mistake, though many are right.">
        {`${queue.spots.length} ${plural(queue.spots.length)} to check`}
      </span>
      <span
        className="text-muted-foreground"
        title={`Checking plays each spot with a moment of audio around it: ${listening} in all, against ${durationText(recordingSeconds)} for the whole recording. Deciding and correcting take extra time.`}
      >
        {`· ${listening} of audio`}
      </span>
      <span className="hidden text-muted-foreground lg:inline">{`${ALT}+↓ next · ${altEnter} correct`}</span>
      <span className="ml-auto flex items-center gap-1">
        <button
          type="button"
          aria-label="Previous spot to check"
          title={`Previous spot to check (${ALT}+↑)`}
          onClick={onPrevious}
        >
          <ChevronUp className="size-4" />
        </button>
        <button
          type="button"
          aria-label="Next spot to check"
          title={`Next spot to check (${ALT}+↓)`}
          onClick={onNext}
        >
          <ChevronDown className="size-4" />
        </button>
        <button
          type="button"
          className="rounded border px-2 py-0.5"
          title={`Mark the selected spot correct and go to the next (${altEnter})`}
          onClick={onConfirm}
        >
          Correct
        </button>
      </span>
    </div>
  );
}
