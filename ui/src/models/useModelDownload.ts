// Downloads one model at a time and follows its progress events.
import { useCallback, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { downloadModel } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import { errorCode, type ErrorCode } from "../ipc/errors";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";

export interface DownloadHandlers {
  /** Runs after the model lists were asked to refresh. */
  onSuccess?: () => void;
  onError?: (message: string) => void;
}

export interface ModelDownload {
  /** Starts a download; ignored while another one of this hook runs. */
  start(modelId: string, handlers?: DownloadHandlers): void;
  isPending: boolean;
  /** The model being downloaded. */
  modelId: string | null;
  /** The model of the latest start, finished or not. */
  lastModelId: string | null;
  /** Null until progress is known. */
  percent: number | null;
  /** The latest failure's text, for `lastModelId`. */
  error: string | null;
  /** Each model whose last download failed, with that failure; a new start clears it. */
  failures: ReadonlyMap<string, DownloadFailure>;
}

export interface DownloadFailure {
  message: string;
  code: ErrorCode | null;
}

export function useModelDownload(): ModelDownload {
  const queryClient = useQueryClient();
  const running = useRef<string | null>(null);
  const [modelId, setModelId] = useState<string | null>(null);
  const [lastModelId, setLastModelId] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [failures, setFailures] = useState<ReadonlyMap<string, DownloadFailure>>(() => new Map());

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    if (running.current === null || payload.event !== "download_progress") return;
    if (payload.model_id === running.current && typeof payload.percent === "number")
      setPercent(payload.percent);
  });

  const start = useCallback(
    (id: string, handlers: DownloadHandlers = {}) => {
      if (running.current !== null) return;
      running.current = id;
      setModelId(id);
      setLastModelId(id);
      setPercent(0);
      setError(null);
      setFailures((before) => {
        if (!before.has(id)) return before;
        const after = new Map(before);
        after.delete(id);
        return after;
      });
      const finish = () => {
        running.current = null;
        setModelId(null);
        setPercent(null);
        // A download changes the free space, finished or not.
        void queryClient.invalidateQueries({ queryKey: queryKeys.freeSpace });
      };
      downloadModel({ modelId: id }).then(
        () => {
          finish();
          void queryClient.invalidateQueries({ queryKey: queryKeys.models });
          handlers.onSuccess?.();
        },
        (failure: unknown) => {
          finish();
          const message = errorMessage(failure);
          setError(message);
          setFailures((before) => new Map(before).set(id, { message, code: errorCode(failure) }));
          handlers.onError?.(message);
        },
      );
    },
    [queryClient],
  );

  return { start, isPending: modelId !== null, modelId, lastModelId, percent, error, failures };
}
