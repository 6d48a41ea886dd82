import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useEffectEvent,
  useMemo,
  useReducer,
  useRef,
} from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  exportJob,
  getDictationHotkeyStatus,
  getJob,
  listFolders,
  listJobs,
  moveJobsToFolder,
  prewarmAsr,
  setDictationConfig,
  setDictationPrewarm,
  takePendingJobLinks,
  takePendingOpenFiles,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage, type UnlistenFn } from "../ipc/core";
import { errorCode } from "../ipc/errors";
import { revealItemInDir } from "../ipc/shell";
import type {
  Folder,
  JobRow,
  MeetingIngestedPayload,
  TranscriptionEventPayload,
} from "../ipc/types";
import { useListener } from "../ipc/useListener";
import type { DragDropEvent } from "../ipc/webview";
import { dropTargetAt, type DropTarget } from "../intake/dropTargets";
import { useIntake } from "../intake/useIntake";
import { LibraryView } from "../library/LibraryView";
import { activityText } from "../lib/plainText";
import { stageLabel } from "../lib/stages";
import { useRecordingMirror } from "../meeting/useRecordingMirror";
import { ModelNotices } from "../models/ModelNotices";
import { useModelDownload } from "../models/useModelDownload";
import { useModelNotices } from "../models/useModelNotices";
import { useResumeDownloads } from "../models/useResumeDownloads";
import { preferenceStore, usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { UNFILED } from "./folders";
import { SkipToTranscript } from "../transcript/skipLink";
import { ShellContext, useShell, type NavigateRequest, type ShellOperations } from "./shellContext";
import { takeNotice } from "./onceNotices";
import { DropOverlay, ErrorToast, ExportedBanner, HotkeyWarning, NoticeBanner } from "./Notices";
import { initialShellState, shellReducer, type ShellState } from "./shellState";
import { Sidebar } from "./Sidebar";
import { lazyNamed } from "../lib/lazyNamed";
import { useLatest } from "../lib/useLatest";

// Every view and dialog but the library loads when it is first shown, so that the library's
// first draw waits for its own code only: the transcript workspace, Settings, the meeting and
// prep views with their notes editor, library chat with its Markdown, the vocabulary, the
// unfinished job's page and the dialogs.
const TranscriptView = lazyNamed(() => import("../transcript/TranscriptView"), "TranscriptView");
const SettingsPage = lazyNamed(() => import("../settings/SettingsPage"), "SettingsPage");
const MeetingView = lazy(() => import("../meeting/MeetingView"));
const AskAnythingView = lazyNamed(() => import("../chat/AskAnythingView"), "AskAnythingView");
const VocabularyView = lazyNamed(() => import("../vocabulary/VocabularyView"), "VocabularyView");
const JobPage = lazyNamed(() => import("./JobPage"), "JobPage");
const TranscribeFilesDialog = lazyNamed(
  () => import("../intake/TranscribeFilesDialog"),
  "TranscribeFilesDialog",
);
const PathEntryDialog = lazyNamed(() => import("../intake/PathEntryDialog"), "PathEntryDialog");
const BundleImportDialog = lazyNamed(
  () => import("../bundles/BundleImportDialog"),
  "BundleImportDialog",
);
const FolderDeletion = lazyNamed(() => import("../library/DeleteFolderDialog"), "FolderDeletion");

/** Progress stages of runs over several jobs at once. */
const BULK_STAGES = new Set(["pii-detect", "redact-detect", "redact-export"]);
const JOBS_REFRESH_DELAY_MS = 120;
const JOBS_POLL_MS = 5000;

function jobIdOf(payload: { job_id?: unknown }): string | null {
  return typeof payload.job_id === "string" && payload.job_id !== "" ? payload.job_id : null;
}

function hasRunningWork(rows: JobRow[] | undefined): boolean {
  return (rows ?? []).some(({ job }) => job.status === "queued" || job.status === "running");
}

export function Shell() {
  const [state, dispatch] = useReducer(shellReducer, initialShellState);
  const stateRef = useLatest(state);
  const queryClient = useQueryClient();
  const mirror = useRecordingMirror();

  // 1. The backend's dictation always follows the interface preferences.
  const dictationMode = usePreferences((p) => p.dictationMode);
  const silenceMs = usePreferences((p) => p.dictationSilenceMs);
  const pasteMode = usePreferences((p) => p.dictationPasteMode);
  const trigger = usePreferences((p) => p.dictationTrigger);
  useEffect(() => {
    setDictationConfig({
      mode: dictationMode,
      silenceToEndMs: silenceMs,
      pasteMode,
      trigger,
    }).catch((error: unknown) => console.error("[dictation] config push failed:", error));
  }, [dictationMode, silenceMs, pasteMode, trigger]);

  // 2. Pre-warm once per run when the preference asks for it.
  useEffect(() => {
    if (!preferenceStore.getState().dictationPreWarm) return;
    setDictationPrewarm({ enabled: true }).catch((error: unknown) =>
      console.error("[dictation] startup prewarm failed:", error),
    );
  }, []);

  // 3. Shared reads.
  const jobsQuery = useQuery({
    queryKey: queryKeys.jobs,
    queryFn: () => listJobs(),
    refetchInterval: (query) => (hasRunningWork(query.state.data) ? JOBS_POLL_MS : false),
  });
  const foldersQuery = useQuery({ queryKey: queryKeys.folders, queryFn: () => listFolders() });
  const modelNotices = useModelNotices(state.speakerNoticeDismissed);
  // Held here, not by the notices, so that a download outlives a visit to Settings.
  const modelDownload = useModelDownload();
  useResumeDownloads(
    modelDownload,
    usePreferences((p) => p.onboarding.completedAt === null),
  );
  const hotkeyQuery = useQuery({
    queryKey: queryKeys.dictationHotkeyStatus,
    queryFn: () => getDictationHotkeyStatus(),
    staleTime: Infinity,
  });

  useEffect(() => {
    if (jobsQuery.error) {
      dispatch({
        type: "error",
        message: `Library failed to load: ${errorMessage(jobsQuery.error)}`,
      });
    }
  }, [jobsQuery.error]);

  const jobs = useMemo(() => jobsQuery.data ?? [], [jobsQuery.data]);
  const folders = useMemo(() => foldersQuery.data ?? [], [foldersQuery.data]);

  // A burst of progress events refreshes the job list once, 120 ms after the last one.
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const scheduleJobsRefresh = useCallback(() => {
    clearTimeout(refreshTimer.current);
    refreshTimer.current = setTimeout(() => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    }, JOBS_REFRESH_DELAY_MS);
  }, [queryClient]);
  useEffect(() => () => clearTimeout(refreshTimer.current), []);

  const runAction = useCallback(async (action: () => Promise<unknown>) => {
    dispatch({ type: "error", message: null });
    try {
      await action();
      return true;
    } catch (error) {
      dispatch({ type: "error", message: errorMessage(error), facts: { code: errorCode(error) } });
      return false;
    }
  }, []);

  const folderSelection = useCallback(() => stateRef.current.folderSelection, [stateRef]);
  const intake = useIntake(dispatch, folderSelection);

  const openJobAt = useCallback((jobId: string, seconds: number) => {
    dispatch({ type: "error", message: null });
    dispatch({ type: "show-view", view: "library" });
    dispatch({ type: "open-job", jobId, seek: { segmentId: -1, seconds } });
  }, []);

  const navigate = useCallback((request: NavigateRequest) => {
    if ("settings" in request)
      dispatch({ type: "open-settings", category: request.category ?? null });
    else dispatch({ type: "show-view", view: request.view });
  }, []);

  const exportOneJob = useCallback<ShellOperations["exportOneJob"]>(
    ({ jobId, format, destDir, destPath, options, note }) =>
      runAction(async () => {
        dispatch({ type: "exported", path: null });
        const { path } = await exportJob({ jobId, format, destDir, destPath, options });
        dispatch({ type: "exported", path, note });
        await Promise.all([
          queryClient.invalidateQueries({ queryKey: queryKeys.jobs }),
          queryClient.invalidateQueries({ queryKey: queryKeys.jobAll(jobId) }),
        ]);
      }),
    [queryClient, runAction],
  );

  // 4. Listeners.
  const pushEventMessage = usePreferences((p) => p.pushEventMessage);
  const bulkJobRef = useRef<string | null>(null);

  const onBulkProgress = (payload: TranscriptionEventPayload, stage: string) => {
    const jobId = jobIdOf(payload);
    const percent = typeof payload.percent === "number" ? payload.percent : 0;
    const remembered = bulkJobRef.current;
    const finished = percent >= 100 && jobId === null;
    const nextJob = jobId !== null && remembered !== null && jobId !== remembered;
    const refresh = finished || nextJob;
    if (refresh) {
      // The remembered job's results are ready.
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
      if (remembered !== null) {
        void queryClient.invalidateQueries({ queryKey: queryKeys.jobAll(remembered) });
      }
    }
    bulkJobRef.current = finished ? null : (jobId ?? remembered);
    dispatch({
      type: "bulk-progress",
      progress: finished ? null : { stage, percent, jobId },
      refresh,
    });
  };

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    switch (payload.event) {
      case "progress": {
        const stage = typeof payload.stage === "string" ? payload.stage : "";
        if (BULK_STAGES.has(stage)) {
          onBulkProgress(payload, stage);
          return;
        }
        const jobId = jobIdOf(payload);
        if (jobId === null) return;
        const percent = typeof payload.percent === "number" ? payload.percent : 0;
        dispatch({ type: "job-progress", jobId, percent, stage: stageLabel(stage) });
        scheduleJobsRefresh();
        return;
      }
      case "log": {
        const message = String(payload.message ?? "");
        pushEventMessage(`[${String(payload.level ?? "")}] ${message}`);
        if (payload.level === "notice" && takeNotice(message, jobIdOf(payload)))
          dispatch({ type: "notice", message: activityText(message) });
        return;
      }
      case "done":
      case "cancelled":
      case "error":
      case "exported":
        dispatch({ type: "job-finished", jobId: jobIdOf(payload) });
        scheduleJobsRefresh();
        if (payload.event === "error") {
          const message = String(payload.message ?? "");
          const code = payload.failure_code ?? null;
          // The event's code names the failed work for the log; the toast shows the failure.
          dispatch({ type: "error", message, facts: { code } });
        }
        return;
    }
  });

  const { intakePaths } = intake;
  const takeOpenFiles = useCallback(() => {
    takePendingOpenFiles().then(
      (paths) => {
        if (Array.isArray(paths) && paths.length > 0) void intakePaths(paths);
      },
      (error: unknown) => console.error("[Tolvanmere] take_pending_open_files failed:", error),
    );
  }, [intakePaths]);

  const takeJobLinks = useCallback(() => {
    takePendingJobLinks().then(
      (links) => {
        const last = Array.isArray(links) ? links.at(-1) : undefined;
        if (!last) return;
        dispatch({ type: "close-settings" });
        openJobAt(last.job_id, last.seconds);
      },
      (error: unknown) => console.error("[Tolvanmere] take_pending_job_links failed:", error),
    );
  }, [openJobAt]);

  useListener(EVENTS.openFiles, takeOpenFiles);
  useListener(EVENTS.openJobLink, takeJobLinks);

  useListener<MeetingIngestedPayload>(EVENTS.meetingRecordingIngested, ({ payload }) => {
    const jobId = jobIdOf(payload ?? {});
    if (jobId === null) return;
    prewarmAsr().catch(() => {});
    void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
    if (typeof payload.recording_id === "string") {
      dispatch({ type: "last-meeting-job", recordingId: payload.recording_id, jobId });
    }
    const folder = stateRef.current.folderSelection;
    if (folder === null || folder === UNFILED) return;
    getJob({ jobId })
      .then(async (detail) => {
        if (detail.job.folder_id) return;
        await moveJobsToFolder({ jobIds: [jobId], folderId: folder });
        await queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
      })
      .catch((error: unknown) =>
        console.error("meeting-recording-ingested: failed to file in folder", error),
      );
  });

  useListener(EVENTS.openMeetingNotes, () => dispatch({ type: "open-meeting-notes" }));

  useListener(EVENTS.assistantMeetingChanged, () => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
  });

  // File drops go to the registered drop target under the pointer, else to the intake.
  const dragPaths = useRef<string[]>([]);
  const hovered = useRef<DropTarget | null>(null);
  const hover = useCallback((target: DropTarget | null) => {
    if (hovered.current === target) return;
    hovered.current?.onHover?.(false);
    hovered.current = target;
    target?.onHover?.(true);
  }, []);
  const onDrag = useEffectEvent((event: DragDropEvent) => {
    if (event.type === "enter" || event.type === "over") {
      if (event.type === "enter") dragPaths.current = event.paths;
      const target = dropTargetAt(event.position, dragPaths.current);
      hover(target?.accepts(dragPaths.current) ? target : null);
      dispatch({ type: "drop-overlay", shown: target === null });
      return;
    }
    hover(null);
    dispatch({ type: "drop-overlay", shown: false });
    dragPaths.current = [];
    if (event.type !== "drop" || event.paths.length === 0) return;
    const target = dropTargetAt(event.position, event.paths);
    if (!target) void intakePaths(event.paths);
    else if (target.accepts(event.paths)) target.onDrop(event.paths);
    else target.onRefused?.(event.paths);
  });

  // The web-view module loads only now, when its listener starts.
  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | undefined;
    import("../ipc/webview")
      .then(({ onDragDropEvent }) => {
        if (gone) return () => {};
        return onDragDropEvent((event) => onDrag(event));
      })
      .then(
        (off) => {
          if (gone) off();
          else unlisten = off;
        },
        (error: unknown) => console.error("[Tolvanmere] Drag-drop listener unavailable:", error),
      );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // 5. Hand-overs that arrived before the listeners existed.
  useEffect(() => {
    takeOpenFiles();
    takeJobLinks();
  }, [takeOpenFiles, takeJobLinks]);

  const operations = useMemo<ShellOperations>(
    () => ({ state, dispatch, openJobAt, navigate, exportOneJob, runAction }),
    [state, openJobAt, navigate, exportOneJob, runAction],
  );

  const importFiles = () => void intake.pickFiles();
  const pendingFolder = state.folderPendingDeletion;

  if (state.settingsOpen) {
    return (
      <ShellContext.Provider value={operations}>
        <Suspense fallback={<p className="p-6 text-sm text-muted-foreground">Loading settings…</p>}>
          <SettingsPage
            category={state.settingsCategory}
            onBack={() => dispatch({ type: "close-settings" })}
            download={modelDownload}
          />
        </Suspense>
      </ShellContext.Provider>
    );
  }

  const hotkey = hotkeyQuery.data;
  const showHotkeyWarning =
    hotkey != null && hotkey.registered === false && !state.hotkeyWarningDismissed;
  // An error toast, while shown, hides the plain notice until it is dismissed.
  const plainNotice = state.errorNotice === null ? state.plainNotice : null;
  const showBanners =
    showHotkeyWarning ||
    modelNotices.notices.length > 0 ||
    plainNotice !== null ||
    state.exportedPath !== null;

  return (
    <ShellContext.Provider value={operations}>
      <div className="relative flex h-full">
        {state.openJobId !== null && <SkipToTranscript />}
        <div
          aria-hidden="true"
          data-tolvanmere-drag-region=""
          className="fixed inset-x-0 top-0 z-40 h-7 select-none [-webkit-app-region:drag]"
        />
        <Sidebar
          state={state}
          dispatch={dispatch}
          jobs={jobs}
          folders={folders}
          mirror={mirror}
          onImport={importFiles}
        />
        <main className="flex min-w-0 flex-1 flex-col bg-(--paper) pt-7">
          {showBanners && (
            <div className="flex flex-col gap-2 px-6 pt-4">
              {state.exportedPath !== null && (
                <ExportedBanner
                  path={state.exportedPath}
                  note={state.exportedNote}
                  onChangeOptions={() => {
                    dispatch({ type: "exported", path: null });
                    dispatch({ type: "ask-export-options" });
                  }}
                  onShow={() => {
                    const path = state.exportedPath;
                    dispatch({ type: "exported", path: null });
                    if (path)
                      revealItemInDir(path).catch((error: unknown) =>
                        console.error("[Tolvanmere] showing the exported file failed:", error),
                      );
                  }}
                  onDismiss={() => dispatch({ type: "exported", path: null })}
                />
              )}
              {plainNotice !== null && (
                <NoticeBanner
                  message={plainNotice}
                  onDismiss={() => dispatch({ type: "notice", message: null })}
                />
              )}
              {showHotkeyWarning && (
                <HotkeyWarning
                  status={hotkey}
                  onDismiss={() => dispatch({ type: "dismiss-hotkey-warning" })}
                />
              )}
              <ModelNotices
                notices={modelNotices.notices}
                onDismiss={modelNotices.dismissAll}
                download={modelDownload}
                report={(message) => dispatch({ type: "error", message })}
                onDismissParakeetOffer={modelNotices.dismissParakeetOffer}
                onDismissSpeakerNotice={() => dispatch({ type: "dismiss-speaker-notice" })}
              />
            </div>
          )}
          <Suspense fallback={null}>
            <Content
              state={state}
              jobs={jobs}
              folders={folders}
              onAddFiles={importFiles}
              recording={mirror.active}
            />
          </Suspense>
        </main>
        {state.filesForIntake && (
          <Suspense fallback={null}>
            <TranscribeFilesDialog
              paths={state.filesForIntake}
              jobs={jobs}
              onAddMore={importFiles}
              onRemove={(path) => dispatch({ type: "intake-remove", path })}
              onClose={() => dispatch({ type: "intake-done" })}
              onSubmit={(options) => intake.submit(state.filesForIntake ?? [], options)}
            />
          </Suspense>
        )}
        {intake.pathEntryOpen && (
          <Suspense fallback={null}>
            <PathEntryDialog
              onAdd={(paths) => void intake.intakePaths(paths)}
              onClose={intake.closePathEntry}
            />
          </Suspense>
        )}
        {state.bundleToImport && (
          <Suspense fallback={null}>
            <BundleImportDialog
              path={state.bundleToImport}
              targetFolder={folders.find((f) => f.id === state.folderSelection) ?? null}
              onClose={() => dispatch({ type: "import-bundle", path: null })}
              onImported={() => {
                void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
                void queryClient.invalidateQueries({ queryKey: queryKeys.folders });
              }}
            />
          </Suspense>
        )}
        {pendingFolder !== null && (
          <Suspense fallback={null}>
            <FolderDeletion
              key={pendingFolder}
              folderId={pendingFolder}
              folders={folders}
              jobs={jobs}
              onClose={() => dispatch({ type: "delete-folder", folderId: null })}
            />
          </Suspense>
        )}
        {state.errorNotice !== null && (
          <ErrorToast
            message={state.errorNotice}
            facts={state.errorFacts}
            onDismiss={() => dispatch({ type: "error", message: null })}
          />
        )}
        {state.dropOverlay && <DropOverlay />}
      </div>
    </ShellContext.Provider>
  );
}

function Content({
  state,
  jobs,
  folders,
  onAddFiles,
  recording,
}: {
  state: ShellState;
  jobs: JobRow[];
  folders: Folder[];
  onAddFiles: () => void;
  recording: boolean;
}) {
  const shell = useShell();
  if (state.openJobId !== null) {
    const row = jobs.find(({ job }) => job.id === state.openJobId);
    if (row?.job.status === "done") {
      return (
        <Suspense
          fallback={<p className="p-6 text-sm text-muted-foreground">Loading transcript…</p>}
        >
          <TranscriptView
            key={state.openJobId}
            jobId={state.openJobId}
            refreshKey={state.refreshCounter}
            seek={state.seek}
            onBack={() => shell.dispatch({ type: "show-view", view: "library" })}
            onOpenPrep={
              recording
                ? null
                : (prepId, series) => shell.dispatch({ type: "open-prep", prepId, series })
            }
          />
        </Suspense>
      );
    }
    return (
      <JobPage
        jobId={state.openJobId}
        refreshKey={state.refreshCounter}
        onClose={() => shell.dispatch({ type: "close-job" })}
      />
    );
  }
  switch (state.view) {
    case "ask-anything":
      return (
        <AskAnythingView
          folders={folders}
          jobs={jobs}
          selectedFolder={
            folders.some((f) => f.id === state.folderSelection) ? state.folderSelection : null
          }
        />
      );
    case "vocabulary":
      return <VocabularyView folderNames={new Map(folders.map((f) => [f.id, f.name]))} />;
    case "meeting":
      // The tab is the prep editor while a prep is open and nothing records; recording from it
      // (its own button or the sidebar's Record) links the recording to that prep.
      return (
        <MeetingView
          prepId={state.selectedPrepId}
          seriesSlot={state.seriesSlot}
          onLeavePrep={() => shell.dispatch({ type: "open-prep", prepId: null })}
          onShowPastMeetings={() => {
            shell.dispatch({ type: "show-view", view: "library" });
            shell.dispatch({ type: "library-filters", filters: { origin: "meeting" } });
          }}
          key={state.selectedPrepId ?? "none"}
          autoStartNonce={state.autoStartNonce}
          autoStartHandled={state.autoStartHandled}
          onAutoStartHandled={(nonce) => shell.dispatch({ type: "auto-start-handled", nonce })}
          lastMeetingJob={state.lastMeetingJob}
          onOpenJob={(jobId) => shell.dispatch({ type: "open-job", jobId })}
        />
      );
    case "library":
      return (
        <LibraryView
          state={state}
          dispatch={shell.dispatch}
          jobs={jobs}
          folders={folders}
          onAddFiles={onAddFiles}
        />
      );
  }
}
