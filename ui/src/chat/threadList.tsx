// The thread list both chats share: title, message count and local time, open with a click,
// Enter or Space, delete with its own button.
import { Trash2 } from "lucide-react";
import type { ChatThread } from "../ipc/replies";

export interface ThreadSummary {
  id: string;
  title: string;
  message_count: number;
  updated_at: number;
  context_mode?: string;
}

export function asThreads(rows: ChatThread[]): ThreadSummary[] {
  return rows
    .filter((r) => typeof r.id === "string")
    .map((r) => ({
      id: String(r.id),
      title: String(r.title ?? ""),
      message_count: Number(r.message_count ?? 0),
      updated_at: Number(r.updated_at ?? 0),
      context_mode: typeof r.context_mode === "string" ? r.context_mode : undefined,
    }));
}

/** The thread put first (newest first by updated_at), replacing its old entry. */
export function upsertThread(list: ThreadSummary[], thread: ThreadSummary): ThreadSummary[] {
  return [thread, ...list.filter((t) => t.id !== thread.id)].sort(
    (a, b) => b.updated_at - a.updated_at,
  );
}

export function ThreadList({
  threads,
  current,
  onOpen,
  onDelete,
}: {
  threads: ThreadSummary[];
  current: string | null;
  onOpen: (id: string) => void;
  onDelete: (id: string) => void;
}) {
  if (threads.length === 0)
    return <p className="p-3 text-sm text-muted-foreground">No chats yet.</p>;
  return (
    <ul className="flex flex-col gap-1 p-2" data-thread-list="">
      {threads.map((t) => (
        <li
          key={t.id}
          role="button"
          tabIndex={0}
          data-thread-id={t.id}
          aria-current={t.id === current || undefined}
          className="flex items-center gap-2 rounded-md px-2 py-1 hover:bg-muted"
          onClick={() => onOpen(t.id)}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              onOpen(t.id);
            }
          }}
        >
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm">{t.title || "Untitled"}</span>
            <span className="text-xs text-muted-foreground">
              {`${t.message_count} ${t.message_count === 1 ? "message" : "messages"} · ${new Date(t.updated_at).toLocaleString()}`}
            </span>
          </span>
          <button
            type="button"
            aria-label="Delete thread"
            className="rounded p-1 hover:bg-background"
            onClick={(event) => {
              event.stopPropagation();
              onDelete(t.id);
            }}
          >
            <Trash2 className="size-4" />
          </button>
        </li>
      ))}
    </ul>
  );
}
