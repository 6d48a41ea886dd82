// The transcript editor's state and every change to it. Changes show at once; the matching
// backend command runs behind them, and a failure is undone or reported. Each kind of change has
// a module of its own (editorStore.ts, then highlights, speakers, spots, texts and their saving);
// here are the splits, merges and deletions, the history and the merging of reloaded data.
import {
  deleteAcrossSegments,
  mergeSegments,
  restoreSegments,
  splitSegment,
} from "../ipc/commands";
import {
  checkedKeys,
  highlightsBySegment,
  speakersOf,
  wordsOfRow,
  type HighlightRow,
  type Paragraph,
  type TranscriptDetail,
} from "./document";
import { moveHighlights, splitHighlights, type Highlight } from "./highlights";
import {
  caretIn,
  markOf,
  runChange,
  snapshotOf,
  type Caret,
  type Snapshot,
  type Step,
  type StructureStep,
  type TextStep,
} from "./history";
import { mergeJoiner, realignWords, splitWords } from "./realign";
import { type SpeakerInfo } from "./speakers";
import { wordsToJson, type Word } from "./text";
import { log, MESSAGES, type TextChange } from "./editorStore";
import { savedRow, removeRows, insertRows } from "./detailPatches";
import { TextEdits } from "./editorSaving";

export type { Caret } from "./history";
export {
  MESSAGES,
  type EditorHost,
  type EditorState,
  type FailureKind,
  type TextChange,
  type TranslationTarget,
} from "./editorStore";
export { SAVE_DELAY_MS } from "./editorSaving";

export class TranscriptEditor extends TextEdits {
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

  /** Flushes what is waiting; replies arriving after the editor is gone only patch the cache. */
  dispose() {
    this.flushAll();
    this.saves.dispose();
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

function restoredMark(h: Highlight) {
  return { startChar: h.charStart, endChar: h.charEnd, color: h.color, note: h.note ?? null };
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
