// The paragraph rows the transcript text draws, each with its decorations kept stable while
// nothing about them changed, so that an unchanged row is not drawn again.
import { useMemo, useState } from "react";
import type { PiiMark } from "../privacy/marks";
import type { AiMark } from "./assistantEdits";
import type { Decorations } from "./decorate";
import type { Paragraph } from "./document";
import type { Caret, EditorState } from "./editor";
import type { Match } from "./highlights";
import type { Spot } from "./spots";

export interface ParagraphView {
  paragraph: Paragraph;
  index: number;
  decorations: Decorations;
  /** Word spans are drawn (not edited since mount, nothing waiting). */
  wordSpans: boolean;
  showEdited: boolean;
}

/** What the page asks of the transcript text: its element, a selection, a row to show. */
export interface TranscriptTextHandle {
  root: HTMLElement | null;
  select(from: Caret, to?: Caret): void;
  scrollToParagraph(index: number): void;
}

const NO_IDS: ReadonlySet<number> = new Set();
const NO_MARKS: AiMark[] = [];
const NO_PII: PiiMark[] = [];

const samePii = (x: PiiMark, y: PiiMark) =>
  x.charStart === y.charStart &&
  x.charEnd === y.charEnd &&
  x.entityId === y.entityId &&
  x.kind === y.kind &&
  x.code === y.code &&
  x.color === y.color &&
  x.surfaceNorm === y.surfaceNorm &&
  x.ordinal === y.ordinal;

function sameList<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  return a.length === b.length && a.every((x, i) => same(x, b[i]));
}

const sameRange = (
  x: { charStart: number; charEnd: number },
  y: { charStart: number; charEnd: number },
) => x.charStart === y.charStart && x.charEnd === y.charEnd;

function sameDecorations(a: Decorations, b: Decorations): boolean {
  return (
    a.words === b.words &&
    a.highlights === b.highlights &&
    sameList(a.hits, b.hits, (x, y) => sameRange(x, y) && x.active === y.active) &&
    sameList(a.lowConfidence, b.lowConfidence, sameRange) &&
    sameList(
      a.aiEdits ?? NO_MARKS,
      b.aiEdits ?? NO_MARKS,
      (x, y) =>
        sameRange(x, y) && x.editId === y.editId && x.applied === y.applied && x.tail === y.tail,
    ) &&
    sameList(a.pii ?? NO_PII, b.pii ?? NO_PII, samePii) &&
    sameList([...a.activeHighlights], [...b.activeHighlights], (x, y) => x === y)
  );
}

/** The decorations each row was last given, handed out again while still equal so that an
 * unchanged row is not drawn again; a memo of the views, like the mention cache. */
class DecorationCache {
  private held = new Map<number, Decorations>();
  private next = new Map<number, Decorations>();

  reuse(paragraphId: number, fresh: Decorations): Decorations {
    const old = this.held.get(paragraphId);
    const decorations = old && sameDecorations(old, fresh) ? old : fresh;
    this.next.set(paragraphId, decorations);
    return decorations;
  }

  /** Ends a pass over the rows: the rows it did not reach are forgotten. */
  settle(): void {
    this.held = this.next;
    this.next = new Map();
  }
}

export interface ParagraphMarks {
  matches: Match[];
  /** The index of the find bar's current match. */
  current: number;
  active: ReadonlySet<number>;
  spotsByParagraph: Map<number, Spot[]>;
  marksBy: Map<number, AiMark[]>;
  piiBy: Map<number, PiiMark[]>;
  media: boolean;
  showEdited: boolean;
}

export function useParagraphViews(state: EditorState, marks: ParagraphMarks): ParagraphView[] {
  const { matches, current, active, spotsByParagraph, marksBy, piiBy, media, showEdited } = marks;
  const [decorationCache] = useState(() => new DecorationCache());
  return useMemo(() => {
    const hitsBy = new Map<number, { charStart: number; charEnd: number; active: boolean }[]>();
    matches.forEach((m, i) => {
      hitsBy.set(m.segmentId, [
        ...(hitsBy.get(m.segmentId) ?? []),
        { charStart: m.charStart, charEnd: m.charEnd, active: i === current },
      ]);
    });
    const out = state.paragraphs.map((paragraph, index) => {
      const highlights = state.highlights[paragraph.id] ?? [];
      const quiet = state.editedSinceMount.has(paragraph.id) || state.waiting.has(paragraph.id);
      const activeHere = highlights.filter((h) => active.has(h.id)).map((h) => h.id);
      const fresh: Decorations = {
        words: state.words[paragraph.id] ?? [],
        highlights,
        activeHighlights: activeHere.length > 0 ? new Set(activeHere) : NO_IDS,
        hits: hitsBy.get(paragraph.id) ?? [],
        lowConfidence: quiet ? [] : (spotsByParagraph.get(paragraph.id) ?? []),
        aiEdits: marksBy.get(paragraph.id) ?? NO_MARKS,
        pii: piiBy.get(paragraph.id) ?? NO_PII,
      };
      const decorations = decorationCache.reuse(paragraph.id, fresh);
      return { paragraph, index, decorations, wordSpans: media && !quiet, showEdited };
    });
    decorationCache.settle();
    return out;
  }, [
    state,
    matches,
    current,
    active,
    spotsByParagraph,
    media,
    showEdited,
    marksBy,
    piiBy,
    decorationCache,
  ]);
}
