// The message list both chats share: questions as plain text, answers as sanitised Markdown whose
// chat tokens become buttons through `onInternalLink`, a "Thinking…" line until the first piece
// arrives, a pulsing cursor while the answer streams, and a mark on answers cut short.
import { Loader2 } from "lucide-react";
import { useEffect, useRef } from "react";
import { Markdown } from "../lib/markdown";
import type { ChatMessageView } from "./useChatTurn";

export function ChatMessages({
  messages,
  pending,
  notice = null,
  render,
  onInternalLink,
  actions,
}: {
  messages: ChatMessageView[];
  pending: boolean;
  /** What the running turn waits for (the provider asked to try again later), shown in place of
   * "Thinking…". */
  notice?: string | null;
  /** The answer's text as Markdown with the chat tokens made links. */
  render: (content: string) => string;
  onInternalLink: (href: string) => (() => void) | null;
  actions?: (message: ChatMessageView, index: number) => React.ReactNode;
}) {
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages, pending]);
  const waiting = pending && messages.at(-1)?.role === "user";
  return (
    <div className="flex flex-col gap-3" data-chat-messages="">
      {messages.map((message, index) =>
        message.role === "user" ? (
          <div
            key={message.id}
            className="self-end rounded-lg bg-muted px-3 py-2 text-sm whitespace-pre-wrap"
            data-role="user"
          >
            {message.content}
          </div>
        ) : (
          <div
            key={message.id}
            className="text-sm"
            data-role="assistant"
            data-streaming={message.streaming || undefined}
          >
            <Markdown text={render(message.content)} onInternalLink={onInternalLink} />
            {message.streaming && (
              <span
                aria-label="generating"
                className="inline-block h-4 w-2 animate-pulse bg-foreground/60"
              />
            )}
            {message.incomplete && (
              <p className="mt-1 text-xs text-muted-foreground" data-incomplete="">
                Answer incomplete.
              </p>
            )}
            {!message.streaming && actions?.(message, index)}
          </div>
        ),
      )}
      {waiting && (
        <p className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
          <Loader2 className="size-4 animate-spin" />
          {notice ?? "Thinking…"}
        </p>
      )}
      <div ref={end} />
    </div>
  );
}

/** The input row both chats share: Enter sends, Shift+Enter breaks the line; Stop while running. */
export function ChatInput({
  placeholder,
  sendTitle,
  pending,
  onSend,
  onStop,
  autoFocus,
  inputRef,
}: {
  placeholder: string;
  sendTitle: string;
  pending: boolean;
  onSend: (text: string) => Promise<boolean> | boolean;
  onStop: () => void;
  autoFocus?: boolean;
  /** The text box, for a view that clears it itself. */
  inputRef?: React.RefObject<HTMLTextAreaElement | null>;
}) {
  const own = useRef<HTMLTextAreaElement>(null);
  const box = inputRef ?? own;
  const submit = async () => {
    const text = box.current?.value ?? "";
    if (await onSend(text)) {
      if (box.current) box.current.value = "";
    }
  };
  return (
    <form
      className="flex items-end gap-2 border-t p-2"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <textarea
        ref={box}
        rows={2}
        autoFocus={autoFocus}
        disabled={pending}
        placeholder={placeholder}
        aria-label={placeholder}
        className="min-h-10 flex-1 resize-none rounded-md border bg-background px-2 py-1 text-sm"
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey) {
            event.preventDefault();
            void submit();
          }
        }}
      />
      {pending ? (
        <button
          type="button"
          className="rounded-md border px-3 py-1 text-sm"
          title="Stop the answer"
          onClick={onStop}
        >
          Stop
        </button>
      ) : (
        <button
          type="submit"
          className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground"
          title={sendTitle}
        >
          Send
        </button>
      )}
    </form>
  );
}
