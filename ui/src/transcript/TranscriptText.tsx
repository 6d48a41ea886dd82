// The editable transcript: one row per paragraph with its time button, speaker label and text.
// Every input is turned into a change of the editor's model; the page never lets the browser
// edit the rendered text itself.
import { TRANSCRIPT_TEXT_ID } from "./skipLink";
import {
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { cn } from "../lib/cn";
import { decorate } from "./decorate";
import { HugeText } from "./HugeText";
import { drawPartAt } from "./partView";
import { TextPieces } from "./TextPieces";
import { drawnText, LONG_PARAGRAPH } from "./textNode";
import { HUGE_PARAGRAPH } from "./textParts";
import type { Paragraph } from "./document";
import type { Caret } from "./editor";
import {
  applySelection,
  caretOf,
  domPoint,
  readSelection,
  type SelectionCarets,
} from "./selection";
import { type Playback, usePlayback } from "./playback";
import type { ParagraphView, RowViews, TranscriptTextHandle } from "./paragraphViews";
import { useTranscriptPage } from "./TranscriptPageContext";
import { useTranscriptWorkspace } from "./TranscriptWorkspaceContext";
import { usePlaybackFollow } from "./usePlaybackFollow";
import { useNativeEditing } from "./useNativeEditing";
import {
  firstInView,
  focusInPlace,
  playingParagraph,
  Spacer,
  useKeyboardCaret,
  useRowWindow,
} from "./useRowWindow";

export { pastedText } from "./useNativeEditing";

const NO_WORDS: ParagraphView["decorations"]["words"] = [];

interface RowProps extends ParagraphView {
  measureRef?: (element: HTMLDivElement | null) => void;
  timeLabel: string;
  timeTitle: string;
  renderLabel: (paragraph: Paragraph) => ReactNode;
  onSeek: (seconds: number) => void;
}

// Every row in the document is laid out and drawn: rows the web view skipped while out of sight
// (content-visibility) came back blank and stopped re-wrapping once the caret had left them. A long
// transcript keeps only the rows near the viewport in the document instead.
const Row = memo(function Row({
  measureRef,
  paragraph,
  index,
  decorations,
  wordSpans,
  showEdited,
  timeLabel,
  timeTitle,
  renderLabel,
  onSeek,
}: RowProps) {
  const shown = useMemo(
    () => (wordSpans ? decorations : { ...decorations, words: NO_WORDS }),
    [decorations, wordSpans],
  );
  const huge = paragraph.text.length >= HUGE_PARAGRAPH;
  const pieces = useMemo(
    () => (huge ? [] : decorate(paragraph.text, shown)),
    [huge, paragraph.text, shown],
  );
  const long = paragraph.text.length >= LONG_PARAGRAPH;
  const drawn = useMemo(() => (huge ? "" : drawnText(paragraph.text)), [huge, paragraph.text]);
  return (
    <div
      ref={measureRef}
      data-index={index}
      data-segment-id={paragraph.id}
      className={cn(
        "transcript-paragraph grid grid-cols-[auto_auto_1fr] items-baseline gap-3 rounded-md px-2 py-1.5",
        showEdited && paragraph.edited && "border-l-2 border-amber-400 bg-amber-50/60",
      )}
    >
      <button
        type="button"
        contentEditable={false}
        className="font-mono text-xs text-muted-foreground tabular-nums hover:text-foreground"
        title={timeTitle}
        onClick={() => onSeek(paragraph.start)}
      >
        {timeLabel}
      </button>
      <span contentEditable={false} className="min-w-0">
        {renderLabel(paragraph)}
      </span>
      <div
        // Drawn afresh as a whole when the word spans come or go: taking thousands of spans out
        // one by one held a long paragraph's first keystroke for seconds.
        key={wordSpans ? "words" : "text"}
        data-text=""
        data-length={huge ? paragraph.text.length : undefined}
        dir="auto"
        className={cn(
          "transcript-text min-w-0 break-words",
          long ? "whitespace-pre-line" : "whitespace-pre-wrap",
        )}
      >
        {huge ? (
          <HugeText text={paragraph.text} decorations={shown} />
        ) : (
          <TextPieces pieces={pieces} drawn={drawn} />
        )}
      </div>
    </div>
  );
});

/** The handle the workspace moves the text with, and the caret or selection a change asked for,
 * put in place once its rows are drawn. */
function useTextHandle(
  rootRef: RefObject<HTMLDivElement | null>,
  handleRef: RefObject<TranscriptTextHandle | null>,
  reveal: RefObject<(index: number, offset?: number) => void>,
  onSelection: (selection: SelectionCarets | null) => void,
) {
  const pendingCaret = useRef<Caret | null>(null);
  /** A selection asked for rows not yet drawn: applied once they are. */
  const pendingSelect = useRef<{ from: Caret; to: Caret } | null>(null);
  useImperativeHandle(
    handleRef,
    () => ({
      get root() {
        return rootRef.current;
      },
      select(from, to) {
        const root = rootRef.current;
        if (!root) return;
        if (!domPoint(root, from)) drawPartAt(root, from);
        if (!domPoint(root, from) || !domPoint(root, to ?? from)) {
          root.focus?.({ preventScroll: true });
          pendingSelect.current = { from, to: to ?? from };
          reveal.current(from.paragraph, from.offset);
          return;
        }
        focusInPlace(root, () => applySelection(root, from, to));
        onSelection(readSelection(root));
      },
      scrollToParagraph(index, offset) {
        // The part of a paragraph drawn in parts that holds the offset is drawn first, so that the
        // view goes to its measured place, not to an estimate within the parts left out.
        const root = rootRef.current;
        if (root && offset !== undefined) drawPartAt(root, { paragraph: index, offset });
        reveal.current(index, offset);
      },
    }),
    [rootRef, onSelection, reveal],
  );

  // Put the cursor where the last change asked for it, once the change is on screen; a row (or
  // a part of a huge paragraph) not drawn yet is scrolled to first.
  const settle = useCallback(() => {
    const root = rootRef.current;
    if (!root) return;
    const caret = pendingCaret.current;
    if (caret) {
      if (!domPoint(root, caret)) {
        reveal.current(caret.paragraph, caret.offset);
        return;
      }
      pendingCaret.current = null;
      applySelection(root, caret);
    }
    const wanted = pendingSelect.current;
    if (wanted && domPoint(root, wanted.from) && domPoint(root, wanted.to)) {
      pendingSelect.current = null;
      applySelection(root, wanted.from, wanted.to);
      onSelection(readSelection(root));
    }
  }, [rootRef, reveal, onSelection]);
  useLayoutEffect(() => settle());
  useEffect(() => {
    const root = rootRef.current;
    root?.addEventListener("partsdrawn", settle);
    return () => root?.removeEventListener("partsdrawn", settle);
  }, [rootRef, settle]);
  return pendingCaret;
}

/** A click on a word plays from it; a double click seeks to the word under the caret. */
function useWordClicks(
  rootRef: RefObject<HTMLDivElement | null>,
  playback: Playback,
  views: RowViews,
  waiting: ReadonlySet<number>,
  media: boolean,
  readOnly: boolean,
) {
  const wordOf = (target: EventTarget | null): HTMLElement | null =>
    target instanceof Element ? target.closest<HTMLElement>("[data-word-start]") : null;

  const onClick = (event: MouseEvent) => {
    if (!media || event.detail > 1) return;
    const span = wordOf(event.target);
    if (!span) return;
    if (playback.playing && !readOnly) return;
    playback.seek(Number(span.dataset.wordStart));
    if (readOnly) window.getSelection()?.removeAllRanges();
  };

  const onDoubleClick = (event: MouseEvent) => {
    if (!media) return;
    const span = wordOf(event.target);
    if (span) {
      playback.seek(Number(span.dataset.wordStart));
      const selection = window.getSelection();
      if (selection && selection.rangeCount > 0) selection.collapseToStart();
      return;
    }
    const root = rootRef.current;
    const selection = window.getSelection();
    if (readOnly || !root || !selection?.anchorNode) return;
    const caret = caretOf(root, selection.anchorNode, selection.anchorOffset);
    if (!caret) return;
    const view = views.at(caret.paragraph);
    if (!view || waiting.has(view.paragraph.id)) return;
    const words = view.decorations.words;
    const word =
      words.find((w) => w.charStart <= caret.offset && caret.offset < w.charEnd) ??
      words.filter((w) => w.charStart <= caret.offset).at(-1) ??
      words[0];
    if (word) playback.seek(word.start);
  };

  return { onClick, onDoubleClick };
}

export function TranscriptText() {
  const workspace = useTranscriptWorkspace();
  const { editor, views, readOnly, media, labelOf, textRef, onHistory } = workspace;
  const { onSelection, onPointerUp } = workspace.selected;
  const { time } = useTranscriptPage();
  const rootRef = useRef<HTMLDivElement>(null);
  /** Rows whose text the web view changed itself, by segment id: a new count draws them afresh. */
  const [redrawn, setRedrawn] = useState<Record<number, number>>({});
  const playback = usePlayback();
  const following = useRef(true);
  const { paragraphs, wordsAt } = views;
  const { items, shown, spaceAbove, spaceBelow, measureRef, reveal } = useRowWindow(rootRef, views);
  const pendingCaret = useTextHandle(rootRef, textRef, reveal, onSelection);
  const hasHuge = useMemo(
    () => paragraphs.some((p) => p.text.length >= HUGE_PARAGRAPH),
    [paragraphs],
  );

  // A project opens with the keyboard in its transcript, unless something else took the focus.
  useEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body)
      rootRef.current?.focus({ preventScroll: true });
  }, []);

  const focusHandlers = useKeyboardCaret({
    rootRef,
    readOnly,
    // Where the play head is; without one, where the reader is (the top, on opening).
    at: () =>
      media && playback.currentTime() > 0
        ? playingParagraph(paragraphs, playback.currentTime())
        : firstInView(rootRef.current),
    pendingCaret,
    reveal,
  });

  // Native input events: every edit goes through the editor's model.
  useNativeEditing({
    rootRef,
    editor,
    readOnly,
    onHistory,
    pendingCaret,
    setRedrawn,
    // A huge paragraph draws only its parts near the view, as a long transcript its rows.
    virtual: items !== null || hasHuge,
    reveal,
  });

  // Selection changes feed the active highlights, the spots and the toolbar.
  useEffect(() => {
    const onChange = () => {
      const root = rootRef.current;
      if (root) onSelection(readSelection(root));
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [onSelection]);

  // Following playback: classes move on the rendered rows; nothing re-renders.
  usePlaybackFollow({ rootRef, media, playback, paragraphs, wordsAt, following, reveal });

  // Following stops on a manual scroll and starts again when playback starts.
  useEffect(() => {
    if (playback.playing) following.current = true;
  }, [playback.playing]);

  const { onClick, onDoubleClick } = useWordClicks(
    rootRef,
    playback,
    views,
    workspace.state.waiting,
    media,
    readOnly,
  );

  return (
    <div
      ref={rootRef}
      id={TRANSCRIPT_TEXT_ID}
      tabIndex={readOnly ? 0 : undefined}
      role="textbox"
      aria-multiline="true"
      aria-label="Transcript"
      aria-readonly={readOnly ? "true" : undefined}
      aria-busy={workspace.state.restructuring > 0 ? "true" : undefined}
      contentEditable={!readOnly}
      suppressContentEditableWarning
      spellCheck={false}
      translate="no"
      className="transcript-editor flex flex-col gap-0.5 outline-none"
      onClick={onClick}
      onDoubleClick={onDoubleClick}
      onWheel={() => (following.current = false)}
      onTouchMove={() => (following.current = false)}
      onPointerUp={onPointerUp}
      {...focusHandlers}
    >
      {items && <Spacer height={spaceAbove} />}
      {shown.map((view) => (
        <Row
          key={`${view.paragraph.id}:${redrawn[view.paragraph.id] ?? 0}`}
          {...view}
          measureRef={measureRef}
          timeLabel={time.label(view.paragraph.start)}
          timeTitle={time.title}
          renderLabel={labelOf}
          onSeek={playback.seek}
        />
      ))}
      {items && <Spacer height={spaceBelow} />}
    </div>
  );
}
