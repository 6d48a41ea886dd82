// Which model notices the main window shows above its content, and what they say.
import type { ModelListEntry, SpeakerModelStatus, SpeechModels } from "../ipc/types";
import { comesWithProgram, needsPlacingByHand, placeByHandText } from "./availability";
import { MODEL_IDS } from "./ids";
import { auxiliaryModelIds, sizeText } from "./recommendation";

export const PARAKEET_OFFER_DISMISSED_KEY = "tolvanmere.parakeetOfferDismissed";
/** What the notices said when the user dismissed them; they come back when that changes. */
export const NOTICES_DISMISSED_KEY = "tolvanmere.modelNoticesDismissed";
/** The features whose set-up offer the user dismissed one by one. */
export const SETUP_OFFERS_DISMISSED_KEY = "tolvanmere.setupOffersDismissed";

export interface NoticeModel {
  id: string;
  label: string;
  bytes: number;
  /** Set when no download can provide the model: where to place its files instead. */
  byHand?: string;
}

export type SpeakerNoticeState = "missing" | "stand_in" | "upgrade";

export type SetupFeatureId = "speakers" | "search";

/** A feature the first-run set-up fetches that is not installed: its missing files in order. */
export interface SetupFeature {
  id: SetupFeatureId;
  label: string;
  models: NoticeModel[];
}

export type ModelNotice =
  | { kind: "missing-models"; models: NoticeModel[] }
  | { kind: "setup-offer"; features: SetupFeature[] }
  | { kind: "parakeet-offer"; model: NoticeModel }
  | { kind: "speaker-model"; state: SpeakerNoticeState; model: NoticeModel };

export interface NoticeInputs {
  /** Each is null while unknown or when its command failed. */
  models: ModelListEntry[] | null;
  speech: SpeechModels | null;
  speaker: SpeakerModelStatus | null;
  parakeetOfferDismissed: boolean;
  speakerNoticeDismissed: boolean;
  /** Set-up features the user dismissed. */
  setupDismissed: readonly string[];
}

function byHand(models: ModelListEntry[] | null, id: string): { byHand?: string } {
  const entry = models?.find((m) => m.spec.id === id);
  return entry && needsPlacingByHand(entry) ? { byHand: placeByHandText(entry) } : {};
}

/**
 * The models a new job needs that are not installed and can be downloaded, in model-list order.
 * The voice-activity model comes with the program; a model no download can provide is named in
 * Settings › Transcription instead, since nothing here could be done about it.
 */
function missingForNextJob(models: ModelListEntry[], speech: SpeechModels | null): NoticeModel[] {
  const needed = new Set<string>([MODEL_IDS.vad]);
  if (speech && typeof speech.next_job_model === "string") needed.add(speech.next_job_model);
  return models
    .filter((entry) => needed.has(entry.spec.id) && entry.status.state !== "ready")
    .filter((entry) => !comesWithProgram(entry) && !needsPlacingByHand(entry))
    .map((entry) => ({ id: entry.spec.id, label: entry.spec.label, bytes: entry.download_bytes }));
}

// Never offered when it cannot be downloaded.
function parakeetOffer(speech: SpeechModels, models: ModelListEntry[] | null): NoticeModel | null {
  const parakeet = speech.parakeet;
  if (speech.engine === "parakeet" || speech.parakeet_recommended !== true) return null;
  if (!parakeet || parakeet.installed) return null;
  if (byHand(models, parakeet.id).byHand) return null;
  return {
    id: parakeet.id,
    label: parakeet.label ?? parakeet.id,
    bytes: parakeet.download_bytes ?? 0,
  };
}

// The newer speaker model is the speaker notice's to offer.
const FEATURE_OF: Record<string, SetupFeatureId> = {
  [MODEL_IDS.speakerSegmentation]: "speakers",
  [MODEL_IDS.speakerEmbedding]: "speakers",
  [MODEL_IDS.search]: "search",
  [MODEL_IDS.searchTokenizer]: "search",
};
const FEATURE_LABEL: Record<SetupFeatureId, string> = {
  speakers: "Speaker labels",
  search: "Search across transcripts",
};

/**
 * The speaker and search models that a skipped or offline first start left missing, by feature,
 * so that they stay offered until installed or dismissed.
 */
function setupFeatures(models: ModelListEntry[], dismissed: readonly string[]): SetupFeature[] {
  const features = new Map<SetupFeatureId, SetupFeature>();
  for (const id of auxiliaryModelIds(models)) {
    const feature = FEATURE_OF[id] as SetupFeatureId | undefined;
    const entry = models.find((m) => m.spec.id === id);
    if (!feature || !entry || entry.status.state === "ready") continue;
    if (needsPlacingByHand(entry) || dismissed.includes(feature)) continue;
    const found = features.get(feature) ?? {
      id: feature,
      label: FEATURE_LABEL[feature],
      models: [],
    };
    found.models.push({ id, label: entry.spec.label, bytes: entry.download_bytes });
    features.set(feature, found);
  }
  return [...features.values()];
}

export const featureBytes = (feature: SetupFeature) =>
  feature.models.reduce((sum, model) => sum + model.bytes, 0);

function isSpeakerNoticeState(state: string): state is SpeakerNoticeState {
  return state === "missing" || state === "stand_in" || state === "upgrade";
}

export function pickModelNotices(inputs: NoticeInputs): ModelNotice[] {
  const notices: ModelNotice[] = [];
  if (inputs.models) {
    const missing = missingForNextJob(inputs.models, inputs.speech);
    if (missing.length > 0) notices.push({ kind: "missing-models", models: missing });
  }
  const offer =
    inputs.speech && !inputs.parakeetOfferDismissed
      ? parakeetOffer(inputs.speech, inputs.models)
      : null;
  if (offer) notices.push({ kind: "parakeet-offer", model: offer });
  const speaker = inputs.speaker;
  if (speaker && !inputs.speakerNoticeDismissed && isSpeakerNoticeState(speaker.state)) {
    const model = {
      id: speaker.model_id,
      label: speaker.model_id,
      bytes: speaker.size_bytes,
      ...byHand(inputs.models, speaker.model_id),
    };
    // A model that cannot be downloaded is nothing to act on here.
    if (!model.byHand) notices.push({ kind: "speaker-model", state: speaker.state, model });
  }
  if (inputs.models) {
    const features = setupFeatures(inputs.models, inputs.setupDismissed);
    if (features.length > 0) notices.push({ kind: "setup-offer", features });
  }
  return notices;
}

export function speakerNoticeTitle(
  state: SpeakerNoticeState,
  bytes: number,
  byHand = false,
): string {
  if (byHand) return "Speaker labels need the speaker model";
  const size = sizeText(bytes);
  switch (state) {
    case "missing":
      return `Speaker labels need a one-time ${size} download`;
    case "stand_in":
      return `A more accurate speaker model is available (${size} download)`;
    case "upgrade":
      return `A faster speaker model is available (${size} download)`;
  }
}

// The declined offer is kept for good; a refused storage only forgets it at the next start.
export function readParakeetOfferDismissed(): boolean {
  try {
    return window.localStorage.getItem(PARAKEET_OFFER_DISMISSED_KEY) === "1";
  } catch {
    return false;
  }
}

export function storeParakeetOfferDismissed(): void {
  try {
    window.localStorage.setItem(PARAKEET_OFFER_DISMISSED_KEY, "1");
  } catch {
    // Hidden for this run all the same.
  }
}

/** What the notices say, as one text: a dismissal holds while this stays the same. */
export function noticesSignature(notices: readonly ModelNotice[]): string {
  return notices
    .map((notice) => {
      if (notice.kind === "missing-models")
        return `missing:${notice.models.map((m) => m.id).join(",")}`;
      if (notice.kind === "speaker-model") return `speaker:${notice.state}:${notice.model.id}`;
      if (notice.kind === "setup-offer")
        return `setup:${notice.features.map((f) => f.id).join(",")}`;
      return `offer:${notice.model.id}`;
    })
    .join("|");
}

export function readNoticesDismissed(): string | null {
  try {
    return window.localStorage.getItem(NOTICES_DISMISSED_KEY);
  } catch {
    return null;
  }
}

export function storeNoticesDismissed(signature: string): void {
  try {
    window.localStorage.setItem(NOTICES_DISMISSED_KEY, signature);
  } catch {
    // Hidden for this run all the same.
  }
}

export function readSetupDismissed(): string[] {
  try {
    const stored: unknown = JSON.parse(
      window.localStorage.getItem(SETUP_OFFERS_DISMISSED_KEY) ?? "[]",
    );
    return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function storeSetupDismissed(ids: readonly string[]): void {
  try {
    window.localStorage.setItem(SETUP_OFFERS_DISMISSED_KEY, JSON.stringify(ids));
  } catch {
    // Hidden for this run all the same.
  }
}
