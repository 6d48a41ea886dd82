import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import DictationWidget, { levelWidth, NO_WINDOW_TEXT, NO_WINDOW_TITLE } from "./DictationWidget";

let mock: MockBridge;

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const phase = (p: string) => act(() => mock.emit("dictation-state-changed", { phase: p }));
const level = (l: number) => act(() => mock.emit("dictation-level", l));
const result = (text: string) => act(() => mock.emit("dictation-event", { event: "result", text }));
const fill = () => (screen.getByTestId("level-fill") as HTMLElement).style.width;

async function mount() {
  render(<DictationWidget />);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  mock = installMockBridge("dictation-widget");
});

describe("dictation widget", () => {
  it.each([
    ["starting", "Starting mic…"],
    ["listening", "Listening…"],
    ["recording", "Recording"],
    ["inferring", "Thinking…"],
  ])("shows phase %s as %s", async (p, text) => {
    await mount();
    await phase(p);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each(["idle", "aborted", "something-new"])("hides on phase %s", async (p) => {
    await mount();
    await phase("inferring");
    await phase(p);
    expect(screen.queryByTestId("dictation-card")).toBeNull();
  });

  it.each([
    [0, 6],
    [0.03, 6],
    [0.5, 50],
    [1, 100],
    [1.7, 100],
    [Number.NaN, 6],
  ])("fills %s as %s %%", (l, width) => {
    expect(levelWidth(l)).toBe(width);
  });

  it("moves the level bar and resets it to the minimum after an abort", async () => {
    await mount();
    await phase("recording");
    await level(1);
    expect(fill()).toBe("100%");
    await phase("aborted");
    await phase("listening");
    expect(fill()).toBe("6%");
  });

  it("pastes a result delivered twice within 800 ms once, and again after that", async () => {
    await mount();
    await phase("inferring");
    await result("hello");
    await result("hello");
    await flush();
    expect(mock.callsOf("paste_dictation_text")).toStrictEqual([{ text: "hello" }]);
    expect(screen.queryByTestId("dictation-card")).toBeNull();
    await advance(800);
    await result("hello");
    await flush();
    expect(mock.callsOf("paste_dictation_text")).toHaveLength(2);
    expect(mock.callsOf("plugin:window|hide")).toHaveLength(0);
  });

  it("shows a failed paste with retry and hides it after 4 s", async () => {
    mock.fail("paste_dictation_text", "xdo: no focused window");
    await mount();
    await result("text one");
    await flush();
    expect(screen.getByText("Paste failed")).toBeTruthy();
    expect(screen.getByText("xdo: no focused window")).toBeTruthy();
    expect(mock.callsOf("plugin:window|show")).toStrictEqual([{ label: "dictation-widget" }]);

    mock.on("paste_dictation_text", null);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(mock.callsOf("paste_dictation_text")).toStrictEqual([
      { text: "text one" },
      { text: "text one" },
    ]);
    expect(screen.queryByTestId("dictation-card")).toBeNull();

    mock.fail("paste_dictation_text", "still failing");
    await result("text two");
    await flush();
    await advance(3999);
    expect(screen.getByText("Paste failed")).toBeTruthy();
    await advance(1);
    expect(screen.queryByTestId("dictation-card")).toBeNull();
    expect(mock.callsOf("plugin:window|hide")).toHaveLength(1);
  });

  it("asks for accessibility without a timer when the paste was refused", async () => {
    mock.fail("paste_dictation_text", {
      code: "unavailable",
      message: "Accessibility permission denied",
    });
    mock.on("dictation_accessibility_settings_url", "https://help.example/accessibility");
    await mount();
    await result("x");
    await flush();
    expect(screen.getByText("Grant Accessibility")).toBeTruthy();
    await advance(10_000);
    expect(screen.getByText("Grant Accessibility")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await flush();
    expect(mock.callsOf("plugin:opener|open_url")).toStrictEqual([
      { url: "https://help.example/accessibility" },
    ]);
  });

  it("keeps a reported failure over phase changes until its timer ends", async () => {
    await mount();
    await act(() =>
      mock.emit("dictation-event", {
        event: "error",
        title: "Mic busy",
        message: "Another app holds it",
      }),
    );
    await phase("listening");
    expect(screen.getByText("Mic busy")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    await advance(4000);
    expect(screen.queryByText("Mic busy")).toBeNull();
  });

  it("cancels with Escape while working, and only hides a standing error", async () => {
    await mount();
    await phase("inferring");
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(mock.callsOf("cancel_dictation")).toHaveLength(1);
    expect(screen.queryByTestId("dictation-card")).toBeNull();

    await act(() => mock.emit("dictation-event", { event: "error", title: "T", message: "M" }));
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(mock.callsOf("cancel_dictation")).toHaveLength(1);
    expect(mock.callsOf("plugin:window|hide")).toHaveLength(1);
    // The error's timer no longer runs: a new dictation is not hidden by it.
    await phase("listening");
    await advance(4000);
    expect(screen.getByText("Listening…")).toBeTruthy();
  });
});

describe("dictation widget: where the words went", () => {
  it.each([
    ["typed into the window in front", "auto_pasted", false],
    ["left on the clipboard as that mode asks", "clipboard", false],
    ["left on the clipboard for want of a window", "clipboard_no_window", true],
  ])("says where the words went when they were %s", async (_, reply, told) => {
    mock.on("paste_dictation_text", reply);
    await mount();
    await phase("inferring");
    await result("where did it go");
    await flush();
    if (!told) {
      expect(screen.queryByTestId("dictation-card")).toBeNull();
      expect(mock.callsOf("plugin:window|show")).toHaveLength(0);
      return;
    }
    expect(screen.getByRole("status").textContent).toBe(NO_WINDOW_TITLE + NO_WINDOW_TEXT);
    expect(NO_WINDOW_TEXT).toContain("Ctrl+V");
    expect(mock.callsOf("plugin:window|show")).toStrictEqual([{ label: "dictation-widget" }]);
    // The note outlasts the phase the backend moves on to, and goes by itself.
    await phase("idle");
    await advance(7999);
    expect(screen.getByText(NO_WINDOW_TITLE)).toBeTruthy();
    await advance(1);
    expect(screen.queryByTestId("dictation-card")).toBeNull();
  });
});
