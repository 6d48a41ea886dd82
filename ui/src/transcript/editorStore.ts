// The transcript editor's state, its listeners and the host it reports to: what every kind of
// edit reads and changes. The kinds of edits build on it one on another: highlights, speakers,
// spots to check, texts and their saving, then the structure and the history (editor.ts).
import {
  checkedKeys,
  highlightsBySegment,
  paragraphOf,
  speakersOf,
  wordsBySegment,
  type Paragraph,
  type SegmentRow,
  type TranscriptDetail,
} from "./document";
import { type Highlight } from "./highlights";
import { type SpeakerInfo } from "./speakers";
import { spotRule, type SpotRule } from "./spots";
import { type Word } from "./text";

export type FailureKind = "save" | "split" | "merge" | "speaker";

export const MESSAGES = {
  save: "Couldn't save a change. Retrying when you click away.",
  split: "Couldn't save the split. Reloaded the last saved version.",
  merge: "Couldn't save the merge. Reloaded the last saved version.",
  deletion: "Couldn't save the deletion. Reloaded the last saved version.",
  stillSaving: "Still saving. Try again in a moment.",
  restore: "Couldn't save the undo. Reloaded the last saved version.",
  historyLost: "Nothing to undo: the transcript was changed elsewhere since.",
  speaker: "Couldn't save the speaker change — it was reverted.",
  addSpeaker: "Couldn't add the speaker — the change was reverted.",
  check: "A check couldn't be saved, so that spot is back in the spots to check.",
} as const;

export interface EditorState {
  paragraphs: Paragraph[];
  /** The paragraphs' ids in order: the same array while the order stays. */
  order: readonly number[];
  /** Counts the changes of paragraphs other than of their texts (structure, speakers, ids), so
   * that what reads only those is not worked out again on a keystroke. */
  layout: number;
  words: Record<number, Word[]>;
  highlights: Record<number, Highlight[]>;
  speakers: SpeakerInfo[];
  checked: Set<string>;
  /** Segments edited since the editor was mounted: their word spans are not drawn. */
  editedSinceMount: Set<number>;
  /** Segments waiting for their save. */
  waiting: Set<number>;
  /** Paragraphs changed together (a Replace All) that are shown but not yet stored. */
  unstored: number;
  /** Splits, merges and deletions (or their undoing) on their way to the store. */
  restructuring: number;
  rule: SpotRule;
}

/** The stored translation the editor shows instead of the source text. */
export interface TranslationTarget {
  language: string;
  /** A segment's translation was stored with this text. */
  saved(segmentId: number, text: string, editVersion: number): void;
}

export interface EditorHost {
  jobId: string;
  /** Set while a translation is shown: text edits save to it, the segment structure stays. */
  translation?: TranslationTarget;
  /** Patches the cached job detail. */
  patch(update: (detail: TranscriptDetail) => TranscriptDetail): void;
  reload(): void;
  report(kind: FailureKind, message: string): void;
}

/** A paragraph's text before and after a change of many paragraphs at once. */
export interface TextChange {
  index: number;
  text: string;
}

export function log(what: string, error: unknown) {
  console.error(`[editor] ${what} failed:`, error);
}

export function sameIds(paragraphs: readonly Paragraph[], ids: readonly number[]): boolean {
  return paragraphs.length === ids.length && paragraphs.every((p, i) => p.id === ids[i]);
}

export class EditorStore {
  protected state: EditorState;
  protected readonly listeners = new Set<() => void>();
  protected readonly lastKnown = new Map<number, string>();
  protected nextTempHighlight = -1;
  /** The rows last merged in, and the order of the paragraphs then. */
  protected merged: { rows: readonly SegmentRow[]; order: readonly number[] };

  constructor(
    detail: TranscriptDetail,
    protected readonly host: EditorHost,
  ) {
    const words = wordsBySegment(detail);
    const paragraphs = detail.segments.map(paragraphOf);
    for (const p of paragraphs) this.lastKnown.set(p.id, p.text);
    this.state = {
      paragraphs,
      order: paragraphs.map((p) => p.id),
      layout: 0,
      words,
      highlights: highlightsBySegment(detail.highlights),
      speakers: speakersOf(detail),
      checked: checkedKeys(detail),
      editedSinceMount: new Set(),
      waiting: new Set(),
      unstored: 0,
      restructuring: 0,
      rule: spotRule(Object.values(words), detail.job.engine_family),
    };
    this.merged = { rows: detail.segments, order: this.state.order };
  }

  // --- Store plumbing

  getState = (): EditorState => this.state;

  /** A translation is shown: splitting, merging and deleting across paragraphs do nothing. */
  get translating(): boolean {
    return this.host.translation !== undefined;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** A change of state; `textsOnly` says that the paragraphs given differ in their texts only. */
  protected set(changes: Partial<EditorState>, textsOnly = false) {
    const next = { ...this.state, ...changes };
    if (changes.paragraphs && !textsOnly) {
      next.layout = this.state.layout + 1;
      next.order = sameIds(changes.paragraphs, this.state.order)
        ? this.state.order
        : changes.paragraphs.map((p) => p.id);
    }
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  /** Each paragraph's place by its id, worked out once per order of the paragraphs: a batch of
   * many paragraphs looks each one up. */
  protected places: { order: readonly number[]; at: Map<number, number> } | null = null;

  protected indexOf(id: number): number {
    const { order } = this.state;
    if (this.places?.order !== order)
      this.places = { order, at: new Map(order.map((key, i) => [key, i] as const)) };
    return this.places.at.get(id) ?? -1;
  }

  protected tempHighlightId = () => {
    const id = Math.min(this.nextTempHighlight, -Date.now());
    this.nextTempHighlight = id - 1;
    return id;
  };
}
