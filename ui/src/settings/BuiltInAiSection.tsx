// The "Built-in AI" category of the Settings page: the language-model switch, the suggestion
// switches, and under "Advanced" the provider form (choose, configure, key, save, test), the
// automatic suggestions, the personal-data profile and the search index.
import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import {
  clearLlmApiKey,
  embeddingStatus,
  getAnalyzeSettings,
  getLlmSettings,
  hasLlmApiKey,
  listModels,
  retroIndexAll,
  setAnalyzeSettings,
  setAutoEmbed,
  setLlmApiKey,
  setLlmSettings,
  testLlmProvider,
  type AnalyzeSettings,
  type KeyProvider,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import { Input, Label } from "../components/ui/input";
import { cn } from "../lib/cn";
import { MODEL_IDS } from "../models/ids";
import { findModel, isReady } from "../models/recommendation";
import { queryKeys } from "../queryKeys";
import { isModelList } from "../models/useModelNotices";
import PersonalDataSection from "./PersonalDataSection";
import { searchSwitchHint } from "./searchHint";
import { Block, ChoiceSelect, ErrorLine, SwitchRow, type Choice } from "./SectionParts";
import type { LlmKind, LlmConfig } from "../ipc/replies";
export type { LlmKind, LlmConfig };

const OPENAI_KEY_REF = "tolvanmere:llm:openai_compat";
// The fields of the picked provider, under its card.
const FIELDS = "mt-3 flex flex-col gap-3 border-t border-(--line) pt-3 pl-7";

export const PROVIDER_CHOICES: { kind: LlmKind; label: string; description: string }[] = [
  {
    kind: "bundled_qwen",
    label: "Bundled Qwen3-4B (recommended)",
    description: "Runs on this computer. 2.5 GB download.",
  },
  {
    kind: "local_gguf",
    label: "Use an existing local model",
    description: "A GGUF file you already have.",
  },
  {
    kind: "openai_compatible",
    label: "Connect to a local server (Ollama, LM Studio) or OpenAI",
    description:
      "Any OpenAI-compatible server. Sends transcripts to it: off this computer unless the server runs here. Ollama needs no key.",
  },
  {
    kind: "anthropic",
    label: "Use Claude (Anthropic API key)",
    description: "Sends transcripts to Anthropic.",
  },
  {
    kind: "gemini",
    label: "Use Gemini (Google API key)",
    description: "Sends transcripts to Google.",
  },
  { kind: "disabled", label: "No LLM", description: "Turns off Summarize, Translate, and Chat." },
];

const TEMPLATES: readonly Choice<string>[] = [
  { value: "qwen3", label: "Qwen / ChatML" },
  { value: "llama3", label: "Llama 3" },
  { value: "mistral", label: "Mistral Instruct" },
  { value: "gemma", label: "Gemma" },
];

/** The configuration a kind starts with when the user picks it. */
export function defaultsFor(kind: LlmKind): LlmConfig {
  switch (kind) {
    case "local_gguf":
      return { kind, path: "", template: "qwen3" };
    case "openai_compatible":
      return {
        kind,
        base_url: "http://127.0.0.1:11434/v1",
        model: "llama3.1:8b",
        api_key_ref: null,
      };
    case "anthropic":
      return { kind, model: "claude-haiku-4-5", api_key_ref: "tolvanmere:llm:anthropic" };
    case "gemini":
      return { kind, model: "gemini-2.5-flash-lite", api_key_ref: "tolvanmere:llm:gemini" };
    default:
      return { kind };
  }
}

/** The provider id of the key commands, or none when the kind sends no key. */
export function keyProviderOf(config: LlmConfig): KeyProvider | null {
  if (config.kind === "anthropic") return "anthropic";
  if (config.kind === "gemini") return "gemini";
  if (config.kind === "openai_compatible" && config.api_key_ref) return "openai_compat";
  return null;
}

/** The first check the form fails, or none. */
export function validate(config: LlmConfig): string | null {
  const blank = (text?: string) => !text || text.trim() === "";
  if (config.kind === "local_gguf" && blank(config.path)) return "Pick a GGUF model file.";
  if (config.kind === "openai_compatible" && blank(config.base_url)) return "Base URL is required.";
  if (
    (config.kind === "openai_compatible" ||
      config.kind === "anthropic" ||
      config.kind === "gemini") &&
    blank(config.model)
  ) {
    return "Model name is required.";
  }
  return null;
}

/** How the saved configuration reads in the status row. */
export function describeProvider(config: LlmConfig): string {
  switch (config.kind) {
    case "disabled":
      return "disabled";
    case "bundled_qwen":
      return "bundled Qwen3-4B (local)";
    case "local_gguf":
      return `local GGUF (${config.template ?? ""})`;
    case "openai_compatible":
      return `${config.model ?? ""} @ ${config.base_url ?? ""}`;
    case "anthropic":
      return `Anthropic ${config.model ?? ""}`;
    case "gemini":
      return `Gemini ${config.model ?? ""}`;
  }
}

const MODEL_MISSING =
  "The built-in model isn't on this computer yet: a 2.5 GB download under Advanced.";

/** The host of a server address when it is not this computer, else null. */
export function remoteHost(baseUrl: string | null | undefined): string | null {
  let host: string;
  try {
    host = new URL(baseUrl ?? "").hostname.toLowerCase();
  } catch {
    return null;
  }
  const local =
    host === "localhost" ||
    host.endsWith(".localhost") ||
    host === "[::1]" ||
    host === "::1" ||
    /^127\.\d+\.\d+\.\d+$/.test(host);
  return local || host === "" ? null : host;
}

function switchHint(kind: LlmKind | undefined, config?: LlmConfig): string {
  switch (kind) {
    case undefined:
      return "Loading…";
    case "anthropic":
      return "Using Claude. Sends transcripts to Anthropic. Change it under Advanced.";
    case "gemini":
      return "Using Gemini. Sends transcripts to Google. Change it under Advanced.";
    case "openai_compatible": {
      const host = remoteHost(config?.base_url);
      return host
        ? `Using a server you set up. Sends transcripts to ${host}. Change it under Advanced.`
        : "Using a server you set up on this computer. Change it under Advanced.";
    }
    case "local_gguf":
      return "Using your own model file. Change it under Advanced.";
    default:
      return "Runs on this computer. 2.5 GB download.";
  }
}

/** A failure cut to 50 characters, the last one an ellipsis when cut. */
export function shortened(message: string): string {
  const chars = Array.from(message);
  return chars.length <= 50 ? message : `${chars.slice(0, 49).join("")}…`;
}

function plural(count: number, one: string): string {
  return `${count.toLocaleString()} ${one}${count === 1 ? "" : "s"}`;
}

function useLlmSettings() {
  return useQuery({
    queryKey: queryKeys.llmSettings,
    queryFn: () => getLlmSettings(),
    staleTime: 60_000,
  });
}

function KeyBlock(props: {
  provider: KeyProvider;
  optional: boolean;
  keyText: string;
  onKeyText: (text: string) => void;
}) {
  const client = useQueryClient();
  const stored = useQuery({
    queryKey: queryKeys.llmHasKey(props.provider),
    queryFn: () => hasLlmApiKey({ provider: props.provider }),
    staleTime: 30_000,
  });
  const remove = useMutation({
    mutationFn: () => clearLlmApiKey({ provider: props.provider }),
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.llmHasKey(props.provider) }),
  });
  return (
    <div className="flex flex-col gap-1.5">
      <Label className="flex items-center gap-2">
        API key {props.optional ? "(optional)" : ""}
        {stored.data ? (
          <span className="text-xs font-normal text-muted-foreground">Stored ✓</span>
        ) : null}
      </Label>
      <div className="flex items-center gap-2">
        <Input
          type="password"
          aria-label="API key"
          className="h-9 max-w-md"
          autoComplete="off"
          placeholder={stored.data ? "•••••••• (leave blank to keep)" : "Paste your key"}
          value={props.keyText}
          onChange={(event) => props.onKeyText(event.target.value)}
        />
        {stored.data ? (
          <Button
            variant="outline"
            size="sm"
            onClick={() => remove.mutate()}
            disabled={remove.isPending}
          >
            Remove
          </Button>
        ) : null}
      </div>
      <p className="text-xs text-muted-foreground">Kept in your system keychain.</p>
    </div>
  );
}

function ProviderFields(props: {
  config: LlmConfig;
  onChange: (config: LlmConfig) => void;
  keyText: string;
  onKeyText: (text: string) => void;
}) {
  const { config, onChange } = props;
  const field = (name: keyof LlmConfig, label: string, placeholder: string) => (
    <label className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{label}</span>
      <Input
        aria-label={label}
        className="h-9 max-w-md"
        placeholder={placeholder}
        value={(config[name] as string | undefined) ?? ""}
        onChange={(event) => onChange({ ...config, [name]: event.target.value })}
      />
    </label>
  );
  switch (config.kind) {
    case "local_gguf":
      return (
        <div className={FIELDS}>
          {field("path", "Model file path", "/home/you/models/model.Q4_K_M.gguf")}
          <div className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">Chat template</span>
            <ChoiceSelect
              label="Chat template"
              value={config.template ?? "qwen3"}
              choices={TEMPLATES}
              onChange={(template) => onChange({ ...config, template })}
            />
            <p className="text-xs text-muted-foreground">
              Must match your model, or replies come out garbled.
            </p>
          </div>
        </div>
      );
    case "openai_compatible":
      return (
        <div className={FIELDS}>
          {field("base_url", "Base URL", "http://127.0.0.1:11434/v1 or https://api.openai.com/v1")}
          {field("model", "Model", "gpt-4o-mini — or llama3.1:8b for Ollama")}
          <label className="flex items-center gap-2 text-sm">
            <Checkbox
              aria-label="Send this key (off for local servers)"
              checked={Boolean(config.api_key_ref)}
              onCheckedChange={(checked) =>
                onChange({ ...config, api_key_ref: checked === true ? OPENAI_KEY_REF : null })
              }
            />
            Send this key (off for local servers)
          </label>
          <KeyBlock
            provider="openai_compat"
            optional
            keyText={props.keyText}
            onKeyText={props.onKeyText}
          />
        </div>
      );
    case "anthropic":
    case "gemini":
      return (
        <div className={FIELDS}>
          {field("model", "Model", defaultsFor(config.kind).model ?? "")}
          <KeyBlock
            provider={config.kind}
            optional={false}
            keyText={props.keyText}
            onKeyText={props.onKeyText}
          />
        </div>
      );
    default:
      return null;
  }
}

function TestButton(props: {
  saved: LlmConfig;
  result: TestResult | null;
  onResult: (r: TestResult | null) => void;
}) {
  const test = useMutation({
    mutationFn: () => testLlmProvider(),
    onMutate: () => props.onResult(null),
    onSuccess: (report) =>
      props.onResult({ ok: true, text: `✓ ${report.model} (${report.latency_ms} ms)` }),
    onError: (error) => {
      const message = errorMessage(error);
      props.onResult({ ok: false, text: `✗ ${shortened(message)}`, title: message });
    },
  });
  return (
    <>
      {props.result ? (
        <span
          role="status"
          title={props.result.title}
          className={cn(
            "text-sm",
            props.result.ok
              ? "text-emerald-700 dark:text-emerald-400"
              : "text-red-700 dark:text-destructive",
          )}
        >
          {props.result.text}
        </span>
      ) : null}
      <Button
        variant="outline"
        size="sm"
        className="ml-auto"
        onClick={() => test.mutate()}
        disabled={test.isPending || props.saved.kind === "disabled"}
      >
        {test.isPending ? "Testing…" : "Test"}
      </Button>
    </>
  );
}

interface TestResult {
  ok: boolean;
  text: string;
  title?: string;
}

function ProviderForm(props: { saved: LlmConfig }) {
  const client = useQueryClient();
  const [draft, setDraft] = useState<LlmConfig>(props.saved);
  const [keyText, setKeyText] = useState("");
  const [status, setStatus] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<TestResult | null>(null);

  // A newly stored configuration replaces the draft and the typed key.
  const [shownSaved, setShownSaved] = useState(props.saved);
  if (shownSaved !== props.saved) {
    setShownSaved(props.saved);
    setDraft(props.saved);
    setKeyText("");
  }

  const save = useMutation({
    mutationFn: async (config: LlmConfig) => {
      const problem = validate(config);
      if (problem) throw new Error(problem);
      const provider = keyProviderOf(config);
      if (provider && keyText.trim() !== "") {
        await setLlmApiKey({ provider, key: keyText.trim() });
        setKeyText("");
      }
      await setLlmSettings({ config });
    },
    onMutate: () => setStatus(null),
    onSuccess: () => {
      setStatus("Saved");
      setTestResult(null);
      void client.invalidateQueries({ queryKey: queryKeys.llmSettings });
      void client.invalidateQueries({ queryKey: ["llm-has-key"] });
      void client.invalidateQueries({ queryKey: queryKeys.activeLlmProvider });
    },
    onError: (error) => setStatus(errorMessage(error)),
  });

  return (
    <Block title="AI model">
      <div className="flex items-center gap-3 text-sm">
        <span>Active: {describeProvider(props.saved)}</span>
        <TestButton saved={props.saved} result={testResult} onResult={setTestResult} />
      </div>
      <RadioGroup
        aria-label="Provider"
        className="flex flex-col gap-2"
        value={draft.kind}
        onValueChange={(kind) => {
          setDraft(defaultsFor(kind as LlmKind));
          setKeyText("");
          setStatus(null);
        }}
      >
        {PROVIDER_CHOICES.map((choice) => (
          <div
            key={choice.kind}
            className={cn(
              "rounded-lg border border-(--line) bg-card p-3",
              draft.kind === choice.kind && "border-(--accent-line) bg-(--accent-soft)",
            )}
          >
            <label className="flex cursor-pointer items-start gap-3">
              <RadioItem value={choice.kind} aria-label={choice.label} className="mt-0.5" />
              <span className="flex flex-col gap-0.5">
                <span className="text-sm font-medium">{choice.label}</span>
                <span className="text-xs text-muted-foreground">{choice.description}</span>
              </span>
            </label>
            {draft.kind === choice.kind ? (
              <ProviderFields
                config={draft}
                onChange={setDraft}
                keyText={keyText}
                onKeyText={setKeyText}
              />
            ) : null}
          </div>
        ))}
      </RadioGroup>
      <div className="flex items-center gap-3">
        <Button size="sm" onClick={() => save.mutate(draft)} disabled={save.isPending}>
          {save.isPending ? "Saving…" : "Save changes"}
        </Button>
        {status ? (
          <span
            role="alert"
            className={cn(
              "text-sm",
              status === "Saved" ? "text-muted-foreground" : "text-red-700 dark:text-destructive",
            )}
          >
            {status}
          </span>
        ) : null}
      </div>
    </Block>
  );
}

function AutomaticSuggestions(props: {
  settings: AnalyzeSettings | undefined;
  onChange: (next: AnalyzeSettings) => void;
}) {
  const boxes: { key: keyof AnalyzeSettings; label: string; hint: string }[] = [
    {
      key: "auto_short_jobs",
      label: "Auto-run on short transcripts (<30 min)",
      hint: "Runs when you open one. Local AI only.",
    },
    {
      key: "auto_long_jobs",
      label: "Auto-run on long transcripts (30–120 min)",
      hint: "Edit suggestions only.",
    },
    {
      key: "auto_add_corrections_to_vocab",
      label: "Auto-add corrections to vocabulary",
      hint: "Saved to that transcript's vocabulary.",
    },
  ];
  return (
    <Block title="Automatic suggestions">
      {!props.settings ? (
        <p className="text-sm text-muted-foreground">Loading…</p>
      ) : (
        boxes.map((box) => (
          <label key={box.key} className="flex items-start gap-2 text-sm">
            <Checkbox
              aria-label={box.label}
              className="mt-0.5"
              checked={Boolean(props.settings?.[box.key])}
              onCheckedChange={(checked) =>
                props.onChange({ ...props.settings!, [box.key]: checked === true })
              }
            />
            <span className="flex flex-col gap-0.5">
              <span>{box.label}</span>
              <span className="text-xs text-muted-foreground">{box.hint}</span>
            </span>
          </label>
        ))
      )}
    </Block>
  );
}

function SearchIndex() {
  const client = useQueryClient();
  const status = useQuery({
    queryKey: queryKeys.embeddingStatusGlobal,
    queryFn: () => embeddingStatus(),
    staleTime: 10_000,
  });
  const [lastRun, setLastRun] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const reindex = useMutation({
    mutationFn: () => retroIndexAll(),
    onMutate: () => setFailure(null),
    onSuccess: (report) => {
      setLastRun(
        `Last run: indexed ${plural(report.segments_indexed, "segment")} across ${plural(
          report.jobs_visited,
          "project",
        )} in ${(report.elapsed_ms / 1000).toFixed(1)} s.`,
      );
      void client.invalidateQueries({ queryKey: queryKeys.embeddingStatus });
    },
    onError: (error) => {
      setFailure(errorMessage(error));
      void client.invalidateQueries({ queryKey: queryKeys.embeddingStatus });
    },
  });
  const pending = status.data?.dirty_segments_total;
  // Without its model the index waits: nothing is fetched behind the user's back.
  const waiting = status.data?.model_ready === false && (pending ?? 0) > 0;
  return (
    <Block title="Search index">
      <div className="flex items-center gap-3 text-sm">
        <span>
          {status.isPending || pending === undefined
            ? "Counting…"
            : pending === 0
              ? "Up to date"
              : `${plural(pending, "segment")} pending`}
        </span>
        <Button
          variant="outline"
          size="sm"
          onClick={() => reindex.mutate()}
          disabled={reindex.isPending}
        >
          {reindex.isPending ? "Indexing…" : "Re-index library"}
        </Button>
      </div>
      {waiting && (
        <p className="text-xs text-muted-foreground" data-testid="search-index-waiting">
          Search is not set up yet: its model is not on this computer, so new transcripts wait to be
          indexed. Re-index library downloads it and indexes them.
        </p>
      )}
      {lastRun && !failure ? <p className="text-sm text-muted-foreground">{lastRun}</p> : null}
      {failure && (
        <ErrorLine>
          Re-index failed: {failure}{" "}
          <ReportLink context="Settings — search re-index failed" error={failure} />
        </ErrorLine>
      )}
      {status.data?.model_version && (
        <p className="text-[11px] text-muted-foreground" data-testid="embedding-model-version">
          Model {status.data.model_version}
        </p>
      )}
    </Block>
  );
}

export default function BuiltInAiSection() {
  const client = useQueryClient();
  const llm = useLlmSettings();
  const analyze = useQuery({
    queryKey: queryKeys.analyzeSettings,
    queryFn: () => getAnalyzeSettings(),
  });
  const embed = useQuery({
    queryKey: queryKeys.embeddingStatusGlobal,
    queryFn: () => embeddingStatus(),
    staleTime: 10_000,
  });
  const models = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const [switchError, setSwitchError] = useState<string | null>(null);

  const toggleLlm = useMutation({
    mutationFn: (on: boolean) =>
      setLlmSettings({ config: { kind: on ? "bundled_qwen" : "disabled" } }),
    onMutate: () => setSwitchError(null),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.llmSettings });
      void client.invalidateQueries({ queryKey: queryKeys.activeLlmProvider });
    },
    onError: (error) => setSwitchError(errorMessage(error)),
  });
  const saveAnalyze = useMutation({
    mutationFn: (next: AnalyzeSettings) =>
      setAnalyzeSettings({
        autoShortJobs: next.auto_short_jobs,
        autoLongJobs: next.auto_long_jobs,
        vocabExtraction: next.vocab_extraction,
        speakerAutoLabeling: next.speaker_auto_labeling,
        autoAddCorrectionsToVocab: next.auto_add_corrections_to_vocab,
      }),
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.analyzeSettings }),
  });
  const toggleEmbed = useMutation({
    mutationFn: (enabled: boolean) => setAutoEmbed({ enabled }),
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.embeddingStatus }),
  });

  const kind = llm.data?.kind;
  const llmOn = Boolean(llm.data) && kind !== "disabled";
  // The built-in model chosen but not downloaded: nothing runs, so nothing reads as on.
  const modelMissing =
    kind === "bundled_qwen" &&
    Array.isArray(models.data) &&
    !isReady(findModel(models.data, MODEL_IDS.llm));
  const llmReady = llmOn && !modelMissing;
  const analyzeReady = Boolean(analyze.data) && llmReady;

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-muted-foreground">
        Summaries, translation, chat and search, inside Vornik.
      </p>
      <SwitchRow
        label="Summaries, translation and chat"
        hint={modelMissing ? MODEL_MISSING : switchHint(kind, llm.data)}
        checked={llmReady}
        disabled={!llm.data || toggleLlm.isPending}
        onChange={(on) => toggleLlm.mutate(on)}
      />
      <SwitchRow
        label="Suggest fixes after transcription"
        hint="Nothing changes until you accept one."
        checked={analyzeReady && Boolean(analyze.data?.vocab_extraction)}
        disabled={!analyzeReady}
        onChange={(on) =>
          analyze.data && saveAnalyze.mutate({ ...analyze.data, vocab_extraction: on })
        }
      />
      <SwitchRow
        label="Suggest speaker names"
        hint="When people introduce themselves."
        checked={analyzeReady && Boolean(analyze.data?.speaker_auto_labeling)}
        disabled={!analyzeReady}
        onChange={(on) =>
          analyze.data && saveAnalyze.mutate({ ...analyze.data, speaker_auto_labeling: on })
        }
      />
      <SwitchRow
        label="Search and Ask anything"
        hint={searchSwitchHint(isModelList(models.data) ? models.data : null)}
        checked={embed.data?.auto_embed ?? true}
        disabled={embed.isPending || toggleEmbed.isPending}
        onChange={(on) => toggleEmbed.mutate(on)}
      />
      {switchError ? (
        <p role="alert" className="text-sm text-red-700 dark:text-destructive">
          {switchError}
        </p>
      ) : null}
      <details className="rounded-lg border border-(--line) px-4 py-3">
        <summary className="cursor-pointer text-sm font-medium">
          Advanced{" "}
          <span className="text-xs font-normal text-muted-foreground">
            Model, automation, personal data, search index
          </span>
        </summary>
        <div className="mt-4 flex flex-col gap-5">
          {llm.isPending ? (
            <p className="text-sm text-muted-foreground">Loading…</p>
          ) : llm.isError ? (
            <p role="alert" className="text-sm text-red-700 dark:text-destructive">
              Couldn't load AI settings: {errorMessage(llm.error)}
            </p>
          ) : (
            <ProviderForm saved={llm.data} />
          )}
          <AutomaticSuggestions
            settings={analyze.data}
            onChange={(next) => saveAnalyze.mutate(next)}
          />
          <PersonalDataSection />
          <SearchIndex />
        </div>
      </details>
    </div>
  );
}
