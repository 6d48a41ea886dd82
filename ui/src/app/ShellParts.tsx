// The main window's banners above the view and the dialogs over it, each shown from the shell's
// state. The dialogs load when first shown.
import { Suspense, useState, type Dispatch } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { getLibraryNotices } from "../ipc/commands";
import type { Intake } from "../intake/useIntake";
import { revealItemInDir } from "../ipc/shell";
import type { Folder, HotkeyStatus, JobRow } from "../ipc/types";
import { lazyNamed } from "../lib/lazyNamed";
import { ModelNotices } from "../models/ModelNotices";
import type { ModelDownload } from "../models/useModelDownload";
import type { ModelNotices as ModelNoticeList } from "../models/useModelNotices";
import { queryKeys } from "../queryKeys";
import { ExportedBanner, HotkeyWarning, NoticeBanner } from "./Notices";
import type { ShellAction, ShellState } from "../shell/shellState";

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

/** What this start found about the library (opened read-only, a lock taken over from a copy that
 * ended without closing it): read once, each shown until dismissed. */
function useLibraryNotices() {
  const query = useQuery({
    queryKey: queryKeys.libraryNotices,
    queryFn: () => getLibraryNotices(),
    staleTime: Infinity,
  });
  const [dismissed, setDismissed] = useState<string[]>([]);
  const notices = (query.data?.notices ?? []).filter((notice) => !dismissed.includes(notice));
  return { notices, dismiss: (notice: string) => setDismissed((d) => [...d, notice]) };
}

export function ShellBanners({
  state,
  dispatch,
  hotkey,
  modelNotices,
  modelDownload,
}: {
  state: ShellState;
  dispatch: Dispatch<ShellAction>;
  hotkey: HotkeyStatus | null | undefined;
  modelNotices: ModelNoticeList;
  modelDownload: ModelDownload;
}) {
  const library = useLibraryNotices();
  const showHotkeyWarning =
    hotkey != null && hotkey.registered === false && !state.hotkeyWarningDismissed;
  // An error toast, while shown, hides the plain notice until it is dismissed.
  const plainNotice = state.errorNotice === null ? state.plainNotice : null;
  const showBanners =
    showHotkeyWarning ||
    library.notices.length > 0 ||
    modelNotices.notices.length > 0 ||
    plainNotice !== null ||
    state.exportedPath !== null;
  if (!showBanners) return null;
  return (
    <div className="flex flex-col gap-2 px-6 pt-4">
      {library.notices.map((notice) => (
        <NoticeBanner key={notice} message={notice} onDismiss={() => library.dismiss(notice)} />
      ))}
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
        onDismissSetupFeature={modelNotices.dismissSetupFeature}
      />
    </div>
  );
}

export function ShellDialogs({
  state,
  dispatch,
  jobs,
  folders,
  intake,
  importFiles,
}: {
  state: ShellState;
  dispatch: Dispatch<ShellAction>;
  jobs: JobRow[];
  folders: Folder[];
  intake: Intake;
  importFiles: () => void;
}) {
  const queryClient = useQueryClient();
  const pendingFolder = state.folderPendingDeletion;
  return (
    <>
      {state.filesForIntake && (
        <Suspense fallback={null}>
          <TranscribeFilesDialog
            paths={state.filesForIntake}
            jobs={jobs}
            onAddMore={importFiles}
            onRemove={(path) => dispatch({ type: "intake-remove", path })}
            onOpenJob={(jobId) => {
              dispatch({ type: "intake-done" });
              dispatch({ type: "open-job", jobId });
            }}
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
    </>
  );
}
