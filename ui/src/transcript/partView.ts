// Places in a huge paragraph drawn in parts: each block (a drawn part or the space standing for
// parts left out) carries the model range it holds, so a model offset has a place on the screen
// even where its text is not drawn.

/** The event that has a paragraph drawn in parts draw the part holding an offset (its detail) at
 * once. */
export const DRAW_PART = "drawpart";

/** Has the part holding a caret drawn before it returns, when its paragraph is drawn in parts: a
 * caret waiting for a part to arrive would leave the keys typed meanwhile at the old one. */
export function drawPartAt(root: Element, caret: { paragraph: number; offset: number }) {
  const parts = root.querySelector(`[data-index="${caret.paragraph}"] [data-parts]`);
  parts?.dispatchEvent(new CustomEvent(DRAW_PART, { detail: caret.offset }));
}

/** The blocks of a paragraph drawn in parts, in order. */
export function partBlocks(parts: Element): HTMLElement[] {
  return [...parts.children].filter((c): c is HTMLElement => c instanceof HTMLElement);
}

const rangeOf = (block: HTMLElement) => ({
  from: Number(block.dataset.from),
  to: Number(block.dataset.to),
});

/** Where an offset is on the screen: in a drawn part or a space, as far down it as the offset is
 * into its range. */
export function offsetY(parts: Element, offset: number): number | null {
  const blocks = partBlocks(parts);
  const block =
    blocks.find((b) => {
      const { from, to } = rangeOf(b);
      return offset >= from && offset < to;
    }) ?? blocks.at(-1);
  if (!block) return null;
  const { from, to } = rangeOf(block);
  const rect = block.getBoundingClientRect();
  return rect.top + (to > from ? ((offset - from) / (to - from)) * rect.height : 0);
}

/** The offset at a height on the screen, by the same measure. */
export function offsetAtY(parts: Element, y: number): number | null {
  for (const block of partBlocks(parts)) {
    const rect = block.getBoundingClientRect();
    if (y >= rect.bottom) continue;
    const { from, to } = rangeOf(block);
    const share = rect.height > 0 ? Math.max(0, (y - rect.top) / rect.height) : 0;
    return Math.min(to, from + Math.floor(share * (to - from)));
  }
  return null;
}

/** Scrolls the box so that an offset of a paragraph drawn in parts is in the middle of the view;
 * false when the row does not draw in parts. */
export function revealOffset(row: Element, offset: number, box: HTMLElement | null): boolean {
  const parts = row.querySelector("[data-parts]");
  const y = parts && box ? offsetY(parts, offset) : null;
  if (y === null || !box) return false;
  const view = box.getBoundingClientRect();
  box.scrollTop += y - (view.top + view.height / 2);
  return true;
}

/** The start of the first drawn part showing in the box, in a paragraph drawn in parts. */
export function firstShownOffset(row: Element, box: HTMLElement | null): number | null {
  const view = box?.getBoundingClientRect();
  if (!view) return null;
  for (const part of row.querySelectorAll<HTMLElement>("[data-parts] > [data-part]")) {
    const rect = part.getBoundingClientRect();
    if (rect.bottom > view.top && rect.top < view.bottom) return Number(part.dataset.from);
  }
  return null;
}
