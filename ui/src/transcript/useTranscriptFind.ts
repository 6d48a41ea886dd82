// Find and replace over the transcript's paragraphs.
import { useEffect, useMemo, useState, type RefObject } from "react";
import type { EditorState, TranscriptEditor } from "./editor";
import { EMPTY_FIND, type FindState } from "./FindBar";
import { findMatches, type Match } from "./highlights";
import type { TranscriptTextHandle } from "./TranscriptText";

export function useTranscriptFind(
  editor: TranscriptEditor,
  state: EditorState,
  findOpen: boolean,
  textRef: RefObject<TranscriptTextHandle | null>,
) {
  const [find, setFind] = useState<FindState>(EMPTY_FIND);
  const matches = useMemo(
    () => (findOpen ? findMatches(state.paragraphs, find) : []),
    [findOpen, state.paragraphs, find],
  );
  const current = matches.length > 0 ? Math.min(find.index, matches.length - 1) : 0;
  useEffect(() => {
    if (findOpen && matches.length > 0) textRef.current?.scrollToParagraph(matches[current].index);
  }, [findOpen, matches, current, textRef]);

  const replaceMatch = (match: Match, text: string) =>
    editor.replaceRange(match.index, match.charStart, match.charEnd, text);
  const replaceCurrent = () => {
    if (matches.length === 0) return;
    replaceMatch(matches[current], find.replacement);
  };
  const replaceAll = () => {
    for (const match of [...matches].reverse()) replaceMatch(match, find.replacement);
    setFind((f) => ({ ...f, index: 0 }));
  };
  const change = (change: Partial<FindState>) => setFind((f) => ({ ...f, ...change }));
  const step = (delta: number) =>
    matches.length > 0 &&
    setFind((f) => ({ ...f, index: (current + delta + matches.length) % matches.length }));
  return { find, matches, current, replaceCurrent, replaceAll, change, step };
}
