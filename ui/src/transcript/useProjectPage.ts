// The state behind a finished job's project page: the job's detail and the editor's host, the
// media to play, the embedding sweep, the Reformat action, the names offered for speakers, a shown
// translation's editor, and which side panels are open.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { translationKey } from "../analysis/AiProducts";
import { indexJobDirty, listTranslations, reformatParagraphs, renameJob } from "../ipc/commands";
import { getPrepForJob } from "../ipc/meetingPreps";
import { useLatest } from "../lib/useLatest";
import { useEnhancedNotes, type NotesTab } from "../meeting/MeetingNotesPanel";
import { queryKeys } from "../queryKeys";
import { mediaPathOf, translatedDetail, type TranscriptDetail } from "./document";
import { EditorShelf, type EditorHost, type FailureKind } from "./editor";
import { playbackUrl, resolvePlaybackPath } from "./playback";
import { readJobDetail } from "./readDetail";
import { quickNames } from "./speakers";
import { timecodeSettings, timeLabel as formatTimeLabel } from "./text";
import { useJobExport } from "../export/JobExport";
import { usePrivacyState } from "../privacy/registry";
import { copyNameForms } from "../redaction/redaction";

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

function editorKey(jobId: string, refreshKey: number) {
  return [...queryKeys.editor(jobId), refreshKey] as const;
}

/** The job's detail, the editor's host over it, and the failure it reports. The editor is
 * mounted afresh (from reloaded data) after a failed structural save or a reflow: whoever causes
 * one sets `remountPending`, and `epoch` counts up once the data is read again. */
export function useTranscriptDetail(jobId: string, refreshKey: number) {
  const queryClient = useQueryClient();
  const key = editorKey(jobId, refreshKey);
  const query = useQuery({
    queryKey: key,
    queryFn: () => readJobDetail(jobId),
  });
  const detail = query.data;
  const [failure, setFailure] = useState<string | null>(null);
  const [epoch, setEpoch] = useState(0);
  const remountPending = useRef(false);
  // The source editor, its undo history with it, outlives a switch to the preview and back.
  const [shelf] = useState(() => new EditorShelf());

  const reload = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.editor(jobId) });
  }, [queryClient, jobId]);

  const keyRef = useLatest(key);
  const host = useMemo<EditorHost>(
    () => ({
      jobId,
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
    [jobId, queryClient, reload, keyRef],
  );

  useEffect(() => {
    if (!remountPending.current || !detail) return;
    remountPending.current = false;
    setEpoch((n) => n + 1);
  }, [detail]);
  // The editor is mounted afresh once the data asked for now comes back.
  const remountOnReload = useCallback(() => {
    remountPending.current = true;
  }, []);
  // A new name goes to the project page and the library alike.
  const rename = async (name: string) => {
    try {
      await renameJob({ jobId, name });
    } catch (error) {
      console.error("[editor] rename_job failed:", error);
    }
    reload();
    void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
  };
  return {
    queryClient,
    query,
    detail,
    failure,
    setFailure,
    epoch,
    remountOnReload,
    reload,
    host,
    shelf,
    rename,
  };
}

/** The address the player plays: resolved per job, and none for a job without media. A newer
 * job replaces any answer still on its way. */
/** How often, and how many times, a file that failed to play asks again for its playable copy. */
const COPY_RETRY_MS = 3000;
const COPY_RETRIES = 200;

export function usePlaybackSource(
  jobId: string,
  job: TranscriptDetail["job"] | undefined,
  media: boolean,
  failedUrl: string | null = null,
): string {
  const [source, setSource] = useState<{ jobId: string; url: string }>({ jobId, url: "" });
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
  // The file itself failed to play: the copy the backend makes of what the view cannot play is
  // on its way, so ask again until it is named.
  const waiting =
    !noSource &&
    source.jobId === jobId &&
    source.url !== "" &&
    failedUrl === source.url &&
    source.url === playbackUrl(mediaPath);
  useEffect(() => {
    if (!waiting) return;
    let current = true;
    let tries = 0;
    const timer = setInterval(() => {
      tries += 1;
      if (tries > COPY_RETRIES) clearInterval(timer);
      void resolvePlaybackPath(jobId, mediaPath).then((path) => {
        if (!current || path === mediaPath) return;
        clearInterval(timer);
        setSource({ jobId, url: playbackUrl(path) });
      });
    }, COPY_RETRY_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [waiting, jobId, mediaPath]);
  return source.jobId === jobId ? source.url : "";
}

/** The embedding sweep: every minute while open, and once more on leaving. */
export function useEmbeddingSweep(jobId: string) {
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
}

/** The Actions menu's Reformat: its note ("Reformatting…", then the outcome for a few seconds),
 * and a fresh editor when the run split paragraphs. */
export function useReformat(jobId: string, reload: () => void, remountOnReload: () => void) {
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
    if (reply && reply.segments_after !== reply.segments_before) remountOnReload();
    reload();
  };
  return { reformat, runReformat };
}

/** The times shown beside the paragraphs and on the player: the source's timecode where the
 * project has one, with hours once the project runs an hour or more. */
export function useTimeLabel(job: TranscriptDetail["job"] | undefined, lastEnd: number) {
  const timecode = useMemo(() => timecodeSettings((job ?? {}) as Record<string, unknown>), [job]);
  const projectSeconds =
    Number(job?.duration_seconds) > 0 ? Number(job?.duration_seconds) : lastEnd;
  const longProject = projectSeconds >= 3600;
  const label = useCallback(
    (t: number) => formatTimeLabel(t, timecode, longProject),
    [timecode, longProject],
  );
  const title = timecode.enabled
    ? "Source timecode — jump to this point in the audio"
    : "Jump to this point in the audio";
  return { label, title, projectSeconds };
}

/** The export of the whole project. Its personal-data choices need the registry even when the
 * transcript is not shown (a document's preview); the Privacy panel reads it as soon as the
 * transcript is. Read once per project: every registry command replaces the held view itself. */
export function useProjectExport(
  jobId: string,
  detail: TranscriptDetail | undefined,
  reload: () => void,
) {
  const piiState = usePrivacyState(jobId, { read: true });
  const hasCodedData = piiState?.entities?.some((e) => e.status === "coded") ?? false;
  return useJobExport({
    job: detail?.job ?? { id: jobId, name: "", source_kind: null },
    hasCodedData,
    full: true,
    redactions: detail?.redactions,
    onRedactedExport: reload,
    nameForms: copyNameForms(piiState?.entities, detail?.segments, detail?.redactions),
  });
}

/** The names offered for a speaker: the linked prep's people, then the speakers' own names. */
export function useSpeakerNames(jobId: string, speakers: TranscriptDetail["speakers"] | undefined) {
  const prepQuery = useQuery({
    queryKey: queryKeys.prepForJob(jobId),
    queryFn: () => getPrepForJob({ jobId }),
  });
  const people = prepQuery.data?.people;
  const names = useMemo(
    () =>
      quickNames(
        Array.isArray(people) ? people.filter((p): p is string => typeof p === "string") : [],
        (speakers ?? []).map((s) => ({
          key: s.speaker_key,
          name: s.display_name || s.speaker_key,
        })),
      ),
    [people, speakers],
  );
  return { prepQuery, names };
}

/** A translation is edited in the same editor, mounted afresh on the translation rows; its
 * editor saves its text edits to the translation. */
export function useTranslationEditor(
  jobId: string,
  translation: string | null,
  detail: TranscriptDetail | undefined,
  host: EditorHost,
) {
  const queryClient = useQueryClient();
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
  return { translationRows, translated, translationHost };
}

/** Which side panels and menus are open. Another job opens as a document's preview, with no
 * failure and its notes closed; notes and chat read the source text, so they close when a
 * translation is shown. */
export function useProjectPanels(
  jobId: string,
  translation: string | null,
  onOtherJob: () => void,
) {
  const [chatOpen, setChatOpen] = useState(false);
  const [redactionsOpen, setRedactionsOpen] = useState(false);
  const [actionsOpen, setActionsOpen] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const [notesTab, setNotesTab] = useState<NotesTab | null>(null);
  const [shown, setShown] = useState({ jobId, translation });
  if (shown.jobId !== jobId || shown.translation !== translation) {
    setShown({ jobId, translation });
    if (shown.jobId !== jobId) {
      onOtherJob();
      setNotesOpen(false);
      setNotesTab(null);
    }
    if (shown.translation !== translation && translation !== null) {
      setNotesOpen(false);
      setChatOpen(false);
    }
  }
  return {
    chatOpen,
    setChatOpen,
    redactionsOpen,
    setRedactionsOpen,
    actionsOpen,
    setActionsOpen,
    notesOpen,
    setNotesOpen,
    notesTab,
    setNotesTab,
  };
}

export type ProjectPanels = ReturnType<typeof useProjectPanels>;

/** A meeting's enhanced notes: generated by hand from the Actions menu, which opens the notes on
 * their enhanced tab. */
export function useMeetingEnhancement(
  job: TranscriptDetail["job"] | undefined,
  reload: () => void,
  panels: ProjectPanels,
) {
  const meetingJob = job && job.origin === "meeting" ? job : null;
  const enhanced = useEnhancedNotes(meetingJob, reload);
  const enhanceByHand = () => {
    panels.setChatOpen(false);
    panels.setNotesOpen(true);
    panels.setNotesTab("enhanced");
    void enhanced.generate();
  };
  // A meeting without notes of its own is told so in the notes tab, not as a failure.
  const enhanceError = enhanced.error && enhanced.code !== "not_found" ? enhanced.error : null;
  const hasEnhanced = !!meetingJob?.enhanced_notes_md?.trim();
  const enhancement =
    meetingJob && enhanced.notes?.trim()
      ? { running: enhanced.running, hasEnhanced, run: enhanceByHand }
      : null;
  return { meetingJob, enhanced, enhanceError, enhancement };
}
