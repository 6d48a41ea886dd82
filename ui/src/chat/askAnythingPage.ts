// The "Ask anything" view's state in one object: the context it asks in, the conversation and
// its threads, read by the view's header, history and conversation from its context.
import { createContext, useContext, useEffect, useMemo, useState } from "react";
import { useRemoteConsent } from "../analysis/RemoteConsent";
import { useShell } from "../shell/shellContext";
import {
  chatWithLibraryStreaming,
  deleteLibraryChatThread,
  getChatThreadMessages,
  listLibraryChatThreads,
  prewarmModels,
} from "../ipc/commands";
import type { Folder, JobRow } from "../ipc/types";
import { queryKeys } from "../queryKeys";
import type { ThreadSummary } from "./threadList";
import { useChatTurn } from "./useChatTurn";
import { useThreadList } from "./useThreadList";

export interface LibrarySource {
  job_id: string;
  job_name: string;
  folder_name: string | null;
  speaker_display_name: string | null;
  text: string;
  start_seconds: number;
  page: number | null;
}

export interface AskAnythingProps {
  folders: Folder[];
  jobs: JobRow[];
  selectedFolder: string | null;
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

export function useAskAnythingPageState({ folders, jobs, selectedFolder }: AskAnythingProps) {
  const shell = useShell();
  const [mode, setMode] = useState<"library" | "none">("library");
  const [scope, setScope] = useState<string>(selectedFolder ?? "");
  const [documentFilter, setDocumentFilter] = useState<string>("");
  const [locked, setLocked] = useState(false);
  const [tab, setTab] = useState<"chat" | "history">("chat");
  const [sources, setSources] = useState<LibrarySource[]>([]);
  const [speakers, setSpeakers] = useState<string[]>([]);
  // The last answer's passages were found by their words alone: the search model is missing.
  const [wordsOnly, setWordsOnly] = useState(false);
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
      setWordsOnly(meta.words_only === true);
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
    setWordsOnly(false);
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
      setWordsOnly(false);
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

  return {
    shell,
    mode,
    setMode,
    scope,
    setScope,
    documentFilter,
    setDocumentFilter,
    tab,
    setTab,
    sources,
    speakers,
    wordsOnly,
    resumed,
    names,
    documents,
    paths,
    threads,
    chat,
    consent,
    send,
    startNew,
    open,
    remove,
    disabled,
    allowed,
    navigate,
  };
}

export type AskAnythingPage = ReturnType<typeof useAskAnythingPageState>;

export const AskAnythingPageContext = createContext<AskAnythingPage | null>(null);

export function useAskAnythingPage(): AskAnythingPage {
  const page = useContext(AskAnythingPageContext);
  if (!page) throw new Error("useAskAnythingPage outside the Ask anything view");
  return page;
}
