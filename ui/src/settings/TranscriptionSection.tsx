// Settings › Transcription: the speech engine for new jobs, its models, the list of every model
// with its file, size and state, and the models that can only be placed by hand.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { RadioGroup, RadioItem } from "../components/ui/controls";
import { Button } from "../components/ui/button";
import { getSpeechModels, listModels, setAsrEngine } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openPath } from "../ipc/shell";
import type { ModelListEntry, SpeechModelInfo, SpeechModels } from "../ipc/types";
import {
  comesWithProgram,
  isModelPart,
  isUserFacing,
  modelsPlacedByHand,
  needsPlacingByHand,
} from "../models/availability";
import { sizeText } from "../models/recommendation";
import { isModelList } from "../models/useModelNotices";
import type { ModelDownload } from "../models/useModelDownload";
import { MODEL_IDS } from "../models/ids";
import {
  LLAMA_SERVER_MISSING_SHORT,
  useLlamaServer,
  type LlamaServerState,
} from "../models/llamaServer";
import { queryKeys } from "../queryKeys";
import { Block, ErrorLine, useSettingsDownload } from "./SectionParts";

type Engine = "parakeet" | "whisper";

const ENGINES: readonly { engine: Engine; label: string; hint: string }[] = [
  {
    engine: "parakeet",
    label: "Parakeet Orvex",
    hint: "25 European languages. Fast on any computer.",
  },
  { engine: "whisper", label: "Whisper", hint: "99 languages. Runs on the processor." },
];

function DownloadButton({
  id,
  label,
  bytes,
  download,
}: {
  id: string;
  label: string;
  bytes: number;
  download: ModelDownload;
}) {
  const running = download.modelId === id;
  return (
    <Button
      size="sm"
      variant="outline"
      disabled={download.isPending}
      onClick={() => download.start(id)}
    >
      {running
        ? `Downloading… ${Math.round(download.percent ?? 0)}%`
        : `Download ${label} (${sizeText(bytes)})`}
    </Button>
  );
}

function EngineModel({
  info,
  entry,
  download,
}: {
  info: SpeechModelInfo;
  entry?: ModelListEntry;
  download: ModelDownload;
}) {
  const label = info.label ?? info.id;
  if (info.installed) return <p className="text-sm text-muted-foreground">{label} — downloaded</p>;
  if (needsPlacingByHand(entry))
    return (
      <p className="text-sm text-muted-foreground">
        No published download: see Place by hand below.
      </p>
    );
  return (
    <div>
      <DownloadButton
        id={info.id}
        label={label}
        bytes={info.download_bytes ?? 0}
        download={download}
      />
    </div>
  );
}

/** When new jobs fall back to Whisper, as far as this installation can change it. */
function whisperUse(parakeet: SpeechModelInfo | undefined, models: ModelListEntry[]): string {
  if (parakeet?.installed) return "Whisper is used for other languages.";
  const entry = parakeet ? models.find((m) => m.spec.id === parakeet.id) : undefined;
  if (needsPlacingByHand(entry))
    return "Whisper is used for other languages, and until Parakeet Orvex's files are placed by hand.";
  return "Whisper is used for other languages, and until Parakeet Orvex is downloaded.";
}

function EngineChoice({
  speech,
  models,
  download,
}: {
  speech: SpeechModels;
  models: ModelListEntry[];
  download: ModelDownload;
}) {
  const queryClient = useQueryClient();
  const choose = (engine: string) => {
    setAsrEngine({ engine: engine as Engine }).then(
      () => queryClient.invalidateQueries({ queryKey: queryKeys.models }),
      (failure: unknown) =>
        console.error("[settings] set_asr_engine failed:", errorMessage(failure)),
    );
  };
  return (
    <Block title="Speech engine">
      <RadioGroup
        value={speech.engine}
        onValueChange={choose}
        aria-label="Speech engine"
        className="flex flex-col gap-4"
      >
        {ENGINES.map(({ engine, label, hint }) => {
          const info = speech[engine];
          return (
            <div key={engine} className="flex flex-col gap-1.5">
              <label className="flex items-start gap-2 text-sm">
                <RadioItem
                  value={engine}
                  aria-label={label}
                  className="mt-0.5"
                  // Parakeet runs only once its files are there.
                  disabled={engine === "parakeet" && info?.installed !== true}
                />
                <span className="flex flex-col">
                  <span className="font-medium">{label}</span>
                  <span className="text-xs text-muted-foreground">{hint}</span>
                  {engine === "parakeet" && speech.parakeet_recommended === false && (
                    <span className="text-xs text-amber-700 dark:text-amber-300">
                      Needs 8 GB of memory; this computer has less.
                    </span>
                  )}
                </span>
              </label>
              <div className="pl-6">
                {info && (
                  <EngineModel
                    info={info}
                    entry={models.find((m) => m.spec.id === info.id)}
                    download={download}
                  />
                )}
              </div>
            </div>
          );
        })}
      </RadioGroup>
      <p className="text-xs text-muted-foreground">{whisperUse(speech.parakeet, models)}</p>
      {download.error && download.lastModelId !== null && <ErrorLine>{download.error}</ErrorLine>}
    </Block>
  );
}

function ModelState({
  entry,
  download,
  server,
}: {
  entry: ModelListEntry;
  download: ModelDownload;
  server: LlamaServerState;
}) {
  if (entry.status.state === "ready")
    return <span className="font-medium text-foreground">Ready</span>;
  if (comesWithProgram(entry))
    return <span className="text-muted-foreground">Comes with the program</span>;
  if (needsPlacingByHand(entry))
    return <span className="text-muted-foreground">Place by hand</span>;
  if (isModelPart(entry))
    return <span className="text-muted-foreground">Downloads with its model</span>;
  if (entry.spec.id === MODEL_IDS.llm && server.state === "missing")
    return <span className="text-muted-foreground">{LLAMA_SERVER_MISSING_SHORT}</span>;
  const running = download.modelId === entry.spec.id;
  const again = entry.status.problem !== undefined;
  const size = sizeText(entry.download_bytes);
  const button = (
    <Button
      size="sm"
      variant="outline"
      className="w-full"
      disabled={download.isPending}
      aria-label={
        running
          ? undefined
          : again
            ? `Download ${entry.spec.label} again (${size})`
            : `Download ${entry.spec.label} (${size})`
      }
      onClick={() => download.start(entry.spec.id)}
    >
      {running
        ? `Downloading… ${Math.round(download.percent ?? 0)}%`
        : again
          ? `Download again (${size})`
          : `Download (${size})`}
    </Button>
  );
  if (!again) return button;
  return (
    <div className="flex flex-col gap-1">
      <span className="text-red-700 dark:text-destructive">{entry.status.problem}</span>
      {button}
    </div>
  );
}

/** Models without a published download, named once: where their files go and a way there. */
function PlacedByHand({ models }: { models: ModelListEntry[] }) {
  const byHand = modelsPlacedByHand(models);
  const folder = models.find((m) => m.folder)?.folder;
  if (byHand.length === 0 || !folder) return null;
  const open = () => {
    openPath(folder).catch((failure: unknown) =>
      console.error("[settings] opening the models folder failed:", errorMessage(failure)),
    );
  };
  return (
    <Block title="Place by hand">
      <p className="text-xs text-muted-foreground">
        These models have no published download. To use one, place its files in{" "}
        <span className="font-mono break-all">{folder}</span> under these names:
      </p>
      <ul className="flex flex-col gap-0.5 text-xs" aria-label="Files to place by hand">
        {byHand.map((entry) => (
          <li key={entry.spec.id} data-model-id={entry.spec.id}>
            {entry.spec.label}: <span className="font-mono">{entry.spec.filename}</span>
          </li>
        ))}
      </ul>
      <div>
        <Button size="sm" variant="outline" onClick={open}>
          Open models folder
        </Button>
      </div>
    </Block>
  );
}

// A model kept for trying the program out is listed only once it is there.
const shownInList = (entry: ModelListEntry) =>
  isUserFacing(entry) || entry.status.state === "ready";

function ModelList({ models, download }: { models: ModelListEntry[]; download: ModelDownload }) {
  const server = useLlamaServer();
  return (
    <Block title="Models">
      <table className="w-full table-fixed text-left text-xs">
        <thead className="text-muted-foreground">
          <tr>
            <th className="py-1 font-medium">Model</th>
            <th className="w-1/3 py-1 font-medium">File</th>
            <th className="w-16 py-1 font-medium">Size</th>
            <th className="w-40 py-1 font-medium">State</th>
          </tr>
        </thead>
        <tbody>
          {models.filter(shownInList).map((entry) => (
            <tr
              key={entry.spec.id}
              data-model-id={entry.spec.id}
              data-state={entry.status.state}
              className="border-t border-(--line) align-top"
            >
              <td className="py-1.5 pr-2">{entry.spec.label}</td>
              <td className="py-1.5 pr-2 font-mono break-all">{entry.spec.filename}</td>
              <td className="py-1.5 pr-2 tabular-nums">{sizeText(entry.download_bytes)}</td>
              <td className="py-1.5">
                <ModelState entry={entry} download={download} server={server} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Block>
  );
}

export default function TranscriptionSection() {
  const download = useSettingsDownload();
  const speechQuery = useQuery({
    queryKey: queryKeys.speechModels,
    queryFn: () => getSpeechModels(),
  });
  const modelsQuery = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const models = isModelList(modelsQuery.data) ? modelsQuery.data : [];
  const speech = speechQuery.data;
  return (
    <>
      {speech && typeof speech.engine === "string" && (
        <EngineChoice speech={speech} models={models} download={download} />
      )}
      {modelsQuery.isError && <ErrorLine>{errorMessage(modelsQuery.error)}</ErrorLine>}
      {models.length > 0 && <ModelList models={models} download={download} />}
      {models.length > 0 && <PlacedByHand models={models} />}
    </>
  );
}
