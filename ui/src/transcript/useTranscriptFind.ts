// Find and replace over the transcript's paragraphs.
import { useEffect, useMemo, useState, type RefObject } from "react";
import type { Paragraph } from "./document";
import type { EditorState, TextChange, TranscriptEditor } from "./editor";
import { EMPTY_FIND, type FindState } from "./FindBar";
import { findMatches, type Match } from "./highlights";
import type { TranscriptTextHandle } from "./paragraphViews";

export function useTranscriptFind(
  editor: TranscriptEditor,
  state: EditorState,
  findOpen: boolean,
  textRef: RefObject<TranscriptTextHandle | null>,
) {
  const [find, setFind] = useState<FindState>(EMPTY_FIND);
  // Found again when the text or the query changes, not on a step to the next match or a
  // letter of the replacement.
  const { query, matchCase, wholeWord } = find;
  const matches = useMemo(
    () => (findOpen ? findMatches(state.paragraphs, { query, matchCase, wholeWord }) : []),
    [findOpen, state.paragraphs, query, matchCase, wholeWord],
  );
  const current = matches.length > 0 ? Math.min(find.index, matches.length - 1) : 0;
  useEffect(() => {
    const match = matches[current];
    if (findOpen && match) textRef.current?.scrollToParagraph(match.index, match.charStart);
  }, [findOpen, matches, current, textRef]);

  const replaceMatch = (match: Match, text: string) =>
    editor.replaceRange(match.index, match.charStart, match.charEnd, text);
  const replaceCurrent = () => {
    if (matches.length === 0) return;
    replaceMatch(matches[current], find.replacement);
  };
  // One change of the document: one undo step brings every match back, and it is stored at once.
  const replaceAll = () => {
    editor.replaceMany(replacedTexts(state.paragraphs, matches, find.replacement));
    setFind((f) => ({ ...f, index: 0 }));
  };
  // Closing leaves the caret at the current match, where the reader is, rather than wherever the
  // web view last had it.
  const caretAtMatch = () => {
    const match = matches[current];
    if (match) textRef.current?.select({ paragraph: match.index, offset: match.charStart });
  };
  const change = (change: Partial<FindState>) => setFind((f) => ({ ...f, ...change }));
  const step = (delta: number) =>
    matches.length > 0 &&
    setFind((f) => ({ ...f, index: (current + delta + matches.length) % matches.length }));
  return { find, matches, current, replaceCurrent, replaceAll, change, step, caretAtMatch };
}

/** Every paragraph holding matches with all of them replaced, from the last match to the first
 * so that earlier offsets stay valid. */
export function replacedTexts(
  paragraphs: Paragraph[],
  matches: Match[],
  replacement: string,
): TextChange[] {
  const out: TextChange[] = [];
  let i = matches.length - 1;
  while (i >= 0) {
    const index = matches[i].index;
    let text = paragraphs[index].text;
    for (; i >= 0 && matches[i].index === index; i -= 1)
      text = text.slice(0, matches[i].charStart) + replacement + text.slice(matches[i].charEnd);
    out.push({ index, text });
  }
  return out.reverse();
}
