// Small pieces both chats draw: the prompts offered before the first message and a failed turn.
import { PlainErrorText } from "../components/PlainErrorText";
import { cn } from "../lib/cn";
import type { FailureFacts } from "../lib/plainError";

export function PromptList({
  prompts,
  lead,
  onPick,
}: {
  prompts: readonly string[];
  /** A line above the prompts, if any. */
  lead?: string;
  onPick: (prompt: string) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      {lead && <p className="text-xs text-muted-foreground">{lead}</p>}
      {prompts.map((prompt) => (
        <button
          key={prompt}
          type="button"
          className="rounded-md border px-2 py-1 text-left text-sm hover:bg-muted"
          onClick={() => onPick(prompt)}
        >
          {prompt}
        </button>
      ))}
    </div>
  );
}

export function ChatError({
  error,
  facts,
  className,
}: {
  error: string;
  facts: FailureFacts | null;
  className: string;
}) {
  return (
    <div
      role="alert"
      className={cn(
        className,
        "mb-2 rounded-md border border-destructive/40 bg-destructive/10 px-2 py-1 text-sm",
      )}
    >
      <PlainErrorText message={error} facts={facts} />
    </div>
  );
}
