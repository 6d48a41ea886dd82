import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../entry/queryClient";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { installSegmentStore, type SegmentStore } from "../test/segmentStore";
import { paragraphText, transcriptDetail } from "../test/transcript";
import type { Caret } from "./editor";
import { TranscriptView } from "./TranscriptView";

const COUNT = 12;
const lines = Array.from({ length: COUNT }, (_, i) => `Line ${i} tells of the harbour lights`);
const detail = () =>
  transcriptDetail(
    lines.map((text, i) => ({
      id: i + 1,
      text,
      start: i * 3,
      end: i * 3 + 2.5,
      speaker: i % 2 ? "SPEAKER_01" : "SPEAKER_00",
    })),
  );

let mock: MockBridge;
let store: SegmentStore;

beforeEach(() => {
  Element.prototype.scrollIntoView = () => {};
  mock = installMockBridge("main");
  store = installSegmentStore(mock, detail());
  mock.on("playback_source", "/media/interview.wav");
  mock.on("prune_orphan_speakers", { removed: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

const root = () => screen.getByRole("textbox", { name: "Transcript" });
const shownTexts = () =>
  [...document.querySelectorAll<HTMLElement>("[data-index] [data-text]")].map((t) => t.textContent);
const storedTexts = () => store.detail().segments.map((s) => s.text);

function point(caret: Caret): [Text, number] {
  const walker = document.createTreeWalker(paragraphText(caret.paragraph), NodeFilter.SHOW_TEXT);
  let left = caret.offset;
  for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
    if (left <= n.data.length) return [n, left];
    left -= n.data.length;
  }
  throw new Error("offset outside the paragraph");
}

function selectRange(from: Caret, to: Caret) {
  const range = document.createRange();
  range.setStart(...point(from));
  range.setEnd(...point(to));
  act(() => {
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));
  });
}

function input(inputType: string, data: string | null = null) {
  act(() => {
    root().dispatchEvent(
      new InputEvent("beforeinput", { inputType, data, bubbles: true, cancelable: true }),
    );
  });
}

function clipboard(type: "paste" | "cut", text = "") {
  const data = new Map([["text/plain", text]]);
  const event = new Event(type, { bubbles: true, cancelable: true }) as Event & {
    clipboardData: unknown;
  };
  event.clipboardData = {
    getData: (kind: string) => data.get(kind) ?? "",
    setData: (kind: string, value: string) => data.set(kind, value),
  };
  act(() => {
    root().dispatchEvent(event);
  });
  return data.get("text/plain");
}

/** A composition as the web view runs it: it begins, its text goes in at the caret, it ends. */
function compose(text: string) {
  act(() => {
    root().dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
  });
  const sel = window.getSelection()!;
  expect(sel.isCollapsed).toBe(true);
  const node = sel.anchorNode as Text;
  const at = sel.anchorOffset;
  act(() => {
    node.data = node.data.slice(0, at) + text + node.data.slice(at);
  });
  act(() => {
    root().dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: text }));
  });
}

const historyKey = (key: string) =>
  act(() => {
    root().dispatchEvent(
      new KeyboardEvent("keydown", { key, ctrlKey: true, bubbles: true, cancelable: true }),
    );
  });

/** What each key leaves of the text before and after the selection. */
const KEYS: { key: string; press: () => void; joined: (p: string, s: string) => string[] }[] = [
  { key: "Enter", press: () => input("insertParagraph"), joined: (p, s) => [p, s] },
  { key: "Shift+Enter", press: () => input("insertLineBreak"), joined: (p, s) => [p, s] },
  { key: "Backspace", press: () => input("deleteContentBackward"), joined: (p, s) => [p + s] },
  { key: "Delete", press: () => input("deleteContentForward"), joined: (p, s) => [p + s] },
  { key: "a character", press: () => input("insertText", "x"), joined: (p, s) => [p + "x" + s] },
  {
    key: "a paste of two lines",
    press: () => clipboard("paste", "pa\nqu"),
    joined: (p, s) => [p + "pa qu" + s],
  },
  { key: "Ctrl+X", press: () => clipboard("cut"), joined: (p, s) => [p + s] },
];

const end = (paragraph: number) => ({ paragraph, offset: lines[paragraph].length });
const SHAPES: { shape: string; from: Caret; to: Caret }[] = [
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
  { shape: "the whole transcript", from: { paragraph: 0, offset: 0 }, to: end(COUNT - 1) },
];

async function open() {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TranscriptView jobId="job-1" refreshKey={0} onBack={() => {}} />
    </QueryClientProvider>,
  );
  await screen.findByRole("textbox", { name: "Transcript" });
  await settle();
  // The saves' delays pass at once from here on.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
}

/** Every save has landed and the window has drawn what came back. */
async function landed() {
  for (let round = 0; round < 4; round += 1) {
    await settle();
    act(() => {
      vi.advanceTimersByTime(150);
    });
  }
  await settle();
}

function expected(from: Caret, to: Caret, joined: (p: string, s: string) => string[]) {
  const prefix = lines[from.paragraph].slice(0, from.offset);
  const suffix = lines[to.paragraph].slice(to.offset);
  return [
    ...lines.slice(0, from.paragraph),
    ...joined(prefix, suffix),
    ...lines.slice(to.paragraph + 1),
  ];
}

describe("a key over a selection", () => {
  const cases = KEYS.flatMap((k) => SHAPES.map((s) => ({ ...k, ...s })));
  it.each(cases)(
    "$key, $shape: replaces the selection, stored as shown; Ctrl+Z and Ctrl+Y take it back and again",
    async ({ press, joined, from, to }) => {
      await open();
      selectRange(from, to);
      press();
      const after = expected(from, to, joined);
      expect(shownTexts()).toEqual(after);
      await landed();
      expect(storedTexts()).toEqual(after);
      expect(shownTexts()).toEqual(after);

      historyKey("z");
      await landed();
      expect(shownTexts()).toEqual(lines);
      expect(storedTexts()).toEqual(lines);
      historyKey("y");
      await landed();
      expect(shownTexts()).toEqual(after);
      expect(storedTexts()).toEqual(after);
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  it.each(SHAPES.filter((s) => s.from.paragraph !== s.to.paragraph))(
    "a composition begun $shape runs at its start and replaces the selection when it ends",
    async ({ from, to }) => {
      await open();
      selectRange(from, to);
      compose("ō");
      const after = expected(from, to, (p, s) => [p + "ō" + s]);
      await landed();
      expect(shownTexts()).toEqual(after);
      expect(storedTexts()).toEqual(after);
      historyKey("z");
      await landed();
      expect(storedTexts()).toEqual(lines);
    },
  );
});
