import { NO_FILTERS, type LibraryFilters } from "./libraryFilters";
import type { FailureFacts } from "../lib/plainError";

export type MainView = "library" | "ask-anything" | "vocabulary" | "meeting";

export interface SeekRequest {
  segmentId: number;
  seconds: number;
}

/** A next meeting of a series: when it is, and how many weeks after the last one. */
export type SeriesSlot = { at: number; weeks: number };

export interface BulkProgress {
  stage: string;
  percent: number;
  jobId: string | null;
}

export interface ShellState {
  view: MainView;
  openJobId: string | null;
  seek: SeekRequest | null;
  settingsOpen: boolean;
  settingsCategory: string | null;
  sidebarCollapsed: boolean;
  folderSelection: string | null;
  selectedPrepId: string | null;
  /** The series slot offered to the prep just made as the next meeting of a series. */
  seriesSlot: SeriesSlot | null;
  autoStartNonce: number;
  autoStartHandled: number;
  lastMeetingJob: { recordingId: string; jobId: string } | null;
  filesForIntake: string[] | null;
  bundleToImport: string | null;
  /** Where the sidebar's new-folder input is open: a parent id, or null for the top level. */
  newFolderUnder: { parentId: string | null } | null;
  folderPendingDeletion: string | null;
  libraryFilters: LibraryFilters;
  jobPercent: Record<string, number>;
  jobStage: Record<string, string>;
  /** A running job's seconds left, once its run has measured its pace. */
  jobLeft: Record<string, number>;
  bulkProgress: BulkProgress | null;
  refreshCounter: number;
  errorNotice: string | null;
  /** The code (and server) of the failure in errorNotice, when it came with them. */
  errorFacts: FailureFacts | null;
  plainNotice: string | null;
  /** The file the last export wrote, for the confirmation with "Show in folder". */
  exportedPath: string | null;
  /** How that export wrote the project's coded names, when it has any. */
  exportedNote: string | null;
  /** Counts the confirmation's requests to open the export options. */
  exportOptionsAsked: number;
  hotkeyWarningDismissed: boolean;
  speakerNoticeDismissed: boolean;
  dropOverlay: boolean;
}

export const initialShellState: ShellState = {
  view: "library",
  openJobId: null,
  seek: null,
  settingsOpen: false,
  settingsCategory: null,
  sidebarCollapsed: false,
  folderSelection: null,
  selectedPrepId: null,
  seriesSlot: null,
  autoStartNonce: 0,
  autoStartHandled: 0,
  lastMeetingJob: null,
  filesForIntake: null,
  bundleToImport: null,
  newFolderUnder: null,
  folderPendingDeletion: null,
  libraryFilters: NO_FILTERS,
  jobPercent: {},
  jobStage: {},
  jobLeft: {},
  bulkProgress: null,
  refreshCounter: 0,
  errorNotice: null,
  errorFacts: null,
  plainNotice: null,
  exportedPath: null,
  exportedNote: null,
  exportOptionsAsked: 0,
  hotkeyWarningDismissed: false,
  speakerNoticeDismissed: false,
  dropOverlay: false,
};

export type ShellAction =
  | { type: "show-view"; view: MainView }
  | { type: "select-folder"; folder: string | null }
  | { type: "open-job"; jobId: string; seek?: SeekRequest | null }
  | { type: "close-job" }
  | { type: "open-settings"; category?: string | null }
  | { type: "close-settings" }
  | { type: "toggle-sidebar" }
  | { type: "record"; recording: boolean }
  | { type: "open-meeting-notes" }
  | { type: "open-prep"; prepId: string | null; series?: SeriesSlot | null }
  | { type: "auto-start-handled"; nonce: number }
  | { type: "last-meeting-job"; recordingId: string; jobId: string }
  | { type: "intake"; paths: string[] }
  | { type: "intake-remove"; path: string }
  | { type: "intake-done" }
  | { type: "import-bundle"; path: string | null }
  | { type: "new-folder-input"; under: { parentId: string | null } | null }
  | { type: "delete-folder"; folderId: string | null }
  | { type: "jobs-deleted"; jobIds: string[] }
  | { type: "library-filters"; filters: Partial<LibraryFilters> }
  | { type: "job-progress"; jobId: string; percent: number; stage: string; left: number | null }
  | { type: "job-finished"; jobId: string | null }
  | { type: "bulk-progress"; progress: BulkProgress | null; refresh: boolean }
  | { type: "error"; message: string | null; facts?: FailureFacts | null }
  | { type: "notice"; message: string | null }
  | { type: "exported"; path: string | null; note?: string | null }
  | { type: "ask-export-options" }
  | { type: "dismiss-hotkey-warning" }
  | { type: "dismiss-speaker-notice" }
  | { type: "drop-overlay"; shown: boolean };

function without(map: Record<string, string | number>, key: string) {
  const { [key]: _dropped, ...rest } = map;
  return rest;
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "show-view":
      return {
        ...state,
        view: action.view,
        openJobId: null,
        seek: null,
        settingsOpen: false,
        settingsCategory: null,
      };
    case "select-folder":
      return {
        ...state,
        view: "library",
        folderSelection: action.folder,
        openJobId: null,
        seek: null,
      };
    case "open-job":
      return { ...state, openJobId: action.jobId, seek: action.seek ?? null };
    case "close-job":
      return { ...state, openJobId: null, seek: null };
    case "open-settings":
      return { ...state, settingsOpen: true, settingsCategory: action.category ?? null };
    case "close-settings":
      return { ...state, settingsOpen: false, settingsCategory: null };
    case "toggle-sidebar":
      return { ...state, sidebarCollapsed: !state.sidebarCollapsed };
    case "record":
      return {
        ...state,
        selectedPrepId: state.view === "meeting" ? state.selectedPrepId : null,
        view: "meeting",
        openJobId: null,
        seek: null,
        autoStartNonce: action.recording ? state.autoStartNonce : state.autoStartNonce + 1,
      };
    case "open-meeting-notes":
      return { ...state, view: "meeting", selectedPrepId: null, openJobId: null, seek: null };
    case "open-prep":
      return {
        ...state,
        view: "meeting",
        selectedPrepId: action.prepId,
        seriesSlot: action.series ?? null,
        openJobId: null,
        seek: null,
      };
    case "auto-start-handled":
      return { ...state, autoStartHandled: action.nonce };
    case "last-meeting-job":
      return { ...state, lastMeetingJob: { recordingId: action.recordingId, jobId: action.jobId } };
    case "intake": {
      const waiting = state.filesForIntake ?? [];
      const added = action.paths.filter((path) => !waiting.includes(path));
      return { ...state, filesForIntake: [...waiting, ...added] };
    }
    case "intake-remove": {
      const left = (state.filesForIntake ?? []).filter((path) => path !== action.path);
      return { ...state, filesForIntake: left.length > 0 ? left : null };
    }
    case "intake-done":
      return { ...state, filesForIntake: null };
    case "import-bundle":
      return { ...state, bundleToImport: action.path };
    case "new-folder-input":
      return { ...state, newFolderUnder: action.under };
    case "delete-folder":
      return { ...state, folderPendingDeletion: action.folderId };
    case "library-filters":
      return { ...state, libraryFilters: { ...state.libraryFilters, ...action.filters } };
    case "jobs-deleted": {
      const gone = new Set(action.jobIds);
      const jobPercent = { ...state.jobPercent };
      const jobStage = { ...state.jobStage };
      const jobLeft = { ...state.jobLeft };
      for (const id of gone) {
        delete jobPercent[id];
        delete jobStage[id];
        delete jobLeft[id];
      }
      const closing = state.openJobId !== null && gone.has(state.openJobId);
      return {
        ...state,
        jobPercent,
        jobStage,
        jobLeft,
        openJobId: closing ? null : state.openJobId,
        seek: closing ? null : state.seek,
      };
    }
    case "job-progress":
      return {
        ...state,
        jobPercent: { ...state.jobPercent, [action.jobId]: action.percent },
        jobStage: { ...state.jobStage, [action.jobId]: action.stage },
        jobLeft:
          action.left === null
            ? (without(state.jobLeft, action.jobId) as Record<string, number>)
            : { ...state.jobLeft, [action.jobId]: action.left },
      };
    case "job-finished":
      if (action.jobId === null) return state;
      return {
        ...state,
        jobPercent: without(state.jobPercent, action.jobId) as Record<string, number>,
        jobStage: without(state.jobStage, action.jobId) as Record<string, string>,
        jobLeft: without(state.jobLeft, action.jobId) as Record<string, number>,
        refreshCounter: state.refreshCounter + 1,
      };
    case "bulk-progress":
      return {
        ...state,
        bulkProgress: action.progress,
        refreshCounter: action.refresh ? state.refreshCounter + 1 : state.refreshCounter,
      };
    case "error":
      return { ...state, errorNotice: action.message, errorFacts: action.facts ?? null };
    case "notice":
      return { ...state, plainNotice: action.message };
    case "exported":
      return { ...state, exportedPath: action.path, exportedNote: action.note ?? null };
    case "ask-export-options":
      return { ...state, exportOptionsAsked: state.exportOptionsAsked + 1 };
    case "dismiss-hotkey-warning":
      return { ...state, hotkeyWarningDismissed: true };
    case "dismiss-speaker-notice":
      return { ...state, speakerNoticeDismissed: true };
    case "drop-overlay":
      return state.dropOverlay === action.shown ? state : { ...state, dropOverlay: action.shown };
  }
}
