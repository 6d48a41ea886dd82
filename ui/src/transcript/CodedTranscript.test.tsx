import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge } from "../test/mockBridge";
import { CodedTranscript } from "./CodedTranscript";
import type { PiiStateView } from "../privacy/review";

const STATE: PiiStateView = {
  has_registry: true,
  entities: [],
  overrides: [],
  occurrences: [],
  run: null,
  rev: 0,
  control: null,
  running_percent: null,
};

const segments = (count: number) =>
  Array.from({ length: count }, (_, i) => ({
    id: 100 + i,
    position: i,
    text: `Paragraph ${i} of the hearing.`,
    speaker: i % 2 === 0 ? "Anna" : null,
  }));

// The web view's layout, which jsdom has none of: a scrolling box 800 pixels high whose rows
// measure 40 pixels each.
const saved = {
  clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
  offsetHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight"),
  rect: Element.prototype.getBoundingClientRect,
};
const heightOf = (element: Element) => (element.hasAttribute("data-index") ? 40 : 800);
beforeEach(() => {
  installMockBridge("main");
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

function show(count: number) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <div style={{ overflowY: "auto", height: 800 }}>
        <CodedTranscript jobId="job-1" segments={segments(count)} state={STATE} />
      </div>
    </QueryClientProvider>,
  );
  return [...document.querySelectorAll<HTMLElement>("[data-coded-transcript] [data-segment-id]")];
}

describe("the coded view's rows", () => {
  it("draws every paragraph of a short transcript", () => {
    const rows = show(12);
    expect(rows.map((r) => r.textContent)).toEqual(segments(12).map((s) => s.text));
    expect(document.querySelectorAll("[data-coded-speaker]")).toHaveLength(6);
  });

  it("keeps only the rows near the view of a long one, from its start", () => {
    const rows = show(3000);
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    expect(rows[0].textContent).toBe("Paragraph 0 of the hearing.");
    const places = rows.map((r) => Number(r.closest<HTMLElement>("[data-index]")!.dataset.index));
    expect(places).toEqual(places.map((_, i) => i));
  });
});
