// The transcript's selection and the toolbar over it: highlighting, coding as personal data.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { addPiiEntity } from "../ipc/commands";
import { usePrivacyRegistry } from "../privacy/registry";
import type { EditorState, TranscriptEditor } from "./editor";
import { selectedParts, type SelectionCarets } from "./selection";
import type { TranscriptTextHandle } from "./paragraphViews";

export function useTextSelection(
  editor: TranscriptEditor,
  state: EditorState,
  jobId: string,
  translating: boolean,
  textRef: RefObject<TranscriptTextHandle | null>,
) {
  // The transcript's own selection stays while the focus works elsewhere on the page (a note in
  // the sidebar, the review bar): it keeps the active highlight and the cursor for the spots.
  // Highlighting acts only on a selection that is still in the transcript.
  const [selection, setSelection] = useState<SelectionCarets | null>(null);
  const [selectionInText, setSelectionInText] = useState(false);
  const [toolbar, setToolbar] = useState<{ top: number; left: number } | null>(null);

  const selectionParts = () =>
    selection && selectionInText && !selection.collapsed
      ? selectedParts(selection.from, selection.to, (p) => state.paragraphs[p]?.text.length ?? 0)
      : [];
  const highlightSelection = (color: string) => {
    if (translating) return;
    const parts = selectionParts();
    if (parts.length > 0) editor.addHighlights(parts, color);
    setToolbar(null);
  };
  const removeHighlights = () => {
    editor.removeHighlightsIn(selectionParts());
    setToolbar(null);
  };
  const piiRegistry = usePrivacyRegistry(jobId);
  const codeSelection = (category: string) => {
    const text = selectionParts()
      .map((part) => state.paragraphs[part.paragraph]?.text.slice(part.from, part.to) ?? "")
      .join(" ")
      .trim();
    setToolbar(null);
    if (selection) textRef.current?.select(selection.to);
    if (text !== "") void piiRegistry.apply(addPiiEntity({ jobId, category, text }));
  };

  const onSelection = useCallback((next: SelectionCarets | null) => {
    setSelectionInText(next !== null);
    if (next) setSelection(next);
    if (!next || next.collapsed) setToolbar(null);
  }, []);

  const onPointerUp = () => {
    const range = window.getSelection();
    if (!range || range.isCollapsed || range.rangeCount === 0) return;
    const rect = range.getRangeAt(0).getBoundingClientRect?.();
    if (translating) return;
    setToolbar({ top: (rect?.top ?? 0) - 44, left: (rect?.left ?? 0) + (rect?.width ?? 0) / 2 });
  };
  useEffect(() => {
    if (!toolbar) return;
    const onDown = (event: PointerEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest("[data-selection-toolbar]"))
        setToolbar(null);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [toolbar]);

  return {
    selection,
    toolbar,
    highlightSelection,
    removeHighlights,
    codeSelection,
    onSelection,
    onPointerUp,
  };
}
