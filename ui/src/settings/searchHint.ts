// The hint of the search switch: the download it needs, while its files are not all there.
import type { ModelListEntry } from "../ipc/types";
import { MODEL_IDS } from "../models/ids";
import { findModel, isReady, sizeText } from "../models/recommendation";

const SEARCH_FILES = [MODEL_IDS.search, MODEL_IDS.searchTokenizer] as const;

export function searchSwitchHint(models: readonly ModelListEntry[] | null): string {
  const missing = SEARCH_FILES.map((id) => (models ? findModel(models, id) : undefined)).filter(
    (entry): entry is ModelListEntry => entry !== undefined && !isReady(entry),
  );
  if (missing.length === 0) return "Indexes new transcripts.";
  const bytes = missing.reduce((total, entry) => total + entry.download_bytes, 0);
  return `Indexes new transcripts. ${sizeText(bytes)} download, once.`;
}
