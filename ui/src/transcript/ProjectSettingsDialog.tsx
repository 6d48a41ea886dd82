// Project settings: the timecode offset and the paragraph formatting of one project.
import { useState } from "react";
import { Button } from "../components/ui/button";
import { RadioGroup, RadioItem, Switch } from "../components/ui/controls";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../components/ui/select";
import { updateParagraphStyle, updateProjectTimecode } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { TranscriptDetail } from "./document";
import { formatTimecode, parseTimecode } from "./text";

const RATES: { value: number; label: string }[] = [
  { value: 23.976, label: "23.976" },
  { value: 24, label: "24" },
  { value: 25, label: "25 (PAL)" },
  { value: 29.97, label: "29.97 (NTSC)" },
  { value: 30, label: "30" },
  { value: 50, label: "50" },
  { value: 59.94, label: "59.94" },
  { value: 60, label: "60" },
];

const STYLES = [
  { value: "sentence", label: "One paragraph per sentence", hint: null },
  { value: "balanced", label: "Balanced", hint: "Splits only long turns, at sentence ends." },
  { value: "speaker", label: "One paragraph per speaker turn", hint: null },
];

const INVALID = "Enter a full timecode like 01:00:00:00.";

/** The frame rates offered: the list, plus a stored rate outside it. */
export function rateOptions(stored: number): { value: number; label: string }[] {
  if (RATES.some((r) => Math.abs(r.value - stored) < 1e-9)) return RATES;
  return [...RATES, { value: stored, label: `${stored.toFixed(3)} (from file)` }];
}

export function timecodeSourceText(source: string | null): string {
  if (source === "bwf") return "Detected from the file (Broadcast Wave).";
  if (source === "smpte") return "Detected from the file (SMPTE).";
  if (source === "manual") return "Set by hand.";
  return "No timecode in this file.";
}

const hasDropFrame = (rate: number) => [30, 60].includes(Math.round(rate));

function ParagraphStyleSection({
  style,
  busy,
  notice,
  onStyle,
}: {
  style: string;
  busy: boolean;
  notice: string | null;
  onStyle: (style: string) => void;
}) {
  return (
    <section className="flex flex-col gap-2">
      <span className="text-sm font-medium">Paragraph formatting</span>
      <RadioGroup value={style} disabled={busy} onValueChange={onStyle}>
        {STYLES.map((s) => (
          <label key={s.value} className="flex items-start gap-2 text-sm">
            <RadioItem value={s.value} aria-label={s.label} />
            <span>
              {s.label}
              {s.hint && <span className="block text-xs text-muted-foreground">{s.hint}</span>}
            </span>
          </label>
        ))}
      </RadioGroup>
      {notice && <p className="text-xs text-muted-foreground">{notice}</p>}
    </section>
  );
}

/** The dialog's choices and their saves: every change is saved at once. */
function useProjectSettings(detail: TranscriptDetail, onSaved: (rewritten: boolean) => void) {
  const job: Record<string, unknown> = { ...detail.job };
  const storedRate = Number(job.timecode_frame_rate) > 0 ? Number(job.timecode_frame_rate) : 25;
  const storedOffset =
    Number(job.timecode_offset_seconds) > 0 ? Number(job.timecode_offset_seconds) : 0;
  const [enabled, setEnabled] = useState(
    job.timecode_offset_enabled === true || job.timecode_offset_enabled === 1,
  );
  const [rate, setRate] = useState(storedRate);
  const [dropFrame, setDropFrame] = useState(
    job.timecode_drop_frame === true || job.timecode_drop_frame === 1,
  );
  const [start, setStart] = useState(formatTimecode(storedOffset, storedRate, dropFrame));
  const [style, setStyle] = useState(
    typeof job.paragraph_style === "string" && job.paragraph_style
      ? job.paragraph_style
      : "balanced",
  );
  const [startError, setStartError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const run = async (work: () => Promise<boolean>) => {
    setBusy(true);
    setError(null);
    try {
      onSaved(await work());
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  const saveTimecode = (next: {
    enabled: boolean;
    offset: number;
    rate: number;
    dropFrame: boolean;
  }) =>
    run(async () => {
      await updateProjectTimecode({
        jobId: detail.job.id,
        enabled: next.enabled,
        offsetSeconds: next.offset,
        frameRate: next.rate,
        dropFrame: next.dropFrame,
      });
      return false;
    });

  /** The start re-read at a rate: its seconds and canonical text, 0 when it does not parse. */
  const reparse = (r: number, drop: boolean) => {
    const seconds = parseTimecode(start, r) ?? 0;
    setStart(formatTimecode(seconds, r, drop && hasDropFrame(r)));
    return seconds;
  };

  const current = { enabled, rate, dropFrame };
  return {
    job,
    storedRate,
    enabled,
    rate,
    dropFrame,
    start,
    setStart,
    style,
    startError,
    error,
    notice,
    busy,
    applyOffset: (on: boolean) => {
      const offset = parseTimecode(start, rate);
      if (offset === null) {
        setStartError(INVALID);
        return;
      }
      setEnabled(on);
      void saveTimecode({ ...current, enabled: on, offset });
    },
    commitStart: () => {
      const offset = parseTimecode(start, rate);
      if (offset === null) {
        setStartError(INVALID);
        return;
      }
      setStartError(null);
      setStart(formatTimecode(offset, rate, dropFrame && hasDropFrame(rate)));
      void saveTimecode({ ...current, offset });
    },
    chooseRate: (value: string) => {
      const next = Number(value);
      setRate(next);
      const drop = dropFrame && hasDropFrame(next);
      setDropFrame(drop);
      void saveTimecode({ enabled, rate: next, dropFrame: drop, offset: reparse(next, drop) });
    },
    chooseDropFrame: (on: boolean) => {
      setDropFrame(on);
      void saveTimecode({ enabled, rate, dropFrame: on, offset: reparse(rate, on) });
    },
    chooseStyle: (value: string) => {
      setStyle(value);
      setNotice(null);
      void run(async () => {
        const reply = await updateParagraphStyle({ jobId: detail.job.id, style: value });
        const applied = reply?.appliedToExisting === true;
        if (!applied) setNotice("Saved. Applies when you re-transcribe.");
        return applied;
      });
    },
  };
}

type ProjectSettings = ReturnType<typeof useProjectSettings>;

/** The start, frame rate and drop-frame of an applied offset. */
function OffsetFields({ settings }: { settings: ProjectSettings }) {
  const { start, setStart, rate, dropFrame, busy, startError } = settings;
  return (
    <>
      <label className="flex flex-col gap-1 text-sm">
        Start timecode (HH:MM:SS:FF)
        <input
          className="h-9 rounded-md border px-2 font-mono"
          value={start}
          disabled={busy}
          onChange={(event) => setStart(event.target.value)}
          onBlur={settings.commitStart}
        />
      </label>
      {startError && <p className="text-xs text-red-700 dark:text-destructive">{startError}</p>}
      <label className="flex flex-col gap-1 text-sm">
        Frame rate
        <Select value={String(rate)} disabled={busy} onValueChange={settings.chooseRate}>
          <SelectTrigger aria-label="Frame rate">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {rateOptions(settings.storedRate).map((r) => (
              <SelectItem key={r.value} value={String(r.value)}>
                {r.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </label>
      {hasDropFrame(rate) && (
        <div className="flex items-center justify-between text-sm">
          Drop-frame
          <Switch
            aria-label="Drop-frame"
            checked={dropFrame}
            disabled={busy}
            onCheckedChange={settings.chooseDropFrame}
          />
        </div>
      )}
    </>
  );
}

export function ProjectSettingsDialog({
  detail,
  onClose,
  onSaved,
}: {
  detail: TranscriptDetail;
  onClose: () => void;
  /** After every save; `rewritten` when the segments changed. */
  onSaved: (rewritten: boolean) => void;
}) {
  const settings = useProjectSettings(detail, onSaved);
  const { job, enabled, busy } = settings;
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Project settings</DialogTitle>
        <section className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <span className="text-sm font-medium">Timecode offset</span>
            <Switch
              aria-label="Apply timecode offset"
              checked={enabled}
              disabled={busy}
              onCheckedChange={settings.applyOffset}
            />
          </div>
          <p className="text-xs text-muted-foreground">
            {timecodeSourceText(
              typeof job.timecode_source === "string" ? job.timecode_source : null,
            )}
          </p>
          {enabled && <OffsetFields settings={settings} />}
        </section>
        <ParagraphStyleSection
          style={settings.style}
          busy={busy}
          notice={settings.notice}
          onStyle={settings.chooseStyle}
        />
        {settings.error && (
          <p className="text-sm text-red-700 dark:text-destructive">{settings.error}</p>
        )}
        <DialogFooter>
          <Button onClick={onClose}>Done</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
