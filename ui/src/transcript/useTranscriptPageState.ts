// The whole state of a finished job's project page in one object: what the header, the banners,
// the transcript's place, the side panels and the dialogs read from the page's context.
import { useCallback, useMemo, useState } from "react";
import { useAiProducts } from "../analysis/AiProducts";
import type { SeriesSlot } from "../shell/shellState";
import type { MeetingPrepLink } from "../meeting/MeetingNotesPanel";
import { usePiiMenuRun } from "../privacy/usePiiMenuRun";
import { setPrivacyView } from "../privacy/viewStore";
import { queryKeys } from "../queryKeys";
import { sourceKind } from "./document";
import { useSideColumn } from "./SideColumn";
import {
  useEmbeddingSweep,
  useMeetingEnhancement,
  usePlaybackSource,
  useProjectExport,
  useProjectPanels,
  useReformat,
  useSpeakerNames,
  useTimeLabel,
  useTranscriptDetail,
  useTranslationEditor,
} from "./useProjectPage";

export interface EvidenceJump {
  segmentId: number;
  text: string;
  /** Raised for every jump, so that the same evidence can be reached twice. */
  nonce: number;
}

export interface TranscriptPageProps {
  jobId: string;
  refreshKey: number;
  seek?: { segmentId: number; seconds: number } | null;
  onBack: () => void;
  /** Opens a prep in the Meeting tab; null while a recording runs. */
  onOpenPrep?: ((prepId: string, series: SeriesSlot | null) => void) | null;
}

/** What the page shows around the transcript: find, dialogs, a document's source, a jump. */
function usePageViewState() {
  const [playbackFailure, setPlaybackFailure] = useState<{ url: string; reason: string } | null>(
    null,
  );
  const [findOpen, setFindOpen] = useState(false);
  const [dialog, setDialog] = useState<"settings" | "relink" | null>(null);
  // A document opens as its rendered preview; "Edit source" switches to the editor.
  const [sourceMode, setSourceMode] = useState(false);
  const [jumpTo, setJumpTo] = useState<EvidenceJump | null>(null);
  return {
    playbackFailure,
    setPlaybackFailure,
    findOpen,
    setFindOpen,
    dialog,
    setDialog,
    sourceMode,
    setSourceMode,
    jumpTo,
    setJumpTo,
  };
}

/** The job's source and what the page offers for it: media, a document's preview, the times. */
function useSourceFacts(
  jobId: string,
  detail: ReturnType<typeof useTranscriptDetail>["detail"],
  failure: { url: string; reason: string } | null,
  setFailure: (failure: { url: string; reason: string }) => void,
) {
  const job = detail?.job;
  const kind = job ? sourceKind(job) : "audio";
  const media = kind === "audio";
  const sourceUrl = usePlaybackSource(jobId, job, media, failure?.url ?? null);
  // A failure belongs to the file that failed: a copy that replaces it starts without one.
  const playbackError = failure && failure.url === sourceUrl ? failure.reason : null;
  const setPlaybackError = useCallback(
    (reason: string) => setFailure({ url: sourceUrl, reason }),
    [setFailure, sourceUrl],
  );
  const segments = detail?.segments ?? [];
  const time = useTimeLabel(job, segments.at(-1)?.end_seconds ?? 0);
  return {
    job,
    kind,
    media,
    isDocument: kind === "document",
    sourceUrl,
    playbackError,
    setPlaybackError,
    segments,
    empty: segments.length === 0,
    time,
  };
}

export function useTranscriptPageState({
  jobId,
  refreshKey,
  seek = null,
  onBack,
  onOpenPrep = null,
}: TranscriptPageProps) {
  const loaded = useTranscriptDetail(jobId, refreshKey);
  const { detail, setFailure, remountOnReload, reload, host } = loaded;
  const view = usePageViewState();
  const { setJumpTo, setSourceMode } = view;
  const source = useSourceFacts(jobId, detail, view.playbackFailure, view.setPlaybackFailure);
  useEmbeddingSweep(jobId);
  const reformat = useReformat(jobId, reload, remountOnReload);
  const { prepQuery, names } = useSpeakerNames(jobId, detail?.speakers);
  const exporting = useProjectExport(jobId, detail, reload);
  const seekRequest = useMemo(() => (seek ? { seconds: seek.seconds } : null), [seek]);
  const ai = useAiProducts({
    jobId,
    detail: detail ?? null,
    reload,
    onJump: (segmentId, text) =>
      setJumpTo((last) => ({ segmentId, text, nonce: (last?.nonce ?? 0) + 1 })),
  });
  const translation = ai.translation;
  const translating = useTranslationEditor(jobId, translation, detail, host);
  const panels = useProjectPanels(jobId, translation, () => {
    setSourceMode(false);
    setFailure(null);
  });
  const meeting = useMeetingEnhancement(source.job, reload, panels);
  // The Privacy panel beside the transcript, for the chat's pointer and a run from the Actions menu;
  // a document leaves its preview for the source the panel works on.
  const openPrivacy = () => {
    setPrivacyView(jobId, { open: true });
    if (source.isDocument) setSourceMode(true);
  };
  const piiRun = usePiiMenuRun(jobId, openPrivacy);
  // The Actions button spins while any of its long actions runs.
  const actionsBusy =
    reformat.reformat === "Reformatting…" || ai.busy || piiRun.busy || meeting.enhanced.running;
  const side = useSideColumn();
  // After a relink the library shows the job's new media too.
  const linked = () => {
    reload();
    void loaded.queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
  };
  return {
    ...loaded,
    ...view,
    ...source,
    ...translating,
    ...meeting,
    jobId,
    onBack,
    onOpenPrep,
    /** A document shows its rendered preview: Find switches to its source first. */
    previewing: source.isDocument && !view.sourceMode,
    scrollToSegment: seek?.segmentId ?? null,
    seekRequest,
    reformat,
    prep: (prepQuery.data as MeetingPrepLink | null | undefined) ?? null,
    names,
    exporting,
    ai,
    translation,
    panels,
    openPrivacy,
    piiRun,
    actionsBusy,
    side,
    linked,
  };
}

export type TranscriptPage = ReturnType<typeof useTranscriptPageState>;
