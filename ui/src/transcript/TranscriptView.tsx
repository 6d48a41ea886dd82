// The project page of a finished job: header, banners, the transcript editor and the player.
import { useQuery, useQueryClient } from "@tanstack/react-query";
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
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../components/ui/button";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../components/ui/menu";
import {
  AiActions,
  AiBanners,
  AiHeader,
  AiSidePanel,
  translationKey,
  useAiProducts,
} from "../analysis/AiProducts";
import { ExportButton } from "../export/ExportMenu";
import { JobExportDialogs, useJobExport } from "../export/JobExport";
import {
  getJob,
  indexJobDirty,
  listTranslations,
  reformatParagraphs,
  renameJob,
  transcribeAgain,
} from "../ipc/commands";
import { hasNoSound, NO_SOUND_TEXT } from "../library/rules";
import { useTranscribeAgainChoice } from "../library/useTranscribeAgain";
import { useLatest } from "../lib/useLatest";
import { errorMessage } from "../ipc/core";
import { getPrepForJob } from "../ipc/meetingPreps";
import { queryKeys } from "../queryKeys";
import {
  isVideoJob,
  mediaPathOf,
  sourceKind,
  translatedDetail,
  type TranscriptDetail,
} from "./document";
import type { EditorHost, FailureKind } from "./editor";
import { PlaybackProvider, playbackUrl, resolvePlaybackPath } from "./playback";
import { PlayerBar } from "./PlayerBar";
import { ProjectSettingsDialog } from "./ProjectSettingsDialog";
import { RelinkDialog } from "./RelinkDialog";
import { SHORTCUT_LABELS } from "./shortcuts";
import { quickNames } from "./speakers";
import { timecodeSettings, timeLabel as formatTimeLabel } from "./text";
import { TranscriptWorkspace, type EvidenceJump } from "./TranscriptWorkspace";
import { SideColumn, SideColumnScope, SidePanelSlot, useSideColumn } from "./SideColumn";
import { VideoPane } from "./VideoPane";
import { DifficultAudioHint } from "./DifficultAudioHint";
import { DocumentPreview } from "./DocumentPreview";
import type { ChatFeature } from "../chat/featureHints";
import { TranscriptChatPanel } from "../chat/TranscriptChatPanel";
import { usePlayback } from "./playback";
import { RedactionReview } from "../redaction/RedactionReview";
import { copyNameForms } from "../redaction/redaction";
import type { SeriesSlot } from "../meeting/prepSeries";
import { DetectorOfferDialog } from "../privacy/DetectorOffer";
import { usePiiMenuRun } from "../privacy/usePiiMenuRun";
import { usePrivacyState } from "../privacy/registry";
import { setPrivacyView } from "../privacy/viewStore";
import {
  MeetingNotesPanel,
  useEnhancedNotes,
  type MeetingPrepLink,
  type NotesTab,
} from "../notes/MeetingNotesPanel";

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

const SWEEP_MS = 60_000;
const REFORMAT_NOTE_MS = 4000;

/** What the Reformat item says after a run. */
export function reformatOutcome(
  reply: { segments_before: number; segments_after: number } | null,
): string {
  if (!reply) return "Reformat failed";
  return reply.segments_after > reply.segments_before
    ? `Split into ${reply.segments_after}`
    : "Already reflowed";
}

export const EMPTY_TEXTS: Record<string, string> = {
  audio: "No speech was recognised in this recording.",
  subtitle: "No subtitles found in this file.",
  document: "No text found. The file may be empty or scanned.",
};

/** A finished recording without any recognised speech, and the other engine to try. */
function NoSpeech({ job }: { job: TranscriptDetail["job"] }) {
  const queryClient = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const again = useTranscribeAgainChoice(job);
  const run = async () => {
    setError(null);
    try {
      await transcribeAgain({ jobId: job.id, engine: again.engine });
      await queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };
  return (
    <div className="flex flex-col items-start gap-2 p-6 text-sm" data-no-speech="">
      <p className="font-medium">{EMPTY_TEXTS.audio}</p>
      <p className="text-muted-foreground">
        The recording may be silent or too quiet, or the model missed it. Another model or engine
        may hear it.
      </p>
      <Button size="sm" variant="outline" onClick={() => void run()}>
        {again.label}
      </Button>
      {error && <p className="text-destructive">{error}</p>}
    </div>
  );
}

function editorKey(jobId: string, refreshKey: number) {
  return [...queryKeys.editor(jobId), refreshKey] as const;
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

export function TranscriptView({
  jobId,
  refreshKey,
  seek,
  onBack,
  onOpenPrep = null,
}: {
  jobId: string;
  refreshKey: number;
  seek?: { segmentId: number; seconds: number } | null;
  onBack: () => void;
  /** Opens a prep in the Meeting tab; null while a recording runs. */
  onOpenPrep?: ((prepId: string, series: SeriesSlot | null) => void) | null;
}) {
  const queryClient = useQueryClient();
  const key = editorKey(jobId, refreshKey);
  const query = useQuery({
    queryKey: key,
    queryFn: () => getJob({ jobId }) as Promise<TranscriptDetail>,
  });
  const detail = query.data;
  const [failure, setFailure] = useState<string | null>(null);
  // The editor is mounted afresh (from reloaded data) after a failed structural save or a reflow.
  const [epoch, setEpoch] = useState(0);
  const remountPending = useRef(false);
  const [playbackError, setPlaybackError] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [dialog, setDialog] = useState<"settings" | "relink" | null>(null);
  // A document opens as its rendered preview; "Edit source" switches to the editor.
  const [sourceMode, setSourceMode] = useState(false);
  const [jumpTo, setJumpTo] = useState<EvidenceJump | null>(null);

  const [source, setSource] = useState<{ jobId: string; url: string }>({ jobId, url: "" });

  const reload = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.editor(jobId) });
  }, [queryClient, jobId]);

  const keyRef = useLatest(key);
  const modelId = detail?.job.model_id ?? null;
  const host = useMemo<EditorHost>(
    () => ({
      jobId,
      modelId,
      patch: (update) =>
        queryClient.setQueryData<TranscriptDetail>(keyRef.current, (d) => (d ? update(d) : d)),
      reload,
      report: (kind: FailureKind, message: string) => {
        setFailure(message);
        if (kind === "split" || kind === "merge") {
          remountPending.current = true;
          reload();
        }
      },
    }),
    [jobId, modelId, queryClient, reload, keyRef],
  );

  useEffect(() => {
    if (!remountPending.current || !detail) return;
    remountPending.current = false;
    setEpoch((n) => n + 1);
  }, [detail]);

  // A newer job replaces any answer still on its way.
  const job = detail?.job;
  const kind = job ? sourceKind(job) : "audio";
  const media = kind === "audio";
  const mediaPath = job ? mediaPathOf(job) : "";
  const noSource = !media || mediaPath === "";
  if (noSource && (source.jobId !== jobId || source.url !== "")) setSource({ jobId, url: "" });
  useEffect(() => {
    let current = true;
    if (noSource) return;
    void resolvePlaybackPath(jobId, mediaPath).then((path) => {
      if (current) setSource({ jobId, url: playbackUrl(path) });
    });
    return () => {
      current = false;
    };
  }, [jobId, noSource, mediaPath]);

  // The embedding sweep: every minute while open, and once more on leaving.
  useEffect(() => {
    const sweep = () =>
      indexJobDirty({ jobId }).catch((error: unknown) =>
        console.error("[editor] index_job_dirty failed:", error),
      );
    const timer = setInterval(sweep, SWEEP_MS);
    return () => {
      clearInterval(timer);
      void sweep();
    };
  }, [jobId]);

  const [reformat, setReformat] = useState<string | null>(null);
  const reformatTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(reformatTimer.current), []);
  const runReformat = async () => {
    setReformat("Reformatting…");
    let reply: { segments_before: number; segments_after: number } | null = null;
    try {
      reply = await reformatParagraphs({ jobId });
    } catch (error) {
      console.error("[editor] reformat_paragraphs failed:", error);
    }
    setReformat(reformatOutcome(reply));
    reformatTimer.current = setTimeout(() => setReformat(null), REFORMAT_NOTE_MS);
    if (reply && reply.segments_after !== reply.segments_before) remountPending.current = true;
    reload();
  };

  const prepQuery = useQuery({
    queryKey: queryKeys.prepForJob(jobId),
    queryFn: () => getPrepForJob({ jobId }),
  });
  const people = prepQuery.data?.people;
  const names = useMemo(
    () =>
      quickNames(
        Array.isArray(people) ? people.filter((p): p is string => typeof p === "string") : [],
        (detail?.speakers ?? []).map((s) => ({
          key: s.speaker_key,
          name: s.display_name || s.speaker_key,
        })),
      ),
    [people, detail?.speakers],
  );

  const rename = async (name: string) => {
    try {
      await renameJob({ jobId, name });
    } catch (error) {
      console.error("[editor] rename_job failed:", error);
    }
    reload();
    void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
  };

  const timecode = useMemo(() => timecodeSettings((job ?? {}) as Record<string, unknown>), [job]);
  const segments = detail?.segments ?? [];
  const lastEnd = segments.at(-1)?.end_seconds ?? 0;
  const projectSeconds =
    Number(job?.duration_seconds) > 0 ? Number(job?.duration_seconds) : lastEnd;
  const longProject = projectSeconds >= 3600;
  const label = useCallback(
    (t: number) => formatTimeLabel(t, timecode, longProject),
    [timecode, longProject],
  );
  const empty = segments.length === 0;
  // The export's personal-data choices need the registry even when the transcript is not shown
  // (a document's preview); the Privacy panel reads it as soon as the transcript is. Read once
  // per project: every registry command replaces the held view itself.
  const piiState = usePrivacyState(jobId, { read: true });
  const hasCodedData = piiState?.entities?.some((e) => e.status === "coded") ?? false;
  const exporting = useJobExport({
    job: job ?? { id: jobId, name: "", source_kind: null },
    hasCodedData,
    full: true,
    redactions: detail?.redactions,
    onRedactedExport: reload,
    nameForms: copyNameForms(piiState?.entities, detail?.segments, detail?.redactions),
  });
  const sourceUrl = source.jobId === jobId ? source.url : "";
  const seekRequest = useMemo(() => (seek ? { seconds: seek.seconds } : null), [seek]);
  const isDocument = kind === "document";
  const previewing = isDocument && !sourceMode;
  const ai = useAiProducts({
    jobId,
    detail: detail ?? null,
    reload,
    onJump: (segmentId, text) =>
      setJumpTo((last) => ({ segmentId, text, nonce: (last?.nonce ?? 0) + 1 })),
  });
  // A translation is edited in the same editor, mounted afresh on the translation rows.
  const translation = ai.translation;
  const translationRows = useQuery({
    queryKey: translationKey(jobId, translation ?? ""),
    queryFn: () => listTranslations({ jobId, targetLang: translation ?? "" }),
    enabled: translation !== null,
  });
  const translated = useMemo(
    () =>
      translation && detail && translationRows.data
        ? translatedDetail(detail, translationRows.data)
        : null,
    [translation, detail, translationRows.data],
  );
  // The editor of a shown translation saves its text edits to the translation.
  const translationHost = useMemo<EditorHost>(
    () =>
      translation
        ? {
            ...host,
            translation: {
              language: translation,
              saved: () =>
                void queryClient.invalidateQueries({
                  queryKey: translationKey(jobId, translation),
                }),
            },
          }
        : host,
    [host, translation, queryClient, jobId],
  );
  const [chatOpen, setChatOpen] = useState(false);
  const [redactionsOpen, setRedactionsOpen] = useState(false);
  const [actionsOpen, setActionsOpen] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const [notesTab, setNotesTab] = useState<NotesTab | null>(null);
  const meetingJob = job && job.origin === "meeting" ? job : null;
  const enhanced = useEnhancedNotes(meetingJob, reload);
  // Another job opens as a document's preview, with no failure and its notes closed; notes and
  // chat read the source text, so they close when a translation is shown.
  const [shown, setShown] = useState({ jobId, translation });
  if (shown.jobId !== jobId || shown.translation !== translation) {
    setShown({ jobId, translation });
    if (shown.jobId !== jobId) {
      setSourceMode(false);
      setFailure(null);
      setNotesOpen(false);
      setNotesTab(null);
    }
    if (shown.translation !== translation && translation !== null) {
      setNotesOpen(false);
      setChatOpen(false);
    }
  }
  const enhanceByHand = () => {
    setChatOpen(false);
    setNotesOpen(true);
    setNotesTab("enhanced");
    void enhanced.generate();
  };
  // The Privacy panel beside the transcript, for the chat's pointer and a run from the Actions menu;
  // a document leaves its preview for the source the panel works on.
  const openPrivacy = () => {
    setPrivacyView(jobId, { open: true });
    if (isDocument) setSourceMode(true);
  };
  const piiRun = usePiiMenuRun(jobId, openPrivacy);
  // The Actions button spins while any of its long actions runs.
  const actionsBusy = reformat === "Reformatting…" || ai.busy || piiRun.busy || enhanced.running;
  const side = useSideColumn();
  // A meeting without notes of its own is told so in the notes tab, not as a failure.
  const enhanceError = enhanced.error && enhanced.code !== "not_found" ? enhanced.error : null;
  const hasEnhanced = !!meetingJob?.enhanced_notes_md?.trim();

  return (
    <SideColumnScope side={side}>
      <PlaybackProvider
        sourceUrl={media ? sourceUrl : ""}
        onError={setPlaybackError}
        seekRequest={seekRequest}
      >
        <section className="flex min-h-0 flex-1 flex-col">
          <header className="flex items-center gap-3 border-b px-4 py-2">
            <Button variant="outline" size="sm" onClick={onBack}>
              <ArrowLeft className="size-4" />
              Library
            </Button>
            <ProjectName name={job?.name ?? null} onRename={(name) => void rename(name)} />
            <span className="flex-1" />
            {isDocument && (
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
                if (previewing) {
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
                className="max-w-48 truncate text-xs text-destructive"
                title={enhanceError}
              >
                {enhanceError.length > 24 ? `${enhanceError.slice(0, 24)}…` : enhanceError}
              </span>
            )}
            {meetingJob && !ai.translationShown && (
              <Button
                variant={notesOpen ? "secondary" : "ghost"}
                size="sm"
                disabled={empty}
                onClick={() => {
                  setChatOpen(false);
                  setNotesOpen(!notesOpen);
                }}
              >
                <NotebookPen className="size-4" />
                Notes
              </Button>
            )}
            {!ai.translationShown && (
              <Button
                variant={chatOpen ? "secondary" : "ghost"}
                size="sm"
                disabled={empty}
                onClick={() => {
                  setNotesOpen(false);
                  setChatOpen(!chatOpen);
                }}
              >
                <MessageSquare className="size-4" />
                Chat
              </Button>
            )}
            <Button
              variant={redactionsOpen ? "secondary" : "ghost"}
              size="sm"
              disabled={empty || ai.translationShown}
              title={ai.translationShown ? "Switch to the source language first" : undefined}
              onClick={() => setRedactionsOpen(!redactionsOpen)}
            >
              <EyeOff className="size-4" />
              Redactions
            </Button>
            <ExportButton menu={exporting.menu} disabled={empty} />
            <JobExportDialogs exporting={exporting} />
            <AiHeader ai={ai} />
            <Menu open={actionsOpen} onOpenChange={setActionsOpen}>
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
                    disabled={reformat === "Reformatting…" || ai.translationShown}
                    onSelect={() => void runReformat()}
                  >
                    {reformat ?? "Reformat"}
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
                {meetingJob && enhanced.notes?.trim() && (
                  <MenuItem
                    title={ai.translationShown ? "Switch to the source language first" : undefined}
                    disabled={enhanced.running || ai.translationShown}
                    onSelect={enhanceByHand}
                  >
                    {enhanced.running
                      ? "Enhancing…"
                      : hasEnhanced
                        ? "Regenerate enhanced notes"
                        : "Generate enhanced notes"}
                  </MenuItem>
                )}
              </MenuContent>
            </Menu>
            <Button
              variant="ghost"
              size="icon"
              disabled={empty}
              title="Project settings"
              aria-label="Project settings"
              onClick={() => setDialog("settings")}
            >
              <Settings className="size-4" />
            </Button>
          </header>
          {query.isPending && (
            <p className="p-6 text-sm text-muted-foreground">Loading transcript…</p>
          )}
          {query.error && (
            <p className="p-6 text-sm text-destructive">{errorMessage(query.error)}</p>
          )}
          {detail && (
            <>
              <div className="flex flex-col gap-2 px-4 empty:hidden">
                {media && detail.media_available === false ? (
                  <div
                    role="alert"
                    className="mt-2 flex items-center gap-3 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm"
                  >
                    <span className="flex-1">Media file missing. The transcript is fine.</span>
                    <Button variant="outline" size="sm" onClick={() => setDialog("relink")}>
                      Locate media file…
                    </Button>
                  </div>
                ) : (
                  playbackError && (
                    <div
                      role="alert"
                      className="mt-2 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm"
                    >
                      {`Audio playback unavailable: ${playbackError}`}
                    </div>
                  )
                )}
                {media && <DifficultAudioHint detail={detail} />}
                {failure && (
                  <div
                    role="alert"
                    className="mt-2 flex items-center gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm"
                  >
                    <span className="flex-1">{failure}</span>
                    <button
                      type="button"
                      className="text-xs underline"
                      onClick={() => setFailure(null)}
                    >
                      Dismiss
                    </button>
                  </div>
                )}
              </div>
              <AiBanners ai={ai} />
              {media && job && isVideoJob(job) && <VideoPane />}
              <div className="relative flex min-h-0 flex-1">
                <div className="flex min-h-0 min-w-0 flex-1 flex-col">
                  {empty && media && job && hasNoSound(job) ? (
                    <p className="p-6 text-sm font-medium" data-no-sound="">
                      {NO_SOUND_TEXT}
                    </p>
                  ) : empty && media && job ? (
                    <NoSpeech job={job} />
                  ) : empty ? (
                    <p className="p-6 text-sm text-muted-foreground">
                      {EMPTY_TEXTS[kind] ?? EMPTY_TEXTS.audio}
                    </p>
                  ) : translation && translationRows.error ? (
                    <p className="p-6 text-sm text-destructive">
                      {errorMessage(translationRows.error)}
                    </p>
                  ) : translation && !translated ? (
                    <p className="p-6 text-sm text-muted-foreground">Loading translation…</p>
                  ) : translated ? (
                    <div className="flex min-h-0 flex-1" data-translation-editor={translation}>
                      <TranscriptWorkspace
                        key={`${jobId}:${epoch}:${translation}`}
                        detail={translated}
                        host={translationHost}
                        media={media}
                        findOpen={findOpen}
                        setFindOpen={setFindOpen}
                        timeLabel={label}
                        timeTitle={
                          timecode.enabled
                            ? "Source timecode — jump to this point in the audio"
                            : "Jump to this point in the audio"
                        }
                        scrollToSegment={seek?.segmentId ?? null}
                        recordingSeconds={projectSeconds}
                        quickNames={names}
                      />
                    </div>
                  ) : previewing ? (
                    <DocumentPreview detail={detail} />
                  ) : (
                    <div className="flex min-h-0 flex-1">
                      <TranscriptWorkspace
                        key={`${jobId}:${epoch}`}
                        detail={detail}
                        host={host}
                        media={media}
                        findOpen={findOpen}
                        setFindOpen={setFindOpen}
                        timeLabel={label}
                        timeTitle={
                          timecode.enabled
                            ? "Source timecode — jump to this point in the audio"
                            : "Jump to this point in the audio"
                        }
                        scrollToSegment={seek?.segmentId ?? null}
                        evidenceJump={jumpTo}
                        recordingSeconds={projectSeconds}
                        quickNames={names}
                      />
                      <SidePanelSlot id="suggestions">
                        <AiSidePanel ai={ai} />
                      </SidePanelSlot>
                    </div>
                  )}
                </div>
                <SidePanelSlot id="redactions">
                  {redactionsOpen && !empty && !ai.translationShown && (
                    <RedactionReview
                      jobId={jobId}
                      segments={segments}
                      redactions={detail.redactions}
                      reload={reload}
                      onClose={() => setRedactionsOpen(false)}
                    />
                  )}
                </SidePanelSlot>
                <SidePanelSlot id="notes">
                  {notesOpen && meetingJob && !empty && !ai.translationShown && (
                    <MeetingNotesPanel
                      job={meetingJob}
                      prep={(prepQuery.data as MeetingPrepLink | null | undefined) ?? null}
                      enhanced={enhanced}
                      requestedTab={notesTab}
                      onClose={() => setNotesOpen(false)}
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
                  {chatOpen && !empty && !ai.translationShown && (
                    <ChatBeside
                      jobId={jobId}
                      jobName={job?.name ?? ""}
                      durationSeconds={projectSeconds}
                      onClose={() => setChatOpen(false)}
                      onOpenFeature={(feature) =>
                        feature === "pii" ? openPrivacy() : setActionsOpen(true)
                      }
                    />
                  )}
                </SidePanelSlot>
                <SideColumn side={side} />
              </div>
              {media && (
                <PlayerBar initialDuration={Number(job?.duration_seconds) || 0} label={label} />
              )}
              {dialog === "settings" && (
                <ProjectSettingsDialog
                  detail={detail}
                  onClose={() => setDialog(null)}
                  onSaved={(rewritten) => {
                    if (rewritten) remountPending.current = true;
                    reload();
                  }}
                />
              )}
              {dialog === "relink" && (
                <RelinkDialog
                  jobId={jobId}
                  projectName={detail.job.name}
                  originalPath={detail.job.original_path}
                  onClose={() => setDialog(null)}
                  onLinked={() => {
                    reload();
                    void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
                  }}
                />
              )}
            </>
          )}
        </section>
      </PlaybackProvider>
    </SideColumnScope>
  );
}
