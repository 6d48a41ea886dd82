// The chat beside one transcript: a conversation kept in a thread of the job, answers streamed in
// with their time links, which seek the transcript's media and play.
import { History, Plus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  chatWithTranscriptStreaming,
  deleteChatThread,
  getChatThreadMessages,
  listChatThreads,
  prewarmModels,
} from "../ipc/commands";
import { AnswerActions } from "./AnswerActions";
import { ChatInput, ChatMessages } from "./ChatMessages";
import { ChatError, PromptList } from "./ChatParts";
import { linkTranscriptTokens, parseChatTarget } from "./chatTokens";
import { featureHintFor, type ChatFeature, type FeatureHint } from "./featureHints";
import { useChatPanelWidth } from "./panelWidth";
import { useRemoteConsent } from "../analysis/RemoteConsent";
import { usePrivacyState } from "../privacy/registry";
import { shownNames } from "../privacy/review";
import { ThreadList } from "./threadList";
import { useChatTurn } from "./useChatTurn";
import { useThreadList } from "./useThreadList";
import { queryKeys } from "../queryKeys";

export const SUGGESTED_PROMPTS = [
  "Summarize the main topics discussed.",
  "List action items with owners and timecodes.",
  "Create a table of all brand or product names mentioned and their sentiment.",
  "Where does each speaker talk about pricing?",
];

/** A time link is live only when it points inside the job; a passage link when the page can show
 * passages. */
export function transcriptLinkAction(
  href: string,
  durationSeconds: number,
  seek: (seconds: number) => void,
  showPassage?: (passage: number) => void,
): (() => void) | null {
  const target = parseChatTarget(href);
  if (target?.kind === "passage") return showPassage ? () => showPassage(target.passage) : null;
  if (!target || target.kind !== "time") return null;
  if (durationSeconds > 0 && target.seconds > durationSeconds) return null;
  return () => seek(target.seconds);
}

type ChatPanelProps = {
  jobId: string;
  jobName?: string;
  durationSeconds: number;
  onSeek: (seconds: number) => void;
  /** Shows a document's passage (its place from 1), which has no time to seek to. */
  onPassage?: (passage: number) => void;
  onClose: () => void;
  /** Opens what a request the chat cannot carry out needs instead. */
  onOpenFeature?: (feature: ChatFeature) => void;
};

/** What the panel keeps across jobs: its width, and the truncation hint once dismissed. */
function usePanelState() {
  const [truncated, setTruncated] = useState(false);
  const [hintDismissed, setHintDismissed] = useState(false);
  const width = useChatPanelWidth();
  return {
    width,
    truncated,
    setTruncated,
    hintDismissed,
    dismissHint: () => setHintDismissed(true),
  };
}

type PanelState = ReturnType<typeof usePanelState>;

export function TranscriptChatPanel(props: ChatPanelProps) {
  const panel = usePanelState();
  useEffect(() => {
    void prewarmModels({ target: "chat" });
  }, []);
  // Another job starts afresh: its own conversation, tab, hint and input.
  return <JobChat key={props.jobId} {...props} panel={panel} />;
}

function ChatPanelHeader({
  threadCount,
  onNewThread,
  onHistory,
  onClose,
}: {
  threadCount: number;
  onNewThread: () => void;
  onHistory: () => void;
  onClose: () => void;
}) {
  return (
    <header className="flex items-center gap-1 border-b px-3 py-2">
      <h2 className="flex-1 text-sm font-semibold">Chat</h2>
      <button
        type="button"
        className="rounded p-1 hover:bg-muted"
        title="Start a new thread"
        aria-label="Start a new thread"
        onClick={onNewThread}
      >
        <Plus className="size-4" />
      </button>
      <button
        type="button"
        className="rounded p-1 hover:bg-muted"
        title={threadCount > 0 ? `Thread history (${threadCount})` : "Thread history"}
        aria-label="Thread history"
        onClick={onHistory}
      >
        <History className="size-4" />
      </button>
      <button
        type="button"
        className="rounded p-1 hover:bg-muted"
        title="Close chat panel"
        aria-label="Close chat panel"
        onClick={onClose}
      >
        <X className="size-4" />
      </button>
    </header>
  );
}

/** Typed text that asks for another feature: a pointer to it, or the question asked anyway. */
function FeatureHintBar({
  hint,
  onOpen,
  onAskAnyway,
}: {
  hint: FeatureHint;
  onOpen: () => void;
  onAskAnyway: () => void;
}) {
  return (
    <div
      className="mx-3 mb-2 flex flex-col gap-1 rounded-md border bg-muted px-2 py-1 text-sm"
      data-feature-hint={hint.feature}
    >
      <span>{hint.hint}</span>
      <span className="flex gap-2">
        <button
          type="button"
          className="rounded border bg-background px-2 py-0.5 text-xs"
          onClick={onOpen}
        >
          {hint.open}
        </button>
        <button
          type="button"
          className="rounded px-2 py-0.5 text-xs hover:bg-background"
          onClick={onAskAnyway}
        >
          Ask anyway
        </button>
      </span>
    </div>
  );
}

function TruncatedHint({ onDismiss }: { onDismiss: () => void }) {
  return (
    <div className="mx-3 mb-2 flex items-start gap-2 rounded-md border bg-muted px-2 py-1 text-xs">
      <span className="flex-1">
        Answer based on part of the transcript. For the full transcript, re-index the library in
        Settings.
      </span>
      <button type="button" aria-label="Dismiss hint" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

/** The job's threads, the conversation in one of them, and the pointer to another feature that
 * typed text gets instead of an answer. */
function useJobChat(
  jobId: string,
  onTruncated: (truncated: boolean) => void,
  onOpenFeature: ((feature: ChatFeature) => void) | undefined,
) {
  const [tab, setTab] = useState<"chat" | "history">("chat");
  const [hint, setHint] = useState<(FeatureHint & { text: string }) | null>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const {
    threads,
    listed,
    refresh,
    remove: removeThread,
  } = useThreadList({
    queryKey: queryKeys.chatThreads(jobId),
    list: () => listChatThreads({ jobId }),
    remove: (threadId) => deleteChatThread({ jobId, threadId }),
    logPrefix: "[chat]",
  });
  // The job's threads once known: with any, the history shows first.
  const [seenList, setSeenList] = useState(false);
  if (listed && !seenList) {
    setSeenList(true);
    if (threads.length > 0) setTab("history");
  }

  const privacy = usePrivacyState(jobId, { read: true });
  const chat = useChatTurn<Record<string, unknown>>({
    start: ({ threadId, streamId, query }) =>
      chatWithTranscriptStreaming({ jobId, threadId, query, streamId }),
    onMeta: (meta) => onTruncated(meta.mode === "truncated"),
    onDone: (threadId) => void refresh(threadId),
  });

  const open = async (threadId: string) => {
    try {
      const stored = await getChatThreadMessages({ threadId });
      // Answers are stored as the model wrote them; coded names read as the names.
      const entities = privacy?.entities ?? [];
      chat.resume(
        threadId,
        stored.map((m) =>
          m.role === "user" ? m : { ...m, content: shownNames(m.content, entities) },
        ),
      );
      setTab("chat");
    } catch (error) {
      console.error("[chat] open thread failed", error);
    }
  };
  const remove = async (threadId: string) => {
    if (threadId === chat.threadId) chat.reset();
    await removeThread(threadId);
  };

  // Nothing of the transcript leaves this computer before the user agreed to it.
  const consent = useRemoteConsent();
  const sendAgreed = async (text: string) => (await consent.confirm()) && chat.send(text);
  // Typed text that asks for another feature gets a pointer to it instead of an answer.
  const send = (text: string) => {
    const found = featureHintFor(text);
    if (found && text.trim() !== "") {
      setHint({ ...found, text });
      return false;
    }
    setHint(null);
    return sendAgreed(text);
  };
  const askAnyway = async () => {
    if (!hint) return;
    const { text } = hint;
    setHint(null);
    if ((await sendAgreed(text)) && input.current) input.current.value = "";
  };
  const openFeature = () => {
    if (!hint) return;
    const { feature } = hint;
    setHint(null);
    if (input.current) input.current.value = "";
    onOpenFeature?.(feature);
  };

  return {
    tab,
    setTab,
    threads,
    chat,
    open,
    remove,
    consent,
    sendAgreed,
    send,
    hint,
    input,
    askAnyway,
    openFeature,
  };
}

function JobChat({
  jobId,
  jobName = "",
  durationSeconds,
  onSeek,
  onPassage,
  onClose,
  onOpenFeature,
  panel: kept,
}: ChatPanelProps & { panel: PanelState }) {
  const { truncated, hintDismissed, dismissHint } = kept;
  const { width, panel, startDrag, reset: resetWidth } = kept.width;
  const job = useJobChat(jobId, kept.setTruncated, onOpenFeature);
  const { tab, setTab, threads, chat, open, remove, consent, sendAgreed, send, hint } = job;

  const answerActions = (message: (typeof chat.messages)[number], index: number) => {
    if (message.content.trim() === "") return null;
    const question = chat.messages
      .slice(0, index)
      .reverse()
      .find((m) => m.role === "user");
    return (
      <AnswerActions
        jobId={jobId}
        jobName={jobName}
        question={question?.content ?? ""}
        answer={message.content}
      />
    );
  };

  return (
    <aside
      ref={panel}
      className="relative flex shrink-0 flex-col border-l"
      style={{ width }}
      aria-label="Chat"
      data-chat-panel="transcript"
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize chat panel"
        aria-valuenow={width}
        title="Drag to resize • double-click to reset"
        className="absolute inset-y-0 -left-1 z-10 w-2 cursor-col-resize hover:bg-primary/20"
        onPointerDown={startDrag}
        onDoubleClick={resetWidth}
      />
      <ChatPanelHeader
        threadCount={threads.length}
        onNewThread={() => {
          chat.reset();
          setTab("chat");
        }}
        onHistory={() => setTab(tab === "history" ? "chat" : "history")}
        onClose={onClose}
      />
      {tab === "history" ? (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <ThreadList
            threads={threads}
            current={chat.threadId}
            onOpen={(id) => void open(id)}
            onDelete={(id) => void remove(id)}
          />
        </div>
      ) : (
        <>
          <div className="min-h-0 flex-1 overflow-y-auto p-3">
            {chat.messages.length === 0 && (
              <PromptList
                prompts={SUGGESTED_PROMPTS}
                lead="Try"
                onPick={(p) => void sendAgreed(p)}
              />
            )}
            <ChatMessages
              messages={chat.messages}
              pending={chat.pending}
              notice={chat.notice}
              render={linkTranscriptTokens}
              onInternalLink={(href) =>
                transcriptLinkAction(href, durationSeconds, onSeek, onPassage)
              }
              actions={answerActions}
            />
          </div>
          {truncated && !hintDismissed && <TruncatedHint onDismiss={dismissHint} />}
          {hint && (
            <FeatureHintBar
              hint={hint}
              onOpen={job.openFeature}
              onAskAnyway={() => void job.askAnyway()}
            />
          )}
          {chat.error && <ChatError error={chat.error} facts={chat.errorFacts} className="mx-3" />}
          <ChatInput
            placeholder="Ask about this transcript…"
            sendTitle="Send (Enter)"
            pending={chat.pending}
            autoFocus
            inputRef={job.input}
            onSend={send}
            onStop={chat.stop}
          />
        </>
      )}
      {consent.dialog}
    </aside>
  );
}
