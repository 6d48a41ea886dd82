// The chat beside one transcript: a conversation kept in a thread of the job, answers streamed in
// with their time links, which seek the transcript's media and play.
import { History, Plus, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import {
  chatWithTranscriptStreaming,
  deleteChatThread,
  getChatThread,
  getChatThreadMessages,
  listChatThreads,
  prewarmModels,
} from "../ipc/commands";
import { ChatInput, ChatMessages } from "./ChatMessages";
import { linkTranscriptTokens, parseChatTarget } from "./chatTokens";
import { asThreads, ThreadList, upsertThread, type ThreadSummary } from "./threadList";
import { useChatTurn } from "./useChatTurn";

export const SUGGESTED_PROMPTS = [
  "Summarize the main topics discussed.",
  "List action items with owners and timecodes.",
  "Create a table of all brand or product names mentioned and their sentiment.",
  "Where does each speaker talk about pricing?",
];

/** A time link is live only when it points inside the job. */
export function transcriptLinkAction(
  href: string,
  durationSeconds: number,
  seek: (seconds: number) => void,
): (() => void) | null {
  const target = parseChatTarget(href);
  if (!target || target.kind !== "time") return null;
  if (durationSeconds > 0 && target.seconds > durationSeconds) return null;
  return () => seek(target.seconds);
}

export function TranscriptChatPanel({
  jobId,
  durationSeconds,
  onSeek,
  onClose,
}: {
  jobId: string;
  durationSeconds: number;
  onSeek: (seconds: number) => void;
  onClose: () => void;
}) {
  const [tab, setTab] = useState<"chat" | "history">("chat");
  const [threads, setThreads] = useState<ThreadSummary[]>([]);
  const [truncated, setTruncated] = useState(false);
  const [hintDismissed, setHintDismissed] = useState(false);

  const refreshThread = useCallback(async (threadId: string) => {
    try {
      const row = await getChatThread({ threadId });
      if (row) setThreads((list) => upsertThread(list, asThreads([row])[0]));
    } catch (error) {
      console.error("[chat] get thread failed", error);
    }
  }, []);

  const chat = useChatTurn<Record<string, unknown>>({
    start: ({ threadId, streamId, query }) => chatWithTranscriptStreaming({ jobId, threadId, query, streamId }),
    onMeta: (meta) => setTruncated(meta.mode === "truncated"),
    onDone: (threadId) => void refreshThread(threadId),
  });
  const { reset } = chat;

  const loadThreads = useCallback(async () => {
    try {
      const list = asThreads(await listChatThreads({ jobId }));
      setThreads(list);
      return list;
    } catch (error) {
      console.error("[chat] list threads failed", error);
      return [];
    }
  }, [jobId]);

  useEffect(() => {
    void prewarmModels({ target: "chat" });
  }, []);
  useEffect(() => {
    reset();
    setTab("chat");
    void loadThreads().then((list) => list.length > 0 && setTab("history"));
  }, [jobId, reset, loadThreads]);

  const open = async (threadId: string) => {
    try {
      const stored = await getChatThreadMessages({ threadId });
      chat.resume(threadId, stored);
      setTab("chat");
    } catch (error) {
      console.error("[chat] open thread failed", error);
    }
  };
  const remove = async (threadId: string) => {
    setThreads((list) => list.filter((t) => t.id !== threadId));
    if (threadId === chat.threadId) chat.reset();
    try {
      await deleteChatThread({ jobId, threadId });
    } catch (error) {
      console.error("[chat] delete thread failed", error);
      void loadThreads();
    }
  };

  return (
    <aside className="flex w-[448px] min-w-[384px] max-w-[60%] flex-col border-l" aria-label="Chat" data-chat-panel="transcript">
      <header className="flex items-center gap-1 border-b px-3 py-2">
        <h2 className="flex-1 text-sm font-semibold">Chat</h2>
        <button
          type="button"
          className="rounded p-1 hover:bg-muted"
          title="Start a new thread"
          aria-label="Start a new thread"
          onClick={() => {
            chat.reset();
            setTab("chat");
          }}
        >
          <Plus className="size-4" />
        </button>
        <button
          type="button"
          className="rounded p-1 hover:bg-muted"
          title={threads.length > 0 ? `Thread history (${threads.length})` : "Thread history"}
          aria-label="Thread history"
          onClick={() => setTab(tab === "history" ? "chat" : "history")}
        >
          <History className="size-4" />
        </button>
        <button type="button" className="rounded p-1 hover:bg-muted" title="Close chat panel" aria-label="Close chat panel" onClick={onClose}>
          <X className="size-4" />
        </button>
      </header>
      {tab === "history" ? (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <ThreadList threads={threads} current={chat.threadId} onOpen={(id) => void open(id)} onDelete={(id) => void remove(id)} />
        </div>
      ) : (
        <>
          <div className="min-h-0 flex-1 overflow-y-auto p-3">
            {chat.messages.length === 0 && (
              <div className="flex flex-col gap-2">
                <p className="text-xs text-muted-foreground">Try</p>
                {SUGGESTED_PROMPTS.map((prompt) => (
                  <button
                    key={prompt}
                    type="button"
                    className="rounded-md border px-2 py-1 text-left text-sm hover:bg-muted"
                    onClick={() => void chat.send(prompt)}
                  >
                    {prompt}
                  </button>
                ))}
              </div>
            )}
            <ChatMessages
              messages={chat.messages}
              pending={chat.pending}
              render={linkTranscriptTokens}
              onInternalLink={(href) => transcriptLinkAction(href, durationSeconds, onSeek)}
            />
          </div>
          {truncated && !hintDismissed && (
            <div className="mx-3 mb-2 flex items-start gap-2 rounded-md border bg-muted px-2 py-1 text-xs">
              <span className="flex-1">
                Answer based on part of the transcript. For the full transcript, re-index the library in Settings.
              </span>
              <button type="button" aria-label="Dismiss hint" onClick={() => setHintDismissed(true)}>
                ×
              </button>
            </div>
          )}
          {chat.error && (
            <p role="alert" className="mx-3 mb-2 rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-sm">
              {chat.error}
            </p>
          )}
          <ChatInput
            placeholder="Ask about this transcript…"
            sendTitle="Send (Enter)"
            pending={chat.pending}
            autoFocus
            onSend={chat.send}
            onStop={chat.stop}
          />
        </>
      )}
    </aside>
  );
}
