// Searchable language choices: a single choice with auto-detect and mixed, and a menu that
// toggles the languages spoken in a mixed recording.
import { useId, useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronDown } from "lucide-react";
import { FlagGlyph } from "../components/FlagGlyph";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import {
  LANGUAGES,
  languageLabel,
  matchesLanguage,
  MIXED_LANGUAGE_CODE,
  MIXED_LANGUAGE_LABEL,
  type Language,
} from "../lib/languages";

const MIXED: Language = {
  code: MIXED_LANGUAGE_CODE,
  native: MIXED_LANGUAGE_LABEL,
  english: MIXED_LANGUAGE_LABEL,
  country: null,
};

/** Auto-detect, mixed, then every language. */
export const PICKER_LANGUAGES: readonly Language[] = [LANGUAGES[0], MIXED, ...LANGUAGES.slice(1)];
const SPOKEN_LANGUAGES: readonly Language[] = LANGUAGES.slice(1);

export function choiceLabel(code: string): string {
  const language = PICKER_LANGUAGES.find((entry) => entry.code === code);
  return language ? languageLabel(language) : code;
}

interface LanguageListProps {
  languages: readonly Language[];
  isChosen(code: string): boolean;
  onPick(code: string): void;
  needsWhisper(code: string): boolean;
  multiple: boolean;
}

function LanguageList({ languages, isChosen, onPick, needsWhisper, multiple }: LanguageListProps) {
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);
  const listId = useId();
  const matches = useMemo(
    () => languages.filter((l) => matchesLanguage(l, query)),
    [languages, query],
  );
  const activeIndex = Math.min(active, Math.max(0, matches.length - 1));

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setActive(Math.min(activeIndex + 1, matches.length - 1));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setActive(Math.max(activeIndex - 1, 0));
    } else if (event.key === "Enter") {
      event.preventDefault();
      const pick = matches[activeIndex];
      if (pick) onPick(pick.code);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <input
        autoFocus
        aria-label="Search languages"
        aria-controls={listId}
        placeholder="Search languages…"
        className="h-8 w-full rounded-md border border-input bg-card px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      <ul
        id={listId}
        role="listbox"
        aria-multiselectable={multiple}
        className="max-h-64 overflow-y-auto"
      >
        {matches.length === 0 && (
          <li className="px-2 py-1.5 text-sm text-muted-foreground">No matches</li>
        )}
        {matches.map((language, index) => (
          <li
            key={language.code || "auto"}
            role="option"
            aria-selected={isChosen(language.code)}
            data-active={index === activeIndex || undefined}
            className={cn(
              "flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm",
              index === activeIndex && "bg-accent",
              isChosen(language.code) && "font-medium",
            )}
            onMouseEnter={() => setActive(index)}
            onMouseDown={(event) => {
              event.preventDefault();
              onPick(language.code);
            }}
          >
            <FlagGlyph code={language.code} />
            <span className="flex-1 truncate">{languageLabel(language)}</span>
            {needsWhisper(language.code) && (
              <span className="rounded bg-muted px-1 text-[10px] text-(--graphite)">Whisper</span>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

function PickerPopover({
  trigger,
  triggerLabel,
  children,
  open,
  onOpenChange,
}: {
  trigger: ReactNode;
  triggerLabel: string;
  children: ReactNode;
  open: boolean;
  onOpenChange(open: boolean): void;
}) {
  return (
    <Popover open={open} onOpenChange={onOpenChange}>
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label={triggerLabel}
          className="flex h-9 items-center gap-2 self-start rounded-md border border-input bg-card px-3 text-sm"
        >
          {trigger}
          <ChevronDown className="size-4 opacity-50" />
        </button>
      </PopoverTrigger>
      <PopoverContent className="w-80 p-2" align="start">
        {children}
      </PopoverContent>
    </Popover>
  );
}

export function LanguagePicker({
  value,
  onChange,
  needsWhisper,
}: {
  value: string;
  onChange(code: string): void;
  needsWhisper(code: string): boolean;
}) {
  const [open, setOpen] = useState(false);
  const label = choiceLabel(value);
  return (
    <PickerPopover
      open={open}
      onOpenChange={setOpen}
      triggerLabel={`Language: ${label}`}
      trigger={
        <>
          <FlagGlyph code={value} />
          <span>{label}</span>
        </>
      }
    >
      <LanguageList
        languages={PICKER_LANGUAGES}
        isChosen={(code) => code === value}
        onPick={(code) => {
          onChange(code);
          setOpen(false);
        }}
        needsWhisper={needsWhisper}
        multiple={false}
      />
    </PickerPopover>
  );
}

export function SpokenLanguagesMenu({
  chosen,
  onToggle,
  needsWhisper,
}: {
  chosen: string[];
  onToggle(code: string): void;
  needsWhisper(code: string): boolean;
}) {
  const [open, setOpen] = useState(false);
  return (
    <PickerPopover
      open={open}
      onOpenChange={setOpen}
      triggerLabel="Add language…"
      trigger="Add language…"
    >
      <LanguageList
        languages={SPOKEN_LANGUAGES}
        isChosen={(code) => chosen.includes(code)}
        onPick={onToggle}
        needsWhisper={needsWhisper}
        multiple
      />
    </PickerPopover>
  );
}
