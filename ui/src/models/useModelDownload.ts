// Downloads one model at a time and follows its progress events.
import { useCallback, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { downloadModel } from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";

export interface ModelDownload {
  start(modelId: string): void;
  isPending: boolean;
  /** Null until progress is known. */
  percent: number | null;
  error: string | null;
}

export function useModelDownload(): ModelDownload {
  const queryClient = useQueryClient();
  const [modelId, setModelId] = useState<string | null>(null);
  const [percent, setPercent] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    if (modelId === null || payload.event !== "download_progress") return;
    if (payload.model_id === modelId && typeof payload.percent === "number") setPercent(payload.percent);
  });

  const start = useCallback(
    (id: string) => {
      setModelId(id);
      setPercent(0);
      setError(null);
      downloadModel({ modelId: id }).then(
        () => {
          setModelId(null);
          setPercent(null);
          void queryClient.invalidateQueries({ queryKey: queryKeys.models });
        },
        (failure: unknown) => {
          setModelId(null);
          setPercent(null);
          setError(errorMessage(failure));
        },
      );
    },
    [queryClient],
  );

  return { start, isPending: modelId !== null, percent, error };
}
