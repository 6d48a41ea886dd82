// Ask anything: a question answered from the passages that library search finds in the whole
// library or in one folder's subtree. The answer is Markdown whose citations open the cited
// project at the cited moment; the passages it rests on are listed under it.
import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { ChevronDown, ChevronRight, Loader2, Send } from "lucide-react";
import { useOptionalShell } from "../app/Shell";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from "../components/ui/dialog";
import {
  askAnything,
  getActiveLlmProviderId,
  getAnalyzeSettings,
  prewarmModels,
  setRemoteConsent,
  type AnswerSource,
  type AskAnythingReply,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { Folder, JobRow } from "../ipc/types";
import { Markdown } from "../lib/markdown";
import { folderPaths } from "../library/rules";
import { minutesSeconds } from "../library/ContentSearch";
import { linkAnswer, parseAnswerLink, type AnswerLink } from "./answerLinks";

export const SUGGESTED_QUESTIONS = [
  "What decisions were made in my recent meetings?",
  "List open action items with owners across all transcripts.",
  "What did we say about pricing, and when?",
];

const ALL_PROJECTS = "";

// Providers that take the excerpts off this computer, by the names the consent question uses.
const CLOUD_PROVIDERS: Record<string, string> = {
  openai_compatible: "the OpenAI-compatible endpoint",
  anthropic: "Anthropic",
  gemini: "Google Gemini",
};

/** The cloud provider a question would go to without the user's consent yet, or null. */
async function providerNeedingConsent(): Promise<string | null> {
  const provider = await getActiveLlmProviderId();
  if (!Object.hasOwn(CLOUD_PROVIDERS, provider)) return null;
  const { remote_consent } = await getAnalyzeSettings();
  return remote_consent[provider] === true ? null : provider;
}

function ConsentDialog({
  provider,
  onCancel,
  onContinue,
}: {
  provider: string;
  onCancel: () => void;
  onContinue: () => void;
}) {
  const name = CLOUD_PROVIDERS[provider] ?? provider;
  return (
    <Dialog open onOpenChange={(open) => !open && onCancel()}>
      <DialogContent>
        <DialogTitle>Send excerpts to {name}?</DialogTitle>
        <DialogDescription>
          The passages found in your library and your question go to <strong>{name}</strong>. Audio stays on this
          device. To stay offline, pick a local model in Settings.
        </DialogDescription>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={onContinue}>Continue</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

interface Turn {
  id: number;
  question: string;
  reply: AskAnythingReply | null;
  error: string | null;
}

/** The scope choices: every folder as its path of names, sorted by name at each level. */
export function scopeOptions(folders: Folder[]): { id: string; label: string }[] {
  const paths = folderPaths(folders);
  return folders
    .map((folder) => ({ id: folder.id, path: paths.get(folder.id) ?? [folder.name] }))
    .sort((a, b) => {
      for (let i = 0; i < Math.min(a.path.length, b.path.length); i++) {
        const order = a.path[i].localeCompare(b.path[i]);
        if (order !== 0) return order;
      }
      return a.path.length - b.path.length;
    })
    .map(({ id, path }) => ({ id, label: path.join(" › ") }));
}

function SourceLine({ source, onOpen }: { source: AnswerSource; onOpen: (source: AnswerSource) => void }) {
  const help = source.source_kind === "app_doc";
  const details = (
    <>
      <span className="text-xs text-muted-foreground">
        <span className="font-medium text-foreground">{help ? `Help: ${source.job_name}` : source.job_name}</span>
        {source.folder_name && <> · {source.folder_name}</>}
        {!help && (source.speaker_display_name ?? source.speaker_key) && (
          <> · {source.speaker_display_name ?? source.speaker_key}</>
        )}
        {!help && source.page === null && <> · {minutesSeconds(source.start_seconds)}</>}
        {source.page !== null && <> · p. {source.page}</>}
      </span>
      <span className="line-clamp-2">{source.text}</span>
    </>
  );
  // Help pages are not projects of the library: they are shown, not opened.
  if (help) {
    return (
      <li data-answer-source={source.job_id} className="flex flex-col gap-0.5 px-2 py-1 text-sm">
        {details}
      </li>
    );
  }
  return (
    <li>
      <button
        type="button"
        data-answer-source={source.job_id}
        className="flex w-full flex-col items-start gap-0.5 rounded px-2 py-1 text-left text-sm hover:bg-accent"
        onClick={() => onOpen(source)}
      >
        {details}
      </button>
    </li>
  );
}

function Sources({ reply, onOpen }: { reply: AskAnythingReply; onOpen: (source: AnswerSource) => void }) {
  const [open, setOpen] = useState(false);
  if (reply.sources.length === 0 && reply.auto_detected_speakers.length === 0) return null;
  return (
    <div className="flex flex-col gap-2">
      {reply.auto_detected_speakers.length > 0 && (
        <div className="flex flex-wrap items-center gap-1 text-xs text-muted-foreground">
          Filtered to
          {reply.auto_detected_speakers.map((name) => (
            <span key={name} className="rounded-full border bg-card px-2 py-0.5 text-foreground">
              {name}
            </span>
          ))}
        </div>
      )}
      {reply.sources.length > 0 && (
        <div>
          <button
            type="button"
            aria-expanded={open}
            className="flex items-center gap-1 text-xs font-medium text-muted-foreground"
            onClick={() => setOpen(!open)}
          >
            {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
            Sources ({reply.sources.length})
          </button>
          {open && (
            <ul aria-label="Sources" className="mt-1 flex flex-col gap-1 rounded-md border bg-card p-1">
              {reply.sources.map((source, i) => (
                <SourceLine key={i} source={source} onOpen={onOpen} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

export function AskAnythingView({
  folders,
  jobs,
  initialFolderId,
}: {
  folders: Folder[];
  jobs: JobRow[];
  /** The library's selected folder, which the scope starts from. */
  initialFolderId: string | null;
}) {
  const shell = useOptionalShell();
  const options = useMemo(() => scopeOptions(folders), [folders]);
  const [scope, setScope] = useState(
    initialFolderId !== null && folders.some((f) => f.id === initialFolderId) ? initialFolderId : ALL_PROJECTS,
  );
  const [input, setInput] = useState("");
  const [turns, setTurns] = useState<Turn[]>([]);
  const [pending, setPending] = useState(false);
  const [consent, setConsent] = useState<{ provider: string; question: string } | null>(null);
  const nextId = useRef(0);
  // A reply that arrives after "New chat" belongs to no conversation on screen.
  const conversation = useRef(0);
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void prewarmModels({ target: "askAnything" });
  }, []);
  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [turns, pending]);

  const projectNames = useMemo(() => {
    const names = new Map(jobs.map(({ job }) => [job.id, job.name]));
    for (const turn of turns) {
      for (const source of turn.reply?.sources ?? []) {
        if (source.source_kind !== "app_doc") names.set(source.job_id, source.job_name);
      }
    }
    return names;
  }, [jobs, turns]);

  const follow = (link: AnswerLink) => {
    if (!shell) return;
    if (link.kind === "open") shell.openJobAt(link.jobId, link.seconds);
    else if (link.kind === "view") shell.navigate({ view: link.view });
    else shell.navigate({ settings: true, category: link.category });
  };
  const openSource = (source: AnswerSource) => shell?.openJobAt(source.job_id, source.start_seconds);

  const send = async (question: string) => {
    const id = nextId.current++;
    const started = conversation.current;
    setTurns((current) => [...current, { id, question, reply: null, error: null }]);
    setInput("");
    setPending(true);
    let reply: AskAnythingReply | null = null;
    let error: string | null = null;
    try {
      reply = await askAnything({ query: question, folderScope: scope === ALL_PROJECTS ? null : [scope] });
    } catch (failure) {
      error = errorMessage(failure);
    }
    if (started !== conversation.current) return;
    setTurns((current) => current.map((turn) => (turn.id === id ? { ...turn, reply, error } : turn)));
    setPending(false);
  };

  // Excerpts go to a cloud provider only once the user has allowed it for that provider.
  const ask = async (text: string) => {
    const question = text.trim();
    if (question === "" || pending || consent) return;
    let provider: string | null = null;
    try {
      provider = await providerNeedingConsent();
    } catch (failure) {
      console.error("[ask-anything] reading the provider failed", failure);
    }
    if (provider !== null) setConsent({ provider, question });
    else await send(question);
  };

  const allow = async () => {
    if (!consent) return;
    const { provider, question } = consent;
    setConsent(null);
    try {
      await setRemoteConsent({ providerId: provider, granted: true });
    } catch (failure) {
      setTurns((current) => [...current, { id: nextId.current++, question, reply: null, error: errorMessage(failure) }]);
      return;
    }
    await send(question);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void ask(input);
  };

  const startOver = () => {
    conversation.current++;
    setTurns([]);
    setPending(false);
  };

  const lastError = turns.length > 0 ? turns[turns.length - 1].error : null;

  return (
    <section aria-label="Ask anything" className="flex min-h-0 flex-1 flex-col">
      <header className="flex flex-wrap items-center gap-3 border-b px-6 py-3">
        <h1 className="mr-auto text-xl font-semibold text-(--slate)">Ask anything</h1>
        <label className="flex items-center gap-2 text-sm">
          <span className="text-muted-foreground">Scope</span>
          <select
            aria-label="Project scope"
            className="h-9 rounded-md border border-input bg-card px-2 text-sm"
            value={scope}
            onChange={(event) => setScope(event.target.value)}
          >
            <option value={ALL_PROJECTS}>All projects</option>
            {options.map((option) => (
              <option key={option.id} value={option.id}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
        <Button variant="outline" size="sm" aria-label="Start a new conversation" onClick={startOver}>
          New chat
        </Button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-4">
        {turns.length === 0 && (
          <div className="flex flex-col gap-2">
            <p className="text-sm text-muted-foreground">
              Ask a question about your transcripts and documents; the answer cites the passages it uses.
            </p>
            <div className="flex flex-wrap gap-2">
              {SUGGESTED_QUESTIONS.map((question) => (
                <Button key={question} variant="outline" size="sm" onClick={() => void ask(question)}>
                  {question}
                </Button>
              ))}
            </div>
          </div>
        )}
        {turns.map((turn) => (
          <article key={turn.id} className="flex flex-col gap-2">
            <p data-role="user" className="self-end rounded-lg bg-secondary px-3 py-2 text-sm">
              {turn.question}
            </p>
            {turn.reply && (
              <div data-role="assistant" className="flex flex-col gap-2 rounded-lg border bg-card px-3 py-2 text-sm">
                <Markdown
                  text={linkAnswer(turn.reply.answer, projectNames)}
                  onInternalLink={(href) => {
                    const link = parseAnswerLink(href);
                    return link && shell ? () => follow(link) : null;
                  }}
                />
                <Sources reply={turn.reply} onOpen={openSource} />
              </div>
            )}
          </article>
        ))}
        {pending && (
          <div role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
            <Loader2 aria-hidden className="size-4 animate-spin" />
            Thinking…
          </div>
        )}
        <div ref={endRef} />
      </div>
      <form onSubmit={submit} className="flex flex-col gap-2 border-t px-6 py-3">
        {lastError !== null && (
          <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
            {lastError}
          </div>
        )}
        <div className="flex items-center gap-2">
          <input
            aria-label="Question"
            className="h-10 flex-1 rounded-md border border-input bg-card px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
            placeholder="Ask anything…"
            value={input}
            disabled={pending}
            onChange={(event) => setInput(event.target.value)}
          />
          <Button type="submit" size="icon" title="Send" aria-label="Send" disabled={pending || input.trim() === ""}>
            <Send className="size-4" />
          </Button>
        </div>
      </form>
      {consent && (
        <ConsentDialog provider={consent.provider} onCancel={() => setConsent(null)} onContinue={() => void allow()} />
      )}
    </section>
  );
}
