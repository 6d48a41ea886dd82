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
import { AiActions, AiHeader } from "../analysis/AiProducts";
import type { ChatFeature } from "../chat/featureHints";
import { TranscriptChatPanel } from "../chat/TranscriptChatPanel";
import { ExportButton } from "../export/ExportMenu";
import { JobExportDialogs } from "../export/JobExport";
import { MeetingNotesPanel } from "../meeting/MeetingNotesPanel";
import { DetectorOfferDialog } from "../privacy/DetectorOffer";
import { RedactionReview } from "../redaction/RedactionReview";
import { queryKeys } from "../queryKeys";
import { usePlayback } from "./playback";
import { SHORTCUT_LABELS } from "./shortcuts";
import { SidePanelSlot } from "./SideColumn";
import { useTranscriptPage } from "./TranscriptPageContext";

/** The chat panel inside the player's reach: a time link seeks the media and plays; a document's
 * passage link moves the text to that passage. */
function ChatBeside({
  jobId,
  jobName,
  durationSeconds,
  onPassage,
  onClose,
  onOpenFeature,
}: {
  jobId: string;
  jobName: string;
  durationSeconds: number;
  onPassage: (passage: number) => void;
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
      onPassage={onPassage}
      onClose={onClose}
      onOpenFeature={onOpenFeature}
    />
  );
}

/** Passage n of a document is its segment at place n − 1; the text, not the preview, shows it. */
function showPassage(page: ReturnType<typeof useTranscriptPage>, passage: number) {
  const segment = page.segments.find((s) => s.position === passage - 1);
  if (!segment) return;
  if (page.isDocument) page.setSourceMode(true);
  page.setJumpTo((last) => ({ segmentId: segment.id, text: "", nonce: (last?.nonce ?? 0) + 1 }));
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

function ActionsMenu() {
  const { ai, panels, empty, actionsBusy, media, reformat, piiRun, enhancement } =
    useTranscriptPage();
  return (
    <Menu open={panels.actionsOpen} onOpenChange={panels.setActionsOpen}>
      <MenuTrigger asChild disabled={empty}>
        <Button variant="ghost" size="sm">
          {actionsBusy && <Loader2 className="size-4 animate-spin" data-actions-busy="" />}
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

export function ProjectHeader() {
  const page = useTranscriptPage();
  const { sourceMode, setSourceMode, findOpen, setFindOpen, empty, ai, panels, piiRun } = page;
  const enhanceError = page.enhanceError;
  return (
    // Wraps, the later buttons to the right of a second row, where large text leaves no room.
    <header className="flex flex-wrap items-center justify-end gap-x-3 gap-y-2 border-b px-4 py-2">
      <Button variant="outline" size="sm" onClick={page.onBack}>
        <ArrowLeft className="size-4" />
        Library
      </Button>
      <ProjectName name={page.job?.name ?? null} onRename={(name) => void page.rename(name)} />
      <span className="flex-1" />
      {page.isDocument && (
        <Button variant="ghost" size="sm" onClick={() => setSourceMode(!sourceMode)}>
          {sourceMode ? "Preview" : "Edit source"}
        </Button>
      )}
      <Button
        variant="ghost"
        size="sm"
        disabled={empty}
        title={`Find & Replace (${SHORTCUT_LABELS.find})`}
        onClick={() => {
          if (page.previewing) {
            setSourceMode(true);
            setFindOpen(true);
          } else {
            setFindOpen(!findOpen);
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
          className="max-w-48 truncate text-xs text-red-700 dark:text-destructive"
          title={enhanceError}
        >
          {enhanceError.length > 24 ? `${enhanceError.slice(0, 24)}…` : enhanceError}
        </span>
      )}
      {page.meetingJob !== null && !ai.translationShown && (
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
      <ExportButton menu={page.exporting.menu} disabled={empty} />
      <JobExportDialogs exporting={page.exporting} />
      <AiHeader ai={ai} />
      <ActionsMenu />
      <Button
        variant="ghost"
        size="icon"
        disabled={empty}
        title="Project settings"
        aria-label="Project settings"
        onClick={() => page.setDialog("settings")}
      >
        <Settings className="size-4" />
      </Button>
    </header>
  );
}

/** The panels beside the transcript; notes and chat read the source text, so none shows over a
 * translation. */
export function SidePanels() {
  const page = useTranscriptPage();
  const { jobId, empty, ai, panels, meetingJob, reload } = page;
  const queryClient = useQueryClient();
  return (
    <>
      <SidePanelSlot id="redactions">
        {panels.redactionsOpen && !empty && !ai.translationShown && (
          <RedactionReview
            jobId={jobId}
            segments={page.segments}
            redactions={page.detail?.redactions}
            reload={reload}
            onClose={() => panels.setRedactionsOpen(false)}
          />
        )}
      </SidePanelSlot>
      <SidePanelSlot id="notes">
        {panels.notesOpen && meetingJob && !empty && !ai.translationShown && (
          <MeetingNotesPanel
            job={meetingJob}
            prep={page.prep}
            enhanced={page.enhanced}
            requestedTab={panels.notesTab}
            onClose={() => panels.setNotesOpen(false)}
            onOpenPrep={page.onOpenPrep}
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
            jobName={page.job?.name ?? ""}
            durationSeconds={page.time.projectSeconds}
            onPassage={(passage) => showPassage(page, passage)}
            onClose={() => panels.setChatOpen(false)}
            onOpenFeature={(feature) =>
              feature === "pii" ? page.openPrivacy() : panels.setActionsOpen(true)
            }
          />
        )}
      </SidePanelSlot>
    </>
  );
}
