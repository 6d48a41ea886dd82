// The rows of a long transcript that are in the document: those near the viewport, each
// measured once drawn and its height kept, with spacers standing for the rest. Typing, a find
// step and a frame then cost the same in any length of transcript.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  createElement,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type RefObject,
} from "react";
import type { Paragraph } from "./document";
import type { Caret } from "./editor";
import { firstShownOffset, revealOffset } from "./partView";
import { applySelection, domPoint, readSelection } from "./selection";

/** From this many paragraphs on, only the rows near the viewport are in the document. */
export const VIRTUAL_FROM = 300;
/** Rows kept above and below the viewport, so that the caret always has a row to move to. */
const OVERSCAN = 12;

/** The scrolling box the transcript sits in. */
export function scrollBox(element: HTMLElement | null): HTMLElement | null {
  for (let e = element?.parentElement ?? null; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

/** The paragraph the play head is in, else the first. */
export function playingParagraph(paragraphs: Paragraph[], seconds: number): number {
  if (!(seconds > 0)) return 0;
  let at = 0;
  for (let lo = 0, hi = paragraphs.length - 1; lo <= hi;) {
    const mid = (lo + hi) >> 1;
    if (paragraphs[mid].start <= seconds) {
      at = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return at;
}

/** The rows to draw from: how many, each one's view and its lasting key. */
export interface Rows<V> {
  count: number;
  at(index: number): V | undefined;
  /** The same function while the rows keep their keys. */
  keyAt(index: number): number;
}

/** The rows of a list of items with ids. */
export function listRows<V extends { id: number }>(list: readonly V[]): Rows<V> {
  return { count: list.length, at: (i) => list[i], keyAt: (i) => list[i]?.id ?? i };
}

export function useRowWindow<V>(rootRef: RefObject<HTMLDivElement | null>, rows: Rows<V>) {
  const virtual = rows.count >= VIRTUAL_FROM;
  const [margin, setMargin] = useState(0);
  const boxOf = useRef<{ root: HTMLElement | null; box: HTMLElement | null }>({
    root: null,
    box: null,
  });
  // The list's functions are read afresh on every render, never kept by a memo.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    enabled: virtual,
    count: virtual ? rows.count : 0,
    // Looked up once: reading the styles up the tree on every render would make the web view
    // work out the page's style again after each change.
    getScrollElement: () => {
      const root = rootRef.current;
      if (boxOf.current.root !== root) boxOf.current = { root, box: scrollBox(root) };
      return boxOf.current.box;
    },
    estimateSize: () => 52,
    overscan: OVERSCAN,
    gap: 2,
    scrollMargin: margin,
    // A new function makes the list work out every row's place again.
    getItemKey: rows.keyAt,
  });
  // Where the rows start inside the scrolling box, for the list's offsets.
  useLayoutEffect(() => {
    const root = rootRef.current;
    const box = scrollBox(root);
    if (!virtual || !root || !box) return;
    const top = root.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
    setMargin(Math.max(0, Math.round(top)));
  }, [virtual, rootRef]);
  const reveal = useRef((index: number, offset?: number) => {
    void index;
    void offset;
  });
  reveal.current = (index: number, offset?: number) => {
    const row = rootRef.current?.querySelector<HTMLElement>(`[data-index="${index}"]`);
    // A paragraph drawn in parts is far taller than a view: the offset's place is shown.
    if (row && revealOffset(row, offset ?? 0, scrollBox(row))) return;
    if (virtual) virtualizer.scrollToIndex(index, { align: "center" });
    else row?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  };
  const items = virtual ? virtualizer.getVirtualItems() : null;
  const shown = (
    items
      ? items.map((item) => rows.at(item.index))
      : Array.from({ length: rows.count }, (_, i) => rows.at(i))
  ).filter((view): view is V => view !== undefined);
  const spaceAbove = items?.length ? Math.max(0, items[0].start - margin) : 0;
  const spaceBelow = items?.length
    ? Math.max(0, virtualizer.getTotalSize() - (items[items.length - 1].end - margin))
    : 0;

  return {
    items,
    shown,
    spaceAbove,
    spaceBelow,
    measureRef: items ? virtualizer.measureElement : undefined,
    reveal,
  };
}

/** The first paragraph whose row shows in the scrolling box, else the first. */
export function firstInView(root: HTMLElement | null): number {
  const box = scrollBox(root)?.getBoundingClientRect();
  if (!root || !box) return 0;
  for (const row of root.querySelectorAll<HTMLElement>("[data-index]")) {
    if (row.getBoundingClientRect().bottom > box.top) return Number(row.dataset.index) || 0;
  }
  return 0;
}

/** Focuses the transcript with a selection of its own: the web view, focusing editable text,
 * would put its caret at the top and scroll there, away from the rows the reader sees. */
export function focusInPlace(root: HTMLElement, place: () => void) {
  const box = scrollBox(root);
  const top = box?.scrollTop ?? 0;
  place();
  if (document.activeElement !== root) root.focus?.({ preventScroll: true });
  if (box && box.scrollTop !== top) box.scrollTop = top;
  place();
}

/** Whether a paragraph's row is in the document. */
export function drawnRow(root: HTMLElement | null, index: number): boolean {
  return !!root?.querySelector(`[data-index="${index}"] [data-text]`);
}

/** Stands for the rows left out above or below the drawn ones. */
export function Spacer({ height }: { height: number }) {
  return createElement("div", { contentEditable: false, "aria-hidden": true, style: { height } });
}

/** Focus that arrives by keyboard (a project opened with Enter, the skip link) brings a caret: at
 * the play head's paragraph, else the first, so that typing and arrows work without a click. A
 * press of the pointer places its own caret. */
export function useKeyboardCaret({
  rootRef,
  readOnly,
  at,
  pendingCaret: pendingCaretRef,
  reveal,
}: {
  rootRef: RefObject<HTMLDivElement | null>;
  readOnly: boolean;
  at: () => number;
  pendingCaret: RefObject<Caret | null>;
  reveal: RefObject<(index: number, offset?: number) => void>;
}) {
  const pointer = useRef(false);
  return {
    onPointerDown: () => {
      pointer.current = true;
    },
    onFocus: (event: FocusEvent<HTMLDivElement>) => {
      const byPointer = pointer.current;
      pointer.current = false;
      const root = rootRef.current;
      if (byPointer || readOnly || !root || event.target !== root || readSelection(root)) return;
      const index = at();
      const row = root.querySelector(`[data-index="${index}"]`);
      // In a paragraph drawn in parts, where the reader is: its start may be far away.
      const offset = (row && firstShownOffset(row, scrollBox(root))) ?? 0;
      if (domPoint(root, { paragraph: index, offset }))
        applySelection(root, { paragraph: index, offset });
      else {
        pendingCaretRef.current = { paragraph: index, offset: 0 };
        reveal.current(index);
      }
    },
  };
}
