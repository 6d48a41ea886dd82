// Which model notices the main window shows above its content, and what they say.
import type { ModelListEntry, SpeakerModelStatus, SpeechModels } from "../ipc/types";
import { comesWithProgram, needsPlacingByHand, placeByHandText } from "./availability";
import { MODEL_IDS } from "./ids";
import { sizeText } from "./recommendation";

export const PARAKEET_OFFER_DISMISSED_KEY = "tolvanmere.parakeetOfferDismissed";
/** What the notices said when the user dismissed them; they come back when that changes. */
export const NOTICES_DISMISSED_KEY = "tolvanmere.modelNoticesDismissed";

export interface NoticeModel {
  id: string;
  label: string;
  bytes: number;
  /** Set when no download can provide the model: where to place its files instead. */
  byHand?: string;
}

export type SpeakerNoticeState = "missing" | "stand_in" | "upgrade";

export type ModelNotice =
  | { kind: "missing-models"; models: NoticeModel[] }
  | { kind: "parakeet-offer"; model: NoticeModel }
  | { kind: "speaker-model"; state: SpeakerNoticeState; model: NoticeModel };

export interface NoticeInputs {
  /** Each is null while unknown or when its command failed. */
  models: ModelListEntry[] | null;
  speech: SpeechModels | null;
  speaker: SpeakerModelStatus | null;
  parakeetOfferDismissed: boolean;
  speakerNoticeDismissed: boolean;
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
