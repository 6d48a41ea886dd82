import { useId, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { ProgressBar } from "../components/ProgressBar";
import { Button } from "../components/ui/button";
import { setAsrEngine } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { speakerNoticeTitle, type ModelNotice, type NoticeModel } from "./notices";
import { downloadMegabytes } from "./recommendation";
import type { DownloadHandlers, ModelDownload } from "./useModelDownload";

export interface ModelNoticesProps {
  notices: ModelNotice[];
  /** The main window's one download for its notices. */
  download: ModelDownload;
  /** Sets the main window's error notice; null clears it. */
  report(message: string | null): void;
  onDismissParakeetOffer(): void;
  onDismissSpeakerNotice(): void;
}

const percentText = (percent: number | null) => `${Math.round(percent ?? 0)}%`;

function Notice({ kind, title, children }: { kind: ModelNotice["kind"]; title: string; children: ReactNode }) {
  const titleId = useId();
  return (
    <section
      aria-labelledby={titleId}
      data-model-notice={kind}
      className="flex flex-col gap-2 rounded-md border border-(--line) bg-card px-4 py-3 text-sm"
    >
      <div id={titleId} className="font-medium">
        {title}
      </div>
      {children}
    </section>
  );
}

export function ModelNotices({
  notices,
  download,
  report,
  onDismissParakeetOffer,
  onDismissSpeakerNotice,
}: ModelNoticesProps) {
  const queryClient = useQueryClient();
  const busy = download.isPending;
  const downloading = (id: string) => download.modelId === id;

  const start = (id: string, handlers: DownloadHandlers = {}) => {
    report(null);
    download.start(id, { onError: (message) => report(message), ...handlers });
  };
  const switchToParakeet = () => {
    setAsrEngine({ engine: "parakeet" }).then(
      () => queryClient.invalidateQueries({ queryKey: queryKeys.models }),
      (error: unknown) => report(errorMessage(error)),
    );
  };

  const missingModels = (models: NoticeModel[]) => {
    const running = models.some((model) => downloading(model.id));
    return (
      <Notice key="missing-models" kind="missing-models" title="Download these to transcribe">
        <div className="flex flex-wrap gap-2">
          {models
            .filter((model) => !model.byHand)
            .map((model) => (
              <Button key={model.id} size="sm" disabled={busy} data-model-id={model.id} onClick={() => start(model.id)}>
                {downloading(model.id)
                  ? `Downloading ${model.label}… ${percentText(download.percent)}`
                  : `Download ${model.label} (${downloadMegabytes(model.bytes)})`}
              </Button>
            ))}
        </div>
        {models
          .filter((model) => model.byHand)
          .map((model) => (
            <p key={model.id} data-model-id={model.id} className="text-muted-foreground">
              {model.label}: {model.byHand}
            </p>
          ))}
        {running && download.percent !== null && <ProgressBar value={download.percent} />}
      </Notice>
    );
  };

  const parakeetOffer = (model: NoticeModel) => (
    <Notice key="parakeet-offer" kind="parakeet-offer" title="New model available">
      <p className="text-muted-foreground">
        Much faster, in 25 European languages. {downloadMegabytes(model.bytes)} download.
      </p>
      <div className="flex gap-2">
        <Button size="sm" disabled={busy} onClick={() => start(model.id, { onSuccess: switchToParakeet })}>
          {downloading(model.id) ? `Downloading… ${percentText(download.percent)}` : "Download and switch"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDismissParakeetOffer}>
          No thanks
        </Button>
      </div>
    </Notice>
  );

  const speakerModel = (notice: Extract<ModelNotice, { kind: "speaker-model" }>) => (
    <Notice key="speaker-model" kind="speaker-model" title={speakerNoticeTitle(notice.state, notice.model.bytes, notice.model.byHand !== undefined)}>
      {notice.state === "upgrade" && (
        <p className="text-muted-foreground">Same labels, nearly twice as fast; the current one keeps working.</p>
      )}
      {notice.model.byHand && <p className="text-muted-foreground">{notice.model.byHand}</p>}
      <div className="flex gap-2">
        {!notice.model.byHand && (
          <Button size="sm" disabled={busy} onClick={() => start(notice.model.id)}>
            {downloading(notice.model.id) ? `Downloading… ${percentText(download.percent)}` : "Download"}
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={onDismissSpeakerNotice}>
          Dismiss
        </Button>
      </div>
    </Notice>
  );

  return (
    <>
      {notices.map((notice) => {
        switch (notice.kind) {
          case "missing-models":
            return missingModels(notice.models);
          case "parakeet-offer":
            return parakeetOffer(notice.model);
          case "speaker-model":
            return speakerModel(notice);
        }
      })}
    </>
  );
}
