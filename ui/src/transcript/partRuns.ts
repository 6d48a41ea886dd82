// The drawn parts of a huge paragraph stand side by side in runs: parts drawn one after another
// are inline, in the one block the web view makes of them, so that the text flows on across a
// part's end as in a paragraph drawn whole, and a line ends there only where a line would end
// anyway. Only where parts are left undrawn (a space of their height, a block, stands for them)
// does a run end, and its line with it.
import { keptSpaces } from "./textNode";
import type { Part } from "./textParts";

/** A run of parts drawn one after another, or a space standing for parts left out. */
export type PartBlock = { drawn: boolean; from: number; to: number; parts: Part[] };

/** The paragraph's parts as the blocks that draw them, in order. */
export function partBlocksOf(parts: readonly Part[], drawn: (part: Part) => boolean): PartBlock[] {
  const blocks: PartBlock[] = [];
  for (const part of parts) {
    const here = drawn(part);
    const last = blocks[blocks.length - 1];
    if (last && last.drawn === here) {
      last.parts.push(part);
      last.to = part.end;
    } else blocks.push({ drawn: here, from: part.start, to: part.end, parts: [part] });
  }
  return blocks;
}

/** The text of a part as its run draws it: each space or tab that would collapse away beside the
 * characters around it in the run (a run's ends are a line's) as a no-break space, so that every
 * character still shows and the drawn text keeps the model's offsets. */
export function runText(text: string, part: Part, run: PartBlock): string {
  const before = part.start > run.from ? text[part.start - 1]! : "";
  const after = part.end < run.to ? text[part.end]! : "";
  const drawn = keptSpaces(before + text.slice(part.start, part.end) + after);
  return drawn.slice(before.length, drawn.length - after.length);
}
