// The documents of a meeting prep: attaching by picking or dropping, removing, adding one to the
// library. The drop box and the prep's whole area are drop targets for documents.
import { useCallback, useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { errorMessage } from "../ipc/core";
import { attachPrepFile, detachPrepFile } from "../ipc/meetingPreps";
import type { Prep } from "../ipc/replies";
import { openDialog } from "../ipc/shell";
import { registerDropTarget } from "../lib/dropTargets";
import { queryKeys } from "../queryKeys";
import { acceptsDocuments, DOCUMENT_FILTER } from "../vocabulary/documents";
import { addPrepFileToLibrary, type PrepFile } from "./prepFiles";

const DOCUMENTS_ONLY = "The prep takes documents only: PDF, Word, text, Markdown or subtitles.";

function baseName(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? path;
}

interface PrepFilesInput {
  prepId: string;
  currentPrep: () => Prep | null;
  replace: (change: (prep: Prep) => Prep) => void;
  rerank: () => void;
}

export function usePrepFiles({ prepId, currentPrep, replace, rerank }: PrepFilesInput) {
  const queryClient = useQueryClient();
  const [fileError, setFileError] = useState<string | null>(null);
  const [reading, setReading] = useState<string | null>(null);
  const [dropBox, setDropBox] = useState<HTMLDivElement | null>(null);
  const [dropHover, setDropHover] = useState(false);
  const [prepArea, setPrepArea] = useState<HTMLElement | null>(null);

  const attachPaths = useCallback(
    async (paths: string[]) => {
      for (const path of paths) {
        setReading(`Reading ${baseName(path)}…`);
        try {
          const file = await attachPrepFile({ prepId, path });
          setFileError(null);
          replace((current) => ({
            ...current,
            files: current.files.some((f) => f.path === file.path)
              ? current.files.map((f) => (f.path === file.path ? file : f))
              : [...current.files, file],
          }));
        } catch (failure) {
          setFileError(`Couldn't read ${baseName(path)}: ${errorMessage(failure)}`);
        }
      }
      setReading(null);
      if (paths.length) rerank();
    },
    [prepId, rerank, replace],
  );

  useEffect(() => {
    if (!dropBox) return;
    const unregister = registerDropTarget({
      element: dropBox,
      accepts: acceptsDocuments,
      onDrop: (paths) => void attachPaths(paths),
      onHover: setDropHover,
    });
    return () => {
      unregister();
      setDropHover(false);
    };
  }, [dropBox, attachPaths]);

  // Anywhere else over the prep, documents are attached too, and other files are refused here
  // instead of going to the library.
  useEffect(() => {
    if (!prepArea) return;
    return registerDropTarget({
      element: prepArea,
      accepts: acceptsDocuments,
      onDrop: (paths) => void attachPaths(paths),
      onRefused: () => setFileError(DOCUMENTS_ONLY),
    });
  }, [prepArea, attachPaths]);

  const pickFiles = async () => {
    const picked = await openDialog({
      title: "Add file",
      multiple: true,
      filters: [DOCUMENT_FILTER],
    }).catch(() => null);
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    await attachPaths(paths);
  };

  const detach = (file: PrepFile) => {
    detachPrepFile({ prepId, path: file.path }).then(
      () => {
        replace((current) => ({
          ...current,
          files: current.files.filter((f) => f.path !== file.path),
        }));
        rerank();
      },
      (failure) => setFileError(`Couldn't remove ${baseName(file.path)}: ${errorMessage(failure)}`),
    );
  };

  const addToLibrary = async (file: PrepFile) => {
    try {
      const jobId = await addPrepFileToLibrary(prepId, file, currentPrep()?.folder_id ?? null);
      replace((current) => ({
        ...current,
        files: current.files.map((f) =>
          f.path === file.path ? { ...f, library_job_id: jobId } : f,
        ),
      }));
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
    } catch (failure) {
      setFileError(`Couldn't add ${file.display_name} to the library: ${errorMessage(failure)}`);
    }
  };

  return {
    fileError,
    setFileError,
    reading,
    setDropBox,
    setPrepArea,
    dropHover,
    attachPaths,
    pickFiles,
    detach,
    addToLibrary,
  };
}
