// "Export options": the format, the time offset, speaker names and colours, timecodes and, when
// the project has coded personal data, how it is written and whether a code table goes beside it.
import { useId, useState } from "react";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import type { ExportFormat } from "../ipc/commands";
import {
  coloursApply,
  FORMAT_LABELS,
  formatOffset,
  offsetApplies,
  parseOffset,
  timecodesApply,
  type CodeTableChoice,
  type ExportOptions,
  type PrivacyChoice,
} from "./options";

export interface ExportOptionsDialogProps {
  initialOptions: ExportOptions;
  /** The project's own timecode offset in seconds, if it has one. */
  projectOffset: number | null;
  hasCodedData: boolean;
  formats: ExportFormat[];
  initialFormat: ExportFormat;
  onClose(): void;
  onConfirm(format: ExportFormat, options: ExportOptions): void;
}

function Choice<T extends string>({
  name,
  value,
  choices,
  onChange,
  disabled,
}: {
  name: string;
  value: T;
  choices: [T, string][];
  onChange(value: T): void;
  disabled?: boolean;
}) {
  return (
    <div role="radiogroup" aria-label={name} className="flex flex-wrap gap-3">
      {choices.map(([choice, label]) => (
        <label key={choice} className="flex items-center gap-1.5 text-sm">
          <input
            type="radio"
            name={name}
            checked={value === choice}
            disabled={disabled}
            onChange={() => onChange(choice)}
          />
          {label}
        </label>
      ))}
    </div>
  );
}

/** How an export writes coded names, and the code table beside it. */
function PersonalDataChoices({
  options,
  set,
}: {
  options: ExportOptions;
  set: <K extends keyof ExportOptions>(key: K, value: ExportOptions[K]) => void;
}) {
  return (
    <>
      <div className="flex flex-col gap-1.5">
        <span className="font-medium">Personal data</span>
        <Choice<PrivacyChoice>
          name="Personal data"
          value={options.privacy}
          choices={[
            ["coded", "Codes (P1, ORG2)"],
            ["blocked", "Blocked out (██)"],
            ["original", "Original text"],
          ]}
          onChange={(value) => set("privacy", value)}
        />
        {options.privacy === "original" && (
          <p className="text-xs text-red-700 dark:text-destructive">Includes real names.</p>
        )}
      </div>
      <div className="flex flex-col gap-1.5">
        <span className="font-medium">Code table</span>
        <Choice<CodeTableChoice>
          name="Code table"
          value={options.codeTable}
          choices={[
            ["none", "None"],
            ["codes", "Codes and categories"],
            ["full", "Full key with names"],
          ]}
          onChange={(value) => set("codeTable", value)}
        />
        {options.codeTable === "codes" && (
          <p className="text-xs text-muted-foreground">Saved as _code-table.csv.</p>
        )}
        {options.codeTable === "full" && (
          <p className="text-xs text-red-700 dark:text-destructive">
            Saved as _code-table.csv. It re-identifies everyone.
          </p>
        )}
      </div>
    </>
  );
}

export function ExportOptionsDialog(props: ExportOptionsDialogProps) {
  const { initialOptions, projectOffset, hasCodedData, formats, onClose, onConfirm } = props;
  const [format, setFormat] = useState<ExportFormat>(props.initialFormat);
  const [options, setOptions] = useState<ExportOptions>(initialOptions);
  const [offsetText, setOffsetText] = useState(formatOffset(initialOptions.offsetSeconds));
  const ids = { format: useId(), offset: useId() };
  const offset = parseOffset(offsetText);
  const set = <K extends keyof ExportOptions>(key: K, value: ExportOptions[K]) =>
    setOptions((o) => ({ ...o, [key]: value }));
  const offsetOn = offsetApplies(format);
  const timecodesOn = timecodesApply(format);

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogTitle>Export options</DialogTitle>
        <div className="flex flex-col gap-4 text-sm">
          <div className="flex flex-col gap-1.5">
            <Label htmlFor={ids.format}>Format</Label>
            <select
              id={ids.format}
              className="rounded-md border bg-background px-2 py-1.5"
              value={format}
              onChange={(event) => setFormat(event.target.value as ExportFormat)}
            >
              {formats.map((f) => (
                <option key={f} value={f}>
                  {FORMAT_LABELS[f]}
                </option>
              ))}
            </select>
          </div>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor={ids.offset}>Time offset</Label>
            <Input
              id={ids.offset}
              value={offsetText}
              disabled={!offsetOn}
              onChange={(event) => setOffsetText(event.target.value)}
            />
            {!offsetOn ? (
              <p className="text-xs text-muted-foreground">Not used for this format.</p>
            ) : offset === null ? (
              <p className="text-xs text-red-700 dark:text-destructive">
                Enter a timecode like 00:00:02.500 or -00:00:01.000
              </p>
            ) : (
              projectOffset !== null && (
                <p className="text-xs text-muted-foreground">
                  Added to this project's {formatOffset(projectOffset)} offset.
                </p>
              )
            )}
          </div>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={options.includeSpeakerNames}
              disabled={!offsetOn}
              onChange={(event) => set("includeSpeakerNames", event.target.checked)}
            />
            Include speaker names
          </label>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={options.colorSpeakers}
              disabled={!coloursApply(format)}
              onChange={(event) => set("colorSpeakers", event.target.checked)}
            />
            Colour-code speakers <span className="text-muted-foreground">(Word and PDF)</span>
          </label>
          <div className="flex flex-col gap-1.5">
            <span className="font-medium">Timecodes</span>
            <Choice
              name="Timecodes"
              value={options.includeEndTimecode ? "both" : "start"}
              choices={[
                ["start", "Start only"],
                ["both", "Start and end"],
              ]}
              disabled={!timecodesOn}
              onChange={(value) => set("includeEndTimecode", value === "both")}
            />
            {!timecodesOn && format !== "json" && (
              <p className="text-xs text-muted-foreground">Subtitles always have both.</p>
            )}
          </div>
          {hasCodedData && <PersonalDataChoices options={options} set={set} />}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={offset === null && offsetOn}
            onClick={() =>
              onConfirm(format, { ...options, offsetSeconds: offset ?? options.offsetSeconds })
            }
          >
            Export
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
