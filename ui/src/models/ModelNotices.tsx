import { useId, type ReactNode } from "react";
import { X } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { ProgressBar } from "../components/ProgressBar";
import { Button } from "../components/ui/button";
import { setAsrEngine } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import {
  featureBytes,
  speakerNoticeTitle,
  type ModelNotice,
  type NoticeModel,
  type SetupFeature,
} from "./notices";
import { sizeText } from "./recommendation";
import type { DownloadHandlers, ModelDownload } from "./useModelDownload";

export interface ModelNoticesProps {
  notices: ModelNotice[];
  /** Hides the block until what it says changes. */
  onDismiss(): void;
  /** The main window's one download for its notices. */
  download: ModelDownload;
  /** Sets the main window's error notice; null clears it. */
  report(message: string | null): void;
  onDismissParakeetOffer(): void;
  onDismissSpeakerNotice(): void;
  onDismissSetupFeature(id: string): void;
}

const percentText = (percent: number | null) => `${Math.round(percent ?? 0)}%`;

/** One line of the notices block: what it is about, then what can be done. */
function Notice({
  kind,
  title,
  children,
}: {
  kind: ModelNotice["kind"];
  title: string;
  children: ReactNode;
}) {
  const titleId = useId();
  return (
    <section
      aria-labelledby={titleId}
      data-model-notice={kind}
      className="flex flex-wrap items-center gap-x-3 gap-y-1.5"
    >
      <span id={titleId} className="font-medium">
        {title}
      </span>
      {children}
    </section>
  );
}

export function ModelNotices({
  notices,
  onDismiss,
  download,
  report,
  onDismissParakeetOffer,
  onDismissSpeakerNotice,
  onDismissSetupFeature,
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
        {models.map((model) => (
          <Button
            key={model.id}
            size="sm"
            disabled={busy}
            data-model-id={model.id}
            onClick={() => start(model.id)}
          >
            {downloading(model.id)
              ? `Downloading ${model.label}… ${percentText(download.percent)}`
              : `Download ${model.label} (${sizeText(model.bytes)})`}
          </Button>
        ))}
        {running && download.percent !== null && (
          <div className="w-40">
            <ProgressBar value={download.percent} />
          </div>
        )}
      </Notice>
    );
  };

  const parakeetOffer = (model: NoticeModel) => (
    <Notice key="parakeet-offer" kind="parakeet-offer" title="New model available">
      <span className="text-muted-foreground">
        Much faster, in 25 European languages. {sizeText(model.bytes)} download.
      </span>
      <div className="flex gap-2">
        <Button
          size="sm"
          disabled={busy}
          onClick={() => start(model.id, { onSuccess: switchToParakeet })}
        >
          {downloading(model.id)
            ? `Downloading… ${percentText(download.percent)}`
            : "Download and switch"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDismissParakeetOffer}>
          No thanks
        </Button>
      </div>
    </Notice>
  );

  // A feature's files download one after another.
  const downloadFeature = (models: NoticeModel[]) => {
    const [first, ...rest] = models;
    if (first) start(first.id, { onSuccess: () => downloadFeature(rest) });
  };
  const setupOffer = (features: SetupFeature[]) => (
    <Notice key="setup-offer" kind="setup-offer" title="Not set up yet">
      {features.map((feature) => {
        const running = feature.models.some((model) => downloading(model.id));
        const name = feature.label.toLowerCase();
        return (
          <div key={feature.id} data-setup-feature={feature.id} className="flex gap-2">
            <Button size="sm" disabled={busy} onClick={() => downloadFeature(feature.models)}>
              {running
                ? `Downloading ${name}… ${percentText(download.percent)}`
                : `Download ${name} (${sizeText(featureBytes(feature))})`}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              aria-label={`Dismiss ${name}`}
              onClick={() => onDismissSetupFeature(feature.id)}
            >
              Dismiss
            </Button>
          </div>
        );
      })}
    </Notice>
  );

  const speakerModel = (notice: Extract<ModelNotice, { kind: "speaker-model" }>) => (
    <Notice
      key="speaker-model"
      kind="speaker-model"
      title={speakerNoticeTitle(
        notice.state,
        notice.model.bytes,
        notice.model.byHand !== undefined,
      )}
    >
      {notice.state === "upgrade" && (
        <span className="text-muted-foreground">
          Same labels, nearly twice as fast; the current one keeps working.
        </span>
      )}
      <div className="flex gap-2">
        <Button size="sm" disabled={busy} onClick={() => start(notice.model.id)}>
          {downloading(notice.model.id)
            ? `Downloading… ${percentText(download.percent)}`
            : "Download"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDismissSpeakerNotice}>
          Dismiss
        </Button>
      </div>
    </Notice>
  );

  if (notices.length === 0) return null;
  return (
    <div
      role="region"
      aria-label="Model notices"
      data-model-notices=""
      className="flex items-start gap-3 rounded-md border border-(--line) bg-card px-3 py-2 text-sm"
    >
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        {notices.map((notice) => {
          switch (notice.kind) {
            case "missing-models":
              return missingModels(notice.models);
            case "parakeet-offer":
              return parakeetOffer(notice.model);
            case "speaker-model":
              return speakerModel(notice);
            case "setup-offer":
              return setupOffer(notice.features);
          }
        })}
      </div>
      <button
        type="button"
        aria-label="Dismiss model notices"
        onClick={onDismiss}
        className="rounded-sm p-0.5 opacity-70 outline-none hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
      >
        <X className="size-4" />
      </button>
    </div>
  );
}
