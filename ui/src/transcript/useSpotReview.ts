// The spots to check: the queue, its marks per paragraph, and stepping through them with the
// playback around each one.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { Caret, EditorState, TranscriptEditor } from "./editor";
import type { Playback } from "./playback";
import type { SelectionCarets } from "./selection";
import {
  CONTEXT_BEFORE,
  nextSpot,
  previousSpot,
  spotAt,
  spotQueue,
  spotsOfWords,
  spotWatch,
  type Spot,
  type SpotRule,
} from "./spots";
import type { Word } from "./text";

const NO_WORDS: Word[] = [];

/** A paragraph's spots as they were worked out: for its words, at its place, under a rule. */
interface KeptSpots {
  id: number;
  index: number;
  rule: SpotRule;
  spots: Spot[];
}
import type { TranscriptTextHandle } from "./paragraphViews";

interface SpotReviewInput {
  editor: TranscriptEditor;
  state: EditorState;
  selection: SelectionCarets | null;
  textRef: RefObject<TranscriptTextHandle | null>;
  media: boolean;
  playback: Playback;
}

export function useSpotReview({
  editor,
  state,
  selection,
  textRef,
  media,
  playback,
}: SpotReviewInput) {
  // Spots follow the words and the order of the paragraphs, not their typed text: a keystroke
  // leaves the queue as it was.
  const { order } = state;
  // Each paragraph's spots are kept while its words, its place and the rule stay: a landed save
  // changes one paragraph's words, and the queue is not worked out again for every paragraph.
  const [spotsOf] = useState(() => new WeakMap<Word[], KeptSpots>());
  const queue = useMemo(
    () =>
      spotQueue(
        order.map((id) => ({ id, words: state.words[id] ?? NO_WORDS })),
        state.rule,
        state.checked,
        (words, id, index) => {
          const kept = spotsOf.get(words);
          if (kept && kept.id === id && kept.index === index && kept.rule === state.rule)
            return kept.spots;
          const spots = spotsOfWords(words, state.rule, id, index);
          spotsOf.set(words, { id, index, rule: state.rule, spots });
          return spots;
        },
      ),
    [order, state.words, state.rule, state.checked, spotsOf],
  );
  const spotsByParagraph = useMemo(() => {
    const out = new Map<number, Spot[]>();
    for (const spot of queue.spots)
      out.set(spot.segmentId, [...(out.get(spot.segmentId) ?? []), spot]);
    return out;
  }, [queue]);

  const watcher = useRef<(() => void) | null>(null);
  const playWithContext = (spot: Spot) => {
    watcher.current?.();
    watcher.current = null;
    playback.seek(Math.max(0, spot.start - CONTEXT_BEFORE));
    playback.play();
    let last = Math.max(0, spot.start - CONTEXT_BEFORE);
    const stop = playback.subscribe((t) => {
      const step = spotWatch(spot, last, t);
      last = t;
      if (step === "watch") return;
      if (step === "pause") playback.pause();
      stop();
      watcher.current = null;
    });
    watcher.current = stop;
  };
  useEffect(() => () => watcher.current?.(), []);

  const cursor = (): Caret | null => selection?.from ?? null;
  const goToSpot = (spot: Spot | null) => {
    if (!spot) return;
    textRef.current?.select(
      { paragraph: spot.paragraph, offset: spot.charStart },
      { paragraph: spot.paragraph, offset: spot.charEnd },
    );
    textRef.current?.scrollToParagraph(spot.paragraph);
    if (media && playback.hasMedia) playWithContext(spot);
  };
  const freshQueue = () => {
    editor.flushAll();
    const s = editor.getState();
    return spotQueue(
      s.paragraphs.map((p) => ({ id: p.id, words: s.words[p.id] ?? [] })),
      s.rule,
      s.checked,
    ).spots;
  };
  const next = () => goToSpot(nextSpot(freshQueue(), cursor()));
  const previous = () => goToSpot(previousSpot(freshQueue(), cursor()));
  const confirmSpot = () => {
    const spots = freshQueue();
    const at = spotAt(spots, cursor());
    if (at) void editor.markChecked(at.marks);
    const rest = spots.filter((s) => s !== at);
    const target = nextSpot(rest, cursor());
    if (target) goToSpot(target);
    else if (selection) textRef.current?.select(selection.to);
  };
  return { queue, spotsByParagraph, next, previous, confirmSpot };
}
