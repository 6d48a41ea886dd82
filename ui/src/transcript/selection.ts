// Mapping between the browser's selection and (paragraph index, character offset) positions.
import type { Caret } from "./editor";

const TEXT_SELECTOR = "[data-text]";
const ROW_SELECTOR = "[data-index]";

function textElementOf(node: Node, root: HTMLElement): HTMLElement | null {
  const element = node instanceof HTMLElement ? node : node.parentElement;
  const text = element?.closest<HTMLElement>(TEXT_SELECTOR) ?? null;
  return text && root.contains(text) ? text : null;
}

function indexOfRow(element: Element | null): number | null {
  const row = element?.closest<HTMLElement>(ROW_SELECTOR);
  if (!row) return null;
  const index = Number(row.dataset.index);
  return Number.isInteger(index) ? index : null;
}

function textLength(element: HTMLElement): number {
  if (element.dataset.length !== undefined) return Number(element.dataset.length);
  let length = 0;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) length += (n as Text).data.length;
  return length;
}

/** The model position of a DOM point, or null when it lies outside the transcript. */
export function caretOf(root: HTMLElement, node: Node, offset: number): Caret | null {
  const text = textElementOf(node, root);
  if (!text) {
    // A point between rows (or inside a row's label): the start of the row after it.
    if (node === root) {
      // The rows around the point, past the spacers a long transcript keeps instead of rows.
      const children = [...root.childNodes].filter(
        (c): c is HTMLElement => c instanceof HTMLElement && c.matches(ROW_SELECTOR),
      );
      const after = [...root.childNodes]
        .slice(offset)
        .find((c): c is HTMLElement => c instanceof HTMLElement && c.matches(ROW_SELECTOR));
      if (after) return { paragraph: Number(after.dataset.index), offset: 0 };
      const row = children.at(-1);
      if (!row) return null;
      const last = row.querySelector<HTMLElement>(TEXT_SELECTOR);
      return { paragraph: Number(row.dataset.index), offset: last ? textLength(last) : 0 };
    }
    const index = indexOfRow(node instanceof Element ? node : node.parentElement);
    return index === null ? null : { paragraph: index, offset: 0 };
  }
  const index = indexOfRow(text);
  if (index === null) return null;
  if (text.dataset.length !== undefined)
    return { paragraph: index, offset: offsetInParts(text, node, offset) };
  const before = document.createRange();
  before.setStart(text, 0);
  before.setEnd(node, offset);
  return { paragraph: index, offset: before.toString().length };
}

/** The offset of a DOM point in a paragraph drawn in parts: its part's start and as far as the
 * point is into the part's text; a point between parts is the start of the one after it. */
function offsetInParts(text: HTMLElement, node: Node, offset: number): number {
  if (node === text) return offset === 0 ? 0 : textLength(text);
  const element = node instanceof HTMLElement ? node : node.parentElement;
  const part = element?.closest<HTMLElement>("[data-from]");
  if (part && part.dataset.part !== undefined) {
    const before = document.createRange();
    before.setStart(part, 0);
    before.setEnd(node, offset);
    return Number(part.dataset.from) + before.toString().length;
  }
  if (part) return Number(part.dataset.from);
  const next = node instanceof HTMLElement ? node.children[offset] : undefined;
  return next instanceof HTMLElement && next.dataset.from !== undefined
    ? Number(next.dataset.from)
    : textLength(text);
}

/** The drawn part of a paragraph drawn in parts that holds an offset, or null when it is not
 * drawn. */
function partHolding(text: HTMLElement, offset: number): HTMLElement | null {
  let end: HTMLElement | null = null;
  for (const part of text.querySelectorAll<HTMLElement>("[data-part]")) {
    const from = Number(part.dataset.from);
    const to = Number(part.dataset.to);
    if (from <= offset && offset < to) return part;
    if (offset === to) end = part;
  }
  return end;
}

export interface SelectionCarets {
  anchor: Caret;
  focus: Caret;
  from: Caret;
  to: Caret;
  collapsed: boolean;
}

export function compareCarets(a: Caret, b: Caret): number {
  return a.paragraph - b.paragraph || a.offset - b.offset;
}

/** The current selection inside the transcript, ordered. */
export function readSelection(root: HTMLElement): SelectionCarets | null {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.anchorNode || !selection.focusNode)
    return null;
  if (!root.contains(selection.anchorNode) || !root.contains(selection.focusNode)) return null;
  const anchor = caretOf(root, selection.anchorNode, selection.anchorOffset);
  const focus = caretOf(root, selection.focusNode, selection.focusOffset);
  if (!anchor || !focus) return null;
  const forward = compareCarets(anchor, focus) <= 0;
  return {
    anchor,
    focus,
    from: forward ? anchor : focus,
    to: forward ? focus : anchor,
    collapsed: compareCarets(anchor, focus) === 0,
  };
}

/** The DOM point of a model position. */
export function domPoint(root: HTMLElement, caret: Caret): { node: Node; offset: number } | null {
  const row = root.querySelector<HTMLElement>(`[data-index="${caret.paragraph}"]`);
  const text = row?.querySelector<HTMLElement>(TEXT_SELECTOR);
  if (!text) return null;
  let left = caret.offset;
  let within: HTMLElement | null = text;
  if (text.dataset.length !== undefined) {
    within = partHolding(text, caret.offset);
    if (!within) return null;
    left -= Number(within.dataset.from);
  }
  const walker = document.createTreeWalker(within, NodeFilter.SHOW_TEXT);
  let last: Text | null = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text;
    if (left <= t.data.length) return { node: t, offset: left };
    left -= t.data.length;
    last = t;
  }
  return last ? { node: last, offset: last.data.length } : { node: within, offset: 0 };
}

/** Selects a range of the model (a caret when `to` is left out). */
export function applySelection(root: HTMLElement, from: Caret, to: Caret = from) {
  const start = domPoint(root, from);
  const end = domPoint(root, to);
  const selection = window.getSelection();
  if (!start || !end || !selection) return;
  // Each change of the selection has the web view lay out the text and tell the input method
  // about it, which costs a long paragraph dearly: a selection already in place is kept, and
  // another is put in one step.
  if (
    selection.rangeCount === 1 &&
    selection.anchorNode === start.node &&
    selection.anchorOffset === start.offset &&
    selection.focusNode === end.node &&
    selection.focusOffset === end.offset
  )
    return;
  selection.setBaseAndExtent(start.node, start.offset, end.node, end.offset);
}

/** The selected part of each paragraph a selection touches. */
export function selectedParts(
  from: Caret,
  to: Caret,
  lengthOf: (paragraph: number) => number,
): { paragraph: number; from: number; to: number }[] {
  const parts = [];
  for (let p = from.paragraph; p <= to.paragraph; p += 1) {
    const start = p === from.paragraph ? from.offset : 0;
    const end = p === to.paragraph ? to.offset : lengthOf(p);
    parts.push({ paragraph: p, from: start, to: end });
  }
  return parts;
}
