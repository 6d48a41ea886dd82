// The transcript editor's state and every change to it. Changes show at once; the matching
// backend command runs behind them, and a failure is undone or reported.
import {
  addHighlight,
  addSpeaker,
  deleteAcrossSegments,
  deleteHighlight,
  mergeSegments,
  mergeSpeakers,
  pruneOrphanSpeakers,
  renameSpeaker,
  restoreSegments,
  setWordChecked,
  splitSegment,
  updateHighlightColor,
  updateHighlightNote,
  updateSegment,
  updateSegments,
  updateSegmentSpeaker,
  updateSegmentTranslation,
} from "../ipc/commands";
import {
  checkedKeys,
  highlightsBySegment,
  paragraphOf,
  speakersOf,
  wordsBySegment,
  wordsOfRow,
  type HighlightRow,
  type Paragraph,
  type SegmentRow,
  type TranscriptDetail,
} from "./document";
import { moveHighlights, splitHighlights, type Highlight } from "./highlights";
import {
  caretIn,
  History,
  markOf,
  runChange,
  snapshotOf,
  type Caret,
  type Snapshot,
  type Step,
  type StructureStep,
  type TextStep,
} from "./history";
import { SaveQueue } from "../lib/saveQueue";
import { mergeJoiner, realignWords, splitWords } from "./realign";
import { newSpeakerKey, type SpeakerInfo } from "./speakers";
import { marksCheckedByEdit, spotRule, type SpotRule } from "./spots";
import { wordsToJson, type Word } from "./text";

/** A segment is sent this long after its last change (and while typing goes on, at the longest
 * wait of the shared save queue). */
export const SAVE_DELAY_MS = 100;
/** Paragraphs of a batch whose words are fitted in one task before it is sent. */
const BATCH_SLICE = 400;

/** A paragraph's words fitted to its text, with what they were fitted from. */
interface Fitted {
  paragraph: Paragraph;
  old: Word[];
  prevEnd?: number;
  nextStart?: number;
  words: Word[];
  json: string;
}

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

export type { Caret } from "./history";

/** A paragraph's text before and after a change of many paragraphs at once. */
export interface TextChange {
  index: number;
  text: string;
}

function log(what: string, error: unknown) {
  console.error(`[editor] ${what} failed:`, error);
}

/** Patches one cached segment; its edit version never goes back when replies arrive out of order. */
function patchSegment(
  detail: TranscriptDetail,
  id: number,
  fields: Partial<SegmentRow>,
): TranscriptDetail {
  const at = detail.segments.findIndex((s) => s.id === id);
  if (at < 0) return detail;
  const s = detail.segments[at];
  const version = Math.max(Number(s.edit_version ?? 0), Number(fields.edit_version ?? 0));
  // Every other row stays the same object: what reads the rows looks again at this one only.
  const segments = detail.segments.slice();
  segments[at] = { ...s, ...fields, edit_version: version };
  return { ...detail, segments };
}

export class TranscriptEditor {
  private state: EditorState;
  private readonly listeners = new Set<() => void>();
  /** When each changed segment is sent, and sent again after a failure. */
  private readonly saves = new SaveQueue<number>({
    idleMs: SAVE_DELAY_MS,
    send: (id) => this.save(id),
  });
  private readonly lastKnown = new Map<number, string>();
  private readonly lastSaved = new Map<number, string>();
  private readonly inFlight = new Set<number>();
  /** Text saves on their way, by segment: a reload read before they landed is older. */
  private readonly sending = new Map<number, number>();
  /** The edit version each segment's last landed save was given. */
  private readonly storedVersion = new Map<number, number>();
  /** Segments changed together (a Replace All), stored together in one command. */
  private readonly batch = new Set<number>();
  /** Counts the batches queued: a slice of an older one stops. */
  private batchRun = 0;
  /** Words of a batch's paragraphs fitted ahead of its sending, by segment. */
  private readonly fittedWords = new Map<number, Fitted>();
  /** Segments of batches on their way to the store. */
  private batchSending = 0;
  /** Stored highlights being deleted: hidden from reloaded data until the delete completes. */
  private readonly deleting = new Set<number>();
  /** Temporary ids of highlights whose add is on its way. */
  private readonly adding = new Set<number>();
  private readonly steps = new History();
  /** Undo and redo steps taken while the paragraphs they change were still being stored: carried
   * out in order once the store has answered. */
  private readonly held: { step: Step; redo: boolean }[] = [];
  /** Splits, merges and deletions pressed while the paragraphs they change were being stored. */
  private readonly waitingEdits: {
    first: number;
    texts: string[];
    edit: () => Caret | null;
  }[] = [];
  /** Hears where the cursor goes after a held step or a waiting edit is carried out. */
  private laterCaret: ((caret: Caret) => void) | null = null;
  /** The history was dropped because the stored text changed elsewhere: the next undo says so. */
  private changedElsewhere = false;
  private nextLocalId = -1;
  private nextTempHighlight = -1;
  /** The rows last merged in, and the order of the paragraphs then. */
  private merged: { rows: readonly SegmentRow[]; order: readonly number[] };

  constructor(
    detail: TranscriptDetail,
    private readonly host: EditorHost,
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
  private set(changes: Partial<EditorState>, textsOnly = false) {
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
  private places: { order: readonly number[]; at: Map<number, number> } | null = null;

  private indexOf(id: number): number {
    const { order } = this.state;
    if (this.places?.order !== order)
      this.places = { order, at: new Map(order.map((key, i) => [key, i] as const)) };
    return this.places.at.get(id) ?? -1;
  }

  private tempHighlightId = () => {
    const id = Math.min(this.nextTempHighlight, -Date.now());
    this.nextTempHighlight = id - 1;
    return id;
  };

  /** Flushes what is waiting; replies arriving after the editor is gone only patch the cache. */
  dispose() {
    this.flushAll();
    this.saves.dispose();
  }

  // --- Text edits and the dirty-segment queue

  /** Replaces the text of a paragraph, moving its highlights and queueing its save. */
  setText(index: number, text: string) {
    this.setTexts([{ index, text }]);
  }

  /** Replaces the texts of several paragraphs as one change of the document. */
  private setTexts(changes: TextChange[]) {
    const paragraphs = [...this.state.paragraphs];
    const highlights = { ...this.state.highlights };
    const changed: number[] = [];
    for (const { index, text } of changes) {
      const paragraph = paragraphs[index];
      if (!paragraph || paragraph.text === text) continue;
      // Without highlights the list stays as it is: the row's decorations then stay the same
      // object, and the parts of a huge paragraph away from the change are not drawn again.
      const held = highlights[paragraph.id];
      if (held && held.length > 0) {
        const { kept, dropped } = moveHighlights(held, paragraph.text, text);
        highlights[paragraph.id] = kept;
        for (const h of dropped) if (h.id > 0) this.deleteStoredHighlight(h.id);
      }
      paragraphs[index] = {
        ...paragraph,
        text,
        edited: paragraph.id > 0 ? true : paragraph.edited,
      };
      changed.push(index);
    }
    if (changed.length === 0) return;
    this.set({ paragraphs, highlights }, true);
    this.afterChange(changed);
  }

  /** Rewrites many paragraphs as one undoable step, stored together (Replace All). */
  replaceMany(changes: TextChange[]) {
    const list = this.state.paragraphs;
    const real = changes.filter((c) => list[c.index] && list[c.index].text !== c.text);
    if (real.length === 0) return;
    if (real.length === 1) {
      const { index, text } = real[0];
      this.replaceRange(index, 0, list[index].text.length, text);
      return;
    }
    const [first, ...rest] = real.map((c) => ({
      id: list[c.index].id,
      before: list[c.index].text,
      after: c.text,
    }));
    this.steps.push({ ...first, kind: "many", caretBefore: 0, caretAfter: 0, others: rest });
    this.setTexts(real);
  }

  /** Replaces a range of a paragraph's text as one undoable step (typing at one place groups). */
  replaceRange(index: number, from: number, to: number, insert: string) {
    const paragraph = this.state.paragraphs[index];
    if (!paragraph) return;
    const after = paragraph.text.slice(0, from) + insert + paragraph.text.slice(to);
    if (after === paragraph.text) return;
    const kind = insert === "" ? "delete" : from === to ? "insert" : "replace";
    const caretAfter = from + insert.length;
    const last = this.steps.last;
    const continues =
      last !== undefined &&
      last.kind !== "structure" &&
      last.id === paragraph.id &&
      last.kind === kind &&
      kind !== "replace" &&
      last.after === paragraph.text &&
      (kind === "insert"
        ? from === last.caretAfter
        : to === last.caretAfter || from === last.caretAfter);
    if (continues) {
      last.after = after;
      last.caretAfter = caretAfter;
    } else {
      const caretBefore = kind === "insert" ? from : to;
      this.steps.push({
        id: paragraph.id,
        kind,
        before: paragraph.text,
        after,
        caretBefore,
        caretAfter,
      });
    }
    this.setText(index, after);
  }

  /** Undoes (or redoes) the last step; returns where the cursor goes, or null. A step whose
   * paragraphs are still being stored is held and carried out once they are (the cursor then
   * goes to the listener of `onLaterCaret`), and so is every key pressed after it meanwhile. */
  history(redo: boolean): Caret | null {
    if (this.held.length > 0) {
      this.holdNext(redo);
      return null;
    }
    const step = this.steps.take(redo);
    if (!step) {
      if (this.changedElsewhere) this.historyLost();
      return null;
    }
    return this.carryOut(step, redo);
  }

  onLaterCaret(listener: (caret: Caret) => void): () => void {
    this.laterCaret = listener;
    return () => {
      if (this.laterCaret === listener) this.laterCaret = null;
    };
  }

  private heldSteps(): Step[] {
    return this.held.map((h) => h.step);
  }

  private carryOut(step: Step, redo: boolean): Caret | null {
    return step.kind === "structure"
      ? this.structureHistory(step, redo)
      : this.textHistory(step, redo);
  }

  /** A key pressed while steps are held: the opposite key takes back the last one held, the same
   * key holds the next step behind it. */
  private holdNext(redo: boolean) {
    const last = this.held[this.held.length - 1];
    if (last.redo !== redo) {
      this.held.pop();
      this.steps.putBack(last.step, last.redo);
      return;
    }
    const step = this.steps.take(redo);
    if (step) this.held.push({ step, redo });
  }

  /** The store answered: the held steps are carried out in order, as far as they can be now. */
  private releaseHeld() {
    while (this.held.length > 0) {
      const { step, redo } = this.held.shift()!;
      const behind = this.held.length;
      const caret = this.carryOut(step, redo);
      if (this.held.length > behind) {
        this.held.unshift(this.held.pop()!);
        return;
      }
      if (caret) this.laterCaret?.(caret);
    }
  }

  private textHistory(step: TextStep, redo: boolean): Caret | null {
    const changes: TextChange[] = [];
    for (const change of [step, ...(step.others ?? [])]) {
      const index = this.indexOf(change.id);
      const expected = redo ? change.before : change.after;
      if (index < 0 || this.state.paragraphs[index].text !== expected) {
        this.historyLost();
        return null;
      }
      changes.push({ index, text: redo ? change.after : change.before });
    }
    this.setTexts(changes);
    this.steps.done(step, redo);
    return { paragraph: changes[0].index, offset: redo ? step.caretAfter : step.caretBefore };
  }

  /** Puts one run of paragraphs back in place of the other and stores it with the command that
   * does so (a merge undoes a split, a split or a restore undoes a merge or a deletion). */
  private structureHistory(step: StructureStep, redo: boolean): Caret | null {
    const from = redo ? step.before : step.after;
    const to = redo ? step.after : step.before;
    const head = this.indexOf(from[0].id);
    const list = this.state.paragraphs;
    const run = list.slice(head, head + from.length);
    if (run.some((p) => p.id < 0 || this.inFlight.has(p.id))) {
      this.held.push({ step, redo });
      return null;
    }
    if (
      head < 0 ||
      run.length !== from.length ||
      run.some((p, k) => p.id !== from[k].id || p.text !== from[k].text)
    ) {
      this.historyLost();
      return null;
    }
    // The run's highlights as they are now are what an undo of the change puts back.
    run.forEach((p, k) => {
      from[k].highlights = (this.state.highlights[p.id] ?? []).map(markOf);
    });
    this.steps.done(step, redo);
    // The paragraphs after the head come back as new segments: the history follows their ids.
    for (const s of to.slice(1)) {
      const local = this.nextLocalId--;
      this.steps.rename(s.id, local, this.heldSteps());
    }
    this.replaceRun(head, from, to, step.cut, !redo);
    return caretIn(head, redo ? step.caretAfter : step.caretBefore);
  }

  /** The history no longer matches the paragraphs (they were changed elsewhere): it is dropped,
   * and the user is told rather than left pressing a key that does nothing. */
  private historyLost() {
    this.steps.clear();
    this.held.length = 0;
    this.changedElsewhere = false;
    this.host.report("save", MESSAGES.historyLost);
  }

  /** Marks every stored paragraph whose text changed as edited and dirty; a change that names
   * its paragraphs is checked there only, so that a keystroke costs the same in any length. */
  private afterChange(touched?: number[]) {
    const edited = new Set(this.state.editedSinceMount);
    let changed = false;
    const dirty: number[] = [];
    const list = this.state.paragraphs;
    const candidates = touched ? touched.map((i) => list[i]) : list;
    for (const p of candidates) {
      if (!p || p.id < 0) continue;
      if (this.lastKnown.get(p.id) === p.text) continue;
      this.lastKnown.set(p.id, p.text);
      if (!edited.has(p.id)) {
        edited.add(p.id);
        changed = true;
      }
      dirty.push(p.id);
    }
    if (!touched) {
      const present = new Set(list.map((p) => p.id));
      for (const id of [...this.lastKnown.keys()]) if (!present.has(id)) this.lastKnown.delete(id);
    }
    if (changed) this.set({ editedSinceMount: edited });
    if (dirty.length === 1) this.markDirty(dirty[0]);
    else if (dirty.length > 1) this.markDirtyTogether(dirty);
  }

  /** Queues segments changed in one go: they are sent together when their timer fires. */
  private markDirtyTogether(ids: number[]) {
    const waiting = new Set(this.state.waiting);
    for (const id of ids) {
      this.saves.cancel(id);
      this.batch.add(id);
      waiting.add(id);
    }
    // One action of the user, sent as soon as the frame that shows it is out and its words are
    // fitted, a slice at a time, so that the frame and the input after it wait for none of it.
    const run = ++this.batchRun;
    const queued = [...this.batch];
    afterFrame(() => this.prepareSlice(run, queued, 0));
    this.set({ waiting, unstored: this.batch.size + this.batchSending });
  }

  markDirty(id: number) {
    if (id < 0) return;
    this.batch.delete(id);
    this.fittedWords.delete(id);
    this.saves.mark(id);
    if (!this.state.waiting.has(id)) this.set({ waiting: new Set(this.state.waiting).add(id) });
  }

  /** Fits the words of one slice of a batch to its texts in a task of its own, then the next;
   * after the last the batch is sent. */
  private prepareSlice(run: number, ids: number[], from: number) {
    setTimeout(() => {
      if (run !== this.batchRun) return;
      const end = Math.min(ids.length, from + BATCH_SLICE);
      for (let k = from; k < end; k += 1) if (this.batch.has(ids[k])) this.fitted(ids[k]);
      if (end < ids.length) this.prepareSlice(run, ids, end);
      else void this.saveBatch();
    }, 0);
  }

  /** A paragraph's words fitted to its text as it now stands, kept while nothing they are made
   * of changed. */
  private fitted(id: number): Fitted | null {
    const index = this.indexOf(id);
    if (index < 0) return null;
    const paragraph = this.state.paragraphs[index];
    const old = this.state.words[id] ?? [];
    const { prevEnd, nextStart } = this.neighbours(index);
    const kept = this.fittedWords.get(id);
    if (
      kept &&
      kept.paragraph === paragraph &&
      kept.old === old &&
      kept.prevEnd === prevEnd &&
      kept.nextStart === nextStart
    )
      return kept;
    const words = realignWords(old, paragraph.text, prevEnd, nextStart);
    const fitted = { paragraph, old, prevEnd, nextStart, words, json: wordsToJson(words) };
    this.fittedWords.set(id, fitted);
    return fitted;
  }

  /** Sends every waiting segment now. */
  flushAll() {
    if (this.batch.size > 0) {
      this.batchRun += 1;
      void this.saveBatch();
    }
    for (const id of [...this.state.waiting]) {
      if (this.batch.has(id)) continue;
      this.saves.mark(id);
      this.saves.flush(id);
    }
  }

  /** The words of a paragraph as its text now reads. */
  private alignedWords(index: number): Word[] {
    const p = this.state.paragraphs[index];
    const { prevEnd, nextStart } = this.neighbours(index);
    return realignWords(this.state.words[p.id] ?? [], p.text, prevEnd, nextStart);
  }

  private neighbours(index: number): { prevEnd?: number; nextStart?: number } {
    const prev = this.state.paragraphs[index - 1];
    const next = this.state.paragraphs[index + 1];
    return {
      prevEnd: prev ? this.state.words[prev.id]?.at(-1)?.end : undefined,
      nextStart: next ? this.state.words[next.id]?.[0]?.start : undefined,
    };
  }

  /** Stores a segment's text and words as they now stand; false when that failed. A segment in
   * the middle of a split, merge or deletion is stored once that lands. */
  private async save(id: number): Promise<boolean> {
    if (this.inFlight.has(id)) return true;
    const index = this.indexOf(id);
    const waiting = new Set(this.state.waiting);
    waiting.delete(id);
    if (index < 0) {
      this.set({ waiting });
      return true;
    }
    const paragraph = this.state.paragraphs[index];
    if (this.host.translation) {
      this.set({ waiting });
      return this.saveTranslation(this.host.translation, id, paragraph.text);
    }
    const oldWords = this.state.words[id] ?? [];
    const { prevEnd, nextStart } = this.neighbours(index);
    const words = realignWords(oldWords, paragraph.text, prevEnd, nextStart);
    const wordsJson = wordsToJson(words);
    const highlights = (this.state.highlights[id] ?? [])
      .filter((h) => h.id > 0)
      .map((h) => ({ id: h.id, startChar: h.charStart, endChar: h.charEnd }));
    this.set({ waiting, words: { ...this.state.words, [id]: words } });
    this.noteEditedWords(oldWords, words);
    this.sending.set(id, (this.sending.get(id) ?? 0) + 1);
    try {
      const { text } = paragraph;
      const reply = await updateSegment({
        jobId: this.host.jobId,
        segmentId: id,
        text,
        wordsJson,
        highlights,
      });
      this.landed(id, text, reply?.edit_version);
      this.host.patch((d) => patchSegment(d, id, savedRow(text, wordsJson, reply?.edit_version)));
      return true;
    } catch (error) {
      this.landed(id);
      log("update_segment", error);
      if (this.state.words[id] === words)
        this.set({ words: { ...this.state.words, [id]: oldWords } });
      this.set({ waiting: new Set(this.state.waiting).add(id) });
      this.host.report("save", MESSAGES.save);
      return false;
    }
  }

  /** A save came back: stored with this text and version, or failed (no text). */
  private landed(id: number, text?: string, version?: number) {
    const left = (this.sending.get(id) ?? 1) - 1;
    if (left > 0) this.sending.set(id, left);
    else this.sending.delete(id);
    if (text === undefined) return;
    this.lastSaved.set(id, text);
    const v = Number(version ?? 0);
    if (v > (this.storedVersion.get(id) ?? 0)) this.storedVersion.set(id, v);
  }

  /** Stores every segment changed together in one command: all of them or, on failure, none. */
  private async saveBatch() {
    const ids = [...this.batch];
    this.batch.clear();
    if (this.host.translation) {
      for (const id of ids) {
        this.saves.mark(id);
        this.saves.flush(id);
      }
      this.set({ unstored: this.batchSending });
      return;
    }
    const waiting = new Set(this.state.waiting);
    const words = { ...this.state.words };
    const edits: {
      segmentId: number;
      text: string;
      wordsJson: string;
      highlights: { id: number; startChar: number; endChar: number }[];
    }[] = [];
    const oldWords = new Map<number, Word[]>();
    const newWords = new Map<number, Word[]>();
    for (const id of ids) {
      if (this.inFlight.has(id)) continue;
      waiting.delete(id);
      const fitted = this.fitted(id);
      this.fittedWords.delete(id);
      if (!fitted) continue;
      const { paragraph, old, words: aligned } = fitted;
      oldWords.set(id, old);
      newWords.set(id, aligned);
      words[id] = aligned;
      edits.push({
        segmentId: id,
        text: paragraph.text,
        wordsJson: fitted.json,
        highlights: (this.state.highlights[id] ?? [])
          .filter((h) => h.id > 0)
          .map((h) => ({ id: h.id, startChar: h.charStart, endChar: h.charEnd })),
      });
    }
    this.set({ waiting, words, unstored: edits.length + this.batchSending });
    if (edits.length === 0) return;
    for (const [id, old] of oldWords) this.noteEditedWords(old, newWords.get(id) ?? []);
    for (const e of edits) this.sending.set(e.segmentId, (this.sending.get(e.segmentId) ?? 0) + 1);
    this.batchSending += edits.length;
    try {
      const reply = await updateSegments({ jobId: this.host.jobId, edits });
      this.batchSending -= edits.length;
      this.set({ unstored: this.batch.size + this.batchSending });
      const versions = reply?.edit_versions ?? [];
      const rows = new Map<number, Partial<SegmentRow>>();
      edits.forEach((e, i) => {
        this.landed(e.segmentId, e.text, versions[i]);
        rows.set(e.segmentId, savedRow(e.text, e.wordsJson, versions[i]));
      });
      this.host.patch((d) => patchSegments(d, rows));
    } catch (error) {
      log("update_segments", error);
      this.batchSending -= edits.length;
      const back = { ...this.state.words };
      const again = new Set(this.state.waiting);
      for (const e of edits) {
        this.landed(e.segmentId);
        if (this.state.words[e.segmentId] === newWords.get(e.segmentId))
          back[e.segmentId] = oldWords.get(e.segmentId) ?? [];
        again.add(e.segmentId);
        this.batch.add(e.segmentId);
      }
      this.set({ words: back, waiting: again, unstored: this.batch.size + this.batchSending });
      this.host.report("save", MESSAGES.save);
    }
  }

  /** A translated paragraph has no words of its own: only its text is stored. */
  private async saveTranslation(
    target: TranslationTarget,
    id: number,
    text: string,
  ): Promise<boolean> {
    try {
      const reply = await updateSegmentTranslation({
        segmentId: id,
        targetLang: target.language,
        text,
      });
      this.lastSaved.set(id, text);
      target.saved(id, text, Number(reply?.edit_version ?? 0));
      return true;
    } catch (error) {
      log("update_segment_translation", error);
      this.set({ waiting: new Set(this.state.waiting).add(id) });
      this.host.report("save", MESSAGES.save);
      return false;
    }
  }

  // --- Structural edits

  /** Enter at offset c of a paragraph (after the selected text was deleted): split it in two. */
  split(index: number, c: number): Caret | null {
    const paragraph = this.state.paragraphs[index];
    if (!paragraph || this.translating) return null;
    if (this.stillStoring(index, index, () => this.split(index, c))) return null;
    const leftId = paragraph.id;
    const before = paragraph.text;
    const leftText = before.slice(0, c);
    const rightText = before.slice(c);
    const { prevEnd, nextStart } = this.neighbours(index);
    const aligned = realignWords(this.state.words[leftId] ?? [], before, prevEnd, nextStart);
    const parts = splitWords(aligned, c, leftText, rightText, paragraph.start, paragraph.end);
    const rightId = this.nextLocalId--;
    const hl = splitHighlights(this.state.highlights[leftId] ?? [], c, this.tempHighlightId);
    const left: Paragraph = { ...paragraph, text: leftText, end: parts.leftEnd, edited: true };
    const right: Paragraph = {
      id: rightId,
      speakerKey: paragraph.speakerKey,
      start: parts.rightStart,
      end: paragraph.end,
      edited: true,
      text: rightText,
    };
    this.steps.push({
      kind: "structure",
      before: [snapshotOf(paragraph, aligned)],
      after: [snapshotOf(left, parts.left), snapshotOf(right, parts.right)],
      caretBefore: { run: 0, offset: c },
      caretAfter: { run: 1, offset: 0 },
    });
    const paragraphs = [...this.state.paragraphs];
    paragraphs.splice(index, 1, left, right);
    this.clearTimer(leftId);
    this.structureSent(leftId);
    this.lastKnown.set(leftId, leftText);
    this.set({
      paragraphs,
      words: { ...this.state.words, [leftId]: parts.left, [rightId]: parts.right },
      highlights: { ...this.state.highlights, [leftId]: hl.left, [rightId]: hl.right },
      editedSinceMount: new Set(this.state.editedSinceMount).add(leftId),
    });
    void this.sendSplit(left, right, parts.left, parts.right, paragraph.end);
    return { paragraph: index + 1, offset: 0 };
  }

  /** Enter over a selection within one paragraph: the selected text goes as typing over it does
   * and the paragraph splits where it was, in one step. Over a selection across paragraphs it does
   * nothing, so a slip of the key cannot take out several paragraphs at once. Returns the cursor
   * at the start of the second half. */
  splitOver(from: Caret, to: Caret): Caret | null {
    if (to.paragraph !== from.paragraph) return null;
    const index = from.paragraph;
    if (to.offset <= from.offset) return this.split(index, from.offset);
    const head = this.state.paragraphs[index];
    if (!head || this.translating) return null;
    if (this.stillStoring(index, index, () => this.splitOver(from, to))) return null;
    const prefix = head.text.slice(0, from.offset);
    const suffix = head.text.slice(to.offset);
    const before = [snapshotOf(head, this.alignedWords(index), this.state.highlights[head.id])];
    const joined = this.joinedWords(index, index, prefix, suffix);
    const parts = splitWords(joined, prefix.length, prefix, suffix, head.start, head.end);
    const highlights = this.state.highlights[head.id] ?? [];
    const kept = moveHighlights(highlights, head.text, prefix + suffix).kept;
    const marks = splitHighlights(kept, prefix.length, this.tempHighlightId);
    const left: Paragraph = { ...head, text: prefix, end: parts.leftEnd };
    const right: Paragraph = {
      id: this.nextLocalId--,
      speakerKey: head.speakerKey,
      start: parts.rightStart,
      end: head.end,
      edited: true,
      text: suffix,
    };
    const after = [
      snapshotOf(left, parts.left, marks.left),
      snapshotOf(right, parts.right, marks.right),
    ];
    this.steps.push({
      kind: "structure",
      before,
      after,
      caretBefore: { run: 0, offset: to.offset },
      caretAfter: { run: 1, offset: 0 },
      cut: true,
    });
    this.replaceRun(index, before, after, true, false);
    return { paragraph: index + 1, offset: 0 };
  }

  /** The words of the text left when a selection from paragraph `head` to `tail` is taken out. */
  private joinedWords(head: number, tail: number, prefix: string, suffix: string): Word[] {
    const list = this.state.paragraphs;
    const { prevEnd } = this.neighbours(head);
    const { nextStart } = this.neighbours(tail);
    const text = prefix + suffix;
    const own = (index: number) => this.state.words[list[index].id] ?? [];
    if (head === tail) return realignWords(own(head), text, prevEnd, nextStart);
    const tailWords = realignWords(own(tail), suffix, prevEnd, nextStart);
    // The head's words end where the tail's kept words begin: the time of what went between is
    // not the head's to take.
    const headWords = realignWords(own(head), prefix, prevEnd, tailWords[0]?.start ?? nextStart);
    return realignWords([...headWords, ...tailWords], text, prevEnd, nextStart);
  }

  /** A structural save of this head segment is on its way: text saves of it wait. */
  private structureSent(id: number) {
    this.inFlight.add(id);
    this.set({ restructuring: this.inFlight.size });
  }

  /** A structural save came back. Held undo steps go on once the rest of its answer is taken in;
   * after a failure the last saved version is reloaded, and they are dropped with it. */
  private structureLanded(id: number, stored = true) {
    this.inFlight.delete(id);
    this.set({ restructuring: this.inFlight.size });
    if (!stored) {
      this.held.length = 0;
      this.waitingEdits.length = 0;
      return;
    }
    queueMicrotask(() => {
      this.releaseHeld();
      if (this.held.length === 0) this.releaseEdits();
    });
  }

  /** True when a paragraph of the run from `first` to `last` is still being stored. The edit is
   * then made once it is, as a held undo is, unless the paragraphs changed meanwhile; while an
   * undo is held it is refused, as its paragraphs are about to change. */
  private stillStoring(first: number, last: number, edit: () => Caret | null): boolean {
    const run = this.state.paragraphs.slice(first, last + 1);
    if (!run.some((p) => p.id < 0 || this.inFlight.has(p.id))) return false;
    if (this.held.length > 0) this.host.report("save", MESSAGES.stillSaving);
    else this.waitingEdits.push({ first, texts: run.map((p) => p.text), edit });
    return true;
  }

  /** The store answered: the edits that waited for it are made in order, as far as they can be. */
  private releaseEdits() {
    const waiting = this.waitingEdits.splice(0);
    for (const [k, { first, texts, edit }] of waiting.entries()) {
      const run = this.state.paragraphs.slice(first, first + texts.length);
      if (run.length !== texts.length || run.some((p, i) => p.text !== texts[i])) {
        this.host.report("save", MESSAGES.stillSaving);
        continue;
      }
      const caret = edit();
      if (this.waitingEdits.length > 0) {
        this.waitingEdits.push(...waiting.slice(k + 1));
        return;
      }
      if (caret) this.laterCaret?.(caret);
    }
  }

  private clearTimer(id: number) {
    this.saves.cancel(id);
    if (this.state.waiting.has(id)) {
      const waiting = new Set(this.state.waiting);
      waiting.delete(id);
      this.set({ waiting });
    }
  }

  private async sendSplit(
    left: Paragraph,
    right: Paragraph,
    leftWords: Word[],
    rightWords: Word[],
    rightEnd: number,
  ) {
    const leftWordsJson = wordsToJson(leftWords);
    const rightWordsJson = wordsToJson(rightWords);
    try {
      const reply = await splitSegment({
        jobId: this.host.jobId,
        leftId: left.id,
        leftText: left.text,
        leftWordsJson,
        leftEndSeconds: left.end,
        rightText: right.text,
        rightWordsJson,
        rightStartSeconds: right.start,
        rightEndSeconds: rightEnd,
        rightSpeakerKey: right.speakerKey,
      });
      this.host.patch((d) => {
        const at = d.segments.findIndex((s) => s.id === left.id);
        if (at < 0) return d;
        const position = Number(d.segments[at].position ?? at);
        const rows = d.segments.map((s, i) =>
          i > at ? { ...s, position: Number(s.position ?? i) + 1 } : s,
        );
        rows[at] = {
          ...rows[at],
          ...savedRow(left.text, leftWordsJson, reply.left_edit_version, left.end),
        };
        rows.splice(at + 1, 0, {
          id: reply.right_id,
          job_id: this.host.jobId,
          position: position + 1,
          start_seconds: right.start,
          end_seconds: rightEnd,
          speaker_key: right.speakerKey,
          text: right.text,
          words_json: rightWordsJson,
          edited: true,
          edit_version: reply.right_edit_version,
        });
        return { ...d, segments: rows };
      });
      this.confirmSplit(right.id, reply.right_id, right.text);
      this.structureLanded(left.id);
      this.lastSaved.set(left.id, left.text);
      this.host.reload();
      this.markDirty(left.id);
    } catch (error) {
      log("split_segment", error);
      this.structureLanded(left.id, false);
      this.host.report("split", MESSAGES.split);
    }
  }

  /** The right half of a split gets its stored id; typing done meanwhile is then saved. */
  private confirmSplit(localId: number, storedId: number, sentText: string) {
    this.confirmStored([{ localId, storedId, sentText }]);
  }

  /** Paragraphs shown before their segments were stored get the stored ids, in one change. */
  private confirmStored(stored: { localId: number; storedId: number; sentText: string }[]) {
    const paragraphs = [...this.state.paragraphs];
    const words = { ...this.state.words };
    const highlights = { ...this.state.highlights };
    const edited = new Set(this.state.editedSinceMount);
    const at = new Map(stored.map((s) => [s.localId, s]));
    paragraphs.forEach((p, index) => {
      const s = at.get(p.id);
      if (!s) return;
      const { localId, storedId, sentText } = s;
      paragraphs[index] = { ...p, id: storedId };
      words[storedId] = words[localId] ?? [];
      delete words[localId];
      highlights[storedId] = (highlights[localId] ?? []).map((h) => ({
        ...h,
        segmentId: storedId,
      }));
      delete highlights[localId];
      this.steps.rename(localId, storedId, this.heldSteps());
      this.lastKnown.set(storedId, sentText);
      this.lastSaved.set(storedId, sentText);
      edited.add(storedId);
    });
    this.set({ paragraphs, words, highlights, editedSinceMount: edited });
    // Typing into the new paragraphs before the confirmation is saved now rather than lost.
    this.afterChange();
  }

  /** Joins paragraph index + 1 into paragraph index. Returns the cursor at the seam. */
  merge(index: number, caretAfterJoiner: boolean): Caret | null {
    const left = this.state.paragraphs[index];
    const right = this.state.paragraphs[index + 1];
    if (!left || !right || this.translating) return null;
    if (this.stillStoring(index, index + 1, () => this.merge(index, caretAfterJoiner))) return null;
    const joiner = mergeJoiner(left.text, right.text);
    const leftTextLen = left.text.length;
    const text = left.text + joiner + right.text;
    const leftNb = {
      prev: this.neighbours(index).prevEnd,
      next: this.state.words[right.id]?.[0]?.start,
    };
    const leftWords = realignWords(
      this.state.words[left.id] ?? [],
      left.text,
      leftNb.prev,
      leftNb.next,
    );
    const rightWords = realignWords(
      this.state.words[right.id] ?? [],
      right.text,
      leftWords.at(-1)?.end,
      this.neighbours(index + 1).nextStart,
    );
    const nextStart = this.neighbours(index + 1).nextStart;
    const joined = {
      words: realignWords([...leftWords, ...rightWords], text, leftNb.prev, nextStart),
    };
    const shift = leftTextLen + joiner.length;
    const moved = (this.state.highlights[right.id] ?? []).map((h) => ({
      ...h,
      segmentId: left.id,
      charStart: h.charStart + shift,
      charEnd: h.charEnd + shift,
    }));
    const merged: Paragraph = { ...left, text, end: right.end, edited: true };
    this.steps.push({
      kind: "structure",
      before: [snapshotOf(left, leftWords), snapshotOf(right, rightWords)],
      after: [snapshotOf(merged, joined.words)],
      caretBefore: caretAfterJoiner ? { run: 1, offset: 0 } : { run: 0, offset: leftTextLen },
      caretAfter: { run: 0, offset: caretAfterJoiner ? shift : leftTextLen },
    });
    const paragraphs = [...this.state.paragraphs];
    paragraphs.splice(index, 2, merged);
    const words = { ...this.state.words, [left.id]: joined.words };
    delete words[right.id];
    const highlights = {
      ...this.state.highlights,
      [left.id]: [...(this.state.highlights[left.id] ?? []), ...moved],
    };
    delete highlights[right.id];
    this.lastKnown.delete(right.id);
    this.lastKnown.set(left.id, text);
    this.clearTimer(left.id);
    this.clearTimer(right.id);
    this.structureSent(left.id);
    this.set({
      paragraphs,
      words,
      highlights,
      editedSinceMount: new Set(this.state.editedSinceMount).add(left.id),
    });
    void this.sendMerge({
      leftId: left.id,
      rightId: right.id,
      mergedText: text,
      mergedWordsJson: wordsToJson(joined.words),
      mergedEndSeconds: right.end,
      leftTextLen,
      joinerLen: joiner.length,
    });
    return { paragraph: index, offset: caretAfterJoiner ? shift : leftTextLen };
  }

  private async sendMerge(merge: Omit<Parameters<typeof mergeSegments>[0], "jobId">) {
    const {
      leftId,
      rightId,
      mergedText: text,
      mergedWordsJson: wordsJson,
      mergedEndSeconds: end,
    } = merge;
    try {
      const reply = await mergeSegments({ jobId: this.host.jobId, ...merge });
      this.host.patch((d) =>
        removeRows(d, leftId, [rightId], savedRow(text, wordsJson, reply.edit_version, end)),
      );
      this.lastSaved.set(leftId, text);
      this.structureLanded(leftId);
      this.host.reload();
      this.markDirty(leftId);
    } catch (error) {
      log("merge_segments", error);
      this.structureLanded(leftId, false);
      this.host.report("merge", MESSAGES.merge);
    }
  }

  /** Deletes a selection spanning paragraphs: the head keeps its prefix and the tail's suffix. */
  deleteAcross(from: Caret, to: Caret, insert = ""): Caret | null {
    if (to.paragraph <= from.paragraph || this.translating) return null;
    const list = this.state.paragraphs;
    const head = list[from.paragraph];
    const last = list[to.paragraph];
    const removed = list.slice(from.paragraph + 1, to.paragraph + 1);
    if (this.stillStoring(from.paragraph, to.paragraph, () => this.deleteAcross(from, to, insert)))
      return null;
    const prefix = head.text.slice(0, from.offset) + insert;
    const suffix = last.text.slice(to.offset);
    const text = prefix + suffix;
    const joined = { words: this.joinedWords(from.paragraph, to.paragraph, prefix, suffix) };
    const joinedHead: Paragraph = { ...head, text, end: last.end, edited: true };
    this.steps.push({
      kind: "structure",
      before: list
        .slice(from.paragraph, to.paragraph + 1)
        .map((p, k) =>
          snapshotOf(p, this.alignedWords(from.paragraph + k), this.state.highlights[p.id]),
        ),
      after: [snapshotOf(joinedHead, joined.words)],
      caretBefore: { run: to.paragraph - from.paragraph, offset: to.offset },
      caretAfter: { run: 0, offset: prefix.length },
    });
    const paragraphs = [...list];
    paragraphs.splice(from.paragraph, removed.length + 1, joinedHead);
    const words = { ...this.state.words, [head.id]: joined.words };
    const highlights = { ...this.state.highlights, [head.id]: [] };
    for (const p of removed) {
      delete words[p.id];
      delete highlights[p.id];
      this.lastKnown.delete(p.id);
      this.clearTimer(p.id);
    }
    this.lastKnown.set(head.id, text);
    this.clearTimer(head.id);
    this.structureSent(head.id);
    this.set({
      paragraphs,
      words,
      highlights,
      editedSinceMount: new Set(this.state.editedSinceMount).add(head.id),
    });
    void this.sendDeletion(
      head.id,
      removed.map((p) => p.id),
      text,
      wordsToJson(joined.words),
      last.end,
    );
    return { paragraph: from.paragraph, offset: prefix.length };
  }

  private async sendDeletion(
    headId: number,
    removedIds: number[],
    text: string,
    wordsJson: string,
    end: number,
  ) {
    try {
      const reply = await deleteAcrossSegments({
        jobId: this.host.jobId,
        headId,
        removedIds,
        mergedText: text,
        mergedWordsJson: wordsJson,
        mergedEndSeconds: end,
      });
      // The store dropped the head's highlights and those of the removed segments.
      const dropped = new Set([headId, ...removedIds]);
      this.host.patch((d) => ({
        ...removeRows(d, headId, removedIds, savedRow(text, wordsJson, reply.edit_version, end)),
        highlights: (d.highlights ?? []).filter((row) => !dropped.has(row.segment_id)),
      }));
      this.lastSaved.set(headId, text);
      this.structureLanded(headId);
      this.host.reload();
      this.markDirty(headId);
    } catch (error) {
      log("delete_across_segments", error);
      this.structureLanded(headId, false);
      this.host.report("merge", MESSAGES.deletion);
    }
  }

  /** Shows the run `to` in place of the run `from` at `head` and stores it. The head keeps its
   * id; the other paragraphs of `to` carry local ids until the store confirms them. `cut` and
   * `undo` tell the step's kind and way, for the command and the message of a failure. */
  private replaceRun(head: number, from: Snapshot[], to: Snapshot[], cut = false, undo = true) {
    const headId = from[0].id;
    const change = runChange(from, to, cut);
    const run: Paragraph[] = to.map((s) => ({
      id: s.id,
      speakerKey: s.speakerKey,
      start: s.start,
      end: s.end,
      edited: true,
      text: s.text,
    }));
    const words = { ...this.state.words };
    const highlights = { ...this.state.highlights };
    const own = highlights[headId] ?? [];
    if (change.kind === "split") {
      const parts = splitHighlights(own, to[0].text.length, this.tempHighlightId);
      highlights[headId] = parts.left;
      highlights[to[1].id] = parts.right;
    } else if (change.kind === "merge") {
      const shift = from[0].text.length + change.joinerLength;
      const moved = (highlights[from[1].id] ?? []).map((h) => ({
        ...h,
        segmentId: headId,
        charStart: h.charStart + shift,
        charEnd: h.charEnd + shift,
      }));
      highlights[headId] = [...own, ...moved];
    } else if (change.kind === "delete") {
      // The store drops them; the reload brings back what it kept.
      highlights[headId] = [];
    } else {
      // An undone deletion puts back the highlights it dropped; they are stored with the restore,
      // and so are those of the halves of an Enter over a selection.
      for (const s of to) {
        highlights[s.id] = s.highlights.map((h) => {
          const id = this.tempHighlightId();
          this.adding.add(id);
          return { ...h, id, segmentId: s.id };
        });
      }
    }
    for (const s of from.slice(1)) {
      delete words[s.id];
      delete highlights[s.id];
      this.lastKnown.delete(s.id);
      this.clearTimer(s.id);
    }
    for (const s of to) words[s.id] = s.words;
    const paragraphs = [...this.state.paragraphs];
    paragraphs.splice(head, from.length, ...run);
    this.lastKnown.set(headId, to[0].text);
    this.clearTimer(headId);
    this.structureSent(headId);
    this.set({
      paragraphs,
      words,
      highlights,
      editedSinceMount: new Set(this.state.editedSinceMount).add(headId),
    });
    const [first, second] = to;
    if (change.kind === "split") {
      void this.sendSplit(run[0], run[1], first.words, second.words, second.end);
    } else if (change.kind === "merge") {
      void this.sendMerge({
        leftId: headId,
        rightId: from[1].id,
        mergedText: first.text,
        mergedWordsJson: wordsToJson(first.words),
        mergedEndSeconds: first.end,
        leftTextLen: from[0].text.length,
        joinerLen: change.joinerLength,
      });
    } else if (change.kind === "delete") {
      const removed = from.slice(1).map((s) => s.id);
      void this.sendDeletion(headId, removed, first.text, wordsToJson(first.words), first.end);
    } else {
      // An Enter over a selection, done or redone, fails as a split would.
      void this.sendRestore(run, to, undo ? MESSAGES.restore : MESSAGES.split);
    }
  }

  /** Stores paragraphs a deletion took, back after its head, in one command, with the highlights
   * the deletion dropped. */
  private async sendRestore(run: Paragraph[], to: Snapshot[], failure: string = MESSAGES.restore) {
    const [head, ...restored] = run;
    const headWordsJson = wordsToJson(to[0].words);
    const restoredJson = to.slice(1).map((s) => wordsToJson(s.words));
    const marks = run.map((p) => this.state.highlights[p.id] ?? []);
    const temporary = marks.flat();
    try {
      const reply = await restoreSegments({
        jobId: this.host.jobId,
        headId: head.id,
        headText: head.text,
        headWordsJson,
        headEndSeconds: head.end,
        headHighlights: marks[0].map(restoredMark),
        restored: restored.map((p, k) => ({
          text: p.text,
          wordsJson: restoredJson[k],
          startSeconds: p.start,
          endSeconds: p.end,
          speakerKey: p.speakerKey,
          highlights: marks[k + 1].map(restoredMark),
        })),
      });
      const rows = restored.map((p, k) => ({
        id: reply.ids[k],
        job_id: this.host.jobId,
        start_seconds: p.start,
        end_seconds: p.end,
        speaker_key: p.speakerKey,
        text: p.text,
        words_json: restoredJson[k],
        edited: true,
        edit_version: 1,
      }));
      const segmentOf = new Map(run.map((p, k) => [p.id, k === 0 ? p.id : reply.ids[k - 1]]));
      const storedMarks: HighlightRow[] = temporary.map((h, k) => ({
        id: reply.highlight_ids[k],
        segment_id: segmentOf.get(h.segmentId) ?? h.segmentId,
        start_char: h.charStart,
        end_char: h.charEnd,
        color: h.color,
        note: h.note,
      }));
      this.host.patch((d) => ({
        ...insertRows(
          d,
          head.id,
          savedRow(head.text, headWordsJson, reply.head_edit_version, head.end),
          rows,
        ),
        highlights: [
          ...(d.highlights ?? []).filter((row) => row.segment_id !== head.id),
          ...storedMarks,
        ],
      }));
      this.confirmStored(
        restored.map((p, k) => ({ localId: p.id, storedId: reply.ids[k], sentText: p.text })),
      );
      this.confirmHighlights(temporary.map((h, k) => [h.id, reply.highlight_ids[k]] as const));
      this.lastSaved.set(head.id, head.text);
      this.structureLanded(head.id);
      this.host.reload();
      this.markDirty(head.id);
    } catch (error) {
      log("restore_segments", error);
      for (const h of temporary) this.adding.delete(h.id);
      this.structureLanded(head.id, false);
      this.host.report("merge", failure);
    }
  }

  /** Highlights shown with temporary ids take the ids they were stored with, in one change. */
  private confirmHighlights(ids: readonly (readonly [number, number | undefined])[]) {
    const stored = new Map<number, number>();
    for (const [temporary, id] of ids) {
      this.adding.delete(temporary);
      if (id !== undefined) stored.set(temporary, id);
    }
    if (stored.size === 0) return;
    const highlights = { ...this.state.highlights };
    for (const [key, list] of Object.entries(highlights)) {
      if (list.some((h) => stored.has(h.id)))
        highlights[Number(key)] = list.map((h) => ({ ...h, id: stored.get(h.id) ?? h.id }));
    }
    this.set({ highlights });
  }

  // --- Highlights

  /** Adds one highlight per paragraph part; parts of unconfirmed paragraphs are skipped. */
  addHighlights(parts: { paragraph: number; from: number; to: number }[], color: string) {
    // Highlights belong to the source text's offsets.
    if (this.translating) return;
    const highlights = { ...this.state.highlights };
    const added: Highlight[] = [];
    for (const part of parts) {
      const p = this.state.paragraphs[part.paragraph];
      if (!p || p.id < 0 || part.to <= part.from) continue;
      const h: Highlight = {
        id: this.tempHighlightId(),
        segmentId: p.id,
        charStart: part.from,
        charEnd: part.to,
        color,
        note: null,
      };
      this.adding.add(h.id);
      highlights[p.id] = [...(highlights[p.id] ?? []), h];
      added.push(h);
    }
    if (added.length === 0) return;
    this.set({ highlights });
    for (const h of added) void this.sendAdd(h);
  }

  private replaceHighlight(tempId: number, next: Highlight | null) {
    for (const [key, list] of Object.entries(this.state.highlights)) {
      if (!list.some((h) => h.id === tempId)) continue;
      const updated = next
        ? list.map((h) => (h.id === tempId ? { ...h, id: next.id } : h))
        : list.filter((h) => h.id !== tempId);
      this.set({ highlights: { ...this.state.highlights, [key]: updated } });
      return;
    }
  }

  private async sendAdd(h: Highlight) {
    try {
      const row = {
        segment_id: h.segmentId,
        start_char: h.charStart,
        end_char: h.charEnd,
        color: h.color,
        note: null,
      };
      const reply = await addHighlight({
        jobId: this.host.jobId,
        segmentId: h.segmentId,
        startChar: h.charStart,
        endChar: h.charEnd,
        color: h.color,
        note: null,
      });
      this.adding.delete(h.id);
      this.replaceHighlight(h.id, { ...h, id: reply.id });
      this.host.patch((d) => ({
        ...d,
        highlights: [...(d.highlights ?? []), { id: reply.id, ...row }],
      }));
    } catch (error) {
      log("add_highlight", error);
      this.adding.delete(h.id);
      this.replaceHighlight(h.id, null);
    }
  }

  /** Deletes whole every highlight that overlaps a selected part. */
  removeHighlightsIn(parts: { paragraph: number; from: number; to: number }[]) {
    for (const part of parts) {
      const p = this.state.paragraphs[part.paragraph];
      if (!p) continue;
      for (const h of this.state.highlights[p.id] ?? []) {
        if (h.charStart < part.to && h.charEnd > part.from) void this.deleteHighlightById(h.id);
      }
    }
  }

  private findHighlight(id: number): Highlight | undefined {
    for (const list of Object.values(this.state.highlights)) {
      const found = list.find((h) => h.id === id);
      if (found) return found;
    }
    return undefined;
  }

  private withHighlights(update: (h: Highlight) => Highlight | null) {
    const next: Record<number, Highlight[]> = {};
    for (const [key, list] of Object.entries(this.state.highlights)) {
      next[Number(key)] = list.map(update).filter((h): h is Highlight => h !== null);
    }
    this.set({ highlights: next });
  }

  private deleteStoredHighlight(id: number) {
    this.deleting.add(id);
    deleteHighlight({ highlightId: id, jobId: this.host.jobId }).then(
      () => {
        this.deleting.delete(id);
        this.host.patch((d) => ({
          ...d,
          highlights: (d.highlights ?? []).filter((row) => row.id !== id),
        }));
      },
      (error: unknown) => log("delete_highlight", error),
    );
  }

  async deleteHighlightById(id: number) {
    const before = this.state.highlights;
    if (!this.findHighlight(id)) return;
    this.withHighlights((h) => (h.id === id ? null : h));
    if (id < 0) return;
    this.deleting.add(id);
    try {
      await deleteHighlight({ highlightId: id, jobId: this.host.jobId });
      this.host.patch((d) => ({
        ...d,
        highlights: (d.highlights ?? []).filter((row) => row.id !== id),
      }));
    } catch (error) {
      log("delete_highlight", error);
      this.set({ highlights: before });
    } finally {
      this.deleting.delete(id);
    }
  }

  async recolorHighlight(id: number, color: string) {
    const before = this.state.highlights;
    this.withHighlights((h) => (h.id === id ? { ...h, color } : h));
    try {
      await updateHighlightColor({ highlightId: id, jobId: this.host.jobId, color });
      this.host.patch((d) => patchHighlightRow(d, id, { color }));
    } catch (error) {
      log("update_highlight_color", error);
      this.set({ highlights: before });
    }
  }

  /** Sets a note; a blank note is sent as null and removes it. */
  async renoteHighlight(id: number, text: string) {
    const note = text.trim() === "" ? null : text.trim();
    const before = this.state.highlights;
    this.withHighlights((h) => (h.id === id ? { ...h, note } : h));
    try {
      await updateHighlightNote({ highlightId: id, jobId: this.host.jobId, note });
      this.host.patch((d) => patchHighlightRow(d, id, { note }));
    } catch (error) {
      log("update_highlight_note", error);
      this.set({ highlights: before });
    }
  }

  // --- Speakers

  async assignSpeaker(segmentId: number, key: string) {
    if (segmentId < 0) {
      this.host.report("speaker", MESSAGES.stillSaving);
      return;
    }
    const index = this.indexOf(segmentId);
    const paragraph = this.state.paragraphs[index];
    if (!paragraph || paragraph.speakerKey === key) return;
    const old = paragraph.speakerKey;
    this.setSpeakerKey(segmentId, key, true);
    try {
      const reply = await updateSegmentSpeaker({
        jobId: this.host.jobId,
        segmentId,
        speakerKey: key,
      });
      this.host.patch((d) => patchSpeakerVersion(d, segmentId, key, reply?.edit_version));
    } catch (error) {
      log("update_segment_speaker", error);
      this.setSpeakerKey(segmentId, old, false);
      this.host.report("speaker", MESSAGES.speaker);
    }
  }

  private setSpeakerKey(segmentId: number, key: string | null, edited: boolean) {
    const paragraphs = this.state.paragraphs.map((p) =>
      p.id === segmentId ? { ...p, speakerKey: key, edited: edited || p.edited } : p,
    );
    this.set({ paragraphs });
  }

  async renameSpeaker(key: string, name: string) {
    const trimmed = name.trim();
    const current = this.state.speakers.find((s) => s.key === key);
    if (!current || trimmed === "" || trimmed === current.name) return;
    this.set({
      speakers: this.state.speakers.map((s) => (s.key === key ? { ...s, name: trimmed } : s)),
    });
    this.host.patch((d) => ({
      ...d,
      speakers: d.speakers.map((s) =>
        s.speaker_key === key ? { ...s, display_name: trimmed } : s,
      ),
    }));
    try {
      await renameSpeaker({ jobId: this.host.jobId, speakerKey: key, displayName: trimmed });
    } catch (error) {
      log("rename_speaker", error);
      this.host.reload();
    }
  }

  async mergeSpeakers(source: string, target: string) {
    if (source === target) return;
    this.set({
      speakers: this.state.speakers.filter((s) => s.key !== source),
      paragraphs: this.state.paragraphs.map((p) =>
        p.speakerKey === source ? { ...p, speakerKey: target } : p,
      ),
    });
    this.host.patch((d) => ({
      ...d,
      speakers: d.speakers.filter((s) => s.speaker_key !== source),
      segments: d.segments.map((s) =>
        s.speaker_key === source ? { ...s, speaker_key: target } : s,
      ),
    }));
    try {
      await mergeSpeakers({ jobId: this.host.jobId, srcSpeakerKey: source, dstSpeakerKey: target });
    } catch (error) {
      log("merge_speakers", error);
      this.host.reload();
      return;
    }
    await this.prune();
  }

  /** Removes speakers no segment uses; reloads when any went. */
  async prune() {
    try {
      const reply = await pruneOrphanSpeakers({ jobId: this.host.jobId });
      if ((reply?.removed ?? 0) > 0) this.host.reload();
    } catch (error) {
      log("prune_orphan_speakers", error);
    }
  }

  async addSpeakerFor(segmentId: number) {
    if (segmentId < 0) {
      this.host.report("speaker", MESSAGES.stillSaving);
      return;
    }
    const paragraph = this.state.paragraphs[this.indexOf(segmentId)];
    if (!paragraph) return;
    const key = newSpeakerKey(this.state.speakers.map((s) => s.key));
    const name = `Speaker ${this.state.speakers.length + 1}`;
    const old = paragraph.speakerKey;
    this.set({ speakers: [...this.state.speakers, { key, name }] });
    this.setSpeakerKey(segmentId, key, true);
    this.host.patch((d) => ({
      ...d,
      speakers: [...d.speakers, { speaker_key: key, display_name: name, color: null }],
    }));
    try {
      await addSpeaker({ jobId: this.host.jobId, speakerKey: key, displayName: name });
      const reply = await updateSegmentSpeaker({
        jobId: this.host.jobId,
        segmentId,
        speakerKey: key,
      });
      this.host.patch((d) => patchSpeakerVersion(d, segmentId, key, reply?.edit_version));
    } catch (error) {
      log("add_speaker", error);
      this.setSpeakerKey(segmentId, old, paragraph.edited);
      this.host.reload();
      this.host.report("speaker", MESSAGES.addSpeaker);
    }
  }

  // --- Spots to check

  /** Marks word keys checked at once; they come back when the backend refuses any. */
  async markChecked(marks: string[]) {
    const fresh = [...new Set(marks)].filter((m) => !this.state.checked.has(m));
    if (fresh.length === 0) return;
    const checked = new Set(this.state.checked);
    for (const m of fresh) checked.add(m);
    this.set({ checked });
    const pairs = fresh.map((m) => m.split(":").map(Number) as [number, number]);
    const results = await Promise.allSettled(
      pairs.map(([startMs, endMs]) =>
        setWordChecked({ jobId: this.host.jobId, startMs, endMs, checked: true }),
      ),
    );
    if (results.every((r) => r.status === "fulfilled")) {
      this.host.patch((d) => ({ ...d, checked_words: [...(d.checked_words ?? []), ...pairs] }));
      return;
    }
    log(
      "set_word_checked",
      results.find((r) => r.status === "rejected"),
    );
    const back = new Set(this.state.checked);
    for (const m of fresh) back.delete(m);
    this.set({ checked: back });
    this.host.report("save", MESSAGES.check);
  }

  private noteEditedWords(oldWords: Word[], newWords: Word[]) {
    const marks = marksCheckedByEdit(oldWords, newWords, this.state.rule);
    if (marks.length > 0) void this.markChecked(marks);
  }

  // --- Reloaded data

  /** Merges a newer job detail into the mounted editor without losing local typing. A row object
   * seen before (a patch or a reload keeps the rows it did not change) is not read again: while
   * the order stays, only the rows that are new objects are looked at, so that a landed save
   * costs the same in any length of transcript. */
  mergeServer(detail: TranscriptDetail) {
    const rows = detail.segments;
    const seen = this.merged;
    this.merged = { rows, order: this.state.order };
    const list = this.state.paragraphs;
    const sameOrder = seen.order === this.state.order && seen.rows.length === rows.length;
    let paragraphs: Paragraph[] | null = null;
    let words: Record<number, Word[]> | null = null;
    const count = Math.min(rows.length, list.length);
    for (let i = 0; i < count; i += 1) {
      const row = rows[i];
      if (sameOrder && row === seen.rows[i]) continue;
      const p = list[i];
      if (row.id !== p.id) continue;
      const serverWords = wordsOfRow(row);
      if (!this.state.editedSinceMount.has(p.id) && this.state.words[p.id] !== serverWords) {
        words ??= { ...this.state.words };
        words[p.id] = serverWords;
      }
      if (row.text === p.text || row.text === this.lastSaved.get(p.id)) continue;
      // A copy read before this window's own save landed, or while one waits, is older.
      if (this.unsaved(p.id) || Number(row.edit_version ?? 0) < (this.storedVersion.get(p.id) ?? 0))
        continue;
      words ??= { ...this.state.words };
      words[p.id] = serverWords;
      this.lastKnown.set(p.id, row.text);
      this.steps.clear();
      this.changedElsewhere = true;
      paragraphs ??= [...list];
      paragraphs[i] = { ...p, text: row.text };
    }
    this.set(
      {
        ...(paragraphs ? { paragraphs } : {}),
        ...(words ? { words } : {}),
        speakers: sameSpeakers(this.state.speakers, speakersOf(detail)),
        highlights: this.mergeHighlights(detail),
        checked: withAll(this.state.checked, checkedKeys(detail)),
      },
      true,
    );
  }

  /** The segment's text here is not yet stored: waiting, on its way, or mid-structure. */
  private unsaved(id: number): boolean {
    return this.state.waiting.has(id) || this.sending.has(id) || this.inFlight.has(id);
  }

  private mergeHighlights(detail: TranscriptDetail): Record<number, Highlight[]> {
    const server = highlightsBySegment(detail.highlights);
    const out: Record<number, Highlight[]> = {};
    for (const [key, list] of Object.entries(server)) {
      const own = this.state.highlights[Number(key)] ?? [];
      out[Number(key)] = list
        .filter((h) => !this.deleting.has(h.id))
        .map((h) => {
          const mine = own.find((o) => o.id === h.id);
          return mine ? { ...h, charStart: mine.charStart, charEnd: mine.charEnd } : h;
        });
    }
    for (const [key, list] of Object.entries(this.state.highlights)) {
      // Adds on their way, and pieces of an unconfirmed split, are not in any reply yet.
      const pending = list.filter((h) => this.adding.has(h.id) || Number(key) < 0);
      if (pending.length > 0) out[Number(key)] = [...(out[Number(key)] ?? []), ...pending];
    }
    return out;
  }
}

/** The speakers as they were when nothing about them changed, so that what reads them keeps. */
function sameSpeakers(held: SpeakerInfo[], read: SpeakerInfo[]): SpeakerInfo[] {
  const same =
    held.length === read.length &&
    held.every((s, i) => s.key === read[i].key && s.name === read[i].name);
  return same ? held : read;
}

/** The set with every key added, the same set when it held them all. */
function withAll(held: Set<string>, keys: Set<string>): Set<string> {
  for (const key of keys) if (!held.has(key)) return new Set([...held, ...keys]);
  return held;
}

function sameIds(paragraphs: readonly Paragraph[], ids: readonly number[]): boolean {
  return paragraphs.length === ids.length && paragraphs.every((p, i) => p.id === ids[i]);
}

function restoredMark(h: Highlight) {
  return { startChar: h.charStart, endChar: h.charEnd, color: h.color, note: h.note ?? null };
}

/** Runs `task` once the next frame is painted (at once where nothing paints). */
function afterFrame(task: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => task());
  else task();
}

/** The fields a successful save writes into a cached segment row. */
function savedRow(
  text: string,
  wordsJson: string,
  version: number | undefined,
  end?: number,
): Partial<SegmentRow> {
  return {
    text,
    words_json: wordsJson,
    edited: true,
    edit_version: version,
    ...(end !== undefined ? { end_seconds: end } : {}),
  };
}

/** Patches many cached segments in one pass. */
function patchSegments(
  detail: TranscriptDetail,
  rows: Map<number, Partial<SegmentRow>>,
): TranscriptDetail {
  return {
    ...detail,
    segments: detail.segments.map((s) => {
      const fields = rows.get(s.id);
      if (!fields) return s;
      const version = Math.max(Number(s.edit_version ?? 0), Number(fields.edit_version ?? 0));
      return { ...s, ...fields, edit_version: version };
    }),
  };
}

function patchHighlightRow(
  d: TranscriptDetail,
  id: number,
  fields: Partial<HighlightRow>,
): TranscriptDetail {
  return {
    ...d,
    highlights: (d.highlights ?? []).map((row) => (row.id === id ? { ...row, ...fields } : row)),
  };
}

function patchSpeakerVersion(
  d: TranscriptDetail,
  id: number,
  key: string,
  version?: number,
): TranscriptDetail {
  return patchSegment(d, id, { speaker_key: key, edited: true, edit_version: version });
}

function removeRows(
  d: TranscriptDetail,
  headId: number,
  removedIds: number[],
  head: Partial<SegmentRow>,
): TranscriptDetail {
  const gone = new Set(removedIds);
  let removedBefore = 0;
  const segments: SegmentRow[] = [];
  for (const s of d.segments) {
    if (gone.has(s.id)) {
      removedBefore += 1;
      continue;
    }
    const moved =
      removedBefore > 0 && s.position !== undefined
        ? { ...s, position: Number(s.position) - removedBefore }
        : s;
    segments.push(s.id === headId ? { ...moved, ...head } : moved);
  }
  return { ...d, segments };
}

/** The head's row rewritten and new rows after it, every later position moved down. */
function insertRows(
  d: TranscriptDetail,
  headId: number,
  head: Partial<SegmentRow>,
  rows: SegmentRow[],
): TranscriptDetail {
  const at = d.segments.findIndex((s) => s.id === headId);
  if (at < 0) return d;
  const position = Number(d.segments[at].position ?? at);
  const segments = d.segments.map((s, i) =>
    i > at ? { ...s, position: Number(s.position ?? i) + rows.length } : s,
  );
  segments[at] = { ...segments[at], ...head };
  segments.splice(at + 1, 0, ...rows.map((r, k) => ({ ...r, position: position + 1 + k })));
  return { ...d, segments };
}

/** Keeps one editor while its view is away, so that coming back finds its history. */
export class EditorShelf {
  private kept: { name: string; editor: TranscriptEditor } | null = null;

  /** The editor kept under `name`, else a new one kept from now on; and whether it was kept. */
  take(name: string, make: () => TranscriptEditor): { editor: TranscriptEditor; kept: boolean } {
    if (this.kept?.name === name) return { editor: this.kept.editor, kept: true };
    this.kept = { name, editor: make() };
    return { editor: this.kept.editor, kept: false };
  }
}
