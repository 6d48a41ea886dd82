// Text nodes the page keeps itself rather than leaving them to React.

/** Rewrites a text node's data to `text` by replacing only what lies between their common start
 * and end. */
export function patchText(node: Text, text: string) {
  const old = node.data;
  if (old === text) return;
  const most = Math.min(old.length, text.length);
  let start = 0;
  while (start < most && old.charCodeAt(start) === text.charCodeAt(start)) start += 1;
  let end = 0;
  while (
    end < most - start &&
    old.charCodeAt(old.length - 1 - end) === text.charCodeAt(text.length - 1 - end)
  )
    end += 1;
  node.replaceData(start, old.length - start - end, text.slice(start, text.length - end));
}

/** From this length on a paragraph is drawn with its spaces collapsing: preserved spaces made the
 * web view lay out every line of the paragraph on each keystroke. */
export const LONG_PARAGRAPH = 2000;

const NBSP = "\u00a0";

/** The text of a long paragraph as it is drawn: each space or tab that would collapse away (at
 * either end, beside a line break or after another space) is a no-break space, so that every character
 * still shows and the drawn text keeps the model's offsets. */
export function drawnText(text: string): string {
  return text.length < LONG_PARAGRAPH ? text : keptSpaces(text);
}

/** The text with every space or tab that would collapse away drawn as a no-break space. */
export function keptSpaces(text: string): string {
  return text.replace(/[ \t]/g, (space, at: number) => {
    const before = at === 0 ? "\n" : text[at - 1];
    const after = at === text.length - 1 ? "\n" : text[at + 1];
    return before === " " || before === "\t" || before === "\n" || after === "\n" ? NBSP : space;
  });
}

/** The model's text of what a long paragraph draws (after a composition changed it on the
 * screen): where the drawn text still matches the model at either end, the model's spaces, tabs
 * and no-break spaces stand; in the part that changed, a no-break space reads as a space. */
export function modelText(
  drawn: string,
  model: string,
  collapsing = model.length >= LONG_PARAGRAPH,
): string {
  if (!collapsing || !drawn.includes(NBSP)) return drawn;
  const same = (a: string, b: string) => a === b || (a === NBSP && (b === " " || b === "\t"));
  const most = Math.min(drawn.length, model.length);
  let start = 0;
  while (start < most && same(drawn[start], model[start])) start += 1;
  let end = 0;
  while (end < most - start && same(drawn[drawn.length - 1 - end], model[model.length - 1 - end]))
    end += 1;
  return (
    model.slice(0, start) +
    drawn.slice(start, drawn.length - end).replaceAll(NBSP, " ") +
    model.slice(model.length - end)
  );
}
