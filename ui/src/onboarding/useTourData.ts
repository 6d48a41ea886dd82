// What the tour reads from the backend: the machine, the models and the free disk space.
import { useMemo } from "react";
import { useQuery } from "@tanstack/react-query";
import { detectHardware, getFreeSpace, listModels } from "../ipc/commands";
import type { HardwareInfo, ModelListEntry } from "../ipc/types";
import {
  hardwareRecommendation,
  type HardwareRecommendation,
  type Shortfall,
} from "../models/recommendation";
import { isModelList } from "../models/useModelNotices";
import { queryKeys } from "../queryKeys";

export type ReadState = "loading" | "failed" | "ready";

export interface TourData {
  hardware: HardwareInfo | null;
  hardwareState: ReadState;
  models: ModelListEntry[] | null;
  modelsState: ReadState;
  recommendation: HardwareRecommendation | null;
  shortfall(modelId: string): Shortfall | undefined;
  /** No read of the models or the free space is in flight, so a shortfall can be trusted. */
  settled: boolean;
}

/**
 * Free bytes where models go. The recordings' free-space command may not exist; the hardware
 * report measures the application data volume, where 0 means it could not tell.
 */
export async function readFreeBytesForModels(): Promise<number | null> {
  try {
    const space = await getFreeSpace();
    if (typeof space?.free_bytes === "number") return space.free_bytes;
  } catch {
    // Fall back to the hardware report.
  }
  try {
    const report = await detectHardware();
    const bytes = report?.free_disk_bytes;
    return typeof bytes === "number" && bytes > 0 ? bytes : null;
  } catch {
    return null;
  }
}

function readState(query: { isPending: boolean; isError: boolean }, usable: boolean): ReadState {
  if (query.isError) return "failed";
  if (query.isPending) return "loading";
  return usable ? "ready" : "failed";
}

export function useTourData(): TourData {
  // The machine does not change while the window lives.
  const hardwareQuery = useQuery({
    queryKey: queryKeys.detectHardware,
    queryFn: () => detectHardware(),
    staleTime: Infinity,
  });
  const modelsQuery = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const freeQuery = useQuery({
    queryKey: queryKeys.freeBytesForModels,
    queryFn: readFreeBytesForModels,
  });

  const report = hardwareQuery.data;
  const hardware = !hardwareQuery.isError && report?.hardware ? report.hardware : null;
  const models = !modelsQuery.isError && isModelList(modelsQuery.data) ? modelsQuery.data : null;
  const freeBytes = freeQuery.data ?? null;

  const recommendation = useMemo(
    () => (hardware ? hardwareRecommendation(hardware, models ?? [], freeBytes) : null),
    [hardware, models, freeBytes],
  );
  const shortfalls = useMemo(
    () => new Map((recommendation?.shortfalls ?? []).map((short) => [short.id, short])),
    [recommendation],
  );

  return {
    hardware,
    hardwareState: readState(hardwareQuery, hardware !== null),
    models,
    modelsState: readState(modelsQuery, models !== null),
    recommendation,
    shortfall: (modelId) => shortfalls.get(modelId),
    settled: !modelsQuery.isFetching && !freeQuery.isFetching && !freeQuery.isPending,
  };
}
