// Building blocks every Settings section shares: the download the shell holds, a titled block
// and a labelled switch row.
import { createContext, useContext, type ReactNode } from "react";
import { Switch } from "../components/ui/controls";
import { useModelDownload, type ModelDownload } from "../models/useModelDownload";

export const SettingsDownloadContext = createContext<ModelDownload | null>(null);

/** The shell's download, so that one started here goes on after Settings closes. */
export function useSettingsDownload(): ModelDownload {
  const own = useModelDownload();
  return useContext(SettingsDownloadContext) ?? own;
}

export function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section
      className="flex flex-col gap-2 border-b border-(--line) pb-5 last:border-b-0"
      aria-label={title}
    >
      <h3 className="text-sm font-semibold text-(--slate)">{title}</h3>
      {children}
    </section>
  );
}

export function SwitchRow({
  label,
  hint,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  hint?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <label className="flex items-start justify-between gap-4 text-sm">
      <span className="flex flex-col gap-0.5">
        <span>{label}</span>
        {hint && <span className="text-xs text-muted-foreground">{hint}</span>}
      </span>
      <Switch aria-label={label} checked={checked} disabled={disabled} onCheckedChange={onChange} />
    </label>
  );
}

export function ErrorLine({ children }: { children: ReactNode }) {
  return <p className="text-sm text-red-700 dark:text-destructive">{children}</p>;
}

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export function ChoiceSelect<T extends string>({
  label,
  value,
  choices,
  disabled,
  onChange,
}: {
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  disabled?: boolean;
  onChange(value: T): void;
}) {
  return (
    <select
      aria-label={label}
      className="h-9 w-72 rounded-md border border-input bg-card px-2 text-sm disabled:opacity-50"
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value as T)}
    >
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}
