// What the tour's last step says is still missing: the speech model new jobs need, when it is
// not installed (skipped, or its download failed).
import { useQuery } from "@tanstack/react-query";
import { getSpeechModels } from "../ipc/commands";
import type { ModelListEntry, SpeechModels } from "../ipc/types";
import { findModel, isReady, sizeText } from "../models/recommendation";
import { queryKeys } from "../queryKeys";

/** "Whisper Small (multilingual) (190 MB)", or null when nothing is missing or it is not known. */
export function missingSpeechModel(
  speech: SpeechModels | null,
  models: readonly ModelListEntry[] | null,
): string | null {
  if (!speech || !models || typeof speech.next_job_model !== "string") return null;
  const entry = findModel(models, speech.next_job_model);
  if (!entry || isReady(entry)) return null;
  return `${entry.spec.label} (${sizeText(entry.download_bytes)})`;
}

export function useMissingSpeechModel(models: readonly ModelListEntry[] | null): string | null {
  const speech = useQuery({ queryKey: queryKeys.speechModels, queryFn: () => getSpeechModels() });
  return missingSpeechModel(speech.isError ? null : (speech.data ?? null), models);
}
