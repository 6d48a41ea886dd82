// The tour's three model steps: the speech model, the voice, speaker and search models, and the
// optional language model. Each step starts its downloads by itself, one at a time.
import { useEffect, useRef, useState, type ComponentType } from "react";
import { AudioLines, AudioWaveform, FileText, Search, Sparkles, Users } from "lucide-react";
import { Button } from "../components/ui/button";
import { setAsrEngine } from "../ipc/commands";
import type { ModelListEntry } from "../ipc/types";
import { modelName } from "../lib/modelNames";
import { COMPUTER } from "../lib/platform";
import { MODEL_IDS } from "../models/ids";
import { cardState, ModelCard, type ModelCardState } from "../models/ModelCard";
import { needsPlacingByHand, placeByHandText } from "../models/availability";
import {
  LLAMA_SERVER_MISSING,
  llamaServerFoundText,
  useLlamaServer,
  type LlamaServerState,
} from "../models/llamaServer";
import {
  auxiliaryModelIds,
  findModel,
  isReady,
  shortfallText,
  sizeText,
} from "../models/recommendation";
import type { StepProps } from "./stepProps";

export const MODELS_UNAVAILABLE = "Couldn't load the models. Set this up later in Settings.";

const SPEECH_DESCRIPTIONS: Record<string, string> = {
  [MODEL_IDS.parakeet]: "25 European languages. For others, add Whisper in Settings.",
  [MODEL_IDS.whisperSmall]: "Multilingual, sized for under 8 GB of memory.",
};

export const AUXILIARY_CARDS: Record<
  string,
  { label: string; description: string; icon: ComponentType<{ className?: string }> }
> = {
  [MODEL_IDS.vad]: {
    label: modelName(MODEL_IDS.vad, ""),
    description: "Skips silence.",
    icon: AudioWaveform,
  },
  [MODEL_IDS.speaker]: {
    label: modelName(MODEL_IDS.speaker, ""),
    description: "Tells speakers apart.",
    icon: Users,
  },
  [MODEL_IDS.speakerSegmentation]: {
    label: modelName(MODEL_IDS.speakerSegmentation, ""),
    description: "Tells speakers apart.",
    icon: Users,
  },
  [MODEL_IDS.speakerEmbedding]: {
    label: modelName(MODEL_IDS.speakerEmbedding, ""),
    description: "Needed for speaker detection.",
    icon: Users,
  },
  [MODEL_IDS.search]: {
    label: modelName(MODEL_IDS.search, ""),
    description: "Search across all transcripts.",
    icon: Search,
  },
  [MODEL_IDS.searchTokenizer]: {
    label: modelName(MODEL_IDS.searchTokenizer, ""),
    description: "Needed for search.",
    icon: FileText,
  },
};

function Heading({ title, detail }: { title: string; detail: string }) {
  return (
    <div className="flex flex-col gap-1">
      <h2 className="text-xl font-semibold text-(--slate)">{title}</h2>
      <p className="text-sm text-muted-foreground">{detail}</p>
    </div>
  );
}

function Message({ text }: { text: string }) {
  return <p className="text-sm text-muted-foreground">{text}</p>;
}

/** Marks the step done once, as soon as `complete` holds. */
function useMarkDoneWhen(complete: boolean, markDone: () => void) {
  const marked = useRef(false);
  useEffect(() => {
    if (!complete || marked.current) return;
    marked.current = true;
    markDone();
  }, [complete, markDone]);
}

interface CardInputs {
  entry: ModelListEntry;
  props: StepProps;
  waiting?: boolean;
}

function stateOf({ entry, props, waiting }: CardInputs): ModelCardState {
  const id = entry.spec.id;
  const { download, data } = props;
  return cardState({
    ready: isReady(entry),
    downloading: download.modelId === id,
    failed: download.failures.has(id),
    short: data.shortfall(id) !== undefined,
    waiting,
    byHand: needsPlacingByHand(entry),
  });
}

/** A download failure under a card, naming the model as the card does. */
function failureText(message: string | undefined, label: string, name: string): string | null {
  return message === undefined ? null : message.replace(label, name);
}

function cardTexts({ entry, props }: CardInputs) {
  const id = entry.spec.id;
  const short = props.data.shortfall(id);
  return {
    modelId: id,
    sizeBytes: entry.download_bytes,
    percent: props.download.modelId === id ? props.download.percent : null,
    error: failureText(
      props.download.failures.get(id)?.message,
      entry.spec.label,
      modelName(id, entry.spec.label),
    ),
    errorCode: props.download.failures.get(id)?.code ?? null,
    shortfall: short ? shortfallText(short) : null,
    byHandText: needsPlacingByHand(entry) ? placeByHandText(entry) : null,
    onDownload: () => props.download.start(id),
  };
}

export function AsrModelStep(props: StepProps) {
  const { data, download, markDone } = props;
  const speechId = data.recommendation?.speechModelId;
  const entry = speechId && data.models ? findModel(data.models, speechId) : undefined;
  const ready = isReady(entry);
  const byHand = needsPlacingByHand(entry);
  const started = useRef(false);

  useEffect(() => {
    if (!entry || ready || byHand || download.isPending || started.current || !data.settled) return;
    if (data.shortfall(entry.spec.id)) return;
    started.current = true;
    download.start(entry.spec.id);
  });

  useEffect(() => {
    if (ready && speechId === MODEL_IDS.parakeet) {
      setAsrEngine({ engine: "parakeet" }).catch(() => {
        // New jobs keep the engine they had; the tour goes on.
      });
    }
  }, [ready, speechId]);
  // A model no download can provide does not hold the tour up; the card says where it goes.
  useMarkDoneWhen(ready || byHand, markDone);

  if (data.hardwareState === "loading" || data.modelsState === "loading")
    return <Message text="Loading…" />;
  if (!entry) return <Message text={MODELS_UNAVAILABLE} />;
  const inputs = { entry, props };
  return (
    <div className="flex flex-col gap-4">
      <Heading title="Transcription model." detail={`Picked for your ${COMPUTER}.`} />
      <ModelCard
        {...cardTexts(inputs)}
        label={entry.spec.label}
        description={SPEECH_DESCRIPTIONS[entry.spec.id] ?? ""}
        icon={AudioLines}
        state={stateOf(inputs)}
      />
    </div>
  );
}

export function AuxiliaryModelsStep(props: StepProps) {
  const { data, download, markDone } = props;
  const failed = download.failures;
  const found = data.models
    ? auxiliaryModelIds(data.models).map((id) => findModel(data.models ?? [], id))
    : [undefined];
  const entries =
    found.length > 0 && found.every((entry) => entry !== undefined)
      ? (found as ModelListEntry[])
      : null;
  // A failed model waits for its Try again; the ones after it still start, so that no card
  // waits for a download that will never come.
  const current = entries?.find(
    (entry) => !isReady(entry) && !needsPlacingByHand(entry) && !failed.has(entry.spec.id),
  );
  const currentId = current?.spec.id;

  useEffect(() => {
    // The model just attempted is not started again by itself, whatever its list state says.
    if (!currentId || download.isPending || download.lastModelId === currentId || !data.settled)
      return;
    if (data.shortfall(currentId)) return;
    download.start(currentId);
  });
  // Failed downloads do not hold the tour: the notice above the library offers them again.
  useMarkDoneWhen(entries !== null && current === undefined && !download.isPending, markDone);

  if (data.modelsState === "loading") return <Message text="Loading…" />;
  if (!entries) return <Message text={MODELS_UNAVAILABLE} />;
  return (
    <div className="flex flex-col gap-4">
      <Heading
        title="Voice detection, speakers & search."
        detail="These run on every transcription."
      />
      <div className="grid gap-3 sm:grid-cols-2">
        {entries.map((entry) => {
          const inputs = {
            entry,
            props,
            waiting: entry.spec.id !== currentId && !failed.has(entry.spec.id),
          };
          const card = AUXILIARY_CARDS[entry.spec.id];
          return (
            <ModelCard
              key={entry.spec.id}
              {...cardTexts(inputs)}
              label={card.label}
              description={card.description}
              icon={card.icon}
              state={stateOf(inputs)}
            />
          );
        })}
      </div>
    </div>
  );
}

type LlmChoice = "download" | "skip" | null;

export const LLM_NEEDS = "It also needs llama.cpp's llama-server program, installed separately.";
export const LLM_ELSEWHERE =
  "Already running an OpenAI-compatible server such as Ollama or LM Studio? Skip this and " +
  "connect it in Settings › Built-in AI.";

/** What the step says of the server program before anything is downloaded. */
function serverText(server: LlamaServerState): string {
  if (server.state === "found") return llamaServerFoundText(server.path);
  if (server.state === "missing") return LLAMA_SERVER_MISSING;
  return LLM_NEEDS;
}

export function LlmStep(props: StepProps) {
  const { data, download, markDone, currentStatus } = props;
  const [choice, setChoice] = useState<LlmChoice>(null);
  const entry = data.models ? findModel(data.models, MODEL_IDS.llm) : undefined;
  const ready = isReady(entry);
  const byHand = needsPlacingByHand(entry);
  const short = data.shortfall(MODEL_IDS.llm);
  const server = useLlamaServer();
  const cannotRun = server.state === "missing";
  const skipRef = useRef<HTMLButtonElement>(null);
  const downloadRef = useRef<HTMLButtonElement>(null);
  // The download button held the focus until the answer turned it off: the focus stays in the step.
  useEffect(() => {
    const active = document.activeElement;
    if (cannotRun && (!active || active === document.body || active === downloadRef.current))
      skipRef.current?.focus();
  }, [cannotRun]);

  useEffect(() => {
    if (
      choice !== "download" ||
      cannotRun ||
      ready ||
      download.isPending ||
      download.lastModelId === MODEL_IDS.llm
    )
      return;
    download.start(MODEL_IDS.llm);
  });
  useMarkDoneWhen(choice === "skip" || ready || currentStatus !== undefined, markDone);

  const chooseDownload = () => {
    setChoice("download");
    if (!ready) download.start(MODEL_IDS.llm);
  };

  const heading = (
    <Heading
      title="AI features."
      detail="Optional. Powers Summarize, Translate and Find personal data."
    />
  );
  if (data.modelsState === "loading") return <Message text="Loading…" />;
  if (!entry) {
    return (
      <div className="flex flex-col gap-4">
        {heading}
        <Message text={MODELS_UNAVAILABLE} />
      </div>
    );
  }
  const discouraged = data.recommendation?.llm === "discouraged";
  const inputs = {
    entry,
    props,
    waiting: download.isPending && download.modelId !== MODEL_IDS.llm,
  };
  const state = stateOf(inputs);

  return (
    <div className="flex flex-col gap-4">
      {heading}
      {choice === null && discouraged && !ready && (
        <p role="note" className="text-sm text-amber-700 dark:text-amber-300">
          May run slowly on this machine. You can add it later in Settings.
        </p>
      )}
      {choice === "skip" && (
        <Message text="Skipped. Add it later in Settings, or connect a server you already run there." />
      )}
      {choice === null && !ready && (
        <div
          role="group"
          aria-label={entry.spec.label}
          className="flex flex-col gap-2 rounded-lg border border-(--line) p-4 text-sm"
        >
          <div className="flex items-baseline justify-between gap-2">
            <span className="font-medium">{entry.spec.label}</span>
            <span className="text-xs text-muted-foreground tabular-nums">
              {sizeText(entry.download_bytes)}
            </span>
          </div>
          <p className="text-muted-foreground">Runs on this device.</p>
          <p className="text-muted-foreground" data-llm-needs={server.state}>
            {serverText(server)}
          </p>
          <p className="text-muted-foreground">{LLM_ELSEWHERE}</p>
          {short && <p className="text-red-700 dark:text-destructive">{shortfallText(short)}</p>}
          {byHand && <p className="text-muted-foreground">{placeByHandText(entry)}</p>}
          <div className="flex gap-2">
            <Button
              ref={downloadRef}
              size="sm"
              disabled={short !== undefined || byHand || cannotRun}
              onClick={chooseDownload}
            >
              Download Qwen
            </Button>
            <Button ref={skipRef} size="sm" variant="ghost" onClick={() => setChoice("skip")}>
              Skip for now
            </Button>
          </div>
        </div>
      )}
      {(choice === "download" || (choice === null && ready)) && (
        <>
          <ModelCard
            {...cardTexts(inputs)}
            label={entry.spec.label}
            description="Runs on this device."
            icon={Sparkles}
            state={state}
          />
          {state === "error" && (
            <div>
              <Button size="sm" variant="ghost" onClick={() => setChoice("skip")}>
                Skip for now instead
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
