// A document project read as rendered Markdown, with its redactions marked.
import { memo, useMemo, useRef, type ClipboardEvent } from "react";
import { Markdown, markRedactions, REDACTION_CLASSES, type RedactionRange } from "../lib/markdown";
import type { Decorations } from "./decorate";
import type { TranscriptDetail } from "./document";
import { HugeText } from "./HugeText";
import { HUGE_PARAGRAPH } from "./textParts";
import { listRows, Spacer, useRowWindow } from "./useRowWindow";

interface RedactionRow {
  segment_id?: unknown;
  start_char?: unknown;
  end_char?: unknown;
  user_confirmed?: unknown;
}

/** The redacted ranges of each segment, from the job detail's redaction rows. */
export function redactionsBySegment(
  rows: readonly unknown[] | undefined,
): Map<number, RedactionRange[]> {
  const out = new Map<number, RedactionRange[]>();
  for (const raw of rows ?? []) {
    const row = raw as RedactionRow;
    const id = Number(row.segment_id);
    const start = Number(row.start_char);
    const end = Number(row.end_char);
    if (!Number.isInteger(id) || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    const list = out.get(id) ?? [];
    list.push({ start, end, confirmed: row.user_confirmed === true || row.user_confirmed === 1 });
    out.set(id, list);
  }
  return out;
}

const BLOCKS = new Set([
  "P",
  "DIV",
  "LI",
  "TR",
  "H1",
  "H2",
  "H3",
  "H4",
  "H5",
  "H6",
  "BLOCKQUOTE",
  "PRE",
  "TABLE",
]);
const MARKER = "\u2588";

/** The plain text of copied nodes, each confirmed span as one block character per character. */
export function copiedText(root: Node): string {
  const confirmed = REDACTION_CLASSES[0];
  const walk = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.nodeValue ?? "";
    if (!(node instanceof Element)) return Array.from(node.childNodes, walk).join("");
    if (node.classList.contains(confirmed))
      return MARKER.repeat(Array.from(node.textContent ?? "").length);
    if (node.tagName === "BR") return "\n";
    const inner = Array.from(node.childNodes, walk).join("");
    if (node.tagName === "TD" || node.tagName === "TH") return `${inner}\t`;
    return BLOCKS.has(node.tagName) ? `\n${inner}\n` : inner;
  };
  return walk(root)
    .replace(/\t\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// A selection across a confirmed span copies it as the marker, never as its words.
function copyRedacted(event: ClipboardEvent<HTMLElement>) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
  const spans = event.currentTarget.querySelectorAll(`.${REDACTION_CLASSES[0]}`);
  const range = selection.getRangeAt(0);
  if (!Array.from(spans).some((span) => range.intersectsNode(span))) return;
  event.clipboardData.setData("text/plain", selectedText(selection));
  event.preventDefault();
}

/** The plain text of a selection inside drawn blocks, confirmed spans as the marker. */
function selectedText(selection: Selection, within?: Range): string {
  const holder = document.createElement("div");
  for (let i = 0; i < selection.rangeCount; i += 1) {
    const part = within ?? selection.getRangeAt(i);
    const common = part.commonAncestorContainer;
    const inside = (common instanceof Element ? common : common.parentElement)?.closest(
      `.${REDACTION_CLASSES[0]}`,
    );
    // A range wholly inside one span clones bare text: it is hidden the same way.
    if (inside) {
      holder.append(MARKER.repeat(Array.from(part.toString()).length));
    } else {
      holder.append(part.cloneContents());
    }
    if (within) break;
  }
  return copiedText(holder);
}

/** The part of `range` that lies inside `element`. */
function clipped(range: Range, element: Element): Range {
  const inner = document.createRange();
  inner.selectNodeContents(element);
  if (range.compareBoundaryPoints(Range.START_TO_START, inner) > 0)
    inner.setStart(range.startContainer, range.startOffset);
  if (range.compareBoundaryPoints(Range.END_TO_END, inner) < 0)
    inner.setEnd(range.endContainer, range.endOffset);
  return inner;
}

/**
 * A long document draws only the blocks near the view, so a selection that reaches the space
 * standing for the others (select all, or a drag past the drawn part) copies those blocks from
 * their stored text, confirmed redactions as the marker. Returns null for a selection within the
 * drawn blocks, which copies as drawn.
 */
export function copiedWithUndrawn(
  selection: Selection,
  article: Element,
  segments: TranscriptDetail["segments"],
  marks: Map<number, RedactionRange[]>,
): string | null {
  if (selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  const drawn = article.querySelectorAll<HTMLElement>(":scope > [data-index]");
  const before = article.firstElementChild;
  const after = article.lastElementChild;
  if (drawn.length === 0 || !before || !after) return null;
  const first = Number(drawn[0].dataset.index);
  const last = Number(drawn[drawn.length - 1].dataset.index);
  const above = first > 0 && !before.hasAttribute("data-index") && range.intersectsNode(before);
  const below =
    last < segments.length - 1 && !after.hasAttribute("data-index") && range.intersectsNode(after);
  if (!above && !below) return null;
  const stored = (from: number, to: number) =>
    segments
      .slice(from, to)
      .map((segment) => blackedOut(segment.text, marks.get(segment.id)))
      .join("\n\n");
  const parts = [
    above ? stored(0, first) : "",
    selectedText(selection, clipped(range, article)),
    below ? stored(last + 1, segments.length) : "",
  ];
  return parts.filter((part) => part !== "").join("\n\n");
}

const NO_DECORATIONS: Decorations = {
  words: [],
  highlights: [],
  activeHighlights: new Set(),
  hits: [],
  lowConfidence: [],
};

/** A text with each confirmed redaction's characters drawn as the marker. */
export function blackedOut(text: string, marks: readonly RedactionRange[] = []): string {
  let out = text;
  for (const mark of marks) {
    if (!mark.confirmed) continue;
    const start = Math.max(0, Math.min(mark.start, text.length));
    const end = Math.max(start, Math.min(mark.end, text.length));
    out = out.slice(0, start) + MARKER.repeat(end - start) + out.slice(end);
  }
  return out;
}

/** A huge paragraph as plain text drawn in parts: rendering millions of characters as Markdown
 * held the window for minutes. Confirmed redactions show as the marker. */
function HugeSegment({ text, marks }: { text: string; marks?: readonly RedactionRange[] }) {
  const shown = useMemo(() => blackedOut(text, marks), [text, marks]);
  return (
    <div className="whitespace-pre-line break-words" data-text="" data-length={shown.length}>
      <HugeText text={shown} decorations={NO_DECORATIONS} />
    </div>
  );
}

/** One block of the preview, rendered once per text and set of marks. */
const PreviewBlock = memo(function PreviewBlock({
  segment,
  index,
  marks,
  measureRef,
}: {
  segment: TranscriptDetail["segments"][number];
  index: number;
  marks: RedactionRange[];
  measureRef?: (element: HTMLDivElement | null) => void;
}) {
  return (
    // The space below a block is its own, so that the rows' measured heights hold it.
    <div ref={measureRef} data-index={index} dir="auto" className="pb-2.5">
      {segment.text.length >= HUGE_PARAGRAPH ? (
        <HugeSegment text={segment.text} marks={marks} />
      ) : (
        <Markdown allowHtml text={markRedactions(segment.text, marks)} />
      )}
    </div>
  );
});

const NO_MARKS: RedactionRange[] = [];

export function DocumentPreview({ detail }: { detail: TranscriptDetail }) {
  const marks = useMemo(() => redactionsBySegment(detail.redactions), [detail.redactions]);
  const rootRef = useRef<HTMLDivElement | null>(null);
  // A long document renders the blocks near the viewport only, so that it opens at any length.
  const rows = useMemo(() => listRows(detail.segments), [detail.segments]);
  const { items, shown, spaceAbove, spaceBelow, measureRef } = useRowWindow(rootRef, rows);
  const first = items?.[0]?.index ?? 0;
  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-testid="document-preview">
      <article
        ref={rootRef}
        className="mx-auto flex max-w-3xl flex-col gap-0.5 px-6 py-6 leading-relaxed"
        onCopy={(event) => {
          const selection = window.getSelection();
          const whole = selection
            ? copiedWithUndrawn(selection, event.currentTarget, detail.segments, marks)
            : null;
          if (whole === null) {
            copyRedacted(event);
            return;
          }
          event.clipboardData.setData("text/plain", whole);
          event.preventDefault();
        }}
      >
        {items && <Spacer height={spaceAbove} />}
        {shown.map((segment, k) => (
          <PreviewBlock
            key={segment.id}
            segment={segment}
            index={first + k}
            marks={marks.get(segment.id) ?? NO_MARKS}
            measureRef={measureRef}
          />
        ))}
        {items && <Spacer height={spaceBelow} />}
      </article>
    </div>
  );
}
