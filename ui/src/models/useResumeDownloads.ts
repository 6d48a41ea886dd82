// A download cut short by quitting continues by itself at the next start, from its partial file.
import { useEffect, useRef } from "react";
import { useQuery } from "@tanstack/react-query";
import { listModels } from "../ipc/commands";
import type { ModelListEntry } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import { comesWithProgram, needsPlacingByHand } from "./availability";
import type { ModelDownload } from "./useModelDownload";
import { isModelList } from "./useModelNotices";

/** The first model whose download was interrupted and can go on, in list order. */
export function interruptedDownload(models: readonly ModelListEntry[]): ModelListEntry | undefined {
  return models.find(
    (entry) =>
      (entry.partial_bytes ?? 0) > 0 &&
      entry.status.state !== "ready" &&
      !comesWithProgram(entry) &&
      !needsPlacingByHand(entry),
  );
}

/** Resumes each interrupted download once per window life; `paused` holds it back (the tour runs its own). */
export function useResumeDownloads(download: ModelDownload, paused: boolean) {
  const modelsQuery = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const resumed = useRef(new Set<string>());
  const models = isModelList(modelsQuery.data) ? modelsQuery.data : null;
  useEffect(() => {
    if (paused || !models || download.isPending) return;
    const entry = interruptedDownload(models.filter((m) => !resumed.current.has(m.spec.id)));
    if (!entry) return;
    resumed.current.add(entry.spec.id);
    download.start(entry.spec.id);
  }, [paused, models, download]);
}
