// The tour's steps that explain and ask: the privacy promise, the machine, dictation, the end.
import type { ReactNode } from "react";
import { Check, ClipboardPaste, Clipboard as ClipboardIcon } from "lucide-react";
import { BrandMark } from "../components/Brand";
import { Button } from "../components/ui/button";
import type { HardwareInfo, ModelListEntry } from "../ipc/types";
import { cn } from "../lib/cn";
import { isObtainable, needsPlacingByHand, placeByHandText } from "../models/availability";
import { MODEL_IDS } from "../models/ids";
import { findModel, sizeText } from "../models/recommendation";
import type { ModelDownload } from "../models/useModelDownload";
import { COMPUTER, keyCombo, MOD, SHIFT } from "../lib/platform";
import type { MachineTier } from "../models/tier";
import { preferenceStore, usePreferences, type PasteMode } from "../prefs/store";
import { AUXILIARY_CARDS } from "./ModelSteps";
import { useMissingSetupModels, type MissingModel } from "./missingModels";
import type { StepProps } from "./stepProps";
import "./tour.css";

/** The promise's points; the speech engines named are those this installation can have. */
export function philosophyPoints(models: readonly ModelListEntry[] | null): [string, string][] {
  const parakeet = isObtainable(models ? findModel(models, MODEL_IDS.parakeet) : undefined);
  return [
    ["On-device transcription", parakeet ? "Parakeet Orvex and Whisper." : "Whisper."],
    ["No cloud upload", "No sync, no telemetry."],
    ["No special permissions", "Dictation types for you, without system access."],
    ["No bot accounts", `Records from this ${COMPUTER}.`],
  ];
}

export function PhilosophyStep({ data }: StepProps) {
  const points = philosophyPoints(data.models);
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <BrandMark size={72} />
      <h2 className="text-xl font-semibold text-(--slate)">Your data stays on this {COMPUTER}.</h2>
      <ul className="flex w-full max-w-md flex-col gap-2 text-left text-sm">
        {points.map(([title, detail]) => (
          <li key={title} className="flex items-start gap-2">
            <Check className="mt-0.5 size-4 shrink-0 text-primary" aria-hidden="true" />
            <span>
              <span className="font-medium">{title}</span>{" "}
              <span className="text-muted-foreground">{detail}</span>
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

const OS_NAMES: Record<string, string> = { windows: "Windows", linux: "Linux", macos: "macOS" };

/** The rows of the machine table, in order, in words a user knows; what could not be read is
 * left out rather than shown as "Unknown". */
export function hardwareRows(hardware: HardwareInfo): [string, string][] {
  const os = hardware.os ?? "";
  const rows: [string, string][] = [
    ["Processor", hardware.cpu_brand?.trim() ? hardware.cpu_brand.trim() : "Unknown"],
    ["Memory", `${Math.round((hardware.total_mem_mib ?? 0) / 1024)} GB`],
    ["Processor threads", String(hardware.n_cpus ?? 0)],
    ["System", OS_NAMES[os.toLowerCase()] ?? (os || "Unknown")],
  ];
  if (hardware.on_ac_power !== null && hardware.on_ac_power !== undefined)
    rows.push(["Power", hardware.on_ac_power ? "Plugged in" : "On battery"]);
  if (hardware.fanless !== null && hardware.fanless !== undefined)
    rows.push(["Cooling", hardware.fanless ? "Fanless" : "Fan"]);
  return rows;
}

const TIER_BAR: Record<MachineTier, { label: string; fill: number; strong: boolean }> = {
  great: { label: "Excellent", fill: 100, strong: true },
  good: { label: "Good", fill: 75, strong: true },
  modest: { label: "Modest", fill: 50, strong: false },
  limited: { label: "Limited", fill: 25, strong: false },
};

export function HardwareStep({ data }: StepProps) {
  if (data.hardwareState === "loading")
    return <p className="text-sm text-muted-foreground">Reading your machine…</p>;
  const { hardware, recommendation } = data;
  if (!hardware || !recommendation) {
    return (
      <p className="text-sm text-muted-foreground">
        Couldn't read your hardware. You can still continue.
      </p>
    );
  }
  const tier = TIER_BAR[recommendation.tier];
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-1">
        <h2 className="text-xl font-semibold text-(--slate)">Your {COMPUTER}.</h2>
        <p className="text-sm text-muted-foreground">{recommendation.blurb}</p>
      </div>
      <table className="w-full text-sm">
        <tbody>
          {hardwareRows(hardware).map(([name, value]) => (
            <tr key={name} className="border-b border-(--line) last:border-b-0">
              <th scope="row" className="py-1.5 pr-4 text-left font-normal text-muted-foreground">
                {name}
              </th>
              <td className="py-1.5 text-right font-medium">{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="flex items-center gap-3" data-tier={recommendation.tier}>
        <div className="h-2 flex-1 overflow-hidden rounded-full bg-secondary">
          <div
            className={cn(
              "h-full rounded-full",
              tier.strong ? "bg-primary" : "bg-muted-foreground/50",
            )}
            style={{ width: `${tier.fill}%` }}
          />
        </div>
        <span className="text-sm font-medium">{tier.label}</span>
      </div>
      {recommendation.shortfalls.length > 0 && (
        <div
          role="note"
          className="flex flex-col gap-1 rounded-md border border-destructive/50 p-3 text-sm"
        >
          <span className="font-medium text-red-700 dark:text-destructive">
            Not enough disk space
          </span>
          {recommendation.shortfalls.map((short) => (
            <span key={short.id}>
              {short.label} needs {sizeText(short.shortBytes)} more
            </span>
          ))}
          <span className="text-muted-foreground">
            Free up space, then re-run this tour from Settings.
          </span>
        </div>
      )}
    </div>
  );
}

const PASTE_OPTIONS: {
  mode: PasteMode;
  title: string;
  badge?: string;
  detail: string;
  icon: typeof ClipboardPaste;
}[] = [
  {
    mode: "auto_paste",
    title: "Auto-paste",
    badge: "Recommended",
    detail: "Pastes where you're typing.",
    icon: ClipboardPaste,
  },
  {
    mode: "clipboard_only",
    title: "Clipboard",
    detail: `Copies the text; you paste with ${keyCombo(MOD, "V")}.`,
    icon: ClipboardIcon,
  },
];

export function DictationStep() {
  const pasteMode = usePreferences((p) => p.dictationPasteMode);
  const mode = usePreferences((p) => p.dictationMode);
  const shortcut = (
    <kbd className="rounded border px-1 font-mono text-xs">{keyCombo(MOD, SHIFT, "Space")}</kbd>
  );
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-1">
        <h2 className="text-xl font-semibold text-(--slate)">Dictate anywhere.</h2>
        <p className="text-sm text-muted-foreground" data-dictation-mode={mode}>
          {mode === "push_to_talk" ? (
            <>Hold {shortcut}, speak, release.</>
          ) : (
            <>Press {shortcut}, speak, then pause to finish.</>
          )}
        </p>
      </div>
      <div role="radiogroup" aria-label="Paste mode" className="grid gap-3 sm:grid-cols-2">
        {PASTE_OPTIONS.map(({ mode, title, badge, detail, icon: Icon }) => {
          const selected = pasteMode === mode;
          return (
            <button
              key={mode}
              type="button"
              role="radio"
              aria-checked={selected}
              aria-label={title}
              data-paste-mode={mode}
              onClick={() => preferenceStore.getState().setDictationPasteMode(mode)}
              className={cn(
                "flex flex-col gap-1 rounded-lg border p-4 text-left text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
                selected
                  ? "border-primary bg-primary/5 ring-1 ring-primary"
                  : "border-(--line) hover:bg-accent",
              )}
            >
              <span className="flex items-center gap-2 font-medium">
                <Icon className="size-4" aria-hidden="true" />
                {title}
                {badge && (
                  <span className="rounded-full bg-primary/10 px-2 py-0.5 text-xs font-medium text-(--slate)">
                    {badge}
                  </span>
                )}
              </span>
              <span className="text-muted-foreground">{detail}</span>
            </button>
          );
        })}
      </div>
      <p className="text-xs text-muted-foreground">Change anytime in Settings.</p>
    </div>
  );
}

/** One missing model on the last step, with the button that fetches it. */
function MissingRow({ missing, download }: { missing: MissingModel; download: ModelDownload }) {
  const { entry } = missing;
  const id = entry.spec.id;
  const label = missingLabel(missing);
  const failure = download.failures.get(id);
  const running = download.modelId === id;
  let action: ReactNode;
  if (needsPlacingByHand(entry)) {
    action = <span className="text-xs text-muted-foreground">{placeByHandText(entry)}</span>;
  } else if (running) {
    action = (
      <span className="text-xs text-muted-foreground tabular-nums" role="status">
        Downloading… {Math.round(download.percent ?? 0)}%
      </span>
    );
  } else {
    action = (
      <Button
        size="sm"
        variant="outline"
        disabled={download.isPending}
        onClick={() => download.start(id)}
        aria-label={`${failure ? "Try again" : "Download"}: ${label}`}
      >
        {failure ? "Try again" : `Download (${sizeText(entry.download_bytes)})`}
      </Button>
    );
  }
  return (
    <li
      data-missing-model={id}
      className="flex items-center justify-between gap-3 border-b border-(--line) py-2 last:border-b-0"
    >
      <span className="flex flex-col text-left">
        <span className="font-medium">{label}</span>
        {failure && (
          <span className="text-xs text-red-700 dark:text-destructive">{failure.message}</span>
        )}
      </span>
      {action}
    </li>
  );
}

/** The names in a sentence: "A", "A and B", "A, B and C". */
function listed(names: string[]): string {
  return names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

function missingLabel({ entry, speech }: MissingModel): string {
  return speech ? entry.spec.label : (AUXILIARY_CARDS[entry.spec.id]?.label ?? entry.spec.label);
}

export function AllSetStep({ data, download }: StepProps) {
  const missing = useMissingSetupModels(data.models);
  if (missing.length > 0) {
    const speech = missing.find((each) => each.speech);
    const others = [...new Set(missing.filter((each) => !each.speech).map((each) => each.feature))];
    return (
      <div
        className="flex flex-col gap-3 text-center"
        data-missing-models=""
        {...(speech ? { "data-missing-speech-model": "" } : {})}
      >
        <h2 className="text-xl font-semibold text-(--slate)">Almost set.</h2>
        <p className="text-sm text-muted-foreground">
          {speech ? `Transcription still needs ${speech.feature}.` : "Transcription is ready."}
          {others.length > 0 && ` Not set up yet: ${listed(others)}.`} Download{" "}
          {missing.length === 1 ? "it" : "them"} here, or later from the notice above the library or
          in Settings.
        </p>
        <ul className="flex flex-col text-sm">
          {missing.map((each) => (
            <MissingRow key={each.entry.spec.id} missing={each} download={download} />
          ))}
        </ul>
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 text-center">
      <svg width="72" height="72" viewBox="0 0 72 72" aria-hidden="true" className="tour-check">
        <circle
          className="tour-check-circle"
          cx="36"
          cy="36"
          r="32"
          fill="none"
          stroke="var(--primary)"
          strokeWidth="4"
        />
        <path
          className="tour-check-mark"
          d="M22 37 L32 47 L51 27"
          fill="none"
          stroke="var(--primary)"
          strokeWidth="5"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </svg>
      <h2 className="text-xl font-semibold text-(--slate)">You're all set.</h2>
      <p className="text-sm text-muted-foreground">Drop a file or hit Record.</p>
    </div>
  );
}
