// The project page's header with its Actions menu, and the side panels beside the transcript.
import { useQueryClient } from "@tanstack/react-query";
import {
  ArrowLeft,
  ChevronDown,
  EyeOff,
  Loader2,
  MessageSquare,
  NotebookPen,
  Search,
  Settings,
} from "lucide-react";
import { useCallback, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../components/ui/button";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../components/ui/menu";
import { AiActions, AiHeader, type AiProducts } from "../analysis/AiProducts";
import type { ChatFeature } from "../chat/featureHints";
import { TranscriptChatPanel } from "../chat/TranscriptChatPanel";
import { ExportButton } from "../export/ExportMenu";
import { JobExportDialogs, type JobExport } from "../export/JobExport";
import {
  MeetingNotesPanel,
  type MeetingJob,
  type MeetingPrepLink,
  type useEnhancedNotes,
} from "../notes/MeetingNotesPanel";
import type { SeriesSlot } from "../meeting/prepSeries";
import { DetectorOfferDialog } from "../privacy/DetectorOffer";
import type { usePiiMenuRun } from "../privacy/usePiiMenuRun";
import { RedactionReview } from "../redaction/RedactionReview";
import { queryKeys } from "../queryKeys";
import type { TranscriptDetail } from "./document";
import { usePlayback } from "./playback";
import { SHORTCUT_LABELS } from "./shortcuts";
import { SidePanelSlot } from "./SideColumn";
import type { ProjectPanels, useReformat } from "./useProjectPage";

type PiiMenuRun = ReturnType<typeof usePiiMenuRun>;
type EnhancedNotes = ReturnType<typeof useEnhancedNotes>;

/** The Actions menu's enhanced-notes item, for a meeting with notes of the user's own. */
export interface Enhancement {
  running: boolean;
  hasEnhanced: boolean;
  run: () => void;
}

/** The chat panel inside the player's reach: a time link seeks the media and plays. */
function ChatBeside({
  jobId,
  jobName,
  durationSeconds,
  onClose,
  onOpenFeature,
}: {
  jobId: string;
  jobName: string;
  durationSeconds: number;
  onClose: () => void;
  onOpenFeature: (feature: ChatFeature) => void;
}) {
  const playback = usePlayback();
  const seek = useCallback(
    (seconds: number) => {
      playback.seek(seconds);
      if (playback.hasMedia) playback.play();
    },
    [playback],
  );
  return (
    <TranscriptChatPanel
      jobId={jobId}
      jobName={jobName}
      durationSeconds={durationSeconds}
      onSeek={seek}
      onClose={onClose}
      onOpenFeature={onOpenFeature}
    />
  );
}

function ProjectName({
  name,
  onRename,
}: {
  name: string | null;
  onRename: (name: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState("");
  const done = useRef(false);
  if (name === null) return <h1 className="truncate text-lg font-semibold">Loading…</h1>;
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const next = value.trim();
    if (save && next !== "" && next !== name) onRename(next);
  };
  if (editing) {
    return (
      <input
        aria-label="Rename project"
        autoFocus
        className="min-w-0 flex-1 rounded border bg-background px-1 text-lg font-semibold"
        value={value}
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => setValue(event.target.value)}
        onBlur={() => finish(true)}
        onKeyDown={(event: KeyboardEvent) => {
          if (event.key === "Enter") finish(true);
          if (event.key === "Escape") finish(false);
        }}
      />
    );
  }
  return (
    <h1
      className="min-w-0 cursor-text truncate text-lg font-semibold"
      title="Click to rename"
      onClick={() => {
        done.current = false;
        setValue(name);
        setEditing(true);
      }}
    >
      {name}
    </h1>
  );
}

function ActionsMenu({
  ai,
  panels,
  disabled,
  busy,
  media,
  reformat,
  piiRun,
  enhancement,
}: {
  ai: AiProducts;
  panels: ProjectPanels;
  disabled: boolean;
  busy: boolean;
  media: boolean;
  reformat: ReturnType<typeof useReformat>;
  piiRun: PiiMenuRun;
  enhancement: Enhancement | null;
}) {
  return (
    <Menu open={panels.actionsOpen} onOpenChange={panels.setActionsOpen}>
      <MenuTrigger asChild disabled={disabled}>
        <Button variant="ghost" size="sm">
          {busy && <Loader2 className="size-4 animate-spin" data-actions-busy="" />}
          Actions
          <ChevronDown className="size-4" />
        </Button>
      </MenuTrigger>
      <MenuContent align="end">
        {media && (
          <MenuItem
            title={
              ai.translationShown
                ? "Switch to the source language first"
                : "Re-apply paragraph formatting"
            }
            disabled={reformat.reformat === "Reformatting…" || ai.translationShown}
            onSelect={() => void reformat.runReformat()}
          >
            {reformat.reformat ?? "Reformat"}
          </MenuItem>
        )}
        <AiActions ai={ai} />
        <MenuItem
          title={ai.translationShown ? "Switch to the source language first" : undefined}
          disabled={piiRun.busy || ai.translationShown}
          onSelect={() => void piiRun.select()}
        >
          {piiRun.label}
        </MenuItem>
        {enhancement && (
          <MenuItem
            title={ai.translationShown ? "Switch to the source language first" : undefined}
            disabled={enhancement.running || ai.translationShown}
            onSelect={enhancement.run}
          >
            {enhancement.running
              ? "Enhancing…"
              : enhancement.hasEnhanced
                ? "Regenerate enhanced notes"
                : "Generate enhanced notes"}
          </MenuItem>
        )}
      </MenuContent>
    </Menu>
  );
}

export function ProjectHeader({
  name,
  onBack,
  onRename,
  onSettings,
  isDocument,
  sourceMode,
  onSourceMode,
  previewing,
  findOpen,
  onFindOpen,
  empty,
  media,
  meeting,
  ai,
  panels,
  exporting,
  actionsBusy,
  reformat,
  piiRun,
  enhanceError,
  enhancement,
}: {
  name: string | null;
  onBack: () => void;
  onRename: (name: string) => void;
  onSettings: () => void;
  isDocument: boolean;
  sourceMode: boolean;
  onSourceMode: (on: boolean) => void;
  /** A document shows its rendered preview: Find switches to its source first. */
  previewing: boolean;
  findOpen: boolean;
  onFindOpen: (open: boolean) => void;
  empty: boolean;
  media: boolean;
  meeting: boolean;
  ai: AiProducts;
  panels: ProjectPanels;
  exporting: JobExport;
  actionsBusy: boolean;
  reformat: ReturnType<typeof useReformat>;
  piiRun: PiiMenuRun;
  enhanceError: string | null;
  enhancement: Enhancement | null;
}) {
  return (
    <header className="flex items-center gap-3 border-b px-4 py-2">
      <Button variant="outline" size="sm" onClick={onBack}>
        <ArrowLeft className="size-4" />
        Library
      </Button>
      <ProjectName name={name} onRename={onRename} />
      <span className="flex-1" />
      {isDocument && (
        <Button variant="ghost" size="sm" onClick={() => onSourceMode(!sourceMode)}>
          {sourceMode ? "Preview" : "Edit source"}
        </Button>
      )}
      <Button
        variant="ghost"
        size="sm"
        disabled={empty}
        title={`Find & Replace (${SHORTCUT_LABELS.find})`}
        onClick={() => {
          if (previewing) {
            onSourceMode(true);
            onFindOpen(true);
          } else {
            onFindOpen(!findOpen);
          }
        }}
      >
        <Search className="size-4" />
        Find
      </Button>
      {piiRun.note && (
        <span
          role="status"
          className="max-w-72 truncate text-xs text-muted-foreground"
          title={piiRun.note}
        >
          {piiRun.note}
        </span>
      )}
      <DetectorOfferDialog detector={piiRun.detector} />
      {enhanceError && (
        <span
          role="alert"
          className="max-w-48 truncate text-xs text-destructive"
          title={enhanceError}
        >
          {enhanceError.length > 24 ? `${enhanceError.slice(0, 24)}…` : enhanceError}
        </span>
      )}
      {meeting && !ai.translationShown && (
        <Button
          variant={panels.notesOpen ? "secondary" : "ghost"}
          size="sm"
          disabled={empty}
          onClick={() => {
            panels.setChatOpen(false);
            panels.setNotesOpen(!panels.notesOpen);
          }}
        >
          <NotebookPen className="size-4" />
          Notes
        </Button>
      )}
      {!ai.translationShown && (
        <Button
          variant={panels.chatOpen ? "secondary" : "ghost"}
          size="sm"
          disabled={empty}
          onClick={() => {
            panels.setNotesOpen(false);
            panels.setChatOpen(!panels.chatOpen);
          }}
        >
          <MessageSquare className="size-4" />
          Chat
        </Button>
      )}
      <Button
        variant={panels.redactionsOpen ? "secondary" : "ghost"}
        size="sm"
        disabled={empty || ai.translationShown}
        title={ai.translationShown ? "Switch to the source language first" : undefined}
        onClick={() => panels.setRedactionsOpen(!panels.redactionsOpen)}
      >
        <EyeOff className="size-4" />
        Redactions
      </Button>
      <ExportButton menu={exporting.menu} disabled={empty} />
      <JobExportDialogs exporting={exporting} />
      <AiHeader ai={ai} />
      <ActionsMenu
        ai={ai}
        panels={panels}
        disabled={empty}
        busy={actionsBusy}
        media={media}
        reformat={reformat}
        piiRun={piiRun}
        enhancement={enhancement}
      />
      <Button
        variant="ghost"
        size="icon"
        disabled={empty}
        title="Project settings"
        aria-label="Project settings"
        onClick={onSettings}
      >
        <Settings className="size-4" />
      </Button>
    </header>
  );
}

/** The panels beside the transcript; notes and chat read the source text, so none shows over a
 * translation. */
export function SidePanels({
  jobId,
  jobName,
  segments,
  redactions,
  empty,
  durationSeconds,
  ai,
  panels,
  meetingJob,
  prep,
  enhanced,
  reload,
  onOpenPrep,
  openPrivacy,
}: {
  jobId: string;
  jobName: string;
  segments: TranscriptDetail["segments"];
  redactions: TranscriptDetail["redactions"];
  empty: boolean;
  durationSeconds: number;
  ai: AiProducts;
  panels: ProjectPanels;
  meetingJob: MeetingJob | null;
  prep: MeetingPrepLink | null;
  enhanced: EnhancedNotes;
  reload: () => void;
  onOpenPrep: ((prepId: string, series: SeriesSlot | null) => void) | null;
  openPrivacy: () => void;
}) {
  const queryClient = useQueryClient();
  return (
    <>
      <SidePanelSlot id="redactions">
        {panels.redactionsOpen && !empty && !ai.translationShown && (
          <RedactionReview
            jobId={jobId}
            segments={segments}
            redactions={redactions}
            reload={reload}
            onClose={() => panels.setRedactionsOpen(false)}
          />
        )}
      </SidePanelSlot>
      <SidePanelSlot id="notes">
        {panels.notesOpen && meetingJob && !empty && !ai.translationShown && (
          <MeetingNotesPanel
            job={meetingJob}
            prep={prep}
            enhanced={enhanced}
            requestedTab={panels.notesTab}
            onClose={() => panels.setNotesOpen(false)}
            onOpenPrep={onOpenPrep}
            onPrepLinked={reload}
            onAssistantChanged={() => {
              reload();
              void queryClient.invalidateQueries({
                queryKey: queryKeys.prepForJob(jobId),
              });
              void queryClient.invalidateQueries({
                queryKey: queryKeys.meetingNotes(jobId),
              });
            }}
            onRenamed={() => {
              reload();
              void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
            }}
          />
        )}
      </SidePanelSlot>
      <SidePanelSlot id="chat">
        {panels.chatOpen && !empty && !ai.translationShown && (
          <ChatBeside
            jobId={jobId}
            jobName={jobName}
            durationSeconds={durationSeconds}
            onClose={() => panels.setChatOpen(false)}
            onOpenFeature={(feature) =>
              feature === "pii" ? openPrivacy() : panels.setActionsOpen(true)
            }
          />
        )}
      </SidePanelSlot>
    </>
  );
}
