// The speaker label in front of each paragraph, and its picker.
import { useState, type KeyboardEvent } from "react";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import { speakerTint, type SpeakerInfo } from "./speakers";

export interface SpeakerActions {
  assign(segmentId: number, key: string): void;
  rename(key: string, name: string): void;
  add(segmentId: number): void;
  merge(source: string, target: string): void;
  /** Asks the user to confirm a merge. */
  confirm(message: string): boolean;
}

function NameField({
  speaker,
  position,
  disabled,
  onRename,
}: {
  speaker: SpeakerInfo;
  position: number;
  disabled: boolean;
  onRename: (name: string) => void;
}) {
  const [value, setValue] = useState(speaker.name);
  const commit = () => {
    const name = value.trim();
    if (name === "") {
      setValue(speaker.name);
      return;
    }
    if (name !== speaker.name) onRename(name);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      event.currentTarget.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      setValue(speaker.name);
    }
  };
  return (
    <input
      aria-label={`Rename speaker ${position}`}
      className="min-w-0 flex-1 rounded border border-transparent bg-transparent px-1 text-sm hover:border-input focus:border-input focus:outline-none"
      value={value}
      disabled={disabled}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => setValue(event.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}

/** One speaker in the picker: its badge, its name to edit, and the start of a merge. */
function SpeakerOption({
  speaker,
  position,
  offered,
  current,
  mergeSource,
  onPick,
  onRename,
  onMerge,
}: {
  speaker: SpeakerInfo;
  position: number;
  offered: SpeakerInfo[];
  current: string | null;
  mergeSource: SpeakerInfo | null;
  onPick: () => void;
  onRename: (name: string) => void;
  onMerge: () => void;
}) {
  const isSource = mergeSource?.key === speaker.key;
  return (
    <li
      data-speaker={speaker.key}
      aria-disabled={isSource || undefined}
      className={cn(
        "flex cursor-pointer items-center gap-2 rounded px-1 py-1 hover:bg-accent",
        !mergeSource && speaker.key === current && "bg-muted",
        isSource && "pointer-events-none opacity-50",
      )}
      onClick={onPick}
    >
      <span
        className={cn(
          "rounded px-1.5 text-[10px] font-semibold",
          speakerTint(speaker.key, offered).badge,
        )}
      >
        S{position}
      </span>
      <NameField
        key={`${speaker.key}:${speaker.name}`}
        speaker={speaker}
        position={position}
        disabled={mergeSource !== null}
        onRename={onRename}
      />
      {offered.length >= 2 && !mergeSource && (
        <button
          type="button"
          aria-label={`Merge speaker ${position} into another`}
          title="Merge into another speaker"
          className="text-xs text-muted-foreground hover:text-foreground"
          onClick={(event) => {
            event.stopPropagation();
            onMerge();
          }}
        >
          ⤳ merge
        </button>
      )}
    </li>
  );
}

/** The names offered for the speaker with one click (the linked prep's people first). */
function QuickNames({ names, onPick }: { names: string[]; onPick: (name: string) => void }) {
  return (
    <div className="mt-2 border-t pt-2">
      <div className="px-1 text-xs text-muted-foreground">Name this speaker</div>
      <div className="mt-1 flex flex-wrap gap-1">
        {names.map((quick) => (
          <button
            key={quick}
            type="button"
            className="rounded border px-1.5 py-0.5 text-xs hover:bg-accent"
            onClick={() => onPick(quick)}
          >
            {quick}
          </button>
        ))}
      </div>
    </div>
  );
}

export function SpeakerLabel({
  segmentId,
  speakerKey,
  offered,
  readOnly,
  actions,
  quickNames,
}: {
  segmentId: number;
  speakerKey: string | null;
  offered: SpeakerInfo[];
  readOnly: boolean;
  actions: SpeakerActions;
  quickNames: string[];
}) {
  const [open, setOpen] = useState(false);
  const [mergeSource, setMergeSource] = useState<SpeakerInfo | null>(null);
  const speaker = offered.find((s) => s.key === speakerKey);
  const name = speaker?.name ?? speakerKey ?? "";
  const tint = speakerTint(speakerKey, offered);

  if (readOnly) {
    return (
      <span className="block max-w-[10rem] truncate text-xs font-medium" title={name}>
        {name}
      </span>
    );
  }

  const close = () => {
    setOpen(false);
    setMergeSource(null);
  };

  const pick = (target: SpeakerInfo) => {
    if (mergeSource) {
      if (target.key === mergeSource.key) return;
      const question = `Merge "${mergeSource.name}" into "${target.name}"?\n\nYou can't undo this.`;
      if (!actions.confirm(question)) return;
      actions.merge(mergeSource.key, target.key);
      close();
      return;
    }
    actions.assign(segmentId, target.key);
    close();
  };

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setMergeSource(null);
      }}
    >
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label={`Speaker: ${name}. Click to change.`}
          title={name}
          className={cn(
            "block max-w-[10rem] truncate rounded-full border px-2 py-0.5 text-xs font-medium",
            tint.chip,
          )}
        >
          {name}
        </button>
      </PopoverTrigger>
      <PopoverContent
        align="start"
        className="w-64 p-2"
        aria-label={mergeSource ? "Pick the speaker to merge into" : "Change speaker"}
        onEscapeKeyDown={(event) => {
          if (mergeSource) {
            event.preventDefault();
            setMergeSource(null);
          }
        }}
      >
        {mergeSource && (
          <div className="px-1 pb-2 text-xs font-medium">
            Merge &quot;{mergeSource.name}&quot; into…
          </div>
        )}
        {offered.length === 0 && (
          <div className="px-1 py-2 text-sm text-muted-foreground">No speakers yet</div>
        )}
        <ul className="flex flex-col gap-0.5">
          {offered.map((s, i) => (
            <SpeakerOption
              key={s.key}
              speaker={s}
              position={i + 1}
              offered={offered}
              current={speakerKey}
              mergeSource={mergeSource}
              onPick={() => pick(s)}
              onRename={(next) => actions.rename(s.key, next)}
              onMerge={() => setMergeSource(s)}
            />
          ))}
        </ul>
        {mergeSource ? (
          <button
            type="button"
            className="mt-2 px-1 text-xs underline"
            onClick={() => setMergeSource(null)}
          >
            Cancel merge
          </button>
        ) : (
          <>
            {quickNames.length > 0 && speaker && (
              <QuickNames
                names={quickNames}
                onPick={(quick) => {
                  if (quick !== speaker.name) actions.rename(speaker.key, quick);
                  close();
                }}
              />
            )}
            <button
              type="button"
              className="mt-2 w-full rounded px-1 py-1 text-left text-sm hover:bg-accent"
              onClick={() => {
                actions.add(segmentId);
                close();
              }}
            >
              + Add speaker
            </button>
          </>
        )}
      </PopoverContent>
    </Popover>
  );
}
