// Terms the Parakeet model cannot write, marked only while Parakeet is the active, installed engine.
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle } from "lucide-react";
import { getSpeechModels, unwritableVocabularyTerms } from "../ipc/commands";
import { PARAKEET_UNWRITABLE_TERM } from "../lib/stages";
import { queryKeys } from "../queryKeys";

/** Whether marks are due: Parakeet is the active engine and installed. */
export function useParakeetActive(): boolean {
  const models = useQuery({
    queryKey: queryKeys.speechModels,
    queryFn: () => getSpeechModels(),
  }).data;
  return models?.engine === "parakeet" && models.parakeet?.installed === true;
}

/** The subset of `terms` that cannot be written; empty while marking is off. */
export function useUnwritable(terms: string[], enabled: boolean): Set<string> {
  const check = useQuery({
    queryKey: queryKeys.vocabularyUnwritable(terms),
    queryFn: () => unwritableVocabularyTerms({ terms }),
    enabled: enabled && terms.length > 0,
  });
  return new Set(enabled ? (check.data ?? []) : []);
}

export function UnwritableMark() {
  return (
    <span role="img" aria-label={PARAKEET_UNWRITABLE_TERM} title={PARAKEET_UNWRITABLE_TERM}>
      <AlertTriangle aria-hidden className="size-3 shrink-0 text-amber-700 dark:text-amber-300" />
    </span>
  );
}
