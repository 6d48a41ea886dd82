import type { ComponentType } from "react";
import { Check } from "lucide-react";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { reportable } from "../lib/plainError";
import { sizeText } from "./recommendation";

export type ModelCardState =
  "ready" | "downloading" | "missing" | "insufficient_disk" | "queued" | "error" | "by_hand";

export interface CardFacts {
  ready: boolean;
  /** This model is the one downloading. */
  downloading: boolean;
  /** The last download of this model failed. */
  failed: boolean;
  short: boolean;
  /** Another model downloads first. */
  waiting?: boolean;
  /** No download can provide it: its files are placed by hand. */
  byHand?: boolean;
}

/** The card's state: ready before downloading before failure before disk space. */
export function cardState({
  ready,
  downloading,
  failed,
  short,
  waiting = false,
  byHand = false,
}: CardFacts): ModelCardState {
  if (ready) return "ready";
  if (byHand) return "by_hand";
  if (downloading) return "downloading";
  if (waiting) return short ? "insufficient_disk" : "queued";
  if (failed) return "error";
  return short ? "insufficient_disk" : "missing";
}

export interface ModelCardProps {
  modelId: string;
  label: string;
  sizeBytes: number;
  description: string;
  icon: ComponentType<{ className?: string }>;
  state: ModelCardState;
  percent?: number | null;
  error?: string | null;
  /** The failure's code: a report is offered only for the program's own faults. */
  errorCode?: string | null;
  /** The disk-space sentence for the insufficient_disk state. */
  shortfall?: string | null;
  /** Where the files go, for the by_hand state. */
  byHandText?: string | null;
  onDownload(): void;
}

const RING = 72;
const STROKE = 5;
const RADIUS = (RING - STROKE) / 2;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

function ringFill(state: ModelCardState, percent: number | null | undefined): number {
  if (state === "ready") return 100;
  if (state !== "downloading") return 0;
  return Math.min(
    100,
    Math.max(0, typeof percent === "number" && Number.isFinite(percent) ? percent : 0),
  );
}

function ProgressRing({
  state,
  percent,
  icon: Icon,
}: Pick<ModelCardProps, "state" | "percent" | "icon">) {
  const fill = ringFill(state, percent);
  const ready = state === "ready";
  const progress =
    state === "downloading"
      ? {
          role: "progressbar",
          "aria-valuemin": 0,
          "aria-valuemax": 100,
          "aria-valuenow": Math.round(fill),
        }
      : { "aria-hidden": true };
  return (
    <div
      className="relative shrink-0"
      style={{ width: RING, height: RING }}
      data-fill={Math.round(fill)}
      {...progress}
    >
      <svg width={RING} height={RING} viewBox={`0 0 ${RING} ${RING}`} className="-rotate-90">
        <circle
          cx={RING / 2}
          cy={RING / 2}
          r={RADIUS}
          fill="none"
          stroke="var(--line)"
          strokeWidth={STROKE}
        />
        <circle
          cx={RING / 2}
          cy={RING / 2}
          r={RADIUS}
          fill="none"
          stroke="var(--primary)"
          strokeWidth={STROKE}
          strokeLinecap="round"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - fill / 100)}
          className="transition-[stroke-dashoffset] duration-300 motion-reduce:transition-none"
        />
      </svg>
      <div className="absolute inset-0 flex items-center justify-center text-(--slate)">
        {ready ? <Check className="size-7 text-primary" /> : <Icon className="size-6" />}
      </div>
    </div>
  );
}

const BUTTON_TEXT: Partial<Record<ModelCardState, string>> = {
  missing: "Download",
  insufficient_disk: "Download",
  queued: "Waiting…",
  error: "Try again",
};

export function ModelCard(props: ModelCardProps) {
  const {
    modelId,
    label,
    sizeBytes,
    description,
    state,
    percent,
    error,
    errorCode,
    shortfall,
    byHandText,
    onDownload,
  } = props;
  const buttonText = BUTTON_TEXT[state];
  return (
    <div
      role="group"
      aria-label={label}
      data-model-id={modelId}
      data-state={state}
      className="flex items-start gap-4 rounded-lg border border-(--line) bg-card p-4"
    >
      <ProgressRing state={state} percent={percent} icon={props.icon} />
      <div className="flex min-w-0 flex-1 flex-col gap-1 text-sm">
        <div className="flex items-baseline justify-between gap-2">
          <span className="font-medium">{label}</span>
          <span className="text-xs text-muted-foreground tabular-nums">{sizeText(sizeBytes)}</span>
        </div>
        <p className="text-muted-foreground">{description}</p>
        {state === "ready" && <p className="font-medium text-foreground">All set!</p>}
        {state === "downloading" && (
          <p className="tabular-nums">Downloading… {Math.round(percent ?? 0)}%</p>
        )}
        {state === "insufficient_disk" && (
          <p className="text-red-700 dark:text-destructive">
            {shortfall || "Not enough disk space."} Free up space, then re-run the tour from
            Settings.
          </p>
        )}
        {state === "by_hand" && (
          <p className="text-muted-foreground">
            {byHandText || "Place its file in the models folder by hand."}
          </p>
        )}
        {state === "error" && (
          <p className="text-red-700 dark:text-destructive">
            {error || "Download failed."}{" "}
            {reportable(errorCode) && (
              <ReportLink context={`Setup — ${label} download failed`} error={error} />
            )}
          </p>
        )}
        {buttonText && (
          <div>
            <Button
              size="sm"
              variant={state === "error" ? "outline" : "default"}
              disabled={state === "queued" || state === "insufficient_disk"}
              onClick={onDownload}
            >
              {buttonText}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}
