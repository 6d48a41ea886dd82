// Documents that terms are read from: the picker, and drops onto a part of the window.
import { useEffect, useEffectEvent, useState } from "react";
import { registerDropTarget } from "../lib/dropTargets";
import { isDocumentOrSubtitle } from "../lib/fileKinds";
import { openDialog } from "../ipc/shell";

export const DOCUMENT_FILTER = {
  name: "Document",
  extensions: ["txt", "md", "markdown", "pdf", "docx", "srt", "vtt"],
};

/** A drop is taken only when every path is a document or a subtitle. */
export function acceptsDocuments(paths: string[]): boolean {
  return paths.length > 0 && paths.every(isDocumentOrSubtitle);
}

/** One document from the shell's chooser, or null when the user cancels. */
export async function pickDocument(): Promise<string | null> {
  const picked = await openDialog({
    multiple: false,
    directory: false,
    filters: [DOCUMENT_FILTER],
  });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

/**
 * Makes `element` a drop target for documents; the dropped paths go to `onDrop`. Returns whether
 * an accepted file hovers it.
 */
export function useDocumentDrop(
  element: Element | null,
  onDrop: ((paths: string[]) => void) | null,
): boolean {
  const [hovered, setHovered] = useState(false);
  const drop = useEffectEvent((paths: string[]) => onDrop?.(paths));
  const enabled = onDrop !== null;
  useEffect(() => {
    if (!element || !enabled) return;
    const unregister = registerDropTarget({
      element,
      accepts: acceptsDocuments,
      onDrop: (paths) => drop(paths),
      onHover: setHovered,
    });
    return () => {
      unregister();
      setHovered(false);
    };
  }, [element, enabled]);
  return hovered;
}
