// The project page's language-model products: the summary (Actions → Summarize, the "AI summary"
// panel), translations (Actions → Language; the editor shows the one chosen), and the "AI suggestions"
// panel. One hook holds their state and handlers for the page; the components below draw them
// where the page places them.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import {
  MenuItem,
  MenuSeparator,
  MenuSub,
  MenuSubContent,
  MenuSubTrigger,
} from "../components/ui/menu";
import {
  cancelSummary,
  cancelTranslation,
  deleteTranslation,
  getActiveLlmProviderId,
  summarizeJob,
  translateJob,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { errorCode, type ErrorCode } from "../ipc/errors";
import { plainError } from "../lib/plainError";
import { queryKeys } from "../queryKeys";
import type { JobDetail as TranscriptDetail } from "../ipc/replies";
import {
  NO_PROVIDER_TEXT,
  shortError,
  sourceLanguage,
  TRANSLATION_LANGUAGES,
  translationLanguageName,
  type SegmentState,
} from "./analysis";
import { usePrivacyState } from "../privacy/registry";
import { shownNames } from "../privacy/review";
import { useRemoteConsent } from "./RemoteConsent";
import { SuggestionsPanel } from "./SuggestionsPanel";
import { SummaryPanel } from "./SummaryPanel";

/** The cached translation rows of one job and language. */
export function translationKey(jobId: string, language: string) {
  return [...queryKeys.editorTranslations(jobId), language] as const;
}

type TranslateState =
  | { kind: "idle" }
  | { kind: "running"; language: string }
  | { kind: "error"; language: string; message: string; code: ErrorCode | null };
type SummaryState =
  | { kind: "idle" }
  | { kind: "running" }
  | { kind: "error"; message: string; code: ErrorCode | null };

export interface AiProducts {
  jobId: string;
  /** The language of the translation shown in the editor, or null for the source. */
  translation: string | null;
  translationShown: boolean;
  /** The language a translation is being made into, or null. */
  translating: string | null;
  /** The last failure of a translation or a summary. */
  error: string | null;
  /** Its code, when the backend gave one. */
  errorCode: ErrorCode | null;
  /** A notice the user dismisses (no language model set up). */
  notice: string | null;
  dismissNotice: () => void;
  summary: {
    text: string | null;
    generatedAt: number | null;
    running: boolean;
    expanded: boolean;
    toggle: () => void;
    noProvider: boolean;
  };
  suggestions: {
    open: boolean;
    durationSeconds: number | null;
    segments: SegmentState[];
    speakerNames: Map<string, string>;
    onJump: (segmentId: number, text: string) => void;
    onApplied: () => void;
    close: () => void;
  };
  /** A summary or a translation is being made. */
  busy: boolean;
  /** The question asked before transcript text goes to a provider off this computer. */
  consentDialog: ReactNode;
  menu: {
    summarizeLabel: string;
    summarizeDisabled: boolean;
    summarize: () => void;
    openSuggestions: () => void;
    languageLabel: string;
    source: { code: string; shown: boolean; show: () => void };
    available: {
      code: string;
      name: string;
      shown: boolean;
      show: () => void;
      remove: () => void;
    }[];
    offered: { code: string; name: string; translate: () => void }[];
    translating: boolean;
  };
}

/** Translates the job; `shown` is called once the translation is there to show. */
async function translateInto(
  queryClient: QueryClient,
  jobId: string,
  language: string,
  setTranslate: (state: TranslateState) => void,
  shown: () => void,
) {
  setTranslate({ kind: "running", language });
  try {
    await translateJob({ jobId, targetLang: language });
    await queryClient.invalidateQueries({ queryKey: translationKey(jobId, language) });
    shown();
    setTranslate({ kind: "idle" });
  } catch (error) {
    setTranslate({
      kind: "error",
      language,
      message: errorMessage(error),
      code: errorCode(error),
    });
  }
}

/** Makes the job's summary; the shown detail takes it as soon as it is written. */
async function summarizeInto(
  queryClient: QueryClient,
  jobId: string,
  setSummary: (state: SummaryState) => void,
) {
  setSummary({ kind: "running" });
  try {
    const reply = await summarizeJob({ jobId });
    queryClient.setQueriesData<TranscriptDetail>({ queryKey: queryKeys.editor(jobId) }, (d) =>
      d
        ? {
            ...d,
            job: {
              ...d.job,
              summary_text: reply.summary,
              summary_generated_at: reply.generated_at_ms,
            },
          }
        : d,
    );
    setSummary({ kind: "idle" });
  } catch (error) {
    setSummary({ kind: "error", message: errorMessage(error), code: errorCode(error) });
  }
}

/** Rows made before, by the row object: a landed save makes one row again, not all of them. */
const madeRows = new WeakMap<TranscriptDetail["segments"][number], SegmentState>();

function suggestionRow(s: TranscriptDetail["segments"][number]): SegmentState {
  let row = madeRows.get(s);
  if (!row) {
    row = {
      id: Number(s.id),
      text: String(s.text ?? ""),
      edit_version: Number(s.edit_version ?? 0),
      speaker_key: (s.speaker_key as string | null) ?? null,
    };
    madeRows.set(s, row);
  }
  return row;
}

/** The segments and speaker names the suggestions are made over. */
function useSuggestionRows(detail: TranscriptDetail | null) {
  const speakerNames = useMemo(
    () =>
      new Map(
        (detail?.speakers ?? []).map((s) => [s.speaker_key, s.display_name || s.speaker_key]),
      ),
    [detail?.speakers],
  );
  const segments = useMemo(() => (detail?.segments ?? []).map(suggestionRow), [detail?.segments]);
  return { speakerNames, segments };
}

/** What the products show for the job: the translation shown and the runs, the summary's
 * state, the suggestions panel and the notice. */
function useProductsState(jobId: string) {
  const [target, setTarget] = useState<string | null>(null);
  const [translate, setTranslate] = useState<TranslateState>({ kind: "idle" });
  const [summary, setSummary] = useState<SummaryState>({ kind: "idle" });
  const [expanded, setExpanded] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  // Another job starts from a clean slate, reset while rendering so no frame shows the old one.
  const [shownJob, setShownJob] = useState(jobId);
  if (shownJob !== jobId) {
    setShownJob(jobId);
    setTarget(null);
    setExpanded(false);
    setSuggestionsOpen(false);
    setNotice(null);
    setTranslate({ kind: "idle" });
    setSummary({ kind: "idle" });
  }

  return {
    target,
    setTarget,
    translate,
    setTranslate,
    summary,
    setSummary,
    expanded,
    setExpanded,
    suggestionsOpen,
    setSuggestionsOpen,
    notice,
    setNotice,
  };
}

export function useAiProducts({
  jobId,
  detail,
  reload,
  onJump,
}: {
  jobId: string;
  detail: TranscriptDetail | null;
  reload: () => void;
  onJump: (segmentId: number, text: string) => void;
}): AiProducts {
  const queryClient = useQueryClient();
  const provider = useQuery({
    queryKey: queryKeys.activeLlmProvider,
    queryFn: () => getActiveLlmProviderId(),
  });
  const noProvider = provider.data === "disabled";
  const products = useProductsState(jobId);
  const { target, setTarget, translate, setTranslate, summary, setSummary } = products;
  const { expanded, setExpanded, suggestionsOpen, setSuggestionsOpen, notice, setNotice } =
    products;
  const consent = useRemoteConsent();
  const job = (detail?.job ?? {}) as Record<string, unknown>;
  // Stored as the model wrote it; the codes of coded names read as the names.
  const privacy = usePrivacyState(jobId, { read: true });
  const summaryText =
    typeof job.summary_text === "string"
      ? shownNames(job.summary_text, privacy?.entities ?? [])
      : null;
  const generatedAt =
    typeof job.summary_generated_at === "number" ? job.summary_generated_at : null;
  const source = sourceLanguage(
    job as { language?: string | null; detected_language?: string | null },
  );
  const available = detail?.available_languages ?? [];
  const running = translate.kind === "running";

  const runTranslation = (language: string) => {
    if (noProvider) {
      setNotice(NO_PROVIDER_TEXT);
      return;
    }
    consent.ask(() => void translateNow(language));
  };
  const translateNow = (language: string) =>
    translateInto(queryClient, jobId, language, setTranslate, () => {
      reload();
      setTarget(language);
    });
  const removeTranslation = async (language: string) => {
    try {
      await deleteTranslation({ jobId, targetLang: language });
    } catch (error) {
      console.error("[translation] delete_translation failed:", error);
    }
    if (target === language) setTarget(null);
    reload();
  };
  const runSummary = () => {
    setExpanded(true);
    if (noProvider) {
      setNotice(NO_PROVIDER_TEXT);
      return;
    }
    consent.ask(() => void summarizeNow());
  };
  const summarizeNow = () => summarizeInto(queryClient, jobId, setSummary);

  const { speakerNames, segments } = useSuggestionRows(detail);

  const failure =
    translate.kind === "error" ? translate : summary.kind === "error" ? summary : null;

  return {
    jobId,
    translation: target,
    translationShown: target !== null,
    translating: translate.kind === "running" ? translate.language : null,
    error: failure?.message ?? null,
    errorCode: failure?.code ?? null,
    notice,
    dismissNotice: () => setNotice(null),
    summary: {
      text: summaryText,
      generatedAt,
      running: summary.kind === "running",
      expanded,
      toggle: () => setExpanded((e) => !e),
      noProvider,
    },
    suggestions: {
      open: suggestionsOpen,
      durationSeconds: Number(job.duration_seconds) > 0 ? Number(job.duration_seconds) : null,
      segments,
      speakerNames,
      onJump,
      onApplied: reload,
      close: () => setSuggestionsOpen(false),
    },
    busy: running || summary.kind === "running",
    consentDialog: consent.dialog,
    menu: {
      summarizeLabel:
        summary.kind === "running" ? "Summarizing…" : summaryText ? "Re-summarize" : "Summarize",
      summarizeDisabled: summary.kind === "running" || target !== null,
      summarize: () => runSummary(),
      openSuggestions: () => {
        if (noProvider) setNotice(NO_PROVIDER_TEXT);
        setSuggestionsOpen(true);
      },
      languageLabel: `Language · ${target ? translationLanguageName(target) : source ? translationLanguageName(source) : "Original"}`,
      source: {
        code: source ?? "—",
        shown: target === null,
        show: () => setTarget(null),
      },
      available: available.map((code) => ({
        code,
        name: translationLanguageName(code),
        shown: target === code,
        show: () => setTarget(code),
        remove: () => void removeTranslation(code),
      })),
      offered: TRANSLATION_LANGUAGES.filter(([code]) => code !== job.language).map(
        ([code, name]) => ({
          code,
          name,
          translate: () => runTranslation(code),
        }),
      ),
      translating: running,
    },
  };
}

/** The page header's notes: a translation in progress, the translation shown, the last failure. */
export function AiHeader({ ai }: { ai: AiProducts }) {
  const plain = ai.error ? plainError(ai.error, { code: ai.errorCode }) : null;
  return (
    <>
      {ai.translating && (
        <span className="flex items-center gap-1 text-xs text-muted-foreground" role="status">
          <Loader2 className="size-3 animate-spin" />
          {`Translating to ${translationLanguageName(ai.translating)}…`}
        </span>
      )}
      {ai.translation && (
        <span
          className="rounded bg-muted px-2 py-0.5 text-xs"
          title="Switch back under Actions → Language"
          data-translation-badge=""
        >
          {`${translationLanguageName(ai.translation)} translation`}
        </span>
      )}
      {plain && (
        <span
          className="text-xs text-red-700 dark:text-destructive"
          title={plain.details ? `${plain.text}\n\n${plain.details}` : plain.text}
          role="alert"
        >
          {shortError(plain.text)}
        </span>
      )}
    </>
  );
}

/** Above the transcript: the running translation with its cancel, the notice, the summary panel. */
export function AiBanners({ ai }: { ai: AiProducts }) {
  const { jobId, summary } = ai;
  return (
    <>
      {ai.consentDialog}
      {ai.translating && (
        <div
          role="status"
          className="mx-4 mt-2 flex items-center gap-2 rounded-md border px-3 py-2 text-sm"
        >
          <Loader2 className="size-4 animate-spin" />
          <span className="flex-1">{`Translating to ${translationLanguageName(ai.translating)}… This usually takes 10–30 seconds.`}</span>
          <button
            type="button"
            className="text-xs underline"
            onClick={() => void cancelTranslation({ jobId })}
          >
            Cancel
          </button>
        </div>
      )}
      {ai.notice && (
        <div
          role="alert"
          className="mx-4 mt-2 flex items-center gap-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm"
          data-ai-notice=""
        >
          <span className="flex-1">{ai.notice}</span>
          <button type="button" className="text-xs underline" onClick={ai.dismissNotice}>
            Dismiss
          </button>
        </div>
      )}
      <SummaryPanel
        summary={summary.text}
        generatedAt={summary.generatedAt}
        running={summary.running}
        expanded={summary.expanded}
        onToggle={summary.toggle}
        noProvider={summary.noProvider}
        onCancel={() => void cancelSummary({ jobId })}
      />
    </>
  );
}

/** The "AI suggestions" side panel; none while a translation is shown. */
export function AiSidePanel({ ai }: { ai: AiProducts }) {
  if (ai.translationShown) return null;
  const s = ai.suggestions;
  return (
    <SuggestionsPanel
      jobId={ai.jobId}
      open={s.open}
      durationSeconds={s.durationSeconds}
      segments={s.segments}
      speakerNames={s.speakerNames}
      onJump={s.onJump}
      onApplied={s.onApplied}
      onClose={s.close}
    />
  );
}

/** The page's Actions menu entries of the language-model products. */
export function AiActions({ ai }: { ai: AiProducts }) {
  const m = ai.menu;
  const locked = ai.translationShown ? "Switch to the source language first" : undefined;
  return (
    <>
      <MenuItem disabled={m.summarizeDisabled} title={locked} onSelect={m.summarize}>
        {m.summarizeLabel}
      </MenuItem>
      <MenuItem disabled={ai.translationShown} title={locked} onSelect={m.openSuggestions}>
        AI suggestions
      </MenuItem>
      <MenuSub>
        <MenuSubTrigger disabled={m.translating}>
          {m.translating && <Loader2 className="size-3 animate-spin" />}
          {m.languageLabel}
        </MenuSubTrigger>
        <MenuSubContent>
          <MenuItem
            onSelect={m.source.show}
          >{`Source (${m.source.code})${m.source.shown ? " ✓" : ""}`}</MenuItem>
          {m.available.length > 0 && <MenuSeparator />}
          {m.available.map((a) => (
            <MenuItem key={a.code} onSelect={a.show} data-language={a.code}>
              <span className="flex-1">{`${a.name}${a.shown ? " ✓" : ""}`}</span>
              <button
                type="button"
                aria-label={`Delete ${a.name} translation`}
                className="ml-2 text-xs text-muted-foreground"
                onClick={(event) => {
                  event.stopPropagation();
                  a.remove();
                }}
              >
                ✕
              </button>
            </MenuItem>
          ))}
          <MenuSeparator />
          <MenuSub>
            <MenuSubTrigger disabled={m.translating}>Translate to…</MenuSubTrigger>
            <MenuSubContent>
              {m.offered.map((o) => (
                <MenuItem key={o.code} onSelect={o.translate} data-translate={o.code}>
                  {o.name}
                </MenuItem>
              ))}
            </MenuSubContent>
          </MenuSub>
        </MenuSubContent>
      </MenuSub>
    </>
  );
}
