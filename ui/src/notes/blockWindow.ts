// Long notes (held in groups of blocks, see blockGroups) draw only the groups near the viewport
// and those the selection starts and ends in. Every other group is an empty box of its measured
// (or guessed) height with no DOM for its blocks, so that the web view builds, lays out and
// paints a few hundred blocks in notes of a hundred lines or of sixteen thousand.
import type { Node } from "@tiptap/pm/model";
import {
  AllSelection,
  Plugin,
  PluginKey,
  Selection,
  TextSelection,
  type EditorState,
  type Transaction,
} from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView, type NodeView } from "@tiptap/pm/view";
import { Extension } from "@tiptap/react";
import { isGrouped, NotesGroup, unitsOf } from "./blockGroups";

/** Groups drawn around the caret when the drawn part moves to it. */
export const AROUND_CARET = 3;
/** More groups than this drawn at once (after a long paste) and the drawn part moves to the caret. */
const MOST_DRAWN = 8;
// The height of a block until one has been measured.
const FIRST_GUESS_PX = 30;

const LONG = "notes-window";

/** The drawn groups: those from the one starting at `start` up to the one starting at `end`. */
export type Span = { start: number; end: number };
type WindowState = {
  span: Span | null;
  decorations: DecorationSet;
  // The drawn part moved to the caret, which the view then scrolls into sight.
  follow: boolean;
};
type Meta = { span: Span; follow: boolean };

export const windowKey = new PluginKey<WindowState>("notesWindow");

const OFF: WindowState = {
  span: null,
  decorations: DecorationSet.empty,
  follow: false,
};

/** The index of the top-level node that holds `pos` (the last one for the end of the doc). */
export function blockIndex(doc: Node, pos: number): number {
  return Math.min(doc.resolve(pos).index(0), doc.childCount - 1);
}

/** The position at which top-level node `index` starts (the doc's end past the last). */
export function blockStart(doc: Node, index: number): number {
  return index >= doc.childCount ? doc.content.size : doc.resolve(0).posAtIndex(index, 0);
}

/** The span of `count` top-level nodes centred on node `index`. */
export function spanAround(doc: Node, index: number, count = AROUND_CARET): Span {
  const from = Math.max(0, Math.min(index - (count >> 1), doc.childCount - count));
  const to = Math.min(doc.childCount, from + count);
  return { start: blockStart(doc, from), end: blockStart(doc, to) };
}

/** The top-level indices of a span: [from, to). */
export function spanBlocks(doc: Node, span: Span): [number, number] {
  const from = span.start >= doc.content.size ? doc.childCount : doc.resolve(span.start).index(0);
  const to = span.end >= doc.content.size ? doc.childCount : doc.resolve(span.end).index(0);
  return [from, to];
}

const DRAWN = { drawn: true };
const isDrawn = (decorations: readonly Decoration[]) =>
  decorations.some((d) => (d.spec as { drawn?: boolean }).drawn === true);

/** The drawn groups' decorations: the span and the groups the selection starts and ends in. */
function drawn(doc: Node, span: Span, selection: Selection): DecorationSet {
  const decorations: Decoration[] = [];
  const [from, to] = spanBlocks(doc, span);
  let pos = span.start;
  for (let i = from; i < to; i++) {
    const child = doc.child(i);
    decorations.push(Decoration.node(pos, pos + child.nodeSize, {}, DRAWN));
    pos += child.nodeSize;
  }
  const ends = new Set([blockIndex(doc, selection.anchor), blockIndex(doc, selection.head)]);
  for (const i of ends) {
    if (i >= from && i < to) continue;
    const at = blockStart(doc, i);
    decorations.push(Decoration.node(at, at + doc.child(i).nodeSize, {}, DRAWN));
  }
  return DecorationSet.create(doc, decorations);
}

/** The state of notes opened (or grown long): drawn at the caret, or at the top for Select All. */
function opened(state: EditorState): WindowState {
  const { doc, selection } = state;
  if (!isGrouped(doc)) return OFF;
  const at = selection instanceof AllSelection ? 0 : blockIndex(doc, selection.head);
  const span = spanAround(doc, at);
  return { span, decorations: drawn(doc, span, selection), follow: false };
}

function nextState(
  tr: Transaction,
  prev: WindowState,
  old: EditorState,
  state: EditorState,
): WindowState {
  const { doc, selection } = state;
  if (!isGrouped(doc)) return prev.span ? OFF : prev;
  const meta = tr.getMeta(windowKey) as Meta | undefined;
  if (meta) {
    return {
      span: meta.span,
      decorations: drawn(doc, meta.span, selection),
      follow: meta.follow,
    };
  }
  if (!prev.span) return opened(state);
  let span: Span = {
    start: tr.mapping.map(prev.span.start, 1),
    end: tr.mapping.map(prev.span.end, 1),
  };
  let follow = false;
  const [from, to] = spanBlocks(doc, span);
  const head = blockIndex(doc, selection.head);
  const away = !(selection instanceof AllSelection) && (head < from || head >= to);
  if (to - from > MOST_DRAWN || to <= from || ((tr.selectionSet || tr.docChanged) && away)) {
    span = spanAround(doc, head);
    follow = true;
  }
  if (!tr.docChanged && !tr.selectionSet && !follow)
    return prev.follow ? { ...prev, follow } : prev;
  if (!follow && sameDrawn(tr, old.selection, prev.span, span, selection)) {
    return { span, decorations: prev.decorations.map(tr.mapping, doc), follow };
  }
  return { span, decorations: drawn(doc, span, selection), follow };
}

const holds = (span: Span, selection: Selection) =>
  [selection.anchor, selection.head].every((pos) => pos >= span.start && pos < span.end);

/** Whether the same groups stay drawn: every change stayed inside one group and the selection's
 * ends are in the span, before and after. Their decorations are then mapped, not made again. */
function sameDrawn(
  tr: Transaction,
  before: Selection,
  prev: Span,
  span: Span,
  selection: Selection,
): boolean {
  if (tr.doc.childCount !== tr.before.childCount) return false;
  if (!holds(prev, before) || !holds(span, selection)) return false;
  return tr.mapping.maps.every((map, i) => {
    const doc = tr.docs[i]!;
    let inside = true;
    map.forEach((from, to) => {
      const $from = doc.resolve(from);
      if ($from.depth === 0 || to > $from.end(1)) inside = false;
    });
    return inside;
  });
}

/** Keys that edit or move the caret; held modifiers alone and shortcuts are not. */
function movesCaret(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  return !["Shift", "Control", "Alt", "Meta", "CapsLock", "Escape"].includes(event.key);
}

// What one element of the view knows of itself: the node it draws.
type Described = { pmViewDesc?: { node?: Node | null } };

/** The heights of groups as measured when drawn, and the guess for the others. */
class Sizes {
  private readonly heights = new WeakMap<Node, number>();
  private measuredSum = 0;
  private measuredBlocks = 0;
  // The boxes standing for groups not drawn, sized again when the guess changes.
  readonly boxes = new Set<GroupView>();

  private perBlock(): number {
    return this.measuredBlocks ? this.measuredSum / this.measuredBlocks : FIRST_GUESS_PX;
  }

  height(node: Node): number {
    return this.heights.get(node) ?? unitsOf(node) * this.perBlock();
  }

  /** Keeps a drawn group's height; true when the guess for the others changed. */
  keep(node: Node, height: number): boolean {
    if (this.heights.has(node) || height <= 0) return false;
    const before = Math.round(this.perBlock());
    this.heights.set(node, height);
    this.measuredSum += height;
    this.measuredBlocks += unitsOf(node);
    return Math.round(this.perBlock()) !== before;
  }
}

/** A group: its blocks when drawn, else an empty box of its height. */
class GroupView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM?: HTMLElement;
  private readonly drawn: boolean;

  constructor(
    private node: Node,
    decorations: readonly Decoration[],
    private readonly sizes: Sizes,
  ) {
    this.dom = document.createElement("div");
    this.dom.className = "notes-group";
    this.drawn = isDrawn(decorations);
    if (this.drawn) {
      this.contentDOM = this.dom;
    } else {
      sizes.boxes.add(this);
      this.size();
    }
  }

  size() {
    this.dom.style.height = `${Math.round(this.sizes.height(this.node))}px`;
  }

  update(node: Node, decorations: readonly Decoration[]): boolean {
    if (node.type !== this.node.type || isDrawn(decorations) !== this.drawn) return false;
    this.node = node;
    if (!this.drawn) this.size();
    return true;
  }

  destroy() {
    this.sizes.boxes.delete(this);
  }
}

/** Measures the drawn groups and moves the drawn part as the notes scroll. */
class WindowView {
  private waiting = 0;
  private afterFrame = 0;
  private afterFrameTimer: ReturnType<typeof setTimeout> | undefined;
  private followed: WindowState | null = null;
  private readonly scrolled = (event: Event) => {
    if (event.target === this.view.dom.parentElement) this.followViewport();
  };

  constructor(
    private readonly view: EditorView,
    private readonly sizes: Sizes,
  ) {
    document.addEventListener("scroll", this.scrolled, { capture: true, passive: true });
    this.update();
  }

  destroy() {
    document.removeEventListener("scroll", this.scrolled, { capture: true });
    if (this.waiting) cancelAnimationFrame(this.waiting);
    if (this.afterFrame) cancelAnimationFrame(this.afterFrame);
    clearTimeout(this.afterFrameTimer);
  }

  private box(): HTMLElement | null {
    return this.view.dom.isConnected ? this.view.dom.parentElement : null;
  }

  private element(index: number): HTMLElement | null {
    const { doc } = this.view.state;
    if (index >= doc.childCount) return null;
    const child = this.view.dom.children[index] as (HTMLElement & Described) | undefined;
    if (child?.pmViewDesc?.node === doc.child(index)) return child;
    const found = this.view.nodeDOM(blockStart(doc, index));
    return found instanceof HTMLElement ? found : null;
  }

  update() {
    const state = windowKey.getState(this.view.state);
    if (!state?.span) return;
    // Not in the window yet (the editor is built before it is shown): drawn once it is.
    if (!this.box()) {
      this.waiting ||= requestAnimationFrame(() => {
        this.waiting = 0;
        this.update();
      });
      return;
    }
    if (state.follow && state !== this.followed) this.scrollToHead();
    this.followed = state;
    // Drawn groups are measured once the frame is drawn, when reading their heights lays out
    // nothing of its own.
    this.measureAfterFrame();
  }

  private measureAfterFrame() {
    if (this.afterFrame) return;
    this.afterFrame = requestAnimationFrame(() => {
      this.afterFrameTimer = setTimeout(() => {
        this.afterFrame = 0;
        const state = windowKey.getState(this.view.state);
        if (state?.span && this.box()) this.measure(state.span);
      }, 0);
    });
  }

  /** Keeps the heights of drawn groups not measured before, and sizes the boxes of the others
   * again when the guess changed. */
  private measure(span: Span) {
    const { doc } = this.view.state;
    const [from, to] = spanBlocks(doc, span);
    let guessed = false;
    let element = from < to ? this.element(from) : null;
    for (let i = from; i < to && element; i++) {
      const next = this.element(i + 1);
      const height = next
        ? next.getBoundingClientRect().top - element.getBoundingClientRect().top
        : element.getBoundingClientRect().height;
      if (this.sizes.keep(doc.child(i), height)) guessed = true;
      element = next;
    }
    if (guessed) this.keepInPlace(() => this.sizes.boxes.forEach((box) => box.size()));
  }

  /** Makes a change that draws or sizes groups again, keeping the group at the top of the view
   * where it is on the screen, whatever the groups above it measure now. */
  private keepInPlace(change: () => void) {
    const box = this.box();
    const elements = this.view.dom.children;
    if (!box) {
      change();
      return;
    }
    const top = box.getBoundingClientRect().top;
    let anchor = 0;
    while (anchor < elements.length - 1 && elements[anchor]!.getBoundingClientRect().bottom <= top)
      anchor++;
    const before = elements[anchor]?.getBoundingClientRect().top;
    change();
    const after = this.view.dom.children[anchor]?.getBoundingClientRect().top;
    if (before !== undefined && after !== undefined && after !== before) {
      box.scrollTop += after - before;
    }
  }

  private scrollToHead() {
    const { node } = this.view.domAtPos(this.view.state.selection.head);
    const at = node instanceof Element ? node : node.parentElement;
    const block = at?.closest(".notes-group > *") ?? at;
    if (typeof block?.scrollIntoView === "function") block.scrollIntoView({ block: "nearest" });
  }

  /** Moves the drawn part when the viewport nears its edge: a viewport's height of groups is
   * drawn above and below what is in sight. The group at the top of the view stays where it is
   * on the screen, whatever the groups above it measure once drawn. */
  private followViewport() {
    const box = this.box();
    const state = windowKey.getState(this.view.state);
    if (!box || !state?.span) return;
    const { doc } = this.view.state;
    const elements = this.view.dom.children;
    if (elements.length !== doc.childCount) return;
    const [from, to] = spanBlocks(doc, state.span);
    const frame = box.getBoundingClientRect();
    const sight = box.clientHeight;
    const top = frame.top;
    const bottom = top + sight;
    const rect = (i: number) => elements[i]!.getBoundingClientRect();
    if (from < to && rect(from).top <= top - sight / 2 && rect(to - 1).bottom >= bottom + sight / 2)
      return;
    let newFrom = 0;
    while (newFrom < doc.childCount - 1 && rect(newFrom).bottom < top - sight) newFrom++;
    let newTo = newFrom;
    while (newTo < doc.childCount && rect(newTo).top <= bottom + sight) newTo++;
    newTo = Math.max(newTo, newFrom + 1);
    if (newFrom === from && newTo === to) return;
    const span = { start: blockStart(doc, newFrom), end: blockStart(doc, newTo) };
    this.keepInPlace(() => this.move({ span, follow: false }, this.pageSelection()));
  }

  // The selection as the page has it: a click or a script may have moved it before the editor
  // read the change, and the key acts where the page has it.
  private pageSelection(): Selection {
    const own = this.view.state.selection;
    const selection = this.view.dom.ownerDocument.getSelection();
    const { anchorNode, focusNode } = selection ?? {};
    if (!selection || !anchorNode || !focusNode || own instanceof AllSelection) return own;
    if (!this.view.dom.contains(anchorNode) || !this.view.dom.contains(focusNode)) return own;
    try {
      const { doc } = this.view.state;
      const anchor = this.view.posAtDOM(anchorNode, selection.anchorOffset);
      const head = this.view.posAtDOM(focusNode, selection.focusOffset);
      return TextSelection.between(doc.resolve(anchor), doc.resolve(head));
    } catch {
      return own;
    }
  }

  /** Brings the drawn part to the caret before a key acts there. */
  toCaret(): void {
    const state = windowKey.getState(this.view.state);
    if (!state?.span || this.view.state.selection instanceof AllSelection) return;
    const { doc } = this.view.state;
    const selection = this.pageSelection();
    const [from, to] = spanBlocks(doc, state.span);
    const head = blockIndex(doc, selection.head);
    if (head >= from && head < to) return;
    this.move({ span: spanAround(doc, head), follow: true }, selection);
  }

  /** Puts a typed character in at the page's selection, as the editor itself does for a
   * selection across blocks, with the editor's input rules and link handling first. */
  type(text: string): void {
    const selection = this.pageSelection();
    if (!selection.eq(this.view.state.selection)) {
      this.view.dispatch(this.view.state.tr.setSelection(selection));
    }
    const { state } = this.view;
    const { from, to } = state.selection;
    const plain = () => this.view.state.tr.insertText(text).scrollIntoView();
    const handled = this.view.someProp("handleTextInput", (f) =>
      f(this.view, from, to, text, plain),
    );
    if (!handled) this.view.dispatch(plain());
  }

  // The page's selection goes with a move, else drawing the move would put back the old one.
  private move(meta: Meta, selection: Selection) {
    const tr = this.view.state.tr.setMeta(windowKey, meta);
    if (!selection.eq(this.view.state.selection)) tr.setSelection(selection);
    this.view.dispatch(tr);
  }
}

// Ctrl+Home and Ctrl+End: the web view alone would stop at the first or last drawn block.
function toDocEdge(view: EditorView, event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || (event.key !== "Home" && event.key !== "End"))
    return false;
  const { state } = view;
  const edge = event.key === "Home" ? Selection.atStart(state.doc) : Selection.atEnd(state.doc);
  const selection = event.shiftKey
    ? TextSelection.between(state.selection.$anchor, edge.$head)
    : edge;
  view.dispatch(state.tr.setSelection(selection).scrollIntoView());
  return true;
}

// Made with the first group's view, which comes before the window's own.
const sizes = new WeakMap<EditorView, Sizes>();
const sizesOf = (view: EditorView) => {
  let found = sizes.get(view);
  if (!found) sizes.set(view, (found = new Sizes()));
  return found;
};

/** The group drawn as the window has it. The editor's own nodes' views are there before its
 * plugins: so the first drawing of opened notes, made before the window's plugin, draws every
 * group as an empty box instead of every block. */
export const WindowedGroup = NotesGroup.extend({
  addNodeView() {
    return ({ node, view, decorations }) => new GroupView(node, decorations, sizesOf(view));
  },
});

export const BlockWindow = Extension.create({
  name: "blockWindow",
  // Before the keymaps, so the caret's block is drawn before a key acts on it.
  priority: 1000,

  addProseMirrorPlugins() {
    const views = new WeakMap<EditorView, WindowView>();
    return [
      new Plugin<WindowState>({
        key: windowKey,
        state: {
          init: (_config, state) => opened(state),
          apply: (tr, prev, old, state) => nextState(tr, prev, old, state),
        },
        props: {
          decorations: (state) => windowKey.getState(state)?.decorations,
          attributes: (state): Record<string, string> =>
            windowKey.getState(state)?.span ? { class: LONG } : {},
          // A character typed into long notes goes in through the editor, not the web view:
          // the web view's own typing is read back from the page after it, the editor's costs
          // the same at any length.
          handleKeyPress(view, event) {
            if (!windowKey.getState(view.state)?.span || view.composing) return false;
            if (!event.charCode || (event.ctrlKey && !event.altKey) || event.metaKey) return false;
            const text = String.fromCodePoint(event.charCode);
            if (/[\r\n]/.test(text)) return false;
            views.get(view)?.type(text);
            return true;
          },
          handleKeyDown(view, event) {
            if (!windowKey.getState(view.state)?.span) return false;
            if (toDocEdge(view, event)) return true;
            if (movesCaret(event)) views.get(view)?.toCaret();
            return false;
          },
        },
        view(editorView) {
          const windowView = new WindowView(editorView, sizesOf(editorView));
          views.set(editorView, windowView);
          return windowView;
        },
      }),
    ];
  },
});
