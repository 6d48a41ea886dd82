// The project page of a finished job: header, banners, the transcript editor and the player.
import { useState } from "react";
import { Button } from "../components/ui/button";
import { AiBanners, AiSidePanel } from "../analysis/AiProducts";
import { transcribeAgain } from "../ipc/commands";
import { hasNoSound, NO_SOUND_TEXT, sourceNotice } from "../library/rules";
import { useTranscribeAgainChoice } from "../library/useTranscribeAgain";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { useQueryClient } from "@tanstack/react-query";
import { isVideoJob, type TranscriptDetail } from "./document";
import { PlaybackProvider } from "./playback";
import { PlayerBar } from "./PlayerBar";
import { ProjectSettingsDialog } from "./ProjectSettingsDialog";
import { RelinkDialog } from "./RelinkDialog";
import { ProjectHeader, SidePanels } from "./ProjectPage";
import { TranscriptWorkspace } from "./TranscriptWorkspace";
import { SideColumn, SideColumnScope, SidePanelSlot } from "./SideColumn";
import { VideoPane } from "./VideoPane";
import { DifficultAudioHint } from "./DifficultAudioHint";
import { DocumentPreview } from "./DocumentPreview";
import { TranscriptPageContext, useTranscriptPage } from "./TranscriptPageContext";
import { useTranscriptPageState, type TranscriptPageProps } from "./useTranscriptPageState";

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
      {error && <p className="text-red-700 dark:text-destructive">{error}</p>}
    </div>
  );
}

/** What stands between the header and the transcript: missing media or failed playback, the
 * difficult-audio hint, and a failure the editor reported. */
function ProjectBanners({ detail }: { detail: TranscriptDetail }) {
  const { media, playbackError, failure, setDialog, setFailure } = useTranscriptPage();
  return (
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
      {media && sourceNotice(detail.job) && (
        <p className="mt-2 text-sm text-muted-foreground" data-source-notice="">
          {sourceNotice(detail.job)}
        </p>
      )}
      {failure && (
        <div
          role="alert"
          className="mt-2 flex items-center gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm"
        >
          <span className="flex-1">{failure}</span>
          <button type="button" className="text-xs underline" onClick={() => setFailure(null)}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}

/** The transcript's place: why there is none, a shown translation's editor, a document's preview,
 * or the editor with the suggestions beside it. */
function TranscriptBody({ detail }: { detail: TranscriptDetail }) {
  const page = useTranscriptPage();
  const { jobId, kind, media, translation, translated, epoch } = page;
  const job = detail.job;
  const empty = detail.segments.length === 0;
  const translationError = page.translationRows.error;
  return empty && media && job && hasNoSound(job) ? (
    <p className="p-6 text-sm font-medium" data-no-sound="">
      {NO_SOUND_TEXT}
    </p>
  ) : empty && media && job ? (
    <NoSpeech job={job} />
  ) : empty ? (
    <p className="p-6 text-sm text-muted-foreground">{EMPTY_TEXTS[kind] ?? EMPTY_TEXTS.audio}</p>
  ) : translation && translationError ? (
    <p className="p-6 text-sm text-red-700 dark:text-destructive">
      {errorMessage(translationError)}
    </p>
  ) : translation && !translated ? (
    <p className="p-6 text-sm text-muted-foreground">Loading translation…</p>
  ) : translated ? (
    <div className="flex min-h-0 flex-1" data-translation-editor={translation}>
      <TranscriptWorkspace
        key={`${jobId}:${epoch}:${translation}`}
        detail={translated}
        host={page.translationHost}
      />
    </div>
  ) : page.previewing ? (
    <DocumentPreview detail={detail} />
  ) : (
    <div className="flex min-h-0 flex-1">
      <TranscriptWorkspace
        key={`${jobId}:${epoch}`}
        keptAs={`${jobId}:${epoch}`}
        detail={detail}
        host={page.host}
        evidenceJump={page.jumpTo}
      />
      <SidePanelSlot id="suggestions">
        <AiSidePanel ai={page.ai} />
      </SidePanelSlot>
    </div>
  );
}

function ProjectDialogs({ detail }: { detail: TranscriptDetail }) {
  const { dialog, setDialog, remountOnReload, reload, linked } = useTranscriptPage();
  const close = () => setDialog(null);
  return (
    <>
      {dialog === "settings" && (
        <ProjectSettingsDialog
          detail={detail}
          onClose={close}
          onSaved={(rewritten) => {
            if (rewritten) remountOnReload();
            reload();
          }}
        />
      )}
      {dialog === "relink" && (
        <RelinkDialog
          jobId={detail.job.id}
          projectName={detail.job.name}
          originalPath={detail.job.original_path}
          onClose={close}
          onLinked={linked}
        />
      )}
    </>
  );
}

/** The page below its header once the job's detail is read. */
function ProjectContent({ detail }: { detail: TranscriptDetail }) {
  const { job, media, ai, side, time } = useTranscriptPage();
  return (
    <>
      <ProjectBanners detail={detail} />
      <AiBanners ai={ai} />
      {media && job && isVideoJob(job) && <VideoPane />}
      <div className="relative flex min-h-0 flex-1">
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          <TranscriptBody detail={detail} />
        </div>
        <SidePanels />
        <SideColumn side={side} />
      </div>
      {media && (
        <PlayerBar initialDuration={Number(job?.duration_seconds) || 0} label={time.label} />
      )}
      <ProjectDialogs detail={detail} />
    </>
  );
}

export function TranscriptView(props: TranscriptPageProps) {
  const page = useTranscriptPageState(props);
  const { query, detail } = page;
  return (
    <TranscriptPageContext value={page}>
      <SideColumnScope side={page.side}>
        <PlaybackProvider
          sourceUrl={page.media ? page.sourceUrl : ""}
          video={page.media && !!page.job && isVideoJob(page.job)}
          onError={page.setPlaybackError}
          seekRequest={page.seekRequest}
        >
          <section className="flex min-h-0 flex-1 flex-col">
            <ProjectHeader />
            {query.isPending && (
              <p className="p-6 text-sm text-muted-foreground">Loading transcript…</p>
            )}
            {query.error && (
              <p className="p-6 text-sm text-red-700 dark:text-destructive">
                {errorMessage(query.error)}
              </p>
            )}
            {detail && <ProjectContent detail={detail} />}
          </section>
        </PlaybackProvider>
      </SideColumnScope>
    </TranscriptPageContext>
  );
}
