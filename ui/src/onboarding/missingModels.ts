// What the tour's last step says is still missing: the speech model new jobs need and the voice,
// speaker and search models, when one is not installed (skipped, or its download failed).
import { useQuery } from "@tanstack/react-query";
import { getSpeechModels } from "../ipc/commands";
import type { ModelListEntry, SpeechModels } from "../ipc/types";
import { MODEL_IDS } from "../models/ids";
import { auxiliaryModelIds, findModel, isReady } from "../models/recommendation";
import { queryKeys } from "../queryKeys";

export interface MissingModel {
  entry: ModelListEntry;
  /** The model new transcriptions run on. */
  speech: boolean;
  /** What the model gives, as a sentence names it; the parts of one feature share it. */
  feature: string;
}

const FEATURES: Record<string, string> = {
  [MODEL_IDS.vad]: "voice detection",
  [MODEL_IDS.speaker]: "speaker labels",
  [MODEL_IDS.speakerSegmentation]: "speaker labels",
  [MODEL_IDS.speakerEmbedding]: "speaker labels",
  [MODEL_IDS.search]: "search across transcripts",
  [MODEL_IDS.searchTokenizer]: "search across transcripts",
};

/** Every set-up model not installed, speech first; empty when nothing is missing or it is not
 * known. */
export function missingSetupModels(
  speech: SpeechModels | null,
  models: readonly ModelListEntry[] | null,
): MissingModel[] {
  if (!models) return [];
  const speechId = typeof speech?.next_job_model === "string" ? speech.next_job_model : null;
  const ids = [...(speechId ? [speechId] : []), ...auxiliaryModelIds(models)];
  return ids.flatMap((id) => {
    const entry = findModel(models, id);
    if (!entry || isReady(entry)) return [];
    const speech = id === speechId;
    return [
      { entry, speech, feature: speech ? entry.spec.label : (FEATURES[id] ?? entry.spec.label) },
    ];
  });
}

export function useMissingSetupModels(models: readonly ModelListEntry[] | null): MissingModel[] {
  const speech = useQuery({ queryKey: queryKeys.speechModels, queryFn: () => getSpeechModels() });
  return missingSetupModels(speech.isError ? null : (speech.data ?? null), models);
}
