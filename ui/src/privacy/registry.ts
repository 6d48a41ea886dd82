// A project's registry view in the data cache, shared by the panel, the marks in the transcript,
// their popover and the selection's coding buttons: every registry command answers with the whole
// view, which replaces the held one, so the view is read from the backend only at set moments.
import {
  queryOptions,
  skipToken,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import { useMemo } from "react";
import { getPiiState } from "../ipc/commands";
import { queryKeys } from "../queryKeys";
import type { PiiStateView } from "./review";

export function privacyStateQuery(jobId: string) {
  return queryOptions({
    queryKey: queryKeys.piiState(jobId),
    queryFn: async ({ client }): Promise<PiiStateView | null> => {
      // A failed read shows in the panel like a failed command; the held view stays.
      try {
        const state = await getPiiState({ jobId });
        client.setQueryData(queryKeys.piiRegistryFailure(jobId), null);
        return state ?? null;
      } catch (error) {
        client.setQueryData(queryKeys.piiRegistryFailure(jobId), String(error));
        throw error;
      }
    },
  });
}

/**
 * The held view. With `read`, the view is read when none is held (or it was invalidated);
 * otherwise only the views that read it or the registry's commands fill it.
 */
export function usePrivacyState(jobId: string, { read = false } = {}): PiiStateView | null {
  return useQuery({ ...privacyStateQuery(jobId), staleTime: Infinity, enabled: read }).data ?? null;
}

export function usePrivacyError(jobId: string): string | null {
  return (
    useQuery<string | null>({
      queryKey: queryKeys.piiRegistryFailure(jobId),
      queryFn: skipToken,
    }).data ?? null
  );
}

export interface PrivacyRegistry {
  /** A command's reply replaces the view and clears the last failure. */
  publish(state: PiiStateView | null): void;
  /** Sends a registry command: its reply replaces the view, a failure only shows its text. */
  apply(call: Promise<unknown>): Promise<void>;
  /** Reads the view afresh, sharing a read already on its way; a failure shows in the panel. */
  reload(): Promise<void>;
  /**
   * Reads the view unless it was read or replaced within the cache's freshness time, so that
   * views shown together ask once.
   */
  refresh(): Promise<void>;
  dismissError(): void;
}

function registry(client: QueryClient, jobId: string): PrivacyRegistry {
  const setFailure = (message: string | null) => {
    client.setQueryData(queryKeys.piiRegistryFailure(jobId), message);
  };
  // A failed read already shows in the panel: the query holds its text.
  const read = (options: ReturnType<typeof privacyStateQuery>) =>
    client.fetchQuery(options).then(
      () => undefined,
      () => undefined,
    );
  const publish = (state: PiiStateView | null) => {
    client.setQueryData(queryKeys.piiState(jobId), state);
    setFailure(null);
  };
  return {
    publish,
    apply: (call) =>
      call.then(
        (state) => publish((state ?? null) as PiiStateView | null),
        (error: unknown) => setFailure(String(error)),
      ),
    reload: () => read({ ...privacyStateQuery(jobId), staleTime: 0 }),
    refresh: () => read(privacyStateQuery(jobId)),
    dismissError: () => setFailure(null),
  };
}

export function usePrivacyRegistry(jobId: string): PrivacyRegistry {
  const client = useQueryClient();
  return useMemo(() => registry(client, jobId), [client, jobId]);
}
