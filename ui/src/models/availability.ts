// Which models can be fetched at all: a model whose missing files have no published digest is
// never downloaded, and the user places its files in the models folder by hand.
import type { ModelListEntry } from "../ipc/types";
import { MODEL_IDS } from "./ids";

/** Whether the entry comes with the program: it is never offered, downloaded or placed by hand. */
export function comesWithProgram(entry: ModelListEntry | undefined): boolean {
  return entry?.with_program === true;
}

/** Whether the entry still needs files that no download can provide. */
export function needsPlacingByHand(entry: ModelListEntry | undefined): boolean {
  return (
    entry !== undefined &&
    entry.status.state !== "ready" &&
    entry.downloadable === false &&
    !comesWithProgram(entry)
  );
}

/** Ready, or can be downloaded. */
export function isObtainable(entry: ModelListEntry | undefined): boolean {
  return entry !== undefined && !needsPlacingByHand(entry);
}

/** "Place the files of X in /folder by hand." */
export function placeByHandText(entry: ModelListEntry): string {
  const folder = entry.folder ? ` in ${entry.folder}` : " in the models folder";
  return `No published download: place ${entry.spec.filename ?? entry.spec.label}${folder} by hand.`;
}

/** The models a user can only place by hand, in list order (named once, in Settings). */
export function modelsPlacedByHand(models: readonly ModelListEntry[]): ModelListEntry[] {
  return models.filter((entry) => needsPlacingByHand(entry));
}

/** A file that comes only with the model it belongs to (its weights or its decoder). */
export function isModelPart(entry: ModelListEntry): boolean {
  return entry.spec.kind?.endsWith("-part") === true;
}

/** A model a user is offered at all: not one kept for trying the program out. */
export function isUserFacing(entry: ModelListEntry): boolean {
  return entry.spec.id !== MODEL_IDS.whisperTiny;
}
