// The Export menu of the project page and of the library: the formats for the job's kind in
// three groups, the qualitative-analysis entry, copying the transcript and the options dialog.
import type { ReactNode } from "react";
import { ChevronDown } from "lucide-react";
import { Button } from "../components/ui/button";
import { Menu, MenuContent, MenuItem, MenuSeparator, MenuTrigger } from "../components/ui/menu";
import type { ExportFormat } from "../ipc/commands";
import { FORMAT_LABELS } from "./options";

export interface ExportMenuProps {
  formats: ExportFormat[];
  onPick(format: ExportFormat): void;
  onOptions(): void;
  onQualitative?: () => void;
  /** When given, the menu begins with the copy entry and this label. */
  copyLabel?: string;
  onCopy?: () => void;
  /** When given, the menu offers exporting a project bundle. */
  onBundle?: () => void;
  /** Redacted copies of the imported source, after the ordinary formats. */
  redacted?: { label: string; extension: string }[];
  onRedacted?: (extension: string) => void;
  /** The project page: shows the imported original in the file manager. */
  onViewOriginal?: () => void;
  /** How the formats write the project's coded names; choosing it opens the options. */
  privacyNote?: string | null;
}

function Heading({ children }: { children: ReactNode }) {
  return (
    <div className="px-2 pt-1.5 pb-0.5 text-xs font-medium text-muted-foreground">{children}</div>
  );
}

/** The items of the menu; the caller supplies the menu and its trigger. */
export function ExportMenuItems({
  formats,
  onPick,
  onOptions,
  onQualitative,
  copyLabel,
  onCopy,
  onBundle,
  redacted,
  onRedacted,
  onViewOriginal,
  privacyNote,
}: ExportMenuProps) {
  const has = (f: ExportFormat) => formats.includes(f);
  const item = (f: ExportFormat) =>
    has(f) && (
      <MenuItem key={f} onSelect={() => onPick(f)}>
        {FORMAT_LABELS[f]}
      </MenuItem>
    );
  const structured = (["csv", "json"] as const).filter(has);
  return (
    <>
      {onCopy && (
        <>
          <MenuItem
            onSelect={(event) => {
              event.preventDefault();
              onCopy();
            }}
          >
            {copyLabel ?? "Copy to clipboard"}
          </MenuItem>
          <MenuSeparator />
        </>
      )}
      {privacyNote && (
        <>
          <MenuItem onSelect={onOptions} data-privacy-note="">
            <span className="flex flex-col">
              <span>{privacyNote}</span>
              <span className="text-xs text-muted-foreground">Change in Export options…</span>
            </span>
          </MenuItem>
          <MenuSeparator />
        </>
      )}
      <Heading>Document</Heading>
      {item("docx")}
      {item("txt")}
      {item("pdf")}
      {onQualitative && has("srt") && (
        <MenuItem onSelect={onQualitative}>
          Qualitative analysis (MaxQDA / NVivo / ATLAS.ti)…
        </MenuItem>
      )}
      {structured.length > 0 && (
        <>
          <MenuSeparator />
          <Heading>Structured data</Heading>
          {structured.map(item)}
        </>
      )}
      {(has("srt") || has("vtt")) && (
        <>
          <MenuSeparator />
          <Heading>Subtitles</Heading>
          {item("srt")}
          {item("vtt")}
        </>
      )}
      {onBundle && (
        <>
          <MenuSeparator />
          <Heading>Transfer</Heading>
          <MenuItem onSelect={onBundle}>Tolvanmere bundle (.tolvanmere)…</MenuItem>
        </>
      )}
      <MenuSeparator />
      <MenuItem onSelect={onOptions}>Export options…</MenuItem>
      {redacted && redacted.length > 0 && onRedacted && (
        <>
          <MenuSeparator />
          {redacted.map((r) => (
            <MenuItem key={r.extension} onSelect={() => onRedacted(r.extension)}>
              {r.label}
            </MenuItem>
          ))}
        </>
      )}
      {onViewOriginal && (
        <>
          <MenuSeparator />
          <MenuItem onSelect={onViewOriginal}>View original in folder</MenuItem>
        </>
      )}
    </>
  );
}

/** The "Export" button of a page header with its menu. */
export function ExportButton({
  menu,
  disabled,
  variant = "ghost",
}: {
  menu: ExportMenuProps;
  disabled?: boolean;
  variant?: "ghost" | "outline";
}) {
  return (
    <Menu>
      <MenuTrigger asChild disabled={disabled}>
        <Button variant={variant} size="sm">
          Export
          <ChevronDown className="size-4" />
        </Button>
      </MenuTrigger>
      <MenuContent align="end">
        <ExportMenuItems {...menu} />
      </MenuContent>
    </Menu>
  );
}
