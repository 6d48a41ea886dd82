// The paragraph rows the transcript text draws, each with its decorations kept stable while
// nothing about them changed, so that an unchanged row is not drawn again.
import { useCallback, useMemo, useState } from "react";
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
  /** Shows a paragraph, at an offset where it is taller than the view. */
  scrollToParagraph(index: number, offset?: number): void;
}

const NO_IDS: ReadonlySet<number> = new Set();
const NO_MARKS: AiMark[] = [];
const NO_PII: PiiMark[] = [];
const NO_WORDS: Decorations["words"] = [];
const NO_HIGHLIGHTS: Decorations["highlights"] = [];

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

export interface ParagraphMarks {
  matches: Match[];
  /** The index of the find bar's current match. */
  current: number;
  active: ReadonlySet<number>;
  spotsByParagraph: Map<number, Spot[]>;
  marksBy: Map<number, AiMark[]>;
  /** A paragraph's marks of personal data, the same list while the paragraph is the same. */
  piiOf: (paragraph: Paragraph) => PiiMark[];
  media: boolean;
  showEdited: boolean;
}

type Hit = Decorations["hits"][number];
const NO_HITS: Hit[] = [];
const NO_SPOTS: Spot[] = [];

/** What a row's view was made of: a row whose parts are all the same objects keeps its view. */
interface Held {
  paragraph: Paragraph;
  index: number;
  words: Decorations["words"];
  highlights: Decorations["highlights"];
  hits: Hit[];
  spots: Spot[];
  quiet: boolean;
  aiEdits: AiMark[];
  pii: PiiMark[];
  active: ReadonlySet<number>;
  media: boolean;
  showEdited: boolean;
  view: ParagraphView;
  /** The pass that last reached the row. */
  pass: number;
}

/** The view each row was last given, handed out again while nothing it is made of changed, and
 * its decorations kept while still equal, so that an unchanged row is not drawn again and a
 * keystroke costs one row's work, not the transcript's. A row's parts come as arguments, not as
 * an object, so that a row that keeps its view costs no allocation. */
class ViewCache {
  private held = new Map<number, Held>();
  private pass = 0;
  private active: ReadonlySet<number> = NO_IDS;
  private media = false;
  private showEdited = false;

  /** Starts a pass over the rows with what every row shares. Once many rows are held, those the
   * last pass did not reach (rows scrolled far away) are forgotten and made afresh if they come
   * back. */
  begin(active: ReadonlySet<number>, media: boolean, showEdited: boolean) {
    if (this.held.size > HELD_ROWS)
      for (const [id, held] of this.held) if (held.pass !== this.pass) this.held.delete(id);
    this.pass += 1;
    this.active = active;
    this.media = media;
    this.showEdited = showEdited;
  }

  view(
    paragraph: Paragraph,
    index: number,
    words: Decorations["words"],
    highlights: Decorations["highlights"],
    hits: Hit[],
    spots: Spot[],
    quiet: boolean,
    aiEdits: AiMark[],
    pii: PiiMark[],
  ): ParagraphView {
    const { active, media, showEdited } = this;
    const old = this.held.get(paragraph.id);
    if (
      old &&
      old.paragraph === paragraph &&
      old.index === index &&
      old.words === words &&
      old.highlights === highlights &&
      old.hits === hits &&
      old.spots === spots &&
      old.quiet === quiet &&
      old.aiEdits === aiEdits &&
      old.pii === pii &&
      (highlights.length === 0 || old.active === active) &&
      old.media === media &&
      old.showEdited === showEdited
    ) {
      old.pass = this.pass;
      return old.view;
    }
    const activeHere = highlights.filter((h) => active.has(h.id)).map((h) => h.id);
    const fresh: Decorations = {
      words,
      highlights,
      activeHighlights: activeHere.length > 0 ? new Set(activeHere) : NO_IDS,
      hits,
      lowConfidence: quiet ? [] : spots,
      aiEdits,
      pii,
    };
    const decorations =
      old && sameDecorations(old.view.decorations, fresh) ? old.view.decorations : fresh;
    const wordSpans = media && !quiet;
    const view =
      old &&
      old.view.decorations === decorations &&
      old.view.paragraph === paragraph &&
      old.view.index === index &&
      old.view.wordSpans === wordSpans &&
      old.view.showEdited === showEdited
        ? old.view
        : { paragraph, index, decorations, wordSpans, showEdited };
    this.held.set(paragraph.id, {
      paragraph,
      index,
      words,
      highlights,
      hits,
      spots,
      quiet,
      aiEdits,
      pii,
      active,
      media,
      showEdited,
      view,
      pass: this.pass,
    });
    return view;
  }
}

/** Rows whose views are kept beyond those of the last pass. */
const HELD_ROWS = 2000;

/** The find bar's matches of a paragraph by its index, the current one marked, made when the
 * row is drawn: a query's first letter may match millions of times in a long text, and making
 * every row's list on each step held the window. */
function hitsByParagraph(matches: Match[], current: number): (index: number) => Hit[] {
  const made = new Map<number, Hit[]>();
  return (index) => {
    let list = made.get(index);
    if (list) return list;
    // Matches come in the paragraphs' order: the row's run of them is found by halving.
    let lo = 0;
    let hi = matches.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (matches[mid].index < index) lo = mid + 1;
      else hi = mid;
    }
    list = NO_HITS;
    for (let i = lo; i < matches.length && matches[i].index === index; i += 1) {
      if (list === NO_HITS) list = [];
      const m = matches[i];
      list.push({ charStart: m.charStart, charEnd: m.charEnd, active: i === current });
    }
    made.set(index, list);
    return list;
  };
}

/** The rows of the transcript as the text draws them. A row's view is made when it is asked
 * for, so that a change costs the rows drawn, not the length of the transcript. */
export interface RowViews {
  count: number;
  paragraphs: Paragraph[];
  /** A row's lasting key, its paragraph's id; the same function while the order stays. */
  keyAt(index: number): number;
  /** The view of the row at an index, the same object while nothing it is made of changed. */
  at(index: number): ParagraphView | undefined;
  /** The word list a row draws. */
  wordsAt(index: number): Decorations["words"];
}

export function useParagraphViews(state: EditorState, marks: ParagraphMarks): RowViews {
  const { matches, current, active, spotsByParagraph, marksBy, piiOf, media, showEdited } = marks;
  const [cache] = useState(() => new ViewCache());
  const hitsOf = useMemo(() => hitsByParagraph(matches, current), [matches, current]);
  const { order } = state;
  const keyAt = useCallback((index: number) => order[index] ?? index, [order]);
  return useMemo(() => {
    cache.begin(active, media, showEdited);
    const { paragraphs } = state;
    const wordsAt = (index: number) => {
      const paragraph = paragraphs[index];
      return (paragraph && state.words[paragraph.id]) ?? NO_WORDS;
    };
    const at = (index: number) => {
      const paragraph = paragraphs[index];
      if (!paragraph) return undefined;
      const id = paragraph.id;
      const highlights = state.highlights[id] ?? NO_HIGHLIGHTS;
      const hits = hitsOf(index);
      const spots = spotsByParagraph.get(id) ?? NO_SPOTS;
      const quiet = state.editedSinceMount.has(id) || state.waiting.has(id);
      const aiEdits = marksBy.get(id) ?? NO_MARKS;
      const pii = piiOf(paragraph);
      const words = wordsAt(index);
      return cache.view(paragraph, index, words, highlights, hits, spots, quiet, aiEdits, pii);
    };
    return { count: paragraphs.length, paragraphs, keyAt, at, wordsAt };
  }, [state, hitsOf, active, spotsByParagraph, media, showEdited, marksBy, piiOf, cache, keyAt]);
}
