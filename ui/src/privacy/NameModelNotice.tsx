// The Privacy panel's offer of the on-device name model after a run that went without it: what
// a run finds without it, and its missing files downloaded one click away, through the same
// download as the tour's models.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ProgressBar } from "../components/ProgressBar";
import { listModels } from "../ipc/commands";
import type { ModelListEntry } from "../ipc/types";
import { MODEL_IDS } from "../models/ids";
import { useModelDownload } from "../models/useModelDownload";
import { isModelList } from "../models/useModelNotices";
import { queryKeys } from "../queryKeys";

export const WITHOUT_NAME_MODEL =
  "Without the name model, Find personal data finds e-mail addresses, phone numbers, account and ID numbers, but no names, organisations or places.";
export const WITH_AI_ONLY =
  "Without the name model, only the AI model looks for names, organisations and places: slower, and it misses more.";

const ready = (entry: ModelListEntry) => entry.status.state === "ready";

/** Null while the model list is unknown or both files are there. `aiRead`: the last run had a
 * language model read the text for names. */
export function NameModelNotice({ aiRead = false }: { aiRead?: boolean }) {
  const models = useQuery({ queryKey: queryKeys.models, queryFn: () => listModels() });
  const download = useModelDownload();
  const [failed, setFailed] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const list = isModelList(models.data) ? models.data : [];
  const files = [MODEL_IDS.piiDetector, MODEL_IDS.piiTokenizer]
    .map((id) => list.find((m) => m.spec.id === id))
    .filter((m): m is ModelListEntry => m !== undefined);
  const missing = files.filter((f) => !ready(f));
  if (done) {
    return (
      <div role="status" className="text-xs" data-testid="name-model-ready">
        Name model ready. Find more to look for names.
      </div>
    );
  }
  if (files.length < 2 || missing.length === 0) return null;
  const bytes = missing.reduce((n, f) => n + f.download_bytes, 0);
  const megabytes = Math.max(1, Math.round(bytes / 1_000_000));

  const fetchFrom = (index: number) => {
    if (index >= missing.length) {
      setDone(true);
      return;
    }
    download.start(missing[index].spec.id, {
      onSuccess: () => fetchFrom(index + 1),
      onError: (message) => setFailed(message),
    });
  };

  return (
    <div
      className="flex flex-col gap-1 rounded border border-amber-300 px-2 py-1 text-xs"
      data-testid="name-model-offer"
    >
      <span>{aiRead ? WITH_AI_ONLY : WITHOUT_NAME_MODEL}</span>
      {download.isPending ? (
        <>
          <ProgressBar value={download.percent ?? 0} />
          <span className="text-muted-foreground">
            Downloading the name model · {Math.round(download.percent ?? 0)}%
          </span>
        </>
      ) : (
        <button
          type="button"
          className="self-start rounded border px-2"
          onClick={() => {
            setFailed(null);
            fetchFrom(0);
          }}
        >
          Download the name model ({megabytes} MB)
        </button>
      )}
      {failed && (
        <span role="alert" className="text-red-700 dark:text-destructive">
          {failed}
        </span>
      )}
    </div>
  );
}
