import { MODEL_IDS } from "../lib/modelNames";

// Catalogue ids live with the names the interface gives the models.
export { MODEL_IDS };

/** Voice detection, speakers and search, in the order a new installation fetches them. */
export const AUXILIARY_MODELS = [
  MODEL_IDS.vad,
  MODEL_IDS.speaker,
  MODEL_IDS.search,
  MODEL_IDS.searchTokenizer,
] as const;
