import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import type { TranscriptDetail } from "./document";
import { copiedWithUndrawn, DocumentPreview } from "./DocumentPreview";

const documentOf = (count: number): TranscriptDetail => ({
  job: { id: "d", name: "d", status: "done", source_kind: "document", engine_family: "whisper" },
  segments: Array.from({ length: count }, (_, i) => ({
    id: 500 + i,
    position: i,
    text: i === 1 ? "Call **Ada Berg** today." : `Paragraph ${i} of the archive.`,
    start_seconds: 0,
    end_seconds: 0,
  })),
  speakers: [],
  redactions: [{ segment_id: 501, start_char: 7, end_char: 15, user_confirmed: 1 }],
});

// The web view's layout, which jsdom has none of: a scrolling box 800 pixels high whose blocks
// measure 40 pixels each.
const saved = {
  clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
  offsetHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight"),
  rect: Element.prototype.getBoundingClientRect,
};
const heightOf = (element: Element) => (element.hasAttribute("data-index") ? 40 : 800);
beforeEach(() => {
  Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return heightOf(this);
    },
  });
  Element.prototype.getBoundingClientRect = function (this: Element) {
    return DOMRect.fromRect({ x: 0, y: 0, width: 1000, height: heightOf(this) });
  };
});
afterEach(() => {
  cleanup();
  if (saved.clientHeight)
    Object.defineProperty(Element.prototype, "clientHeight", saved.clientHeight);
  if (saved.offsetHeight)
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", saved.offsetHeight);
  Element.prototype.getBoundingClientRect = saved.rect;
});

function blocks(count: number) {
  render(
    <div style={{ overflowY: "auto", height: 800 }}>
      <DocumentPreview detail={documentOf(count)} />
    </div>,
  );
  return [...document.querySelectorAll<HTMLElement>("[data-testid=document-preview] [data-index]")];
}

describe("the document preview's blocks", () => {
  it.each([
    ["every block of a short document", 40, 40, 41],
    ["only the blocks near the view of a long one", 130_000, 1, 100],
  ])("renders %s, from its start", (_name, count, least, below) => {
    const shown = blocks(count);
    expect(shown.length).toBeGreaterThanOrEqual(least);
    expect(shown.length).toBeLessThan(below);
    expect(shown[0].textContent).toBe("Paragraph 0 of the archive.");
    expect(shown.map((b) => Number(b.dataset.index))).toEqual(shown.map((_, i) => i));
    // A drawn block keeps its confirmed span.
    expect(shown[1].querySelector(".transcript-redacted-confirmed")?.textContent).toBe("Ada Berg");
  });
});

describe("copying from a long document's preview", () => {
  const selectAll = (node: Node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    return selection;
  };

  it("takes the blocks not drawn from their stored text, confirmed spans as the marker", () => {
    const shown = blocks(3_000);
    expect(shown.length).toBeLessThan(100);
    const article = shown[0].parentElement!;
    const { segments } = documentOf(3_000);
    const marks = new Map([[3_499, [{ start: 0, end: 9, confirmed: true }]]]);
    const copied = copiedWithUndrawn(selectAll(document.body), article, segments, marks);
    const blocksCopied = copied!.split("\n\n");
    expect(blocksCopied).toHaveLength(3_000);
    // A drawn block copies as drawn, its confirmed span hidden.
    expect(blocksCopied[1]).toBe("Call \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588 today.");
    expect(blocksCopied[2_000]).toBe("Paragraph 2000 of the archive.");
    expect(blocksCopied[2_999]).toBe("\u2588".repeat(9) + " 2999 of the archive.");
  });

  it("leaves a selection within the drawn blocks to copy as drawn", () => {
    const shown = blocks(3_000);
    const article = shown[0].parentElement!;
    expect(
      copiedWithUndrawn(selectAll(shown[2]), article, documentOf(3_000).segments, new Map()),
    ).toBeNull();
  });
});
