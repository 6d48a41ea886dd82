// The highlights beside the text: which are active, the sidebar's items and jumping to one.
import { useMemo, useState, type RefObject } from "react";
import { usePositions } from "../lib/stableLists";
import type { Caret, EditorState } from "./editor";
import type { Highlight } from "./highlights";
import type { SidebarItem } from "./HighlightsSidebar";
import type { Playback } from "./playback";
import { selectedParts, type SelectionCarets } from "./selection";
import type { TranscriptTextHandle } from "./paragraphViews";

/** Active highlights: those under the cursor or overlapping the selection. */
export function activeHighlightIds(
  state: Pick<EditorState, "paragraphs" | "highlights">,
  selection: SelectionCarets | null,
): Set<number> {
  const ids = new Set<number>();
  if (!selection) return ids;
  const parts = selectedParts(
    selection.from,
    selection.to,
    (p) => state.paragraphs[p]?.text.length ?? 0,
  );
  for (const part of parts) {
    const paragraph = state.paragraphs[part.paragraph];
    if (!paragraph) continue;
    for (const h of state.highlights[paragraph.id] ?? []) {
      const hit = selection.collapsed
        ? h.charStart <= part.from && part.from <= h.charEnd
        : h.charStart < part.to && h.charEnd > part.from;
      if (hit) ids.add(h.id);
    }
  }
  return ids;
}

interface HighlightsInput {
  state: EditorState;
  selection: SelectionCarets | null;
  textRef: RefObject<TranscriptTextHandle | null>;
  media: boolean;
  playback: Playback;
  timeLabel: (seconds: number) => string;
}

export function useHighlightsReview({
  state,
  selection,
  textRef,
  media,
  playback,
  timeLabel,
}: HighlightsInput) {
  const [hovered, setHovered] = useState<number | null>(null);
  const [jumped, setJumped] = useState<{ id: number; caret: Caret } | null>(null);
  const active = useMemo(() => {
    let ids: Set<number>;
    if (
      jumped &&
      selection?.collapsed &&
      selection.from.paragraph === jumped.caret.paragraph &&
      selection.from.offset === jumped.caret.offset
    ) {
      ids = new Set([jumped.id]);
    } else {
      ids = activeHighlightIds(state, selection);
    }
    if (hovered !== null) ids.add(hovered);
    return ids;
  }, [state, selection, jumped, hovered]);

  const allHighlights = useMemo(
    () =>
      Object.values(state.highlights)
        .flat()
        .sort((a, b) => a.segmentId - b.segmentId || a.charStart - b.charStart),
    [state.highlights],
  );
  const paragraphIndex = usePositions(state.order);
  const sidebarItems: SidebarItem[] = allHighlights.flatMap((h) => {
    const index = paragraphIndex.get(h.segmentId);
    if (index === undefined) return [];
    const paragraph = state.paragraphs[index];
    const words = state.words[h.segmentId] ?? [];
    const word =
      h.charStart > 0
        ? words.find((w) => w.charStart <= h.charStart && h.charStart < w.charEnd)
        : undefined;
    return [
      {
        highlight: h,
        text: paragraph.text.slice(
          Math.max(0, h.charStart),
          Math.min(paragraph.text.length, h.charEnd),
        ),
        time: media ? timeLabel(word ? word.start : paragraph.start) : null,
      },
    ];
  });
  const jumpTo = (h: Highlight) => {
    const index = paragraphIndex.get(h.segmentId);
    if (index === undefined) return;
    const word = (state.words[h.segmentId] ?? []).find(
      (w) => w.charStart <= h.charStart && h.charStart < w.charEnd,
    );
    if (media) playback.seek(h.charStart > 0 && word ? word.start : state.paragraphs[index].start);
    const caret = { paragraph: index, offset: h.charStart };
    textRef.current?.scrollToParagraph(index);
    textRef.current?.select(caret);
    setJumped({ id: h.id, caret });
  };
  const onlyActive = active.size === 1 ? [...active][0] : null;
  return {
    active,
    onlyActive,
    anyHighlights: allHighlights.length > 0,
    sidebarItems,
    jumpTo,
    setHovered,
  };
}
