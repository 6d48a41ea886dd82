// "Ask anything": chat with the whole library (within a folder or one document) or with no
// context at all, in library threads. Answers cite projects and point at views; a citation of a
// project that is in the library opens it at the cited time.
import { History, Plus } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useRemoteConsent } from "../analysis/RemoteConsent";
import { useShell } from "../app/shellContext";
import {
  chatWithLibraryStreaming,
  deleteLibraryChatThread,
  getChatThreadMessages,
  listLibraryChatThreads,
  prewarmModels,
} from "../ipc/commands";
import type { Folder, JobRow } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import { ChatInput, ChatMessages } from "./ChatMessages";
import { ChatError, PromptList } from "./ChatParts";
import { linkLibraryTokens, parseChatTarget } from "./chatTokens";
import { ThreadList, type ThreadSummary } from "./threadList";
import { useChatTurn } from "./useChatTurn";
import { useThreadList } from "./useThreadList";

export const LIBRARY_PROMPTS = [
  "What decisions were made in my recent meetings?",
  "List open action items with owners across all transcripts.",
  "What did we say about pricing, and when?",
];

export interface LibrarySource {
  job_id: string;
  job_name: string;
  folder_name: string | null;
  speaker_display_name: string | null;
  text: string;
  start_seconds: number;
  page: number | null;
}

/** Folder paths joined by " › ", sorted by name at each level. */
export function folderPaths(folders: Folder[]): { id: string; path: string }[] {
  const children = new Map<string | null, Folder[]>();
  for (const f of folders) {
    const list = children.get(f.parent_id) ?? [];
    list.push(f);
    children.set(f.parent_id, list);
  }
  const out: { id: string; path: string }[] = [];
  const walk = (parent: string | null, prefix: string, seen: Set<string>) => {
    const list = [...(children.get(parent) ?? [])].sort((a, b) => a.name.localeCompare(b.name));
    for (const f of list) {
      if (seen.has(f.id)) continue;
      const path = prefix ? `${prefix} \u203a ${f.name}` : f.name;
      out.push({ id: f.id, path });
      walk(f.id, path, new Set([...seen, f.id]));
    }
  };
  walk(null, "", new Set());
  return out;
}

/** What a link of a library answer may do; null leaves it as text. */
export function libraryLinkAction(
  href: string,
  allowed: (jobId: string) => boolean,
  openAt: (jobId: string, seconds: number) => void,
  navigate: (target: string) => void,
): (() => void) | null {
  const target = parseChatTarget(href);
  if (!target) return null;
  if (target.kind === "cite")
    return allowed(target.jobId) ? () => openAt(target.jobId, target.seconds) : null;
  if (target.kind === "nav") return () => navigate(target.target);
  return null;
}

/** The projects and the document a library chat reads from; fixed once a thread is resumed. */
function LibraryScope({
  resumed,
  disabled,
  scope,
  onScope,
  paths,
  documents,
  documentFilter,
  onDocumentFilter,
}: {
  resumed: boolean;
  disabled: boolean;
  scope: string;
  onScope: (scope: string) => void;
  paths: { id: string; path: string }[];
  documents: JobRow[];
  documentFilter: string;
  onDocumentFilter: (jobId: string) => void;
}) {
  return resumed ? (
    <span className="text-sm text-muted-foreground">Scope locked</span>
  ) : (
    <>
      <select
        aria-label="Project scope"
        disabled={disabled}
        value={scope}
        onChange={(event) => onScope(event.target.value)}
        className="rounded-md border bg-background px-2 py-1 text-sm"
      >
        <option value="">All projects</option>
        {paths.map((p) => (
          <option key={p.id} value={p.id}>
            {p.path}
          </option>
        ))}
      </select>
      {documents.length > 0 && (
        <select
          aria-label="Document filter"
          disabled={disabled}
          value={documentFilter}
          onChange={(event) => onDocumentFilter(event.target.value)}
          className="rounded-md border bg-background px-2 py-1 text-sm"
        >
          <option value="">Any source</option>
          {documents.map(({ job }) => (
            <option key={job.id} value={job.id}>
              {job.name}
            </option>
          ))}
        </select>
      )}
    </>
  );
}

/** The speakers an answer was filtered to and the passages it drew on. */
function SpeakersAndSources({
  speakers,
  sources,
  onOpen,
}: {
  speakers: string[];
  sources: LibrarySource[];
  onOpen: (source: LibrarySource) => void;
}) {
  return (
    <>
      {speakers.length > 0 && (
        <p className="mt-3 flex flex-wrap items-center gap-1 text-xs">
          Filtered to
          {speakers.map((s) => (
            <span key={s} className="rounded-full bg-muted px-2 py-0.5">
              {s}
            </span>
          ))}
        </p>
      )}
      {sources.length > 0 && (
        <details className="mt-3 text-sm" data-sources="">
          <summary>{`Sources (${sources.length})`}</summary>
          <ul className="mt-1 flex flex-col gap-1">
            {sources.map((s, index) => (
              <li key={`${s.job_id}-${index}`}>
                <button
                  type="button"
                  className="text-left hover:underline"
                  onClick={() => onOpen(s)}
                >
                  <span className="font-medium">{s.job_name}</span>
                  {s.folder_name && ` · ${s.folder_name}`}
                  {s.speaker_display_name && ` · ${s.speaker_display_name}`}
                  <span className="block text-muted-foreground">{s.text}</span>
                </button>
              </li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}

export function AskAnythingView({
  folders,
  jobs,
  selectedFolder,
}: {
  folders: Folder[];
  jobs: JobRow[];
  selectedFolder: string | null;
}) {
  const shell = useShell();
  const [mode, setMode] = useState<"library" | "none">("library");
  const [scope, setScope] = useState<string>(selectedFolder ?? "");
  const [documentFilter, setDocumentFilter] = useState<string>("");
  const [locked, setLocked] = useState(false);
  const [tab, setTab] = useState<"chat" | "history">("chat");
  const [sources, setSources] = useState<LibrarySource[]>([]);
  const [speakers, setSpeakers] = useState<string[]>([]);
  const [resumed, setResumed] = useState(false);

  const names = useMemo(() => new Map(jobs.map(({ job }) => [job.id, job.name])), [jobs]);
  const documents = useMemo(() => jobs.filter(({ job }) => job.source_kind === "document"), [jobs]);
  const paths = useMemo(() => folderPaths(folders), [folders]);

  const {
    threads,
    refresh,
    remove: removeThread,
  } = useThreadList({
    queryKey: queryKeys.libraryChatThreads,
    list: () => listLibraryChatThreads(),
    remove: (threadId) => deleteLibraryChatThread({ threadId }),
    logPrefix: "[library-chat]",
  });

  const chat = useChatTurn<Record<string, unknown>>({
    start: ({ threadId, streamId, query }) =>
      chatWithLibraryStreaming({
        threadId,
        query,
        streamId,
        contextMode: mode,
        folderScope: mode === "library" && scope ? [scope] : null,
        jobFilter: mode === "library" && documentFilter ? [documentFilter] : null,
      }),
    onMeta: (meta) => {
      const list = Array.isArray(meta.sources) ? (meta.sources as LibrarySource[]) : [];
      setSources(list);
      setSpeakers(
        Array.isArray(meta.auto_detected_speakers) ? (meta.auto_detected_speakers as string[]) : [],
      );
    },
    onDone: (threadId) => void refresh(threadId),
    logPrefix: "[library-chat]",
  });
  // Excerpts of the library's transcripts go with a library question: asked about first.
  const consent = useRemoteConsent();
  const send = async (text: string) =>
    (mode !== "library" || (await consent.confirm())) && chat.send(text);

  useEffect(() => {
    void prewarmModels({ target: "askAnything" });
  }, []);

  const startNew = () => {
    chat.reset();
    setSources([]);
    setSpeakers([]);
    setLocked(false);
    setResumed(false);
    setTab("chat");
  };
  const open = async (thread: ThreadSummary) => {
    try {
      const stored = await getChatThreadMessages({ threadId: thread.id });
      chat.resume(thread.id, stored);
      setMode(thread.context_mode === "none" ? "none" : "library");
      setSources([]);
      setSpeakers([]);
      setLocked(true);
      setResumed(true);
      setTab("chat");
    } catch (error) {
      console.error("[library-chat] open thread failed", error);
    }
  };
  const remove = async (threadId: string) => {
    if (threadId === chat.threadId) startNew();
    await removeThread(threadId);
  };

  const disabled = locked || chat.messages.length > 0;
  const allowed = (jobId: string) => names.has(jobId);
  const navigate = (target: string) => {
    if (target.startsWith("settings:"))
      shell.navigate({ settings: true, category: target.slice("settings:".length) });
    else shell.navigate({ view: target as "library" | "ask-anything" | "vocabulary" | "meeting" });
  };

  return (
    <section className="flex min-h-0 flex-1 flex-col" data-view="ask-anything">
      {consent.dialog}
      <header className="flex flex-wrap items-center gap-2 border-b px-4 py-2">
        <h1 className="mr-2 text-lg font-semibold">Ask anything</h1>
        <select
          aria-label="Context mode"
          title="Locked after the first message"
          disabled={disabled}
          value={mode}
          onChange={(event) => setMode(event.target.value === "none" ? "none" : "library")}
          className="rounded-md border bg-background px-2 py-1 text-sm"
        >
          <option value="library">My library</option>
          <option value="none">No context</option>
        </select>
        {mode === "library" && (
          <LibraryScope
            resumed={resumed}
            disabled={disabled}
            scope={scope}
            onScope={setScope}
            paths={paths}
            documents={documents}
            documentFilter={documentFilter}
            onDocumentFilter={setDocumentFilter}
          />
        )}
        <span className="flex-1" />
        <button
          type="button"
          className="flex items-center gap-1 rounded-md border px-2 py-1 text-sm"
          aria-label="Start a new conversation"
          onClick={startNew}
        >
          <Plus className="size-4" />
          New chat
        </button>
        <button
          type="button"
          className="flex items-center gap-1 rounded-md border px-2 py-1 text-sm"
          aria-label="Thread history"
          title={threads.length > 0 ? `History (${threads.length})` : "History"}
          onClick={() => setTab(tab === "history" ? "chat" : "history")}
        >
          <History className="size-4" />
        </button>
      </header>
      {tab === "history" ? (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <ThreadList
            threads={threads}
            current={chat.threadId}
            onOpen={(id) => {
              const thread = threads.find((t) => t.id === id);
              if (thread) void open(thread);
            }}
            onDelete={(id) => void remove(id)}
          />
        </div>
      ) : (
        <>
          <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
            {chat.messages.length === 0 && mode === "library" && (
              <PromptList prompts={LIBRARY_PROMPTS} onPick={(p) => void send(p)} />
            )}
            <ChatMessages
              messages={chat.messages}
              pending={chat.pending}
              notice={chat.notice}
              render={(content) => linkLibraryTokens(content, (id) => names.get(id) ?? null)}
              onInternalLink={(href) => libraryLinkAction(href, allowed, shell.openJobAt, navigate)}
            />
            <SpeakersAndSources
              speakers={speakers}
              sources={sources}
              onOpen={(s) => shell.openJobAt(s.job_id, s.start_seconds)}
            />
          </div>
          {chat.error && <ChatError error={chat.error} facts={chat.errorFacts} className="mx-4" />}
          <ChatInput
            placeholder="Ask anything…"
            sendTitle="Send"
            pending={chat.pending}
            onSend={send}
            onStop={chat.stop}
          />
        </>
      )}
    </section>
  );
}
