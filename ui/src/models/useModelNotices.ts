// The main window's reads of the model state, turned into the notices it shows.
import { useCallback, useMemo, useState } from "react";
import { useQuery, useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { getSpeakerModelStatus, getSpeechModels, listModels } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import type {
  ModelListEntry,
  SpeakerModelStatus,
  SpeechModels,
  TranscriptionEventPayload,
} from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import {
  noticesSignature,
  pickModelNotices,
  readNoticesDismissed,
  readParakeetOfferDismissed,
  readSetupDismissed,
  storeNoticesDismissed,
  storeParakeetOfferDismissed,
  storeSetupDismissed,
  type ModelNotice,
} from "./notices";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A failed read counts as unknown, so the notices that depend on it stay hidden. */
function known<T>(
  query: UseQueryResult<unknown>,
  accept: (value: unknown) => value is T,
): T | null {
  return !query.isError && accept(query.data) ? query.data : null;
}

export const isModelList = (value: unknown): value is ModelListEntry[] =>
  Array.isArray(value) &&
  value.every((entry) => isObject(entry) && isObject(entry.spec) && isObject(entry.status));
const isSpeechModels = (value: unknown): value is SpeechModels =>
  isObject(value) && typeof value.engine === "string";
const isSpeakerStatus = (value: unknown): value is SpeakerModelStatus =>
  isObject(value) && typeof value.state === "string" && typeof value.model_id === "string";

export interface ModelNotices {
  /** The notices to show: none while the user's dismissal still holds. */
  notices: ModelNotice[];
  dismissParakeetOffer(): void;
  /** Stops offering one set-up feature, for good. */
  dismissSetupFeature(id: string): void;
  /** Hides the notices until what they say changes. */
  dismissAll(): void;
}

/** A model's file finished downloading, whoever asked for it (this window, Settings, or an
 * assistant through the same command). */
export function isDownloadedLine(payload: TranscriptionEventPayload | null | undefined): boolean {
  return payload?.event === "log" && /^downloaded /.test(String(payload.message ?? ""));
}

/** The model reads follow every finished download, so that nothing installed is still offered. */
function useModelsFollowDownloads() {
  const queryClient = useQueryClient();
  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    if (!isDownloadedLine(payload)) return;
    for (const queryKey of [queryKeys.models, queryKeys.speechModels, queryKeys.speakerModelStatus])
      void queryClient.invalidateQueries({ queryKey });
  });
}

export function useModelNotices(speakerNoticeDismissed: boolean): ModelNotices {
  useModelsFollowDownloads();
  const modelsQuery = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const speakerQuery = useQuery({
    queryKey: queryKeys.speakerModelStatus,
    queryFn: () => getSpeakerModelStatus(),
  });
  const speechQuery = useQuery({
    queryKey: queryKeys.speechModels,
    queryFn: () => getSpeechModels(),
  });
  const [parakeetOfferDismissed, setParakeetOfferDismissed] = useState(readParakeetOfferDismissed);

  const models = known(modelsQuery, isModelList);
  const speech = known(speechQuery, isSpeechModels);
  const speaker = known(speakerQuery, isSpeakerStatus);
  const [dismissed, setDismissed] = useState(readNoticesDismissed);
  const [setupDismissed, setSetupDismissed] = useState(readSetupDismissed);
  const picked = useMemo(
    () =>
      pickModelNotices({
        models,
        speech,
        speaker,
        parakeetOfferDismissed,
        speakerNoticeDismissed,
        setupDismissed,
      }),
    [models, speech, speaker, parakeetOfferDismissed, speakerNoticeDismissed, setupDismissed],
  );
  const signature = noticesSignature(picked);
  const notices = useMemo(
    () => (dismissed !== null && dismissed === signature ? [] : picked),
    [dismissed, signature, picked],
  );
  const dismissParakeetOffer = useCallback(() => {
    storeParakeetOfferDismissed();
    setParakeetOfferDismissed(true);
  }, []);
  const dismissAll = useCallback(() => {
    storeNoticesDismissed(signature);
    setDismissed(signature);
  }, [signature]);
  const dismissSetupFeature = useCallback((id: string) => {
    setSetupDismissed((before) => {
      const after = before.includes(id) ? before : [...before, id];
      storeSetupDismissed(after);
      return after;
    });
  }, []);
  return { notices, dismissParakeetOffer, dismissSetupFeature, dismissAll };
}
