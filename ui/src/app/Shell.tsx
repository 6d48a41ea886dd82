import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { exportJob, getDictationHotkeyStatus, listFolders, listJobs } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { errorCode } from "../ipc/errors";
import type { Folder, JobRow } from "../ipc/types";
import { useIntake } from "../intake/useIntake";
import { LibraryView } from "../library/LibraryView";
import { useRecordingMirror } from "../meeting/useRecordingMirror";
import { useModelDownload } from "../models/useModelDownload";
import { useModelNotices } from "../models/useModelNotices";
import { useResumeDownloads } from "../models/useResumeDownloads";
import { usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { SkipToTranscript } from "../transcript/skipLink";
import {
  ShellContext,
  useShell,
  type NavigateRequest,
  type ShellOperations,
} from "../shell/shellContext";
import { DropOverlay, ErrorToast } from "./Notices";
import { ShellBanners, ShellDialogs } from "./ShellParts";
import {
  initialShellState,
  shellReducer,
  type ShellAction,
  type ShellState,
} from "../shell/shellState";
import { Sidebar } from "./Sidebar";
import {
  useDictationSync,
  useFileDrops,
  useHandOvers,
  useHandOversAtStart,
  useJobsRefreshSoon,
  useMeetingEvents,
  useTranscriptionEvents,
} from "./useShellEvents";
import { lazyNamed, preloadableNamed } from "../lib/lazyNamed";
import { useLatest } from "../lib/useLatest";

// Every view and dialog but the library loads when it is first shown, so that the library's
// first draw waits for its own code only: the transcript workspace, Settings, the meeting and
// prep views with their notes editor, library chat with its Markdown, the vocabulary, the
// unfinished job's page and the dialogs (see ShellParts).
const { Component: TranscriptView, preload: preloadTranscriptView } = preloadableNamed(
  () => import("../transcript/TranscriptView"),
  "TranscriptView",
);
/** The transcript workspace's code is fetched this long after the shell starts, so that opening
 * the first project does not wait for it and the library's first draw does not either. */
const PRELOAD_TRANSCRIPT_MS = 1500;
const SettingsPage = lazyNamed(() => import("../settings/SettingsPage"), "SettingsPage");
const MeetingView = lazy(() => import("../meeting/MeetingView"));
const AskAnythingView = lazyNamed(() => import("../chat/AskAnythingView"), "AskAnythingView");
const VocabularyView = lazyNamed(() => import("../vocabulary/VocabularyView"), "VocabularyView");
const JobPage = lazyNamed(() => import("./JobPage"), "JobPage");

const JOBS_POLL_MS = 5000;

function hasRunningWork(rows: JobRow[] | undefined): boolean {
  return (rows ?? []).some(({ job }) => job.status === "queued" || job.status === "running");
}

/** What the whole window reads: the jobs (polled while work runs), the folders, the model
 * notices with the download they start, and the dictation hotkey's status. */
function useSharedReads(speakerNoticeDismissed: boolean, dispatch: (action: ShellAction) => void) {
  const jobsQuery = useQuery({
    queryKey: queryKeys.jobs,
    queryFn: () => listJobs(),
    refetchInterval: (query) => (hasRunningWork(query.state.data) ? JOBS_POLL_MS : false),
  });
  const foldersQuery = useQuery({ queryKey: queryKeys.folders, queryFn: () => listFolders() });
  const modelNotices = useModelNotices(speakerNoticeDismissed);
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
  }, [jobsQuery.error, dispatch]);

  const jobs = useMemo(() => jobsQuery.data ?? [], [jobsQuery.data]);
  const folders = useMemo(() => foldersQuery.data ?? [], [foldersQuery.data]);
  return { jobs, folders, modelNotices, modelDownload, hotkeyQuery };
}

/** The transcript workspace is the next view nearly every start leads to: its code is fetched
 * while the library is read. */
function usePreloadedTranscript() {
  useEffect(() => {
    const timer = window.setTimeout(
      () => void preloadTranscriptView().catch(() => undefined),
      PRELOAD_TRANSCRIPT_MS,
    );
    return () => window.clearTimeout(timer);
  }, []);
}

export function Shell() {
  const [state, dispatch] = useReducer(shellReducer, initialShellState);
  const stateRef = useLatest(state);
  const queryClient = useQueryClient();
  const mirror = useRecordingMirror();

  // 1. The backend's dictation follows the interface preferences; the transcript's code loads.
  useDictationSync();
  usePreloadedTranscript();

  // 2. Shared reads.
  const { jobs, folders, modelNotices, modelDownload, hotkeyQuery } = useSharedReads(
    state.speakerNoticeDismissed,
    dispatch,
  );
  const scheduleJobsRefresh = useJobsRefreshSoon(queryClient);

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

  // 3. Listeners, then the hand-overs that arrived before the listeners existed.
  const { intakePaths } = intake;
  useTranscriptionEvents(queryClient, dispatch, scheduleJobsRefresh);
  const { takeOpenFiles, takeJobLinks } = useHandOvers(dispatch, intakePaths, openJobAt);
  useMeetingEvents(queryClient, dispatch, stateRef);
  useFileDrops(dispatch, intakePaths);
  useHandOversAtStart(takeOpenFiles, takeJobLinks);

  const operations = useMemo<ShellOperations>(
    () => ({ state, dispatch, openJobAt, navigate, exportOneJob, runAction }),
    [state, openJobAt, navigate, exportOneJob, runAction],
  );

  const importFiles = () => void intake.pickFiles();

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
          <ShellBanners
            state={state}
            dispatch={dispatch}
            hotkey={hotkeyQuery.data}
            modelNotices={modelNotices}
            modelDownload={modelDownload}
          />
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
        <ShellDialogs
          state={state}
          dispatch={dispatch}
          jobs={jobs}
          folders={folders}
          intake={intake}
          importFiles={importFiles}
        />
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
