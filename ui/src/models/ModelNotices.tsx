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

/** The main window's one download, as the notices start and show it. */
function noticeDownload(download: ModelDownload, report: (message: string | null) => void) {
  return {
    busy: download.isPending,
    percent: download.percent,
    downloading: (id: string) => download.modelId === id,
    start: (id: string, handlers: DownloadHandlers = {}) => {
      report(null);
      download.start(id, { onError: (message) => report(message), ...handlers });
    },
  };
}

type NoticeDownload = ReturnType<typeof noticeDownload>;

function MissingModels({ models, d }: { models: NoticeModel[]; d: NoticeDownload }) {
  const running = models.some((model) => d.downloading(model.id));
  return (
    <Notice kind="missing-models" title="Download these to transcribe">
      {models.map((model) => (
        <Button
          key={model.id}
          size="sm"
          disabled={d.busy}
          data-model-id={model.id}
          onClick={() => d.start(model.id)}
        >
          {d.downloading(model.id)
            ? `Downloading ${model.label}… ${percentText(d.percent)}`
            : `Download ${model.label} (${sizeText(model.bytes)})`}
        </Button>
      ))}
      {running && d.percent !== null && (
        <div className="w-40">
          <ProgressBar value={d.percent} />
        </div>
      )}
    </Notice>
  );
}

function ParakeetOffer({
  model,
  d,
  report,
  onDismiss,
}: {
  model: NoticeModel;
  d: NoticeDownload;
  report: (message: string | null) => void;
  onDismiss: () => void;
}) {
  const queryClient = useQueryClient();
  const switchToParakeet = () => {
    setAsrEngine({ engine: "parakeet" }).then(
      () => queryClient.invalidateQueries({ queryKey: queryKeys.models }),
      (error: unknown) => report(errorMessage(error)),
    );
  };
  return (
    <Notice kind="parakeet-offer" title="New model available">
      <span className="text-muted-foreground">
        Much faster, in 25 European languages. {sizeText(model.bytes)} download.
      </span>
      <div className="flex gap-2">
        <Button
          size="sm"
          disabled={d.busy}
          onClick={() => d.start(model.id, { onSuccess: switchToParakeet })}
        >
          {d.downloading(model.id)
            ? `Downloading… ${percentText(d.percent)}`
            : "Download and switch"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDismiss}>
          No thanks
        </Button>
      </div>
    </Notice>
  );
}

function SetupOffer({
  features,
  d,
  onDismiss,
}: {
  features: SetupFeature[];
  d: NoticeDownload;
  onDismiss: (id: string) => void;
}) {
  // A feature's files download one after another.
  const downloadFeature = (models: NoticeModel[]) => {
    const [first, ...rest] = models;
    if (first) d.start(first.id, { onSuccess: () => downloadFeature(rest) });
  };
  return (
    <Notice kind="setup-offer" title="Not set up yet">
      {features.map((feature) => {
        const running = feature.models.some((model) => d.downloading(model.id));
        const name = feature.label.toLowerCase();
        return (
          <div key={feature.id} data-setup-feature={feature.id} className="flex gap-2">
            <Button size="sm" disabled={d.busy} onClick={() => downloadFeature(feature.models)}>
              {running
                ? `Downloading ${name}… ${percentText(d.percent)}`
                : `Download ${name} (${sizeText(featureBytes(feature))})`}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              aria-label={`Dismiss ${name}`}
              onClick={() => onDismiss(feature.id)}
            >
              Dismiss
            </Button>
          </div>
        );
      })}
    </Notice>
  );
}

function SpeakerModel({
  notice,
  d,
  onDismiss,
}: {
  notice: Extract<ModelNotice, { kind: "speaker-model" }>;
  d: NoticeDownload;
  onDismiss: () => void;
}) {
  return (
    <Notice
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
        <Button size="sm" disabled={d.busy} onClick={() => d.start(notice.model.id)}>
          {d.downloading(notice.model.id) ? `Downloading… ${percentText(d.percent)}` : "Download"}
        </Button>
        <Button size="sm" variant="ghost" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
    </Notice>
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
  const d = noticeDownload(download, report);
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
              return <MissingModels key="missing-models" models={notice.models} d={d} />;
            case "parakeet-offer":
              return (
                <ParakeetOffer
                  key="parakeet-offer"
                  model={notice.model}
                  d={d}
                  report={report}
                  onDismiss={onDismissParakeetOffer}
                />
              );
            case "speaker-model":
              return (
                <SpeakerModel
                  key="speaker-model"
                  notice={notice}
                  d={d}
                  onDismiss={onDismissSpeakerNotice}
                />
              );
            case "setup-offer":
              return (
                <SetupOffer
                  key="setup-offer"
                  features={notice.features}
                  d={d}
                  onDismiss={onDismissSetupFeature}
                />
              );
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
