// Long notes hold their blocks in groups: the document's top level is a hundred-odd groups of up
// to a few hundred blocks, not sixteen thousand blocks, so that an edit's pass over the top level
// and the DOM of a paste cover a few groups (blockWindow draws only the groups in sight). The
// user never meets a group: Markdown, copies and the keys read and act on the blocks inside.
import { Fragment, Slice, type Node, type NodeType } from "@tiptap/pm/model";
import { canJoin, joinPoint } from "@tiptap/pm/transform";
import {
  AllSelection,
  EditorState,
  NodeSelection,
  Plugin,
  PluginKey,
  Selection,
  TextSelection,
  type Transaction,
} from "@tiptap/pm/state";
import {
  CommandManager,
  commands as editorCommands,
  Extension,
  findParentNode,
  getNodeType,
  getTextBetween,
  isList,
  getTextSerializersFromSchema,
  Node as EditorNode,
  type CommandProps,
} from "@tiptap/react";
import {
  goesOn,
  joinPieces as joinedPieces,
  linesIn,
  nodeShape,
  pmShape,
  runsOf,
} from "./blockPieces";
import type { PmNode } from "./notesMarkdown";

export const GROUP = "notesGroup";
/** A selection over several groups that hold no more blocks than this joins them. */
const SPANNED_MOST = 1024;
/** Blocks a group is made with. */
export const GROUP_SIZE = 128;
/** A group grown past this many blocks is cut into groups again. */
export const GROUP_MOST = 2 * GROUP_SIZE;
/** Notes of this many blocks and more are held in groups... */
export const GROUP_FROM = 400;
/** ...and flat again once they are down to fewer than this (no regrouping at every key near
 * the bound). */
export const UNGROUP_BELOW = 200;

export const isGroup = (node: Node | null | undefined) => node?.type.name === GROUP;
export const isGrouped = (doc: Node) => isGroup(doc.firstChild);

/** How many lines a block holds: a list or a quote as the lines it holds at every depth, so
 * that a list or a quote of thousands of lines (however deep) is cut into groups like as many
 * paragraphs. */
const weight = (node: Node) => linesIn(nodeShape, node);

/** The notes' blocks in order, as if no groups were there (a list cut at a seam is its two
 * pieces, each a list of the same kind). */
export function flatBlocks(doc: Node): Node[] {
  const blocks: Node[] = [];
  doc.forEach((node) => {
    if (isGroup(node)) node.forEach((child) => blocks.push(child));
    else blocks.push(node);
  });
  return blocks;
}

/** How many lines the notes hold, groups left out. */
export function blockCount(doc: Node): number {
  let count = 0;
  doc.forEach((node) => (count += unitsOf(node)));
  return count;
}

/** Joins the pieces that meet at `pos` (where two groups were just joined), as deep as one goes
 * on the other, so that the blocks there are the ones short notes would have. */
function joinPieces(tr: Transaction, pos: number): void {
  for (let at = pos; at > 0; at--) {
    const $at = tr.doc.resolve(at);
    const { nodeBefore, nodeAfter } = $at;
    if (!nodeBefore || !nodeAfter || !goesOn(nodeShape, nodeBefore, nodeAfter)) return;
    if (!canJoin(tr.doc, at)) return;
    // The blocks inside the two then meet one step in.
    tr.join(at);
  }
}

export function groupsOf(type: NodeType, blocks: readonly Node[]): Node[] {
  return runsOf(nodeShape, blocks, GROUP_SIZE).map((run) => type.create(null, run));
}

const pmWeight = (blocks: readonly PmNode[]) =>
  blocks.reduce((sum, block) => sum + linesIn(pmShape, block), 0);

/** The editor's content of notes read from Markdown: grouped when long (or when told to). */
export function groupedContent(doc: PmNode, always = false): PmNode {
  const blocks = doc.content ?? [];
  if (!always && pmWeight(blocks) < GROUP_FROM) return doc;
  const runs = runsOf(pmShape, blocks, GROUP_SIZE);
  return { ...doc, content: runs.map((run) => ({ type: GROUP, content: run })) };
}

function blockStart(doc: Node, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

// A position as the line it falls in (counted over all lines of the notes, groups left out) and
// its offset from that line's start; a position between lines is the start of the line after it
// (offset 0).
type Place = { block: number; offset: number };

// Read at every change for every group: a group not changed is the same node.
const groupUnits = new WeakMap<Node, number>();

/** The lines a top-level node holds. */
export function unitsOf(node: Node): number {
  if (!isGroup(node)) return weight(node);
  let units = groupUnits.get(node);
  if (units === undefined) {
    units = 0;
    node.forEach((child) => (units! += weight(child)));
    groupUnits.set(node, units);
  }
  return units;
}

/** Each line of a top-level node (a text block or a rule) with where it starts, in order, until
 * `visit` answers true. */
function eachLine(node: Node, pos: number, visit: (line: Node, at: number) => boolean): void {
  if (nodeShape.line(node) || !node.childCount) {
    visit(node, pos);
    return;
  }
  let done = false;
  node.nodesBetween(0, node.content.size, (child, at) => {
    if (done) return false;
    if (!nodeShape.line(child) && child.childCount) return true;
    done = visit(child, pos + 1 + at);
    return false;
  });
}

function placeOf(doc: Node, pos: number): Place {
  const index = Math.min(doc.resolve(pos).index(0), doc.childCount);
  let before = 0;
  for (let i = 0; i < index; i++) before += unitsOf(doc.child(i));
  if (index >= doc.childCount) return { block: before, offset: 0 };
  let offset = 0;
  eachLine(doc.child(index), blockStart(doc, index), (line, at) => {
    if (pos <= at) return true;
    if (pos < at + line.nodeSize) {
      offset = pos - at;
      return true;
    }
    before += 1;
    return false;
  });
  return { block: before, offset };
}

function posOf(doc: Node, { block, offset }: Place): number {
  let left = block;
  let pos = 0;
  for (let i = 0; i < doc.childCount; i++) {
    const node = doc.child(i);
    const count = unitsOf(node);
    if (left < count) {
      let found = doc.content.size;
      eachLine(node, pos, (line, at) => {
        if (left-- > 0) return false;
        found = at + Math.min(offset, line.nodeSize - 1);
        return true;
      });
      return found;
    }
    left -= count;
    pos += node.nodeSize;
  }
  return doc.content.size;
}

/** The selection of `before` in `doc`, which holds the same blocks grouped another way. */
function sameSelection(before: Node, selection: Selection, doc: Node): Selection {
  if (selection instanceof AllSelection) return new AllSelection(doc);
  const anchor = Math.min(posOf(doc, placeOf(before, selection.anchor)), doc.content.size);
  const head = Math.min(posOf(doc, placeOf(before, selection.head)), doc.content.size);
  try {
    if (selection instanceof NodeSelection) return NodeSelection.create(doc, anchor);
    if (selection instanceof TextSelection) return TextSelection.create(doc, anchor, head);
  } catch {
    // not a place for such a selection: the nearest one below
  }
  return Selection.near(doc.resolve(head));
}

/** Replaces the top-level nodes [from, to) by their blocks, grouped or not, keeping the
 * selection on the same blocks; the pieces of a list cut at a seam are one list again before
 * they are cut anew. */
function regroup(tr: Transaction, from: number, to: number, grouped: boolean): void {
  const { doc } = tr;
  const type = doc.type.schema.nodes[GROUP]!;
  const blocks = blocksOf(doc, from, to);
  const start = blockStart(doc, from);
  const end = blockStart(doc, to);
  const selection = tr.selection;
  tr.replaceWith(start, end, grouped ? groupsOf(type, blocks) : blocks);
  tr.setSelection(sameSelection(doc, selection, tr.doc));
}

/** The blocks of the top-level nodes [from, to), the pieces of a block cut at a seam one block. */
export function blocksOf(doc: Node, from: number, to: number): Node[] {
  const blocks: Node[] = [];
  const add = (block: Node) => {
    const last = blocks[blocks.length - 1];
    if (last && goesOn(nodeShape, last, block))
      blocks[blocks.length - 1] = joinedPieces(nodeShape, last, block);
    else blocks.push(block);
  };
  for (let i = from; i < to; i++) {
    const node = doc.child(i);
    if (isGroup(node)) node.forEach(add);
    else add(node);
  }
  return blocks;
}

/** The top-level indices [from, to] of the groups a selection over several groups reaches,
 * when they hold few enough blocks to be one group for a while; else null. */
function spanned(doc: Node, selection: Selection): [number, number] | null {
  if (selection.empty || selection instanceof AllSelection || !isGrouped(doc)) return null;
  const from = selection.$from.index(0);
  const to = selection.$to.index(0);
  if (from === to) return null;
  let blocks = 0;
  for (let i = from; i <= to; i++) blocks += unitsOf(doc.child(i));
  return blocks <= SPANNED_MOST ? [from, to] : null;
}

/** The change that puts the notes' groups right, or null when they are: long notes all in
 * groups of at most GROUP_MOST blocks, short notes flat. A selection over a few groups makes
 * them one, so that the block commands (a list, a quote) act on its blocks as in short notes;
 * a group that holds a selection is cut only once the selection is gone from it. */
export function groupingFix(state: EditorState): Transaction | null {
  const { doc, selection } = state;
  const joined = spanned(doc, selection);
  if (joined) {
    const tr = state.tr;
    let pos = blockStart(doc, joined[1]);
    for (let i = joined[1]; i > joined[0]; i--) {
      tr.join(pos);
      joinPieces(tr, pos - 1);
      pos -= doc.child(i - 1).nodeSize;
    }
    return tr.setMeta("addToHistory", false);
  }
  const held = selection.empty ? -1 : selection.$from.index(0);
  let groups = 0;
  let blocks = 0;
  const overgrown: number[] = [];
  doc.forEach((node, _offset, i) => {
    if (isGroup(node)) {
      groups += 1;
      const units = unitsOf(node);
      blocks += units;
      if (units > GROUP_MOST && i !== held) overgrown.push(i);
    } else {
      blocks += weight(node);
    }
  });
  if (!groups) {
    if (blocks < GROUP_FROM) return null;
    const tr = state.tr;
    regroup(tr, 0, doc.childCount, true);
    return tr;
  }
  const tr = state.tr;
  if (blocks < UNGROUP_BELOW) {
    regroup(tr, 0, doc.childCount, false);
    return tr;
  }
  if (!overgrown.length) return null;
  // From the last, so that the indices before stay where they were.
  for (const i of overgrown.reverse()) regroup(tr, i, i + 1, true);
  return tr;
}

/** The slice with its groups taken out, as copies, drags and the clipboard's text have it. */
export function flatSlice(slice: Slice): Slice {
  const { content } = slice;
  let grouped = false;
  content.forEach((node) => {
    if (isGroup(node)) grouped = true;
  });
  if (!grouped) return slice;
  const nodes: Node[] = [];
  content.forEach((node) => {
    if (isGroup(node)) node.forEach((child) => nodes.push(child));
    else nodes.push(node);
  });
  const openStart = isGroup(content.firstChild)
    ? Math.max(0, slice.openStart - 1)
    : slice.openStart;
  const openEnd = isGroup(content.lastChild) ? Math.max(0, slice.openEnd - 1) : slice.openEnd;
  return new Slice(Fragment.from(nodes), openStart, openEnd);
}

/** Where two groups meet at the caret, for Backspace (dir -1) at the start of a group or Delete
 * (dir 1) at its end: the position between them, else null. */
export function groupSeam(state: EditorState, dir: -1 | 1): number | null {
  const { selection, doc } = state;
  if (!selection.empty || !isGrouped(doc)) return null;
  const $pos = selection.$from;
  if ($pos.depth < 2 || !isGroup($pos.node(1))) return null;
  const index = $pos.index(0);
  const start = $pos.before(1);
  if (dir < 0) {
    if (index === 0) return null;
    const first = Selection.findFrom(doc.resolve(start + 1), 1, true);
    return first?.from === $pos.pos ? start : null;
  }
  if (index === doc.childCount - 1) return null;
  const end = start + doc.child(index).nodeSize;
  const last = Selection.findFrom(doc.resolve(end - 1), -1, true);
  return last?.to === $pos.pos ? end : null;
}

/** The document: blocks, or the groups of long notes, never both (so that no command lifts a
 * block out of its group). */
export const NotesDocument = EditorNode.create({
  name: "doc",
  topNode: true,
  content: `block+ | ${GROUP}+`,
});

/** A group of blocks. Backspace and Delete at a seam of two groups join the groups first, so
 * that the key joins the blocks the user sees meet there, not the groups. */
export const NotesGroup = EditorNode.create({
  name: GROUP,
  content: "block+",
  selectable: false,
  draggable: false,
  parseHTML: () => [],
  renderHTML: () => ["div", { class: "notes-group" }, 0],
});

// The join of two groups under the caret, which the key's own change follows.
const SEAM = "notesSeam";

export const BlockGroups = Extension.create({
  name: "blockGroups",
  // Before the keymaps, after the window has the page's caret: a seam under the caret is joined
  // before Backspace or Delete acts.
  priority: 999,

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("notesGroups"),
        // Not after a seam's join: cut again, the group might meet the next one at the caret
        // again.
        appendTransaction: (transactions, _old, state) =>
          transactions.some((tr) => (tr.docChanged || tr.selectionSet) && !tr.getMeta(SEAM))
            ? groupingFix(state)
            : null,
        props: {
          transformCopied: (slice) => flatSlice(slice),
          // The copied blocks' text as short notes have it: the editor's own reads the
          // document, where a group's start would add an empty line.
          clipboardTextSerializer(slice, view) {
            if (!isGrouped(view.state.doc)) return "";
            const { schema } = view.state;
            const doc = schema.topNodeType.create(null, flatSlice(slice).content);
            const textSerializers = getTextSerializersFromSchema(schema);
            return getTextBetween(doc, { from: 0, to: doc.content.size }, { textSerializers });
          },
          handleKeyDown(view, event) {
            if (event.key !== "Backspace" && event.key !== "Delete") return false;
            const seam = groupSeam(view.state, event.key === "Backspace" ? -1 : 1);
            // The join is no step of its own to undo: undone, the key's change leaves the
            // blocks as they were, whichever group holds them.
            if (seam === null) return false;
            const tr = view.state.tr.join(seam);
            joinPieces(tr, seam - 1);
            view.dispatch(tr.setMeta("addToHistory", false).setMeta(SEAM, true));
            return false;
          },
        },
      }),
    ];
  },
});

/** Joins the list around the selection with a list of its kind right before (dir -1) or after
 * it, as the editor's list command does after wrapping. */
function joinListAround(tr: Transaction, type: NodeType, dir: -1 | 1): boolean {
  const list = findParentNode((node) => node.type === type)(tr.selection);
  if (!list) return true;
  const at = dir < 0 ? list.pos : list.pos + list.node.nodeSize;
  const $at = tr.doc.resolve(at);
  const other = dir < 0 ? $at.nodeBefore : $at.nodeAfter;
  if (other?.type === type && other.attrs.type === list.node.attrs.type && canJoin(tr.doc, at)) {
    tr.join(at);
  }
  return true;
}

/** Whether a block command over the selection could reach past the group it is in: a selection
 * over several groups, all of the notes, or a group's first or last block (a list made there
 * joins the list beside it in the next group). */
function reachesPast(doc: Node, selection: Selection): boolean {
  if (!isGrouped(doc)) return false;
  if (selection instanceof AllSelection) return true;
  const { $from, $to } = selection;
  const index = $from.index(0);
  if ($to.index(0) !== index) return true;
  const last = doc.child(index).childCount - 1;
  const first = $from.depth < 2 || $from.index(1) === 0;
  return (
    (index > 0 && first) || (index < doc.childCount - 1 && ($to.depth < 2 || $to.index(1) >= last))
  );
}

type BlockCommand<A extends unknown[]> = (...args: A) => (props: CommandProps) => boolean;

/** The command acting on the notes' blocks as on short notes: when it could reach past a group,
 * it acts on the notes made flat (a state of their own, so that it meets a transaction of its
 * own as the editor's commands expect), and its outcome comes back grouped in one step (one
 * undo step). */
function overBlocks<A extends unknown[]>(command: BlockCommand<A>): BlockCommand<A> {
  return (...args) =>
    (props) => {
      const { tr, dispatch, editor } = props;
      if (!dispatch || !reachesPast(tr.doc, tr.selection)) return command(...args)(props);
      const doc = tr.doc.type.create(null, blocksOf(tr.doc, 0, tr.doc.childCount));
      const selection = sameSelection(tr.doc, tr.selection, doc);
      const flat = EditorState.create({ schema: doc.type.schema, doc, selection });
      const change = flat.tr;
      const manager = new CommandManager({ editor, state: flat });
      // A command that fails part way may have changed the notes: they are dispatched then, as
      // in short notes.
      const done = command(...args)(manager.buildProps(change, true));
      if (!change.docChanged || change.doc.eq(doc)) {
        if (change.selectionSet)
          tr.setSelection(sameSelection(change.doc, change.selection, tr.doc));
        return done;
      }
      const blocks = blocksOf(change.doc, 0, change.doc.childCount);
      const grouped = blockCount(change.doc) >= UNGROUP_BELOW;
      const type = doc.type.schema.nodes[GROUP]!;
      tr.replaceWith(0, tr.doc.content.size, grouped ? groupsOf(type, blocks) : blocks);
      tr.setSelection(sameSelection(change.doc, change.selection, tr.doc));
      return done;
    };
}

/** A list of the blocks the selection spans at the top of the notes, made in one step when they
 * are all paragraphs: the editor's own wraps them in one item and splits it at every block, a
 * pass over the notes each, which over thousands of lines holds the window for many seconds. */
function wrapInList(type: NodeType | string, attributes: Record<string, unknown> = {}) {
  return (props: CommandProps) => {
    const { tr, dispatch, state } = props;
    const listType = getNodeType(type, state.schema);
    const range = tr.selection.$from.blockRange(tr.selection.$to);
    const itemName = listType.contentMatch.defaultType?.name;
    const item = itemName ? state.schema.nodes[itemName] : undefined;
    const blocks: Node[] = [];
    if (range && range.depth === 0 && item && range.endIndex - range.startIndex > 1) {
      for (let i = range.startIndex; i < range.endIndex; i++) blocks.push(range.parent.child(i));
    }
    if (!dispatch || !blocks.length || blocks.some((b) => b.type.name !== "paragraph")) {
      return editorCommands.wrapInList(type, attributes)(props);
    }
    const { anchor, head } = tr.selection;
    const all = tr.selection instanceof AllSelection;
    const list = listType.create(
      attributes,
      blocks.map((block) => item!.create(null, block)),
    );
    tr.replaceWith(range!.start, range!.end, list);
    // Past the list's and its item's starts, and each item before's start and end.
    const moved = (pos: number) => {
      let at = range!.start;
      let k = 0;
      while (k < blocks.length - 1 && at + blocks[k]!.nodeSize <= pos) at += blocks[k++]!.nodeSize;
      return pos + 2 + 2 * k;
    };
    tr.setSelection(
      all ? new AllSelection(tr.doc) : TextSelection.create(tr.doc, moved(anchor), moved(head)),
    );
    return true;
  };
}

/** The editor's own block commands as they act over grouped notes: over the notes made flat
 * when they could reach past a group (overBlocks), the lists made in one step. And the list
 * command over blocks of a group from inside a list on: the editor's own reads a range of the
 * group's blocks (one level down) as a range inside the list and lifts its items, where over
 * the document's blocks it makes them one list. */
export const GROUPED_COMMANDS = {
  wrapInList: overBlocks(wrapInList),
  wrapIn: overBlocks(editorCommands.wrapIn),
  toggleWrap: overBlocks(editorCommands.toggleWrap),
  lift: overBlocks(editorCommands.lift),
  setNode: overBlocks(editorCommands.setNode),
  toggleNode: overBlocks(editorCommands.toggleNode),
  clearNodes: overBlocks(editorCommands.clearNodes),
  toggleList: overBlocks<Parameters<typeof editorCommands.toggleList>>(
    (listName, itemName, keepMarks, attributes = {}) =>
      (props: CommandProps) => {
        const { state, chain, can, commands, tr, editor } = props;
        const range = state.selection.$from.blockRange(state.selection.$to);
        const { extensions } = editor.extensionManager;
        const inList = findParentNode((node) => isList(node.type.name, extensions));
        if (keepMarks || !range || !isGroup(range.parent) || !inList(state.selection)) {
          return editorCommands.toggleList(listName, itemName, keepMarks, attributes)(props);
        }
        const type = getNodeType(listName, state.schema);
        return chain()
          .command(() => can().wrapInList(type, attributes) || commands.clearNodes())
          .wrapInList(type, attributes)
          .command(() => joinListAround(tr, type, -1))
          .command(() => joinListAround(tr, type, 1))
          .run();
      },
  ),
};

/** The list keys' joins of an item with the one before or after it, stopped at the group: the
 * same walk up in short notes stops at the document, and two groups are no items to join. */
export const GroupJoins = Extension.create({
  name: "groupJoins",
  // After the editor's own commands, which these two stand in for.
  priority: 1,

  addCommands() {
    const join =
      (dir: -1 | 1) =>
      () =>
      ({ state, dispatch, tr }: CommandProps) => {
        try {
          const point = joinPoint(state.doc, state.selection.$from.pos, dir);
          if (point === undefined) return false;
          const { nodeBefore, nodeAfter } = state.doc.resolve(point);
          if (!nodeBefore || !nodeAfter || isGroup(nodeBefore)) return false;
          if (nodeBefore.type.spec.isolating || nodeAfter.type.spec.isolating) return false;
          tr.join(point, 2);
          if (dispatch) dispatch(tr);
          return true;
        } catch {
          return false;
        }
      };
    return {
      joinItemBackward: join(-1),
      joinItemForward: join(1),
    };
  },
});
