// The project page of a finished job: header, banners, the transcript editor and the player.
import { useMemo, useState } from "react";
import { Button } from "../components/ui/button";
import { AiBanners, AiSidePanel, useAiProducts } from "../analysis/AiProducts";
import { transcribeAgain } from "../ipc/commands";
import { hasNoSound, NO_SOUND_TEXT } from "../library/rules";
import { useTranscribeAgainChoice } from "../library/useTranscribeAgain";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { useQueryClient } from "@tanstack/react-query";
import { isVideoJob, sourceKind, type TranscriptDetail } from "./document";
import type { EditorHost } from "./editor";
import { PlaybackProvider } from "./playback";
import { PlayerBar } from "./PlayerBar";
import { ProjectSettingsDialog } from "./ProjectSettingsDialog";
import { RelinkDialog } from "./RelinkDialog";
import { ProjectHeader, SidePanels } from "./ProjectPage";
import { TranscriptWorkspace, type EvidenceJump, type WorkspaceProps } from "./TranscriptWorkspace";
import { SideColumn, SideColumnScope, SidePanelSlot, useSideColumn } from "./SideColumn";
import { VideoPane } from "./VideoPane";
import { DifficultAudioHint } from "./DifficultAudioHint";
import { DocumentPreview } from "./DocumentPreview";
import type { SeriesSlot } from "../meeting/prepSeries";
import { usePiiMenuRun } from "../privacy/usePiiMenuRun";
import { setPrivacyView } from "../privacy/viewStore";
import type { MeetingPrepLink } from "../notes/MeetingNotesPanel";
import {
  useEmbeddingSweep,
  useMeetingEnhancement,
  useProjectExport,
  useTimeLabel,
  usePlaybackSource,
  useProjectPanels,
  useReformat,
  useSpeakerNames,
  useTranscriptDetail,
  useTranslationEditor,
} from "./useProjectPage";

export { reformatOutcome } from "./useProjectPage";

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

/** What stands between the header and the transcript: missing media or failed playback, the
 * difficult-audio hint, and a failure the editor reported. */
function ProjectBanners({
  detail,
  media,
  playbackError,
  failure,
  onRelink,
  onDismissFailure,
}: {
  detail: TranscriptDetail;
  media: boolean;
  playbackError: string | null;
  failure: string | null;
  onRelink: () => void;
  onDismissFailure: () => void;
}) {
  return (
    <div className="flex flex-col gap-2 px-4 empty:hidden">
      {media && detail.media_available === false ? (
        <div
          role="alert"
          className="mt-2 flex items-center gap-3 rounded-md border border-amber-300 bg-amber-50 px-3 py-2 text-sm"
        >
          <span className="flex-1">Media file missing. The transcript is fine.</span>
          <Button variant="outline" size="sm" onClick={onRelink}>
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
          <button type="button" className="text-xs underline" onClick={onDismissFailure}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}

/** The transcript's place: why there is none, a shown translation's editor, a document's preview,
 * or the editor with the suggestions beside it. */
function TranscriptBody({
  jobId,
  detail,
  kind,
  media,
  previewing,
  translation,
  translationError,
  translated,
  translationHost,
  host,
  epoch,
  workspace,
  evidenceJump,
  ai,
}: {
  jobId: string;
  detail: TranscriptDetail;
  kind: string;
  media: boolean;
  previewing: boolean;
  translation: string | null;
  translationError: unknown;
  translated: TranscriptDetail | null;
  translationHost: EditorHost;
  host: EditorHost;
  epoch: number;
  /** What both editors take alike. */
  workspace: Omit<WorkspaceProps, "detail" | "host" | "evidenceJump">;
  evidenceJump: EvidenceJump | null;
  ai: ReturnType<typeof useAiProducts>;
}) {
  const job = detail.job;
  const empty = detail.segments.length === 0;
  return empty && media && job && hasNoSound(job) ? (
    <p className="p-6 text-sm font-medium" data-no-sound="">
      {NO_SOUND_TEXT}
    </p>
  ) : empty && media && job ? (
    <NoSpeech job={job} />
  ) : empty ? (
    <p className="p-6 text-sm text-muted-foreground">{EMPTY_TEXTS[kind] ?? EMPTY_TEXTS.audio}</p>
  ) : translation && translationError ? (
    <p className="p-6 text-sm text-destructive">{errorMessage(translationError)}</p>
  ) : translation && !translated ? (
    <p className="p-6 text-sm text-muted-foreground">Loading translation…</p>
  ) : translated ? (
    <div className="flex min-h-0 flex-1" data-translation-editor={translation}>
      <TranscriptWorkspace
        key={`${jobId}:${epoch}:${translation}`}
        detail={translated}
        host={translationHost}
        {...workspace}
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
        {...workspace}
        evidenceJump={evidenceJump}
      />
      <SidePanelSlot id="suggestions">
        <AiSidePanel ai={ai} />
      </SidePanelSlot>
    </div>
  );
}

function ProjectDialogs({
  dialog,
  detail,
  onClose,
  onSaved,
  onLinked,
}: {
  dialog: "settings" | "relink" | null;
  detail: TranscriptDetail;
  onClose: () => void;
  onSaved: (rewritten: boolean) => void;
  onLinked: () => void;
}) {
  return (
    <>
      {dialog === "settings" && (
        <ProjectSettingsDialog detail={detail} onClose={onClose} onSaved={onSaved} />
      )}
      {dialog === "relink" && (
        <RelinkDialog
          jobId={detail.job.id}
          projectName={detail.job.name}
          originalPath={detail.job.original_path}
          onClose={onClose}
          onLinked={onLinked}
        />
      )}
    </>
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
  const page = useTranscriptDetail(jobId, refreshKey);
  const { query, detail, failure, setFailure, epoch, remountOnReload, reload, host } = page;
  const [playbackError, setPlaybackError] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [dialog, setDialog] = useState<"settings" | "relink" | null>(null);
  // A document opens as its rendered preview; "Edit source" switches to the editor.
  const [sourceMode, setSourceMode] = useState(false);
  const [jumpTo, setJumpTo] = useState<EvidenceJump | null>(null);

  const job = detail?.job;
  const kind = job ? sourceKind(job) : "audio";
  const media = kind === "audio";
  const sourceUrl = usePlaybackSource(jobId, job, media);
  useEmbeddingSweep(jobId);
  const reformat = useReformat(jobId, reload, remountOnReload);
  const { prepQuery, names } = useSpeakerNames(jobId, detail?.speakers);

  const segments = detail?.segments ?? [];
  const time = useTimeLabel(job, segments.at(-1)?.end_seconds ?? 0);
  const projectSeconds = time.projectSeconds;
  const empty = segments.length === 0;
  const exporting = useProjectExport(jobId, detail, reload);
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
  const translation = ai.translation;
  const { translationRows, translated, translationHost } = useTranslationEditor(
    jobId,
    translation,
    detail,
    host,
  );
  const panels = useProjectPanels(jobId, translation, () => {
    setSourceMode(false);
    setFailure(null);
  });
  const { meetingJob, enhanced, enhanceError, enhancement } = useMeetingEnhancement(
    job,
    reload,
    panels,
  );
  // The Privacy panel beside the transcript, for the chat's pointer and a run from the Actions menu;
  // a document leaves its preview for the source the panel works on.
  const openPrivacy = () => {
    setPrivacyView(jobId, { open: true });
    if (isDocument) setSourceMode(true);
  };
  const piiRun = usePiiMenuRun(jobId, openPrivacy);
  // The Actions button spins while any of its long actions runs.
  const actionsBusy =
    reformat.reformat === "Reformatting…" || ai.busy || piiRun.busy || enhanced.running;
  const side = useSideColumn();

  return (
    <SideColumnScope side={side}>
      <PlaybackProvider
        sourceUrl={media ? sourceUrl : ""}
        onError={setPlaybackError}
        seekRequest={seekRequest}
      >
        <section className="flex min-h-0 flex-1 flex-col">
          <ProjectHeader
            name={job?.name ?? null}
            onBack={onBack}
            onRename={(name) => void page.rename(name)}
            onSettings={() => setDialog("settings")}
            isDocument={isDocument}
            sourceMode={sourceMode}
            onSourceMode={setSourceMode}
            previewing={previewing}
            findOpen={findOpen}
            onFindOpen={setFindOpen}
            empty={empty}
            media={media}
            meeting={meetingJob !== null}
            ai={ai}
            panels={panels}
            exporting={exporting}
            actionsBusy={actionsBusy}
            reformat={reformat}
            piiRun={piiRun}
            enhanceError={enhanceError}
            enhancement={enhancement}
          />
          {query.isPending && (
            <p className="p-6 text-sm text-muted-foreground">Loading transcript…</p>
          )}
          {query.error && (
            <p className="p-6 text-sm text-destructive">{errorMessage(query.error)}</p>
          )}
          {detail && (
            <>
              <ProjectBanners
                detail={detail}
                media={media}
                playbackError={playbackError}
                failure={failure}
                onRelink={() => setDialog("relink")}
                onDismissFailure={() => setFailure(null)}
              />
              <AiBanners ai={ai} />
              {media && job && isVideoJob(job) && <VideoPane />}
              <div className="relative flex min-h-0 flex-1">
                <div className="flex min-h-0 min-w-0 flex-1 flex-col">
                  <TranscriptBody
                    jobId={jobId}
                    detail={detail}
                    kind={kind}
                    media={media}
                    previewing={previewing}
                    translation={translation}
                    translationError={translationRows.error}
                    translated={translated}
                    translationHost={translationHost}
                    host={host}
                    epoch={epoch}
                    evidenceJump={jumpTo}
                    ai={ai}
                    workspace={{
                      media,
                      findOpen,
                      setFindOpen,
                      timeLabel: time.label,
                      timeTitle: time.title,
                      scrollToSegment: seek?.segmentId ?? null,
                      recordingSeconds: projectSeconds,
                      quickNames: names,
                    }}
                  />
                </div>
                <SidePanels
                  jobId={jobId}
                  jobName={job?.name ?? ""}
                  segments={segments}
                  redactions={detail.redactions}
                  empty={empty}
                  durationSeconds={projectSeconds}
                  ai={ai}
                  panels={panels}
                  meetingJob={meetingJob}
                  prep={(prepQuery.data as MeetingPrepLink | null | undefined) ?? null}
                  enhanced={enhanced}
                  reload={reload}
                  onOpenPrep={onOpenPrep}
                  openPrivacy={openPrivacy}
                />
                <SideColumn side={side} />
              </div>
              {media && (
                <PlayerBar
                  initialDuration={Number(job?.duration_seconds) || 0}
                  label={time.label}
                />
              )}
              <ProjectDialogs
                dialog={dialog}
                detail={detail}
                onClose={() => setDialog(null)}
                onSaved={(rewritten) => {
                  if (rewritten) remountOnReload();
                  reload();
                }}
                onLinked={() => {
                  reload();
                  void page.queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
                }}
              />
            </>
          )}
        </section>
      </PlaybackProvider>
    </SideColumnScope>
  );
}
