// Paragraphs and the shapes of selection over them that the editing tests press keys over.
import type { Caret } from "../transcript/editor";

export const LINE_COUNT = 12;
export const LINES = Array.from(
  { length: LINE_COUNT },
  (_, i) => `Line ${i} tells of the harbour lights`,
);

const end = (paragraph: number) => ({ paragraph, offset: LINES[paragraph].length });

export const SHAPES: { shape: string; from: Caret; to: Caret }[] = [
  {
    shape: "within one paragraph",
    from: { paragraph: 1, offset: 3 },
    to: { paragraph: 1, offset: 9 },
  },
  { shape: "across two", from: { paragraph: 2, offset: 4 }, to: { paragraph: 3, offset: 5 } },
  { shape: "across ten", from: { paragraph: 1, offset: 2 }, to: { paragraph: 10, offset: 4 } },
  {
    shape: "from a paragraph's start",
    from: { paragraph: 3, offset: 0 },
    to: { paragraph: 5, offset: 6 },
  },
  { shape: "to a paragraph's end", from: { paragraph: 4, offset: 5 }, to: end(6) },
  {
    shape: "the whole transcript",
    from: { paragraph: 0, offset: 0 },
    to: end(LINE_COUNT - 1),
  },
];

/** The paragraphs once a key over the selection left `joined` of the text around it. */
export function around(
  from: Caret,
  to: Caret,
  joined: (prefix: string, suffix: string) => string[],
) {
  return [
    ...LINES.slice(0, from.paragraph),
    ...joined(LINES[from.paragraph].slice(0, from.offset), LINES[to.paragraph].slice(to.offset)),
    ...LINES.slice(to.paragraph + 1),
  ];
}
