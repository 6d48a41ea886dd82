// Cuts a paragraph's text into pieces, each carrying the decorations that cover it.
import type { AiMark } from "./assistantEdits";
import type { PiiMark } from "../privacy/marks";
import type { Highlight } from "./highlights";
import type { Word } from "./text";

export interface Piece {
  start: number;
  end: number;
  classes: string[];
  /** Background of the topmost highlight. */
  color?: string;
  word?: Word;
  /** The assistant edit marked here, and on the mark's last piece the tail it shows. */
  aiEdit?: number;
  aiTail?: string;
  /** The registry name marked here. */
  pii?: PiiMark;
}

export interface Decorations {
  words: Word[];
  highlights: Highlight[];
  activeHighlights: ReadonlySet<number>;
  hits: { charStart: number; charEnd: number; active: boolean }[];
  lowConfidence: { charStart: number; charEnd: number }[];
  aiEdits?: AiMark[];
  pii?: PiiMark[];
}

interface Range {
  start: number;
  end: number;
}

function clamp(range: Range, length: number): Range | null {
  const start = Math.max(0, Math.min(range.start, length));
  const end = Math.max(start, Math.min(range.end, length));
  return end > start ? { start, end } : null;
}

export function decorate(text: string, d: Decorations): Piece[] {
  const length = text.length;
  const cuts = new Set<number>([0, length]);
  const add = (r: Range | null) => {
    if (!r) return;
    cuts.add(r.start);
    cuts.add(r.end);
  };
  const words = d.words.filter((w) => w.charEnd > w.charStart);
  for (const w of words) add(clamp({ start: w.charStart, end: w.charEnd }, length));
  for (const h of d.highlights) add(clamp({ start: h.charStart, end: h.charEnd }, length));
  for (const h of d.hits) add(clamp({ start: h.charStart, end: h.charEnd }, length));
  for (const l of d.lowConfidence) add(clamp({ start: l.charStart, end: l.charEnd }, length));
  const marks = d.aiEdits ?? [];
  for (const m of marks) add(clamp({ start: m.charStart, end: m.charEnd }, length));
  const names = d.pii ?? [];
  for (const m of names) add(clamp({ start: m.charStart, end: m.charEnd }, length));
  const points = [...cuts].sort((a, b) => a - b);
  // Active highlights are drawn last, on top.
  const highlights = [...d.highlights].sort(
    (a, b) => Number(d.activeHighlights.has(a.id)) - Number(d.activeHighlights.has(b.id)),
  );
  const pieces: Piece[] = [];
  for (let i = 0; i + 1 < points.length; i += 1) {
    const start = points[i];
    const end = points[i + 1];
    if (end <= start) continue;
    const covers = (r: { charStart: number; charEnd: number }) =>
      r.charStart <= start && r.charEnd >= end;
    const classes: string[] = [];
    let color: string | undefined;
    for (const h of highlights) {
      if (!covers(h)) continue;
      color = h.color;
      if (!classes.includes("transcript-highlight")) classes.push("transcript-highlight");
      if (d.activeHighlights.has(h.id) && !classes.includes("transcript-highlight-active")) {
        classes.push("transcript-highlight-active");
      }
    }
    for (const hit of d.hits) {
      if (!covers(hit)) continue;
      classes.push(hit.active ? "transcript-search-hit-active" : "transcript-search-hit");
    }
    if (d.lowConfidence.some(covers)) classes.push("transcript-low-conf");
    const mark = marks.find(covers);
    const ai: Partial<Piece> = {};
    if (mark) {
      classes.push(mark.applied ? "transcript-ai-applied" : "transcript-ai-pending");
      ai.aiEdit = mark.editId;
      if (mark.tail !== undefined && end === Math.min(mark.charEnd, length)) {
        classes.push("transcript-ai-tail");
        ai.aiTail = mark.tail;
      }
    }
    const name = names.find(covers);
    if (name) classes.push("transcript-pii", `transcript-pii-${name.kind}`);
    const word = words.find(covers);
    pieces.push({
      start,
      end,
      classes,
      ...(color ? { color } : {}),
      ...(word ? { word } : {}),
      ...ai,
      ...(name ? { pii: name } : {}),
    });
  }
  return pieces;
}
