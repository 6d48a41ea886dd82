// A huge paragraph drawn in parts: the parts near the view (and the one holding the caret) as
// text, the others as space of the height they were measured at or are estimated to take. The
// reader's place is held while parts above it are drawn or measured.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type Dispatch,
  type RefObject,
  type SetStateAction,
} from "react";
import { flushSync } from "react-dom";
import { decorate, type Decorations } from "./decorate";
import { DRAW_PART, offsetAtY, offsetY, partBlocks } from "./partView";
import { TextPieces } from "./TextPieces";
import { keptSpaces } from "./textNode";
import { cutParts, partAt, partDecorations, updateParts, type Part } from "./textParts";
import { scrollBox } from "./useRowWindow";

/** The box the paragraph scrolls in; the page's own where none is. */
const boxOf = (element: HTMLElement | null) => scrollBox(element) ?? document.documentElement;

let lastId = 0;
const nextId = () => (lastId += 1);

/** The web view lays out at most about 33 million pixels: a paragraph's estimated space stays
 * within a tenth of that. */
const MOST_SPACE = 3_000_000;
/** Pixels a character takes before any part was measured: a line of about 100 at 20 px. */
const GUESS_PER_CHAR = 0.2;

/** The model range whose parts are drawn, from a part's start to a part's end. */
interface Shown {
  from: number;
  to: number;
}

/** The reader's place: the top of a drawn part, or an offset inside a space, and its height on
 * the screen. */
type Anchor = { id: number; y: number } | { offset: number; y: number };

export function HugeText({ text, decorations }: { text: string; decorations: Decorations }) {
  const ref = useRef<HTMLDivElement>(null);
  const [held, setHeld] = useState(() => ({ text, parts: cutParts(text, 0, text.length, nextId) }));
  let parts = held.parts;
  if (held.text !== text) {
    parts = updateParts(held.parts, held.text, text, nextId);
    setHeld({ text, parts });
  }
  const [measured, setMeasured] = useState<ReadonlyMap<number, number>>(() => new Map());
  const [perChar, setPerChar] = useState(0);
  const [shown, setShown] = useState<Shown | null>(null);
  const [keep, setKeep] = useState<number | null>(null);
  // The part a composition changed on the screen is drawn afresh, under a new key.
  const [composed, setComposed] = useState({ from: -1, count: 0 });
  const charPx = Math.min(perChar || GUESS_PER_CHAR, MOST_SPACE / Math.max(1, text.length));
  const drawnHere = (p: Part) =>
    (shown !== null && p.end > shown.from && p.start < shown.to) ||
    (keep !== null && p.start <= keep && (keep < p.end || p.end === text.length));
  const blocks: ReactNode[] = [];
  let space = 0;
  let spaceFrom = -1;
  const endSpace = (to: number) => {
    if (spaceFrom < 0) return;
    blocks.push(<Space key={`s${spaceFrom}`} from={spaceFrom} to={to} height={space} />);
    spaceFrom = -1;
    space = 0;
  };
  for (const p of parts) {
    if (drawnHere(p)) {
      endSpace(p.start);
      blocks.push(
        <HugePart
          key={p.start === composed.from ? `${p.id}:${composed.count}` : p.id}
          id={p.id}
          from={p.start}
          to={p.end}
          text={text.slice(p.start, p.end)}
          decorations={decorations}
        />,
      );
      continue;
    }
    if (spaceFrom < 0) spaceFrom = p.start;
    space += measured.get(p.id) ?? (p.end - p.start) * charPx;
  }
  endSpace(text.length);

  useDrawnNearView(ref, parts, measured, { setMeasured, setPerChar, setShown, perChar });
  useCaretPart(ref, setKeep);
  useEffect(() => {
    const element = ref.current;
    const onDraw = (event: Event) =>
      flushSync(() => setKeep((event as CustomEvent<number>).detail));
    element?.addEventListener(DRAW_PART, onDraw);
    return () => element?.removeEventListener(DRAW_PART, onDraw);
  }, []);
  useEffect(() => {
    const element = ref.current;
    const onEnd = () => {
      const node = window.getSelection()?.focusNode;
      const part = (node instanceof Element ? node : node?.parentElement)?.closest<HTMLElement>(
        "[data-part]",
      );
      if (part && element?.contains(part))
        setComposed((c) => ({ from: Number(part.dataset.from), count: c.count + 1 }));
    };
    // The editable root the composition ran in is the event's target, not this paragraph.
    document.addEventListener("compositionend", onEnd);
    return () => document.removeEventListener("compositionend", onEnd);
  }, []);
  return (
    <div ref={ref} data-parts="">
      {blocks}
    </div>
  );
}

/** After each drawing: the place held, the drawn parts measured, and the parts near the view
 * worked out again; a scroll or a new width works them out again too. */
function useDrawnNearView(
  ref: RefObject<HTMLDivElement | null>,
  parts: Part[],
  measured: ReadonlyMap<number, number>,
  set: {
    setMeasured: (m: ReadonlyMap<number, number>) => void;
    setPerChar: (px: number) => void;
    setShown: Dispatch<SetStateAction<Shown | null>>;
    perChar: number;
  },
) {
  const anchor = useRef<Anchor | null>(null);
  const drawn = useRef<string>("");
  const latest = useRef({ parts, set });
  useLayoutEffect(() => {
    latest.current = { parts, set };
  });

  useLayoutEffect(() => {
    const element = ref.current;
    const box = boxOf(element);
    if (!element || !box) return;
    holdPlace(element, box, anchor.current);
    const fresh = new Map(measured);
    let chars = 0;
    let px = 0;
    const ids: number[] = [];
    for (const block of partBlocks(element)) {
      if (block.dataset.id === undefined) continue;
      const id = Number(block.dataset.id);
      const height = block.getBoundingClientRect().height;
      ids.push(id);
      chars += Number(block.dataset.to) - Number(block.dataset.from);
      px += height;
      if (Math.abs((fresh.get(id) ?? -1) - height) >= 0.5) fresh.set(id, height);
    }
    if (fresh.size !== measured.size || [...fresh].some(([id, h]) => measured.get(id) !== h))
      set.setMeasured(fresh);
    if (set.perChar === 0 && chars > 0) set.setPerChar(px / chars);
    anchor.current = placeOf(element, box);
    showNear(set.setShown, element, box, parts);
    const now = ids.join(",");
    if (now !== drawn.current) {
      drawn.current = now;
      // Whoever waits for a caret's text to be drawn looks again.
      element.dispatchEvent(new Event("partsdrawn", { bubbles: true }));
    }
  });

  useEffect(() => {
    const element = ref.current;
    const box = boxOf(element);
    if (!element || !box) return;
    let frame = 0;
    let width = element.clientWidth;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const { parts, set } = latest.current;
        anchor.current = placeOf(element, box);
        showNear(set.setShown, element, box, parts);
      });
    };
    // A new width wraps every line again: the heights measured at the old one no longer hold.
    const onResize = () => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      latest.current.set.setMeasured(new Map());
      latest.current.set.setPerChar(0);
      onScroll();
    };
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(onResize);
    resize?.observe(element);
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      cancelAnimationFrame(frame);
      resize?.disconnect();
      box.removeEventListener("scroll", onScroll);
    };
  }, [ref]);
}

function showNear(
  setShown: Dispatch<SetStateAction<Shown | null>>,
  element: HTMLElement,
  box: HTMLElement,
  parts: Part[],
) {
  const near = nearView(element, box, parts);
  setShown((old) => (old?.from === near?.from && old?.to === near?.to ? old : near));
}

/** The reader's place if the top of the view lies in this paragraph. */
function placeOf(element: HTMLElement, box: HTMLElement): Anchor | null {
  const top = box.getBoundingClientRect().top;
  const rect = element.getBoundingClientRect();
  if (rect.top >= top || rect.bottom <= top) return null;
  for (const block of partBlocks(element)) {
    const r = block.getBoundingClientRect();
    if (r.bottom <= top) continue;
    if (block.dataset.id !== undefined) return { id: Number(block.dataset.id), y: r.top };
    const offset = offsetAtY(element, top);
    return offset === null ? null : { offset, y: top };
  }
  return null;
}

/** Scrolls by as much as the reader's place moved when parts above it were drawn or measured. */
function holdPlace(element: HTMLElement, box: HTMLElement, anchor: Anchor | null) {
  if (!anchor) return;
  const y =
    "id" in anchor
      ? (element.querySelector(`:scope > [data-id="${anchor.id}"]`)?.getBoundingClientRect().top ??
        null)
      : offsetY(element, anchor.offset);
  if (y !== null && Math.abs(y - anchor.y) >= 1) box.scrollTop += y - anchor.y;
}

/** The parts within a screen's height of the view, or null when none is. */
function nearView(element: HTMLElement, box: HTMLElement, parts: Part[]): Shown | null {
  const view = box.getBoundingClientRect();
  const rect = element.getBoundingClientRect();
  if (rect.bottom < view.top - view.height || rect.top > view.bottom + view.height) return null;
  const top = offsetAtY(element, view.top - view.height) ?? 0;
  const bottom = Math.max(top, offsetAtY(element, view.bottom + view.height) ?? Infinity);
  const at = (offset: number) => parts[partAt(parts, offset)];
  return { from: at(top).start, to: at(Math.min(bottom, parts[parts.length - 1].end - 1)).end };
}

/** The part holding the caret stays drawn wherever the view goes. */
function useCaretPart(ref: RefObject<HTMLDivElement | null>, setKeep: (id: number | null) => void) {
  useEffect(() => {
    const onChange = () => {
      const node = window.getSelection()?.focusNode;
      const element = ref.current;
      if (!node || !element?.contains(node)) return;
      const part = (node instanceof Element ? node : node.parentElement)?.closest<HTMLElement>(
        "[data-id]",
      );
      if (part) setKeep(Number(part.dataset.from));
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [ref, setKeep]);
}

function Space({ from, to, height }: { from: number; to: number; height: number }) {
  return (
    <div contentEditable={false} aria-hidden data-from={from} data-to={to} style={{ height }} />
  );
}

/** One drawn part, its spaces kept (a part ends its lines) and its decorations cut to it. */
const HugePart = memo(function HugePart({
  id,
  from,
  to,
  text,
  decorations,
}: {
  id: number;
  from: number;
  to: number;
  text: string;
  decorations: Decorations;
}) {
  const pieces = useMemo(
    () => decorate(text, partDecorations(decorations, from, to)),
    [text, decorations, from, to],
  );
  const drawn = useMemo(() => keptSpaces(text), [text]);
  return (
    <div data-part="" data-id={id} data-from={from} data-to={to}>
      <TextPieces pieces={pieces} drawn={drawn} />
    </div>
  );
});
