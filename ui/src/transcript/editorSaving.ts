// The transcript editor's text edits and their saving: each changed paragraph is sent a moment
// after its last change, a Replace All's paragraphs together, and sent again after a failure.
import { updateSegment, updateSegments, updateSegmentTranslation } from "../ipc/commands";
import { type Paragraph, type SegmentRow } from "./document";
import { moveHighlights } from "./highlights";
import { History } from "./history";
import { SaveQueue } from "../lib/saveQueue";
import { realignWords } from "./realign";
import { wordsToJson, type Word } from "./text";
import { log, MESSAGES, type TextChange, type TranslationTarget } from "./editorStore";
import { patchSegment, savedRow, patchSegments } from "./detailPatches";
import { SpotChecks } from "./editorChecks";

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

/** Runs `task` once the next frame is painted (at once where nothing paints). */
function afterFrame(task: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => task());
  else task();
}

export class TextEdits extends SpotChecks {
  /** When each changed segment is sent, and sent again after a failure. */
  protected readonly saves = new SaveQueue<number>({
    idleMs: SAVE_DELAY_MS,
    send: (id) => this.save(id),
  });
  protected readonly lastSaved = new Map<number, string>();
  protected readonly inFlight = new Set<number>();
  /** Text saves on their way, by segment: a reload read before they landed is older. */
  protected readonly sending = new Map<number, number>();
  /** The edit version each segment's last landed save was given. */
  protected readonly storedVersion = new Map<number, number>();
  /** Segments changed together (a Replace All), stored together in one command. */
  protected readonly batch = new Set<number>();
  /** Counts the batches queued: a slice of an older one stops. */
  protected batchRun = 0;
  /** Words of a batch's paragraphs fitted ahead of its sending, by segment. */
  protected readonly fittedWords = new Map<number, Fitted>();
  /** Segments of batches on their way to the store. */
  protected batchSending = 0;
  protected readonly steps = new History();

  // --- Text edits and the dirty-segment queue

  /** Replaces the text of a paragraph, moving its highlights and queueing its save. */
  setText(index: number, text: string) {
    this.setTexts([{ index, text }]);
  }

  /** Replaces the texts of several paragraphs as one change of the document. */
  protected setTexts(changes: TextChange[]) {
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

  /** Marks every stored paragraph whose text changed as edited and dirty; a change that names
   * its paragraphs is checked there only, so that a keystroke costs the same in any length. */
  protected afterChange(touched?: number[]) {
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
  protected markDirtyTogether(ids: number[]) {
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
  protected prepareSlice(run: number, ids: number[], from: number) {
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
  protected fitted(id: number): Fitted | null {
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
  protected alignedWords(index: number): Word[] {
    const p = this.state.paragraphs[index];
    const { prevEnd, nextStart } = this.neighbours(index);
    return realignWords(this.state.words[p.id] ?? [], p.text, prevEnd, nextStart);
  }

  protected neighbours(index: number): { prevEnd?: number; nextStart?: number } {
    const prev = this.state.paragraphs[index - 1];
    const next = this.state.paragraphs[index + 1];
    return {
      prevEnd: prev ? this.state.words[prev.id]?.at(-1)?.end : undefined,
      nextStart: next ? this.state.words[next.id]?.[0]?.start : undefined,
    };
  }

  /** Stores a segment's text and words as they now stand; false when that failed. A segment in
   * the middle of a split, merge or deletion is stored once that lands. */
  protected async save(id: number): Promise<boolean> {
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
  protected landed(id: number, text?: string, version?: number) {
    const left = (this.sending.get(id) ?? 1) - 1;
    if (left > 0) this.sending.set(id, left);
    else this.sending.delete(id);
    if (text === undefined) return;
    this.lastSaved.set(id, text);
    const v = Number(version ?? 0);
    if (v > (this.storedVersion.get(id) ?? 0)) this.storedVersion.set(id, v);
  }

  /** Stores every segment changed together in one command: all of them or, on failure, none. */
  protected async saveBatch() {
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
  protected async saveTranslation(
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
}
