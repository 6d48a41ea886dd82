// Which models can be fetched at all: a model whose missing files have no published digest is
// never downloaded, and the user places its files in the models folder by hand.
import type { ModelListEntry } from "../ipc/types";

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
