// Settings › Transcription: the speech engine for new jobs, its models, and the list of every
// model with its file, digest and state.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { RadioGroup, RadioItem } from "../components/ui/controls";
import { Button } from "../components/ui/button";
import { getSpeechModels, listModels, setAsrEngine } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { ModelListEntry, SpeechModelInfo, SpeechModels } from "../ipc/types";
import { formatBytes } from "../lib/format";
import { needsPlacingByHand, placeByHandText } from "../models/availability";
import { downloadMegabytes } from "../models/recommendation";
import { isModelList } from "../models/useModelNotices";
import type { ModelDownload } from "../models/useModelDownload";
import { queryKeys } from "../queryKeys";
import { Block, ErrorLine, useSettingsDownload } from "./SectionParts";

type Engine = "parakeet" | "whisper";

const ENGINES: readonly { engine: Engine; label: string; hint: string }[] = [
  { engine: "parakeet", label: "Parakeet Orvex", hint: "25 European languages. Fast on any computer." },
  { engine: "whisper", label: "Whisper", hint: "99 languages. Slow without a graphics card." },
];

function DownloadButton({ id, label, bytes, download }: { id: string; label: string; bytes: number; download: ModelDownload }) {
  const running = download.modelId === id;
  return (
    <Button size="sm" variant="outline" disabled={download.isPending} onClick={() => download.start(id)}>
      {running ? `Downloading… ${Math.round(download.percent ?? 0)}%` : `Download ${label} (${downloadMegabytes(bytes)})`}
    </Button>
  );
}

function EngineModel({ info, entry, download }: { info: SpeechModelInfo; entry?: ModelListEntry; download: ModelDownload }) {
  const label = info.label ?? info.id;
  if (info.installed) return <p className="text-sm text-muted-foreground">{label} — downloaded</p>;
  if (needsPlacingByHand(entry) && entry) return <p className="text-sm text-muted-foreground">{placeByHandText(entry)}</p>;
  return (
    <div>
      <DownloadButton id={info.id} label={label} bytes={info.download_bytes ?? 0} download={download} />
    </div>
  );
}

function EngineChoice({ speech, models, download }: { speech: SpeechModels; models: ModelListEntry[]; download: ModelDownload }) {
  const queryClient = useQueryClient();
  const choose = (engine: string) => {
    setAsrEngine({ engine: engine as Engine }).then(
      () => queryClient.invalidateQueries({ queryKey: queryKeys.models }),
      (failure: unknown) => console.error("[settings] set_asr_engine failed:", errorMessage(failure)),
    );
  };
  return (
    <Block title="Speech engine">
      <RadioGroup value={speech.engine} onValueChange={choose} aria-label="Speech engine" className="flex flex-col gap-4">
        {ENGINES.map(({ engine, label, hint }) => {
          const info = speech[engine];
          return (
            <div key={engine} className="flex flex-col gap-1.5">
              <label className="flex items-start gap-2 text-sm">
                <RadioItem value={engine} aria-label={label} className="mt-0.5" />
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
                {info && <EngineModel info={info} entry={models.find((m) => m.spec.id === info.id)} download={download} />}
              </div>
            </div>
          );
        })}
      </RadioGroup>
      <p className="text-xs text-muted-foreground">
        Whisper is used for other languages, and until Parakeet Orvex is downloaded.
      </p>
      {download.error && download.lastModelId !== null && <ErrorLine>{download.error}</ErrorLine>}
    </Block>
  );
}

function ModelState({ entry, download }: { entry: ModelListEntry; download: ModelDownload }) {
  if (entry.status.state === "ready") return <span className="text-primary">Ready</span>;
  if (needsPlacingByHand(entry)) return <span className="text-muted-foreground">Place by hand</span>;
  return <DownloadButton id={entry.spec.id} label={entry.spec.label} bytes={entry.download_bytes} download={download} />;
}

function ModelList({ models, download }: { models: ModelListEntry[]; download: ModelDownload }) {
  const folder = models.find((m) => m.folder)?.folder;
  return (
    <Block title="Models">
      {folder && (
        <p className="text-xs text-muted-foreground">
          Models folder: <span className="font-mono break-all">{folder}</span>. A model without a published download is
          placed there by hand, under the file name below.
        </p>
      )}
      <table className="w-full table-fixed text-left text-xs">
        <thead className="text-muted-foreground">
          <tr>
            <th className="w-1/4 py-1 font-medium">Model</th>
            <th className="w-1/4 py-1 font-medium">File</th>
            <th className="w-20 py-1 font-medium">Size</th>
            <th className="py-1 font-medium">SHA-256</th>
            <th className="w-44 py-1 font-medium">State</th>
          </tr>
        </thead>
        <tbody>
          {models.map((entry) => (
            <tr key={entry.spec.id} data-model-id={entry.spec.id} data-state={entry.status.state} className="border-t border-(--line) align-top">
              <td className="py-1.5 pr-2">{entry.spec.label}</td>
              <td className="py-1.5 pr-2 font-mono break-all">{entry.spec.filename}</td>
              <td className="py-1.5 pr-2 tabular-nums">{formatBytes(entry.spec.size_bytes)}</td>
              <td className="py-1.5 pr-2 font-mono break-all">{entry.spec.sha256 || "not published"}</td>
              <td className="py-1.5">
                <ModelState entry={entry} download={download} />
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
  const speechQuery = useQuery({ queryKey: queryKeys.speechModels, queryFn: () => getSpeechModels() });
  const modelsQuery = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const models = isModelList(modelsQuery.data) ? modelsQuery.data : [];
  const speech = speechQuery.data;
  return (
    <>
      {speech && typeof speech.engine === "string" && <EngineChoice speech={speech} models={models} download={download} />}
      {modelsQuery.isError && <ErrorLine>{errorMessage(modelsQuery.error)}</ErrorLine>}
      {models.length > 0 && <ModelList models={models} download={download} />}
    </>
  );
}
