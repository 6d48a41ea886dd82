// Long notes draw only the blocks near the viewport and the selection's ends. Every block stays in
// the editor's document and in the DOM, but the others are out of the layout (display: none, see
// the theme) and the editor's padding stands for their height, so the web view lays out and
// paints the same few blocks in notes of a hundred lines or of sixteen thousand.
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
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";
import { Extension } from "@tiptap/react";

/** From this many top-level blocks on, only some of them are drawn. */
export const WINDOW_FROM = 400;
/** Blocks drawn around the caret when the drawn part moves to it. */
export const AROUND_CARET = 80;
/** More blocks than this drawn at once (after a long paste) and the drawn part moves to the caret. */
const MOST_DRAWN = 600;
// The height of a block until one has been measured.
const FIRST_GUESS_PX = 30;

const SHOWN = "notes-shown";
const LONG = "notes-window";

/** The drawn blocks: those from the block starting at `start` up to the one starting at `end`. */
export type Span = { start: number; end: number };
type WindowState = {
  span: Span | null;
  decorations: DecorationSet;
  // The drawn part moved to the caret, which the view then scrolls into sight.
  follow: boolean;
  // The drawn part or the blocks around it changed, so the padding is worked out again.
  moved: boolean;
};
type Meta = { span: Span; follow: boolean };

export const windowKey = new PluginKey<WindowState>("notesWindow");

const OFF: WindowState = {
  span: null,
  decorations: DecorationSet.empty,
  follow: false,
  moved: true,
};

/** The index of the top-level block that holds `pos` (the last block for the end of the doc). */
export function blockIndex(doc: Node, pos: number): number {
  return Math.min(doc.resolve(pos).index(0), doc.childCount - 1);
}

/** The position at which top-level block `index` starts (the doc's end past the last). */
export function blockStart(doc: Node, index: number): number {
  return index >= doc.childCount ? doc.content.size : doc.resolve(0).posAtIndex(index, 0);
}

/** The span of `count` blocks centred on block `index`. */
export function spanAround(doc: Node, index: number, count = AROUND_CARET): Span {
  const from = Math.max(0, Math.min(index - (count >> 1), doc.childCount - count));
  const to = Math.min(doc.childCount, from + count);
  return { start: blockStart(doc, from), end: blockStart(doc, to) };
}

/** The block indices of a span: [from, to). */
export function spanBlocks(doc: Node, span: Span): [number, number] {
  const from = span.start >= doc.content.size ? doc.childCount : doc.resolve(span.start).index(0);
  const to = span.end >= doc.content.size ? doc.childCount : doc.resolve(span.end).index(0);
  return [from, to];
}

/** Whether a step of the transaction changed anything outside the span. */
function changedOutside(tr: Transaction, span: Span): boolean {
  let { start, end } = span;
  let outside = false;
  for (const map of tr.mapping.maps) {
    map.forEach((from, to) => {
      if (from < start || to > end) outside = true;
    });
    start = map.map(start, 1);
    end = map.map(end, 1);
  }
  return outside;
}

/** The drawn blocks' decorations: the span and the blocks the selection starts and ends in. */
function drawn(doc: Node, span: Span, selection: Selection): DecorationSet {
  const decorations: Decoration[] = [];
  const [from, to] = spanBlocks(doc, span);
  let pos = span.start;
  for (let i = from; i < to; i++) {
    const child = doc.child(i);
    decorations.push(Decoration.node(pos, pos + child.nodeSize, { class: SHOWN }));
    pos += child.nodeSize;
  }
  const ends = new Set([blockIndex(doc, selection.anchor), blockIndex(doc, selection.head)]);
  for (const i of ends) {
    if (i >= from && i < to) continue;
    const at = blockStart(doc, i);
    decorations.push(Decoration.node(at, at + doc.child(i).nodeSize, { class: SHOWN }));
  }
  return DecorationSet.create(doc, decorations);
}

/** The state of notes opened (or grown long): drawn at the caret, or at the top for Select All. */
function opened(state: EditorState): WindowState {
  const { doc, selection } = state;
  if (doc.childCount < WINDOW_FROM) return OFF;
  const at = selection instanceof AllSelection ? 0 : blockIndex(doc, selection.head);
  const span = spanAround(doc, at);
  return { span, decorations: drawn(doc, span, selection), follow: false, moved: true };
}

function nextState(
  tr: Transaction,
  prev: WindowState,
  old: EditorState,
  state: EditorState,
): WindowState {
  const { doc, selection } = state;
  if (doc.childCount < WINDOW_FROM) return prev.span ? OFF : { ...OFF, moved: false };
  const meta = tr.getMeta(windowKey) as Meta | undefined;
  if (meta) {
    return {
      span: meta.span,
      decorations: drawn(doc, meta.span, selection),
      follow: meta.follow,
      moved: true,
    };
  }
  if (!prev.span) return opened(state);
  let span: Span = {
    start: tr.mapping.map(prev.span.start, 1),
    end: tr.mapping.map(prev.span.end, 1),
  };
  let moved = tr.docChanged && changedOutside(tr, prev.span);
  let follow = false;
  const [from, to] = spanBlocks(doc, span);
  const head = blockIndex(doc, selection.head);
  const away = !(selection instanceof AllSelection) && (head < from || head >= to);
  if (to - from > MOST_DRAWN || to <= from || ((tr.selectionSet || tr.docChanged) && away)) {
    span = spanAround(doc, head);
    follow = true;
    moved = true;
  }
  if (!tr.docChanged && !tr.selectionSet && !moved) return { ...prev, follow: false, moved };
  if (!follow && sameDrawn(tr, old.selection, prev.span, span, selection)) {
    return { span, decorations: prev.decorations.map(tr.mapping, doc), follow, moved };
  }
  return { span, decorations: drawn(doc, span, selection), follow, moved };
}

const holds = (span: Span, selection: Selection) =>
  [selection.anchor, selection.head].every((pos) => pos >= span.start && pos < span.end);

/** Whether the same blocks stay drawn: every change stayed inside one block and the selection's
 * ends are in the span, before and after. Their decorations are then mapped: made again, they
 * cost a walk of every block for each drawn one, a keystroke's worth at 16,000 blocks. */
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

/** Measures the drawn blocks, keeps the padding for the others, and moves the drawn part as the
 * notes scroll. */
class WindowView {
  private readonly heights = new WeakMap<Node, number>();
  private measuredSum = 0;
  private measuredCount = 0;
  // Tops of every block by the heights known (prefix sums), and their positions, for one doc.
  private tops: Float64Array | null = null;
  private starts: Float64Array | null = null;
  private topsDoc: Node | null = null;
  private waiting = 0;
  private afterFrame = 0;
  private afterFrameTimer: ReturnType<typeof setTimeout> | undefined;
  private followed: WindowState | null = null;
  private readonly scrolled = (event: Event) => {
    if (event.target === this.view.dom.parentElement) this.followViewport();
  };

  constructor(private readonly view: EditorView) {
    document.addEventListener("scroll", this.scrolled, { capture: true, passive: true });
    this.update();
  }

  destroy() {
    document.removeEventListener("scroll", this.scrolled, { capture: true });
    if (this.waiting) cancelAnimationFrame(this.waiting);
    if (this.afterFrame) cancelAnimationFrame(this.afterFrame);
    clearTimeout(this.afterFrameTimer);
    this.setPadding(0, 0);
  }

  private box(): HTMLElement | null {
    return this.view.dom.isConnected ? this.view.dom.parentElement : null;
  }

  private guess(): number {
    return this.measuredCount ? this.measuredSum / this.measuredCount : FIRST_GUESS_PX;
  }

  private height(node: Node): number {
    return this.heights.get(node) ?? this.guess();
  }

  private element(index: number, pos: number): HTMLElement | null {
    const { doc } = this.view.state;
    const child = this.view.dom.children[index] as (HTMLElement & Described) | undefined;
    if (child?.pmViewDesc?.node === doc.child(index)) return child;
    const found = this.view.nodeDOM(pos);
    return found instanceof HTMLElement ? found : null;
  }

  update() {
    const state = windowKey.getState(this.view.state);
    if (!state?.span) {
      this.setPadding(0, 0);
      return;
    }
    // Not in the window yet (the editor is built before it is shown): measured once it is.
    if (!this.box()) {
      this.waiting ||= requestAnimationFrame(() => {
        this.waiting = 0;
        this.update();
      });
      return;
    }
    // A key within the drawn part: its block is measured once the frame is drawn, when reading
    // its height lays out nothing of its own.
    if (!state.moved && !state.follow) {
      this.measureAfterFrame();
      return;
    }
    const grew = this.measure(state.span);
    if (state.moved || grew) this.pad(state.span);
    if (state.follow && state !== this.followed) this.scrollToHead();
    this.followed = state;
  }

  private measureAfterFrame() {
    if (this.afterFrame) return;
    this.afterFrame = requestAnimationFrame(() => {
      this.afterFrameTimer = setTimeout(() => {
        this.afterFrame = 0;
        const state = windowKey.getState(this.view.state);
        if (state?.span && this.box() && this.measure(state.span)) this.pad(state.span);
      }, 0);
    });
  }

  /** Keeps the heights of drawn blocks not measured before; true when the guess changed. */
  private measure(span: Span): boolean {
    const { doc } = this.view.state;
    const [from, to] = spanBlocks(doc, span);
    const before = Math.round(this.guess());
    let pos = span.start;
    let element = from < to ? this.element(from, pos) : null;
    for (let i = from; i < to && element; i++) {
      const node = doc.child(i);
      const nextPos = pos + node.nodeSize;
      const next = i + 1 < to ? this.element(i + 1, nextPos) : null;
      if (!this.heights.has(node)) {
        const height = next
          ? next.getBoundingClientRect().top - element.getBoundingClientRect().top
          : element.getBoundingClientRect().height;
        if (height > 0) {
          this.heights.set(node, height);
          this.measuredSum += height;
          this.measuredCount += 1;
          this.topsDoc = null;
        }
      }
      element = next;
      pos = nextPos;
    }
    return Math.round(this.guess()) !== before;
  }

  /** The top of every block and where each starts, by the heights known. */
  private layout(): { tops: Float64Array; starts: Float64Array } {
    const { doc } = this.view.state;
    if (this.topsDoc !== doc || !this.tops || !this.starts) {
      const tops = new Float64Array(doc.childCount + 1);
      const starts = new Float64Array(doc.childCount + 1);
      doc.forEach((node, offset, i) => {
        tops[i + 1] = tops[i]! + this.height(node);
        starts[i] = offset;
      });
      starts[doc.childCount] = doc.content.size;
      this.tops = tops;
      this.starts = starts;
      this.topsDoc = doc;
    }
    return { tops: this.tops, starts: this.starts };
  }

  private pad(span: Span) {
    const { doc, selection } = this.view.state;
    const [from, to] = spanBlocks(doc, span);
    const { tops } = this.layout();
    let above = tops[from]!;
    let below = tops[doc.childCount]! - tops[to]!;
    for (const i of new Set([blockIndex(doc, selection.anchor), blockIndex(doc, selection.head)])) {
      if (i < from) above -= this.height(doc.child(i));
      else if (i >= to) below -= this.height(doc.child(i));
    }
    this.setPadding(above, below);
  }

  private setPadding(above: number, below: number) {
    const box = this.view.dom.parentElement;
    if (!box) return;
    box.style.setProperty("--notes-above", `${Math.max(0, Math.round(above))}px`);
    box.style.setProperty("--notes-below", `${Math.max(0, Math.round(below))}px`);
  }

  private scrollToHead() {
    const { doc, selection } = this.view.state;
    const index = blockIndex(doc, selection.head);
    const element = this.element(index, blockStart(doc, index));
    if (typeof element?.scrollIntoView === "function") element.scrollIntoView({ block: "nearest" });
  }

  /** Moves the drawn part when the viewport nears its edge: a viewport's height of blocks is
   * drawn above and below what is in sight. */
  private followViewport() {
    const box = this.box();
    const state = windowKey.getState(this.view.state);
    if (!box || !state?.span) return;
    const { doc } = this.view.state;
    const [from, to] = spanBlocks(doc, state.span);
    const first = from < to ? this.element(from, state.span.start) : null;
    if (!first) return;
    const { tops, starts } = this.layout();
    // Where the first drawn block stands in the box, less where the heights put it.
    const origin =
      first.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    const shift = origin - tops[from]!;
    const top = box.scrollTop - shift;
    const sight = box.clientHeight;
    const bottom = top + sight;
    if (tops[from]! <= top - sight / 2 && tops[to]! >= bottom + sight / 2) return;
    const newFrom = Math.max(0, lastAtOrBefore(tops, top - sight));
    const newTo = Math.min(doc.childCount, lastAtOrBefore(tops, bottom + sight) + 1);
    if (newFrom === from && newTo === to) return;
    const span = { start: starts[newFrom]!, end: starts[newTo]! };
    this.move({ span, follow: false }, this.pageSelection());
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

/** The last index whose value is at or before `y` in ascending values. */
export function lastAtOrBefore(values: Float64Array, y: number): number {
  let lo = 0;
  let hi = values.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (values[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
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
          // the web view's own typing walks the blocks out of the layout (11 to 19 ms a key at
          // 16,000), the editor's costs the same at any length.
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
          const windowView = new WindowView(editorView);
          views.set(editorView, windowView);
          return windowView;
        },
      }),
    ];
  },
});
