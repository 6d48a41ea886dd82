// The block commands of the notes (headings, quotes, lists, checklists, the list keys), in one
// table. Each acts on the lines of the blocks the selection reaches (see blockLines) and puts
// the blocks it made back in one step, one undo step, whatever the notes' length or grouping.
import { Fragment, type Node, type NodeType, type Schema } from "@tiptap/pm/model";
import { AllSelection, Selection, TextSelection, type Transaction } from "@tiptap/pm/state";
import { Extension, type CommandProps } from "@tiptap/react";
import { blocksOf, GROUP, GROUPED_COMMANDS, groupsOf, isGroup, isGrouped } from "./blockGroups";
import { continuesInside } from "./blockPieces";
import {
  headingLines,
  liftLines,
  listLines,
  paragraphLines,
  quoteLines,
  sinkLines,
  todoLines,
  type LineChange,
} from "./blockLines";
import { docToPm, pmNodeBlocks, type NotesDoc, type PmNode } from "./notesMarkdown";

// The lines of each block as last read: a block the user did not touch is the same object in
// the next document, so reading the notes again reads only the blocks that changed.
const nodeLines = new WeakMap<Node, NotesDoc>();

/** The stored form's lines of one block of the notes (a paragraph, a whole list). */
export function linesOf(node: Node): NotesDoc {
  let known = nodeLines.get(node);
  if (!known) {
    known = pmNodeBlocks(node.toJSON() as PmNode);
    nodeLines.set(node, known);
  }
  return known;
}

// A text block or a rule, where it starts: one a line.
type Leaf = { pos: number; node: Node };

function leavesIn(doc: Node, from: number, to: number): Leaf[] {
  const leaves: Leaf[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock && !(node.isBlock && node.isLeaf)) return true;
    leaves.push({ pos, node });
    return false;
  });
  return leaves;
}

/** The editor's nodes for the JSON of the new lines, each text block holding the text (with its
 * marks and breaks) of the line it was made from. */
function build(schema: Schema, json: PmNode, texts: Fragment[], next: { at: number }): Node {
  const type = schema.nodes[json.type]!;
  if (type.isTextblock) return type.create(json.attrs ?? null, texts[next.at++]);
  if (type.isLeaf) {
    next.at++;
    return type.create(json.attrs ?? null);
  }
  const content = (json.content ?? []).map((child) => build(schema, child, texts, next));
  return type.create(json.attrs ?? null, content);
}

/** A position inside the lines before, at the same line and offset in the lines after. */
function samePlace(pos: number, before: Leaf[], after: Leaf[]): number {
  let low = 0;
  let high = before.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (before[mid]!.pos <= pos) low = mid;
    else high = mid - 1;
  }
  const leaf = before[low]!;
  const line = after[low]!;
  if (pos > leaf.pos + leaf.node.nodeSize - 1 && after[low + 1]) return after[low + 1]!.pos + 1;
  if (!leaf.node.isTextblock) return line.pos;
  const offset = Math.max(0, Math.min(pos - leaf.pos - 1, leaf.node.content.size));
  return line.pos + 1 + offset;
}

function topIndex(doc: Node, pos: number): number {
  return Math.min(doc.resolve(pos).index(0), doc.childCount - 1);
}

function topStart(doc: Node, index: number): number {
  return index >= doc.childCount ? doc.content.size : doc.resolve(0).posAtIndex(index, 0);
}

/** Whether top-level node `index` goes on from inside an item of the one before it (a list cut
 * between groups below its top). */
function continued(doc: Node, index: number): boolean {
  const node = doc.child(index);
  return continuesInside(isGroup(node) ? node.firstChild : node);
}

/** Runs a change of lines over the blocks the selection reaches and the block on either side
 * (where a list made may meet one of its kind), and over the whole of a list that goes on from
 * one group into the next inside its items: its lines' depths are read from its start, and an
 * item moved takes all it holds along. */
function overLines(tr: Transaction, change: LineChange, dispatch: boolean): boolean {
  const { doc, selection } = tr;
  let from = Math.max(0, topIndex(doc, selection.from) - 1);
  let to = Math.min(doc.childCount, topIndex(doc, selection.to) + 2);
  while (from > 0 && continued(doc, from)) from--;
  while (to < doc.childCount && continued(doc, to)) to++;
  const start = topStart(doc, from);
  const end = topStart(doc, to);
  const leaves = leavesIn(doc, start, end);
  const lines = blocksOf(doc, from, to).flatMap(linesOf);
  if (lines.length !== leaves.length) return false;
  const picked = leaves.map(
    ({ pos, node }) => pos < selection.to && pos + node.nodeSize > selection.from,
  );
  const next = change(lines, picked);
  if (!next) return false;
  if (!dispatch) return true;
  const { schema } = doc.type;
  const texts = leaves.map((leaf) => leaf.node.content);
  const counter = { at: 0 };
  const blocks = (docToPm(next).content ?? []).map((json) => build(schema, json, texts, counter));
  if (counter.at !== leaves.length) return false;
  const made = isGrouped(doc) ? groupsOf(schema.nodes[GROUP]!, blocks) : blocks;
  tr.replaceWith(start, end, made);
  if (selection instanceof AllSelection) {
    tr.setSelection(new AllSelection(tr.doc));
    return true;
  }
  const after = leavesIn(tr.doc, start, start + Fragment.from(made).size);
  const $anchor = tr.doc.resolve(samePlace(selection.anchor, leaves, after));
  const $head = tr.doc.resolve(samePlace(selection.head, leaves, after));
  tr.setSelection(
    $anchor.parent.isTextblock && $head.parent.isTextblock
      ? TextSelection.between($anchor, $head)
      : Selection.near($head),
  );
  return true;
}

const command =
  (change: LineChange) =>
  ({ tr, dispatch }: CommandProps) =>
    overLines(tr, change, Boolean(dispatch));

const kindOf = (type: string | NodeType) =>
  (typeof type === "string" ? type : type.name) === "taskItem" ? "todo" : "list-item";

const headingLevel = (level: number) => Math.min(3, Math.max(1, level)) as 1 | 2 | 3;

/** Every block command of the notes, by the name the editor, its keys, the toolbar and the
 * slash list call: the editor's own as grouped notes need them, and those of the lines. */
export const BLOCK_COMMANDS = {
  ...GROUPED_COMMANDS,
  toggleHeading: (attributes: { level: number }) =>
    command(headingLines(headingLevel(attributes.level))),
  setParagraph: () => command(paragraphLines),
  toggleBlockquote: () => command(quoteLines),
  toggleBulletList: () => command(listLines(false)),
  toggleOrderedList: () => command(listLines(true)),
  toggleTaskList: () => command(todoLines),
  sinkListItem: (type: string | NodeType) => command(sinkLines(kindOf(type))),
  liftListItem: (type: string | NodeType) => command(liftLines(kindOf(type))),
};

export const BlockCommands = Extension.create({
  name: "blockCommands",
  // After the editor's own commands, which these stand in for.
  priority: 1,

  addCommands() {
    return BLOCK_COMMANDS;
  },
});
