import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import { installSegmentStore, type SegmentStore } from "../test/segmentStore";
import { LINES as lines, SHAPES, around } from "../test/selectionShapes";
import { selectAcross, selectInParagraph, transcriptDetail } from "../test/transcript";
import { TranscriptView } from "./TranscriptView";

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

const breaks = (key: string) => key === "Enter" || key === "Shift+Enter";
const across = (s: (typeof SHAPES)[number]) => s.from.paragraph !== s.to.paragraph;

describe("a key over a selection", () => {
  const cases = KEYS.flatMap((k) =>
    SHAPES.filter((s) => !breaks(k.key) || !across(s)).map((s) => ({ ...k, ...s })),
  );
  it.each(cases)(
    "$key, $shape: replaces the selection, stored as shown; Ctrl+Z and Ctrl+Y take it back and again",
    async ({ press, joined, from, to }) => {
      await open();
      selectAcross(from, to);
      press();
      const after = around(from, to, joined);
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

  it.each(
    KEYS.filter((k) => breaks(k.key)).flatMap((k) =>
      SHAPES.filter(across).map((s) => ({ ...k, ...s })),
    ),
  )(
    "$key, $shape: does nothing, the selection stays, and Ctrl+Z undoes the typing before",
    async ({ press, from, to }) => {
      await open();
      selectInParagraph(0, 0);
      input("insertText", "R");
      await landed();
      const typed = store.detail().segments;
      expect(typed[0].text).toBe("R" + lines[0]);
      const calls = mock.calls.length;

      selectAcross(from, to);
      const selected = window.getSelection()!.toString();
      expect(selected.length).toBeGreaterThan(0);
      press();
      expect(window.getSelection()!.toString()).toBe(selected);
      await landed();
      expect(shownTexts()).toEqual(typed.map((s) => s.text));
      // Texts, times, speakers and words as they were, and nothing sent to the store.
      expect(store.detail().segments).toEqual(typed);
      expect(mock.calls.length).toBe(calls);

      historyKey("z");
      await landed();
      expect(shownTexts()).toEqual(lines);
      expect(storedTexts()).toEqual(lines);
      expect(screen.queryByRole("alert")).toBeNull();
    },
  );

  it.each(SHAPES.filter(across))(
    "a composition begun $shape runs at its start and replaces the selection when it ends",
    async ({ from, to }) => {
      await open();
      selectAcross(from, to);
      compose("ō");
      const after = around(from, to, (p, s) => [p + "ō" + s]);
      await landed();
      expect(shownTexts()).toEqual(after);
      expect(storedTexts()).toEqual(after);
      historyKey("z");
      await landed();
      expect(storedTexts()).toEqual(lines);
    },
  );
});
