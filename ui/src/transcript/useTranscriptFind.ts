// Find and replace over the transcript's paragraphs.
import { useEffect, useMemo, useState, type RefObject } from "react";
import type { Paragraph } from "./document";
import type { EditorState, TextChange, TranscriptEditor } from "./editor";
import { EMPTY_FIND, type FindState } from "./FindBar";
import { MatchScan, type Match } from "./highlights";
import type { TranscriptTextHandle } from "./paragraphViews";

const NO_MATCHES: Match[] = [];
/** Work of one slice of a scan (about a millisecond), the time a scan may take of a frame
 * before it lets the window paint, and how often the count found so far is shown. */
const SLICE_UNITS = 1 << 20;
const SLICE_MS = 12;
const SHOW_MS = 150;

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
  const scan = useMemo(() => {
    if (!findOpen) return null;
    const made = new MatchScan(state.paragraphs, { query, matchCase, wholeWord });
    // A short transcript is found through at once; a long one goes on across frames.
    made.run(SLICE_UNITS);
    return made;
  }, [findOpen, state.paragraphs, query, matchCase, wholeWord]);
  // Bumped when the matches found so far are shown again.
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (!scan || scan.done) return;
    let timer: ReturnType<typeof setTimeout>;
    let showAt = performance.now() + SHOW_MS;
    const slice = () => {
      const began = performance.now();
      const before = scan.matches.length;
      while (!scan.run(SLICE_UNITS) && performance.now() - began < SLICE_MS);
      const now = performance.now();
      // The count grows on screen a few times a second, and the first match is shown at once.
      if (scan.done || now >= showAt || (before === 0 && scan.matches.length > 0)) {
        showAt = now + SHOW_MS;
        setShown((n) => n + 1);
      }
      if (!scan.done) timer = setTimeout(slice, 0);
    };
    timer = setTimeout(slice, 0);
    // A new query or text drops the old scan's work.
    return () => clearTimeout(timer);
  }, [scan]);
  // While the scan goes on the matches shown are a copy of those found so far: the views keyed
  // on the list see each growth as a new list.
  const matches = useMemo(
    () => (!scan ? NO_MATCHES : scan.done ? scan.matches : scan.matches.slice()),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [scan, shown],
  );
  /** Every match, the rest of the scan done now: for a step past those found so far and for
   * Replace All, which must see them all. */
  const allMatches = () => {
    if (!scan) return matches;
    if (!scan.done) {
      scan.run(Infinity);
      setShown((n) => n + 1);
    }
    return scan.matches;
  };
  const current = matches.length > 0 ? Math.min(find.index, matches.length - 1) : 0;
  const match = matches[current] as Match | undefined;
  useEffect(() => {
    if (findOpen && match) textRef.current?.scrollToParagraph(match.index, match.charStart);
    // Shown again when the current match moves, not each time the list grows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [findOpen, match?.index, match?.charStart, textRef]);

  const replaceMatch = (match: Match, text: string) =>
    editor.replaceRange(match.index, match.charStart, match.charEnd, text);
  const replaceCurrent = () => {
    if (matches.length === 0) return;
    replaceMatch(matches[current], find.replacement);
  };
  // One change of the document: one undo step brings every match back, and it is stored at once.
  const replaceAll = () => {
    editor.replaceMany(replacedTexts(state.paragraphs, allMatches(), find.replacement));
    setFind((f) => ({ ...f, index: 0 }));
  };
  // Closing leaves the caret at the current match, where the reader is, rather than wherever the
  // web view last had it.
  const caretAtMatch = () => {
    if (match) textRef.current?.select({ paragraph: match.index, offset: match.charStart });
  };
  const change = (change: Partial<FindState>) => setFind((f) => ({ ...f, ...change }));
  const step = (delta: number) => {
    if (matches.length === 0) return;
    const next = current + delta;
    // Within the matches found so far no more are needed; past them (or back from the first to
    // the last) the whole list is.
    const list = next >= 0 && next < matches.length ? matches : allMatches();
    setFind((f) => ({ ...f, index: (next + list.length) % list.length }));
  };
  const counting = !!scan && !scan.done;
  return {
    find,
    matches,
    counting,
    current,
    replaceCurrent,
    replaceAll,
    change,
    step,
    caretAtMatch,
  };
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
