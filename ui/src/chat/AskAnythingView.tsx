// "Ask anything": chat with the whole library (within a folder or one document) or with no
// context at all, in library threads. Answers cite projects and point at views; a citation of a
// project that is in the library opens it at the cited time.
import { History, Plus } from "lucide-react";
import { WordsOnlyNote } from "../components/WordsOnlyNote";
import { ChatInput, ChatMessages } from "./ChatMessages";
import { ChatError, PromptList } from "./ChatParts";
import { linkLibraryTokens, parseChatTarget } from "./chatTokens";
import {
  AskAnythingPageContext,
  useAskAnythingPage,
  useAskAnythingPageState,
  type AskAnythingProps,
  type LibrarySource,
} from "./askAnythingPage";
import { ThreadList } from "./threadList";

export const LIBRARY_PROMPTS = [
  "What decisions were made in my recent meetings?",
  "List open action items with owners across all transcripts.",
  "What did we say about pricing, and when?",
];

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
function LibraryScope() {
  const { resumed, disabled, scope, setScope, paths, documents } = useAskAnythingPage();
  const { documentFilter, setDocumentFilter } = useAskAnythingPage();
  return resumed ? (
    <span className="text-sm text-muted-foreground">Scope locked</span>
  ) : (
    <>
      <select
        aria-label="Project scope"
        disabled={disabled}
        value={scope}
        onChange={(event) => setScope(event.target.value)}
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
          onChange={(event) => setDocumentFilter(event.target.value)}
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

/** The view's title, the context it asks in, and the new-chat and history buttons. */
function AskHeader() {
  const { disabled, mode, setMode, startNew, threads, tab, setTab } = useAskAnythingPage();
  return (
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
      {mode === "library" && <LibraryScope />}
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
  );
}

function AskHistory() {
  const { threads, chat, open, remove } = useAskAnythingPage();
  return (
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
  );
}

/** The conversation: prompts to start from, the messages with their sources, the input. */
function AskConversation() {
  const { chat, mode, send, names, allowed, shell, navigate, speakers, sources, wordsOnly } =
    useAskAnythingPage();
  return (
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
        {wordsOnly && <WordsOnlyNote className="mt-3" />}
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
  );
}

export function AskAnythingView(props: AskAnythingProps) {
  const page = useAskAnythingPageState(props);
  return (
    <AskAnythingPageContext value={page}>
      <section className="flex min-h-0 flex-1 flex-col" data-view="ask-anything">
        {page.consent.dialog}
        <AskHeader />
        {page.tab === "history" ? <AskHistory /> : <AskConversation />}
      </section>
    </AskAnythingPageContext>
  );
}
