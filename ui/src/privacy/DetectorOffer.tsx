// The one-time offer of the on-device name detector before a run from the Actions menu or the
// library: its two catalogue files are downloaded one after another, or the run goes on
// without them.
import { useCallback, useState } from "react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { ProgressBar } from "../components/ProgressBar";
import { getFreeSpace, listModels } from "../ipc/commands";
import type { ModelListEntry } from "../ipc/types";
import { formatBytes } from "../lib/format";
import { MODEL_IDS } from "../models/ids";
import { useModelDownload } from "../models/useModelDownload";

export const DETECTOR_DECLINED_KEY = "tolvanmere.piiDetectorDeclined";
const HEADROOM_BYTES = 500 * 1024 * 1024;

const ready = (entry: ModelListEntry) => entry.status.state === "ready";

interface Pending {
  files: [ModelListEntry, ModelListEntry];
  freeBytes: number | null;
  freeText: string;
  resolve: (goOn: boolean) => void;
}

function declined(): boolean {
  try {
    return localStorage.getItem(DETECTOR_DECLINED_KEY) === "1";
  } catch {
    return false;
  }
}

function rememberDeclined(decline: boolean) {
  try {
    if (decline) localStorage.setItem(DETECTOR_DECLINED_KEY, "1");
    else localStorage.removeItem(DETECTOR_DECLINED_KEY);
  } catch {
    // A blocked storage only means the offer comes again.
  }
}

/** The detector's two files when they should be offered; null when the run goes on at once. */
export async function detectorToOffer(): Promise<[ModelListEntry, ModelListEntry] | null> {
  const models = await listModels();
  const ner = models?.find((m) => m.spec.id === MODEL_IDS.piiDetector);
  const tokenizer = models?.find((m) => m.spec.id === MODEL_IDS.piiTokenizer);
  if (!ner || !tokenizer || (ready(ner) && ready(tokenizer)) || declined()) return null;
  return [ner, tokenizer];
}

/** The offer's state: `offer()` settles true when the run goes on (with or without the detector)
 * and false when the user stopped; DetectorOfferDialog, beside the control that starts runs,
 * shows the pending offer. */
export interface DetectorOffer {
  offer: () => Promise<boolean>;
  pending: Pending | null;
  finish: (goOn: boolean) => void;
}

export function useDetectorOffer(): DetectorOffer {
  const [pending, setPending] = useState<Pending | null>(null);
  const offer = useCallback(async () => {
    let files: [ModelListEntry, ModelListEntry] | null;
    try {
      files = await detectorToOffer();
    } catch (error) {
      console.error("[pii] list_models failed:", error);
      files = null;
    }
    if (!files) return true;
    const found = files;
    const space = await getFreeSpace().catch(() => null);
    const freeBytes = typeof space?.free_bytes === "number" ? space.free_bytes : null;
    const freeText = space?.free_human ?? (freeBytes === null ? "" : formatBytes(freeBytes));
    return new Promise<boolean>((resolve) =>
      setPending({ files: found, freeBytes, freeText, resolve }),
    );
  }, []);
  const finish = (goOn: boolean) => {
    pending?.resolve(goOn);
    setPending(null);
  };
  return { offer, pending, finish };
}

export function DetectorOfferDialog({ detector }: { detector: DetectorOffer }) {
  return (
    detector.pending && <DetectorDialog pending={detector.pending} onFinish={detector.finish} />
  );
}

function DetectorDialog({
  pending,
  onFinish,
}: {
  pending: Pending;
  onFinish: (goOn: boolean) => void;
}) {
  const download = useModelDownload();
  const [dontAsk, setDontAsk] = useState(false);
  const [started, setStarted] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [labels] = useState(
    () => new Map(pending.files.map((f) => [f.spec.id, f.spec.label] as const)),
  );
  const missing = pending.files.filter((f) => !ready(f));
  const megabytes = Math.round(pending.files.reduce((n, f) => n + f.download_bytes, 0) / 1_000_000);
  // Both files land on the same disk: what is still missing must fit together, with room left.
  const needed = missing.reduce((n, f) => n + f.download_bytes, 0);
  const short = pending.freeBytes !== null && needed > pending.freeBytes - HEADROOM_BYTES;

  const fetchFrom = (index: number) => {
    if (index >= missing.length) {
      onFinish(true);
      return;
    }
    download.start(missing[index].spec.id, {
      onSuccess: () => fetchFrom(index + 1),
      onError: (message) => setFailed(message),
    });
  };
  const current = download.modelId ?? download.lastModelId;

  return (
    <Dialog open onOpenChange={(open) => !open && !download.isPending && onFinish(false)}>
      <DialogContent>
        <DialogTitle>Find personal data faster</DialogTitle>
        <p className="text-sm">
          One-time {megabytes} MB download. Without it, this takes a few minutes.
        </p>
        {short && (
          <p className="text-sm text-red-700 dark:text-destructive">
            Not enough free disk space: {pending.freeText} available.
          </p>
        )}
        {started && (
          <div className="flex flex-col gap-1">
            <ProgressBar value={download.percent ?? 0} />
            {download.isPending && current && (
              <p className="text-xs text-muted-foreground">
                Downloading {labels.get(current) ?? current} · {Math.round(download.percent ?? 0)}%
              </p>
            )}
            {failed && (
              <p role="alert" className="text-xs text-red-700 dark:text-destructive">
                {failed}
              </p>
            )}
          </div>
        )}
        {!started && (
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={dontAsk}
              onChange={(event) => setDontAsk(event.target.checked)}
            />
            Don't ask again (install later in Settings)
          </label>
        )}
        <DialogFooter>
          {!started && (
            <>
              <Button variant="ghost" onClick={() => onFinish(false)}>
                Not now
              </Button>
              <Button
                variant="outline"
                onClick={() => {
                  rememberDeclined(dontAsk);
                  onFinish(true);
                }}
              >
                Find without it
              </Button>
              <Button
                disabled={short}
                onClick={() => {
                  setStarted(true);
                  fetchFrom(0);
                }}
              >
                Download and find
              </Button>
            </>
          )}
          {started && !failed && <Button disabled>Downloading…</Button>}
          {started && failed && <Button onClick={() => onFinish(false)}>Close</Button>}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
