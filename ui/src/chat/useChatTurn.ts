// One chat view's conversation: the messages, the running turn and its stream of answer events,
// the thread id, and a generation counter so that events of an abandoned turn never touch the
// messages shown now.
import { useCallback, useEffect, useRef, useState } from "react";
import { cancelChatStream } from "../ipc/commands";
import { chatStreamEvent } from "../ipc/constants";
import { errorMessage, listen, type UnlistenFn } from "../ipc/core";
import { useLatest } from "../lib/useLatest";
import { errorCode } from "../ipc/errors";
import type { FailureFacts } from "../lib/plainError";

export interface ChatMessageView {
  id: string;
  role: "user" | "assistant";
  content: string;
  streaming: boolean;
  /** The answer was cut short (error, stop) while this view watched it; it is kept but marked. A
   * stored answer reads back as "assistant" whichever way it ended. */
  incomplete: boolean;
}

export type StreamEvent =
  | { kind: "delta"; text: string }
  | { kind: "done"; total_tokens?: number }
  | { kind: "error"; message: string; code?: string; server?: string }
  /** A wait the provider asked for before the request goes again; the stream goes on. */
  | { kind: "notice"; message: string };

export interface TurnStart {
  threadId: string;
  streamId: string;
  query: string;
}

export function newId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function")
    return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** Stored messages as the view shows them. */
export function fromStored(
  threadId: string,
  stored: { role: string; content: string }[],
): ChatMessageView[] {
  return stored.map((m, index) => ({
    id: `h-${threadId}-${index}`,
    role: m.role === "user" ? "user" : "assistant",
    content: m.content,
    streaming: false,
    incomplete: false,
  }));
}

type AnswerPatch = (m: ChatMessageView | null) => ChatMessageView | null;

/** The messages with the answer patched: added, changed, or (patched to null) removed. */
function patched(list: ChatMessageView[], answerId: string, patch: AnswerPatch) {
  const index = list.findIndex((m) => m.id === answerId);
  const next = patch(index >= 0 ? list[index] : null);
  if (index < 0) return next ? [...list, next] : list;
  if (!next) return list.filter((_, i) => i !== index);
  return list.map((m, i) => (i === index ? next : m));
}

/** What one event of a turn's stream does to its answer, its notice and its failure. */
function streamHandler({
  answerId,
  patchAnswer,
  setNotice,
  setError,
  setErrorFacts,
  done,
}: {
  answerId: string;
  patchAnswer: (answerId: string, patch: AnswerPatch) => void;
  setNotice: (notice: string | null) => void;
  setError: (error: string | null) => void;
  setErrorFacts: (facts: FailureFacts | null) => void;
  done: () => void;
}) {
  return (payload: StreamEvent) => {
    if (payload.kind === "notice") {
      setNotice(payload.message);
      return;
    }
    setNotice(null);
    if (payload.kind === "delta") {
      patchAnswer(answerId, (m) =>
        m
          ? { ...m, content: m.content + payload.text }
          : {
              id: answerId,
              role: "assistant",
              content: payload.text,
              streaming: true,
              incomplete: false,
            },
      );
    } else if (payload.kind === "done") {
      patchAnswer(answerId, (m) => (m ? { ...m, streaming: false } : m));
      done();
    } else {
      setError(payload.message);
      setErrorFacts({ code: payload.code ?? null, server: payload.server ?? null });
      patchAnswer(answerId, (m) =>
        m && m.content !== "" ? { ...m, streaming: false, incomplete: true } : null,
      );
      done();
    }
  };
}

export function useChatTurn<Meta>(options: {
  start: (turn: TurnStart) => Promise<Meta>;
  onMeta?: (meta: Meta) => void;
  onDone?: (threadId: string) => void;
  logPrefix?: string;
}) {
  const [messages, setMessages] = useState<ChatMessageView[]>([]);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [errorFacts, setErrorFacts] = useState<FailureFacts | null>(null);
  const [threadId, setThreadId] = useState<string | null>(null);
  const generation = useRef(0);
  const unlisten = useRef<UnlistenFn | null>(null);
  const stream = useRef<{ id: string; answerId: string } | null>(null);
  const optionsRef = useLatest(options);

  const finish = useCallback(() => {
    unlisten.current?.();
    unlisten.current = null;
    stream.current = null;
    setPending(false);
    setNotice(null);
  }, []);

  const abandon = useCallback(() => {
    generation.current += 1;
    finish();
  }, [finish]);

  useEffect(() => abandon, [abandon]);

  const patchAnswer = (answerId: string, patch: AnswerPatch) =>
    setMessages((list) => patched(list, answerId, patch));

  /** Starts a turn; false when it was refused or failed to start (the input keeps its text). */
  const send = useCallback(
    async (text: string): Promise<boolean> => {
      const query = text.trim();
      if (query === "" || stream.current) return false;
      setError(null);
      const thread = threadId ?? newId();
      if (!threadId) setThreadId(thread);
      const mine = ++generation.current;
      const now = Date.now();
      const answerId = `a-${now}`;
      setMessages((list) => [
        ...list,
        { id: `u-${now}`, role: "user", content: query, streaming: false, incomplete: false },
      ]);
      setPending(true);
      const streamId = newId();
      stream.current = { id: streamId, answerId };
      const done = () => {
        if (generation.current !== mine) return;
        finish();
        optionsRef.current.onDone?.(thread);
      };
      try {
        const onEvent = streamHandler({
          answerId,
          patchAnswer,
          setNotice,
          setError,
          setErrorFacts,
          done,
        });
        unlisten.current = await listen<StreamEvent>(chatStreamEvent(streamId), ({ payload }) => {
          if (generation.current === mine) onEvent(payload);
        });
        const meta = await optionsRef.current.start({ threadId: thread, streamId, query });
        if (generation.current === mine) optionsRef.current.onMeta?.(meta);
        return true;
      } catch (failure) {
        console.error(
          `${optionsRef.current.logPrefix ?? "[chat]"} failed to start streaming`,
          failure,
        );
        if (generation.current === mine) {
          setError(errorMessage(failure));
          setErrorFacts({ code: errorCode(failure) });
          finish();
        }
        return false;
      }
    },
    [threadId, finish, optionsRef],
  );

  /** Stops the running answer; what arrived so far stays, marked incomplete. */
  const stop = useCallback(() => {
    const running = stream.current;
    if (!running) return;
    generation.current += 1;
    patchAnswer(running.answerId, (m) =>
      m && m.content !== "" ? { ...m, streaming: false, incomplete: true } : null,
    );
    const thread = threadId;
    finish();
    void cancelChatStream({ streamId: running.id })
      .catch((failure: unknown) => console.error("[chat] cancel failed", failure))
      .finally(() => thread && optionsRef.current.onDone?.(thread));
  }, [finish, threadId, optionsRef]);

  const reset = useCallback(() => {
    abandon();
    setMessages([]);
    setError(null);
    setThreadId(null);
  }, [abandon]);

  const resume = useCallback(
    (id: string, stored: { role: string; content: string }[]) => {
      abandon();
      setError(null);
      setThreadId(id);
      setMessages(fromStored(id, stored));
    },
    [abandon],
  );

  return {
    messages,
    pending,
    notice,
    error,
    errorFacts,
    threadId,
    send,
    stop,
    reset,
    resume,
    setError,
  };
}
