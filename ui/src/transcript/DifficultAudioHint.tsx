import { X } from "lucide-react";
import { useMemo, useState } from "react";
import { ONLINE_ADDRESS } from "../lib/online";
import { openUrl } from "../ipc/shell";
import type { EngineFamily } from "../ipc/types";
import { preferenceStore, usePreferences } from "../prefs/store";
import { wordsOfRow, type TranscriptDetail } from "./document";

const SURFACE = "low_confidence";
const MIN_WORDS = 100;
const LOW = 0.6;

/**
 * Whether the recognition was unsure of much of the media: of at least 100 words with a
 * confidence, the share below 0.6 is above 0.3 (0.1 for Parakeet, which scores lower).
 */
export function isDifficultAudio(confidences: number[], family: EngineFamily): boolean {
  return difficultShare(confidences.length, confidences.filter((c) => c < LOW).length, family);
}

function difficultShare(scored: number, low: number, family: EngineFamily): boolean {
  if (scored < MIN_WORDS) return false;
  return low / scored > (family === "parakeet" ? 0.1 : 0.3);
}

/** Each row's words with a confidence and those below the bar, counted once per row object: a
 * landed save makes one row again, so the page counts one row's words, not the transcript's. */
const countedRows = new WeakMap<TranscriptDetail["segments"][number], [number, number]>();

function confidenceCounts(row: TranscriptDetail["segments"][number]): [number, number] {
  let counts = countedRows.get(row);
  if (!counts) {
    counts = [0, 0];
    for (const word of wordsOfRow(row)) {
      if (typeof word.confidence !== "number") continue;
      counts[0] += 1;
      if (word.confidence < LOW) counts[1] += 1;
    }
    countedRows.set(row, counts);
  }
  return counts;
}

export function onlineLowConfidenceUrl(address: string = ONLINE_ADDRESS): string {
  const url = new URL(address);
  url.searchParams.set("utm_source", "vornik");
  url.searchParams.set("utm_medium", "editor-low-confidence");
  return url.toString();
}

/** The "Difficult audio" suggestion above a media transcript the recognition was unsure of. */
export function DifficultAudioHint({ detail }: { detail: TranscriptDetail }) {
  const jobId = detail.job.id;
  const enabled = usePreferences((p) => p.onlineRecommendationsEnabled);
  const [dismissed, setDismissed] = useState(() =>
    preferenceStore.getState().isOnlineHintDismissed(SURFACE, jobId),
  );
  const shown = enabled && !dismissed;
  // Read once per detail, and not at all while the hint is not to be shown.
  const difficult = useMemo(() => {
    if (!shown) return false;
    let scored = 0;
    let low = 0;
    for (const row of detail.segments) {
      const [rowScored, rowLow] = confidenceCounts(row);
      scored += rowScored;
      low += rowLow;
    }
    return difficultShare(scored, low, detail.job.engine_family);
  }, [detail, shown]);
  if (!shown || !difficult) return null;
  return (
    <div className="mt-2 flex items-center gap-2 rounded-md border border-dashed px-3 py-2 text-sm">
      <span className="flex-1">
        <strong>Difficult audio.</strong> Our cloud service may do better.{" "}
        <button
          type="button"
          className="underline"
          onClick={() =>
            openUrl(onlineLowConfidenceUrl()).catch((error: unknown) =>
              console.error("[editor]", error),
            )
          }
        >
          Tolvanmere Online →
        </button>
      </span>
      <button
        type="button"
        title="Dismiss — don't show for this file"
        aria-label="Dismiss — don't show for this file"
        onClick={() => {
          preferenceStore.getState().dismissOnlineHint(SURFACE, jobId);
          setDismissed(true);
        }}
      >
        <X className="size-4" />
      </button>
    </div>
  );
}
