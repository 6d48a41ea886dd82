// Following playback in the transcript: the row and the word being played are marked by moving
// classes on the rendered rows, so nothing re-renders.
import { useEffect, useRef, type RefObject } from "react";
import type { Paragraph } from "./document";
import type { Playback } from "./playback";
import { findAt, wordAt } from "./text";
import type { Decorations } from "./decorate";

interface PlaybackFollow {
  rootRef: RefObject<HTMLDivElement | null>;
  media: boolean;
  playback: Playback;
  paragraphs: Paragraph[];
  /** The words drawn in a row. */
  wordsAt: (index: number) => Decorations["words"];
  /** False after a manual scroll: the playing row is marked but not scrolled to. */
  following: RefObject<boolean>;
  /** Brings a row into view, drawing it first when the list leaves it out. */
  reveal?: RefObject<(index: number, offset?: number) => void>;
}

export function usePlaybackFollow({
  rootRef,
  media,
  playback,
  paragraphs,
  wordsAt,
  following,
  reveal,
}: PlaybackFollow) {
  // The row being played outlives a new subscription (every edit makes one): only a move of the
  // play head to another row scrolls, never an edit.
  const played = useRef(-1);
  useEffect(() => {
    if (!media) return;
    let activeRow: Element | null = null;
    let activeWords: Element[] = [];
    let activeIndex = -1;
    let activeWord = -1;
    const unsubscribe = playback.subscribe((t) => {
      const root = rootRef.current;
      if (!root) return;
      const index = findAt(paragraphs, t, (p) => p.start);
      // A row drawn afresh (the list draws rows as they come near) is marked again.
      const redrawn = activeRow !== null && !activeRow.isConnected;
      if (index !== activeIndex || redrawn || (index >= 0 && activeRow === null)) {
        const moved = index !== played.current;
        played.current = index;
        activeIndex = index;
        activeRow?.classList.remove("transcript-paragraph-active");
        activeRow = index >= 0 ? root.querySelector(`[data-index="${index}"]`) : null;
        activeRow?.classList.add("transcript-paragraph-active");
        if (moved && following.current) {
          if (activeRow) activeRow.scrollIntoView?.({ block: "center", behavior: "smooth" });
          else if (index >= 0) reveal?.current(index);
        }
        if (redrawn) activeWord = -1;
      }
      const rowWords = index >= 0 ? wordsAt(index) : [];
      const w = wordAt(rowWords, t);
      const word = w >= 0 ? rowWords[w] : null;
      const key = word ? Math.round(word.start * 1000) : -1;
      if (key === activeWord) return;
      activeWord = key;
      for (const el of activeWords) el.classList.remove("transcript-word-active");
      activeWords =
        word && activeRow
          ? Array.from(activeRow.querySelectorAll(`[data-word-start="${word.start}"]`))
          : [];
      for (const el of activeWords) el.classList.add("transcript-word-active");
    });
    return () => {
      unsubscribe();
      activeRow?.classList.remove("transcript-paragraph-active");
      for (const el of activeWords) el.classList.remove("transcript-word-active");
    };
  }, [media, playback, paragraphs, wordsAt, rootRef, following, reveal]);
}
