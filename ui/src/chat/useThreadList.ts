// A chat's threads, newest first, held in the data cache: a finished answer puts its thread
// first, a delete drops it at once and, when the delete fails, the list is read again.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { getChatThread } from "../ipc/commands";
import type { ChatThread } from "../ipc/replies";
import { asThreads, upsertThread, type ThreadSummary } from "./threadList";

export function useThreadList(options: {
  queryKey: readonly unknown[];
  list: () => Promise<ChatThread[]>;
  remove: (threadId: string) => Promise<unknown>;
  logPrefix: string;
}) {
  const { queryKey, list, remove, logPrefix } = options;
  const queryClient = useQueryClient();
  const threads = useQuery({
    queryKey,
    queryFn: async () => {
      try {
        return asThreads(await list());
      } catch (error) {
        console.error(`${logPrefix} list threads failed`, error);
        throw error;
      }
    },
  });
  const update = (change: (threads: ThreadSummary[]) => ThreadSummary[]) =>
    queryClient.setQueryData<ThreadSummary[]>(queryKey, (held) => change(held ?? []));
  const refresh = async (threadId: string) => {
    try {
      const row = await getChatThread({ threadId });
      if (row) update((held) => upsertThread(held, asThreads([row])[0]));
    } catch (error) {
      console.error(`${logPrefix} get thread failed`, error);
    }
  };
  const removeThread = async (threadId: string) => {
    update((held) => held.filter((t) => t.id !== threadId));
    try {
      await remove(threadId);
    } catch (error) {
      console.error(`${logPrefix} delete thread failed`, error);
      void queryClient.invalidateQueries({ queryKey });
    }
  };
  return {
    threads: threads.data ?? [],
    listed: threads.isSuccess,
    refresh,
    remove: removeThread,
  };
}
