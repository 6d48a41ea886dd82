import { describe, expect, it, vi } from "vitest";
import { act, screen } from "@testing-library/react";
import { installMockBridge } from "../test/mockBridge";
import { followColorScheme } from "./colorScheme";
import { rootForView, startPage, type Started } from "./start";

function fakeColorScheme(dark: boolean) {
  const listeners = new Set<(event: { matches: boolean }) => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, l: (event: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (event: { matches: boolean }) => void) =>
      listeners.delete(l),
  };
  vi.stubGlobal("matchMedia", () => query);
  return (next: boolean) => {
    query.matches = next;
    listeners.forEach((l) => l({ matches: next }));
  };
}

function freshDocument(withRoot = true) {
  document.documentElement.removeAttribute("style");
  document.documentElement.className = "";
  document.body.removeAttribute("style");
  document.body.innerHTML = withRoot ? '<div id="root"></div>' : "";
}

async function start(search: string): Promise<Started> {
  let started: Started | undefined;
  await act(async () => {
    started = startPage(document, search);
  });
  return started!;
}

describe("root choice", () => {
  it.each([
    ["meeting-popup", "meeting-popup"],
    ["dictation-widget", "dictation-widget"],
    ["main", "main"],
    ["settings", "main"],
    [null, "main"],
  ])("view %s renders the %s root", (view, kind) => {
    expect(rootForView(view)).toBe(kind);
  });
});

describe("page start", () => {
  it("renders the pop-up over a transparent page without touching the data cache", async () => {
    fakeColorScheme(false);
    freshDocument();
    const mock = installMockBridge("meeting-popup");
    const started = await start("?view=meeting-popup");
    expect(
      await screen.findByText("Want to record a meeting?", {}, { timeout: 20_000 }),
    ).toBeTruthy();
    expect(document.documentElement.style.background).toBe("transparent");
    expect(document.body.style.background).toBe("transparent");
    expect(started.queryClient.getQueryCache().getAll()).toHaveLength(0);
    expect(mock.callsOf("list_jobs")).toHaveLength(0);
    act(() => started.root?.unmount());
  });

  it("renders the main application for any other view, on the theme's background", async () => {
    fakeColorScheme(false);
    freshDocument();
    const mock = installMockBridge("main");
    const started = await start("?view=whatever");
    // A first start: the tour covers the shell.
    expect(
      await screen.findByRole("dialog", { name: "Tolvanmere" }, { timeout: 20_000 }),
    ).toBeTruthy();
    expect(await screen.findByRole("button", { name: /Ask anything/, hidden: true })).toBeTruthy();
    expect(document.body.style.background).toBe("");
    expect(mock.callsOf("list_jobs").length).toBeGreaterThan(0);
    expect(started.queryClient.getQueryCache().find({ queryKey: ["jobs"] })).toBeDefined();
    act(() => started.root?.unmount());
  });

  it("says so when the page has no root element", async () => {
    fakeColorScheme(false);
    freshDocument(false);
    const started = await start("");
    expect(started.root).toBeNull();
    expect(document.body.textContent).toBe(
      "Missing #root element — index.html may be misconfigured.",
    );
  });
});

describe("colour scheme", () => {
  it("follows the system: dark at start and light after a change", () => {
    const change = fakeColorScheme(true);
    const root = document.createElement("html");
    const stop = followColorScheme(root);
    expect(root.classList.contains("dark")).toBe(true);
    change(false);
    expect(root.classList.contains("dark")).toBe(false);
    change(true);
    expect(root.classList.contains("dark")).toBe(true);
    stop();
    change(false);
    expect(root.classList.contains("dark")).toBe(true);
  });
});
