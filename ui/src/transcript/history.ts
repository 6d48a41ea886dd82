// The editor's undo history: steps of one paragraph's text, of many paragraphs at once (a Replace
// All) and of the paragraph structure (split, merge, deletion across paragraphs), in one list.
import type { Paragraph } from "./document";
import type { Highlight } from "./highlights";
import type { Word } from "./text";

/** A highlight as a snapshot keeps it: where it lies in the paragraph, its colour and note. */
export type HighlightMark = Pick<Highlight, "charStart" | "charEnd" | "color" | "note">;

export const UNDO_LIMIT = 100;

/** Where the cursor lands after a change. */
export interface Caret {
  paragraph: number;
  offset: number;
}

/** One undoable change of a paragraph's text. */
export interface TextStep {
  id: number;
  kind: "insert" | "delete" | "replace" | "many";
  before: string;
  after: string;
  caretBefore: number;
  caretAfter: number;
  /** The other paragraphs a change of many (a Replace All) rewrote, undone with the first. */
  others?: { id: number; before: string; after: string }[];
}

/** A paragraph as a structural change found or left it: enough to put it back as it was. */
export interface Snapshot {
  id: number;
  text: string;
  start: number;
  end: number;
  speakerKey: string | null;
  words: Word[];
  /** The paragraph's highlights, put back when a deletion that dropped them is undone. */
  highlights: HighlightMark[];
}

/** A caret inside a run of paragraphs: the paragraph counted from the run's first. */
export interface RunCaret {
  run: number;
  offset: number;
}

/** A run of consecutive paragraphs replaced by another; the first keeps its id throughout. One of
 * the two runs is always a single paragraph. */
export interface StructureStep {
  kind: "structure";
  before: Snapshot[];
  after: Snapshot[];
  caretBefore: RunCaret;
  caretAfter: RunCaret;
  /** Enter over a selection: the halves lack the text that was selected, so a split's command,
   * which keeps every character, cannot store them. */
  cut?: boolean;
}

export type Step = TextStep | StructureStep;

export function snapshotOf(
  paragraph: Paragraph,
  words: Word[],
  highlights: readonly Highlight[] = [],
): Snapshot {
  const { id, text, start, end, speakerKey } = paragraph;
  return { id, text, start, end, speakerKey, words, highlights: highlights.map(markOf) };
}

export function markOf({ charStart, charEnd, color, note }: Highlight): HighlightMark {
  return { charStart, charEnd, color, note };
}

/** How the store turns one run into the other: which command and, for a merge, its joiner. One
 * paragraph cut in two with text taken out between (`cut`) is a restore, as is one that becomes
 * several. */
export type RunChange =
  | { kind: "split" }
  | { kind: "merge"; joinerLength: number }
  | { kind: "delete" }
  | { kind: "restore" };

export function runChange(from: Snapshot[], to: Snapshot[], cut = false): RunChange {
  if (from.length === 1)
    return !cut && isCut(from[0].text, to) ? { kind: "split" } : { kind: "restore" };
  const merged = to[0].text;
  const [left, right] = from;
  const joinerLength = merged.length - left.text.length - right.text.length;
  if (
    from.length === 2 &&
    joinerLength >= 0 &&
    merged.startsWith(left.text) &&
    merged.endsWith(right.text)
  )
    return { kind: "merge", joinerLength };
  return { kind: "delete" };
}

/** The two texts are the start and the end of the whole, whatever lies between (the joiner of the
 * merge being undone): a split of it. The halves an undone deletion puts back are not, and are
 * restored instead, with the highlights the deletion dropped. */
function isCut(whole: string, to: Snapshot[]): boolean {
  if (to.length !== 2) return false;
  const [left, right] = to;
  return (
    whole.length >= left.text.length + right.text.length &&
    whole.startsWith(left.text) &&
    whole.endsWith(right.text)
  );
}

export class History {
  private undoSteps: Step[] = [];
  private redoSteps: Step[] = [];

  get last(): Step | undefined {
    return this.undoSteps.at(-1);
  }

  /** A new step: what was undone can no longer be redone. */
  push(step: Step) {
    this.undoSteps.push(step);
    if (this.undoSteps.length > UNDO_LIMIT) this.undoSteps.shift();
    this.redoSteps = [];
  }

  /** The step to undo (or redo) next, taken off its list. */
  take(redo: boolean): Step | undefined {
    return (redo ? this.redoSteps : this.undoSteps).pop();
  }

  /** A step undone goes to the redo list, a step redone back to the undo list. */
  done(step: Step, redo: boolean) {
    (redo ? this.undoSteps : this.redoSteps).push(step);
  }

  /** A step that could not be taken now (its paragraphs are still being stored) goes back. */
  putBack(step: Step, redo: boolean) {
    (redo ? this.redoSteps : this.undoSteps).push(step);
  }

  clear() {
    this.undoSteps = [];
    this.redoSteps = [];
  }

  /** A paragraph got another id (its segment was stored, or stored again): every step that names
   * it follows, those taken off the lists and held elsewhere (`also`) too. */
  rename(from: number, to: number, also: readonly Step[] = []) {
    for (const step of [...this.undoSteps, ...this.redoSteps, ...also]) {
      if (step.kind === "structure") {
        for (const s of [...step.before, ...step.after]) if (s.id === from) s.id = to;
        continue;
      }
      if (step.id === from) step.id = to;
      for (const other of step.others ?? []) if (other.id === from) other.id = to;
    }
  }
}

/** The caret of a run step placed in the document. */
export function caretIn(head: number, at: RunCaret): Caret {
  return { paragraph: head + at.run, offset: at.offset };
}
