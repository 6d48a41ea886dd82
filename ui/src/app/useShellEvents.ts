// What the main window hears from the backend: job progress and endings, bulk runs, log notices,
// recorded meetings, hand-overs of files and job links, and file drops on the window.
import { useCallback, useEffect, useEffectEvent, useRef, type Dispatch } from "react";
import type { QueryClient } from "@tanstack/react-query";
import {
  getJob,
  moveJobsToFolder,
  prewarmAsr,
  setDictationConfig,
  setDictationPrewarm,
  takePendingJobLinks,
  takePendingOpenFiles,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import type { UnlistenFn } from "../ipc/core";
import type { MeetingIngestedPayload, TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import type { DragDropEvent } from "../ipc/webview";
import { dropTargetAt, type DropTarget } from "../lib/dropTargets";
import type { DroppedFolders } from "../intake/useIntake";
import { rowFailures } from "../lib/plainError";
import { activityText, jobSubject } from "../lib/plainText";
import { stageLabel } from "../lib/stages";
import { preferenceStore, usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { UNFILED } from "../shell/folders";
import { takeNotice } from "./onceNotices";
import type { ShellAction, ShellState } from "../shell/shellState";

/** Progress stages of runs over several jobs at once. */
const BULK_STAGES = new Set(["pii-detect", "redact-detect", "redact-export"]);
const JOBS_REFRESH_DELAY_MS = 120;

function jobIdOf(payload: { job_id?: unknown }): string | null {
  return typeof payload.job_id === "string" && payload.job_id !== "" ? payload.job_id : null;
}

/** The file name of a job the list holds, for the lines about it. */
function jobFileName(queryClient: QueryClient, jobId: string | null): string | undefined {
  if (jobId === null) return undefined;
  return jobSubject(queryClient.getQueryData<unknown>(queryKeys.jobs), jobId);
}

/** The backend's dictation always follows the interface preferences, and pre-warms once per run
 * when the preference asks for it. */
export function useDictationSync() {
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

  useEffect(() => {
    if (!preferenceStore.getState().dictationPreWarm) return;
    setDictationPrewarm({ enabled: true }).catch((error: unknown) =>
      console.error("[dictation] startup prewarm failed:", error),
    );
  }, []);
}

/** A burst of progress events refreshes the job list once, 120 ms after the last one. */
export function useJobsRefreshSoon(queryClient: QueryClient): () => void {
  const refreshTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const scheduleJobsRefresh = useCallback(() => {
    clearTimeout(refreshTimer.current);
    refreshTimer.current = setTimeout(() => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    }, JOBS_REFRESH_DELAY_MS);
  }, [queryClient]);
  useEffect(() => () => clearTimeout(refreshTimer.current), []);
  return scheduleJobsRefresh;
}

// A bulk run names the job it works on; when it moves to the next job, or ends, the job it left
// has its results ready.
function useBulkProgress(queryClient: QueryClient, dispatch: Dispatch<ShellAction>) {
  const bulkJobRef = useRef<string | null>(null);
  return (payload: TranscriptionEventPayload, stage: string) => {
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
}

export function useTranscriptionEvents(
  queryClient: QueryClient,
  dispatch: Dispatch<ShellAction>,
  scheduleJobsRefresh: () => void,
) {
  const pushEventMessage = usePreferences((p) => p.pushEventMessage);
  const onBulkProgress = useBulkProgress(queryClient, dispatch);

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
        const left =
          typeof payload.remaining_s === "number" && Number.isFinite(payload.remaining_s)
            ? payload.remaining_s
            : null;
        dispatch({ type: "job-progress", jobId, percent, stage: stageLabel(stage), left });
        scheduleJobsRefresh();
        return;
      }
      case "log": {
        const message = String(payload.message ?? "");
        const jobId = jobIdOf(payload);
        pushEventMessage(
          `[${String(payload.level ?? "")}] ${message}`,
          jobFileName(queryClient, jobId),
          jobId ?? undefined,
        );
        if (payload.level === "notice" && takeNotice(message, jobId)) {
          const text = activityText(message);
          if (text) dispatch({ type: "notice", message: text });
        }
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
}

/** Files and job links handed over by another launch: taken when announced, and once at start
 * for those that arrived before the listeners existed (see `useHandOversAtStart`). */
export function useHandOvers(
  dispatch: Dispatch<ShellAction>,
  intakePaths: (paths: string[]) => Promise<unknown>,
  openJobAt: (jobId: string, seconds: number) => void,
) {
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
  }, [dispatch, openJobAt]);

  useListener(EVENTS.openFiles, takeOpenFiles);
  useListener(EVENTS.openJobLink, takeJobLinks);
  return { takeOpenFiles, takeJobLinks };
}

export function useHandOversAtStart(takeOpenFiles: () => void, takeJobLinks: () => void) {
  useEffect(() => {
    takeOpenFiles();
    takeJobLinks();
  }, [takeOpenFiles, takeJobLinks]);
}

/** A recorded meeting became a job: the lists are read again, and the job is filed in the folder
 * the library shows, unless it has a folder already. */
export function useMeetingEvents(
  queryClient: QueryClient,
  dispatch: Dispatch<ShellAction>,
  stateRef: { readonly current: ShellState },
) {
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
        const { errors } = await moveJobsToFolder({ jobIds: [jobId], folderId: folder });
        const shown = rowFailures(errors, (id) => jobFileName(queryClient, id));
        await queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
        if (shown.length > 0) {
          dispatch({ type: "error", message: `Not filed in the folder: ${shown.join("; ")}` });
        }
      })
      .catch((error: unknown) =>
        console.error("meeting-recording-ingested: failed to file in folder", error),
      );
  });

  useListener(EVENTS.openMeetingNotes, () => dispatch({ type: "open-meeting-notes" }));

  useListener(EVENTS.assistantMeetingChanged, () => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
  });
}

/** File drops go to the registered drop target under the pointer, else to the intake. */
export function useFileDrops(
  dispatch: Dispatch<ShellAction>,
  intakePaths: (paths: string[], dropped?: DroppedFolders) => Promise<unknown>,
) {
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
    if (event.type !== "drop") return;
    const foldersInside = event.folders_inside ?? 0;
    if (event.paths.length === 0) {
      if (foldersInside > 0) void intakePaths([], { foldersInside });
      return;
    }
    const target = dropTargetAt(event.position, event.paths);
    if (!target) void intakePaths(event.paths, { foldersInside });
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
}
