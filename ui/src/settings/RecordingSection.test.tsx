import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import RecordingSection from "./RecordingSection";

interface Backend {
  detection: boolean;
  snoozed: string[];
  format: "audio" | "video";
  fullHd: boolean;
  installed: Set<string>;
}

// A backend that keeps what it is told, so a reread shows whether the change reached it.
function mount(backend: Backend, configure?: (mock: MockBridge) => void): MockBridge {
  const mock = installMockBridge("main");
  mock.on("get_meeting_detection", () => backend.detection);
  mock.on("set_meeting_detection", ({ request }: Record<string, unknown>) => {
    backend.detection = (request as { enabled: boolean }).enabled;
    return null;
  });
  mock.on("get_meeting_snoozed_apps", () => [...backend.snoozed]);
  mock.on("set_meeting_snoozed_app", ({ request }: Record<string, unknown>) => {
    const { label, snoozed } = request as { label: string; snoozed: boolean };
    if (!snoozed) backend.snoozed = backend.snoozed.filter((l) => l !== label);
    return null;
  });
  mock.on("get_meeting_recording_format", () => ({ format: backend.format, downgraded: false }));
  mock.on("set_meeting_recording_format", ({ request }: Record<string, unknown>) => {
    backend.format = (request as { format: "audio" | "video" }).format;
    return null;
  });
  mock.on("get_meeting_recording_full_hd", () => backend.fullHd);
  mock.on("get_free_space", { free_bytes: 12e9, free_human: "11.2 GB", threshold_human: "2.0 GB" });
  mock.on("get_video_format_support", { reason: null });
  mock.on("browser_extension_host_installed", ({ browser }: Record<string, unknown>) =>
    backend.installed.has(browser as string),
  );
  mock.on("uninstall_browser_extension_host", ({ browser }: Record<string, unknown>) => {
    backend.installed.delete(browser as string);
    return null;
  });
  configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RecordingSection />
    </QueryClientProvider>,
  );
  return mock;
}

function fresh(): Backend {
  return { detection: false, snoozed: [], format: "audio", fullHd: false, installed: new Set() };
}

describe("RecordingSection", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });

  it("saves detection, and a failed change keeps the value last read with the reason", async () => {
    const backend = fresh();
    const mock = mount(backend);
    const toggle = screen.getByRole("switch", { name: "Auto-detect meetings" });
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(mock.callsOf("set_meeting_detection")).toEqual([{ request: { enabled: true } }]);

    mock.fail("set_meeting_detection", "settings save failed: disk full");
    fireEvent.click(toggle);
    expect(await screen.findByText("settings save failed: disk full")).toBeTruthy();
    await waitFor(() => expect(toggle.hasAttribute("disabled")).toBe(false));
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    { snoozed: [], rows: 0 },
    { snoozed: ["Zoom", "Microsoft Teams"], rows: 2 },
  ])("lists $rows silenced apps", async ({ snoozed, rows }) => {
    const backend = fresh();
    backend.snoozed = [...snoozed];
    const mock = mount(backend);
    if (rows === 0) {
      expect(
        await screen.findByText(/None yet\. Choosing "Don't ask for …" on the meeting popup/),
      ).toBeTruthy();
      return;
    }
    const list = await screen.findByRole("list", { name: "Silenced apps" });
    expect(within(list).getAllByRole("button", { name: "Ask again" })).toHaveLength(rows);
    fireEvent.click(within(list).getAllByRole("button", { name: "Ask again" })[0]);
    await waitFor(() => expect(screen.queryByText("Zoom")).toBeNull());
    expect(mock.callsOf("set_meeting_snoozed_app")).toEqual([
      { request: { label: "Zoom", snoozed: false } },
    ]);
    expect(screen.getByText("Microsoft Teams")).toBeTruthy();
  });

  it("shows the 1080p switch only for video, with the disk-space lines under the format", async () => {
    const backend = fresh();
    const mock = mount(backend);
    const select = screen.getByRole("combobox", { name: "Recording format" });
    expect(
      await screen.findByText("11.2 GB free. Below 2.0 GB, video records as audio."),
    ).toBeTruthy();
    await waitFor(() => expect(select.hasAttribute("disabled")).toBe(false));
    expect(screen.queryByRole("switch", { name: "Record video in 1080p" })).toBeNull();
    fireEvent.change(select, { target: { value: "video" } });
    expect(await screen.findByRole("switch", { name: "Record video in 1080p" })).toBeTruthy();
    expect(mock.callsOf("set_meeting_recording_format")).toEqual([
      { request: { format: "video" } },
    ]);
    expect(backend.format).toBe("video");
  });

  it("says when the next recording falls back to audio and why video is unavailable", async () => {
    mount(fresh(), (mock) => {
      mock.on("get_meeting_recording_format", { format: "video", downgraded: true });
      mock.on("get_video_format_support", {
        reason: "ffmpeg cannot grab the screen in this session",
      });
    });
    expect(
      await screen.findByText("Low disk space: the next recording will be audio only."),
    ).toBeTruthy();
    expect(await screen.findByText("ffmpeg cannot grab the screen in this session")).toBeTruthy();
  });

  it("offers the browsers that have a native-messaging folder on Linux and speaks of no other system", async () => {
    mount(fresh());
    const rows = await screen.findAllByRole("listitem");
    const names = rows.map((row) => row.getAttribute("aria-label")).filter(Boolean);
    expect(names).toEqual(["Chrome", "Chromium", "Brave", "Edge", "Firefox"]);
    const text = document.body.textContent ?? "";
    for (const other of ["macOS", "Windows", "registry", "Arc"]) expect(text).not.toContain(other);
    expect(screen.getByRole("link", { name: "extension guide" }).getAttribute("href")).toMatch(
      /^https:/,
    );
  });

  it("installs a host only with an ID, shows the backend's refusal under its row, and removes one", async () => {
    const backend = fresh();
    backend.installed.add("brave");
    const mock = mount(backend, (m) =>
      m.fail(
        "install_browser_extension_host",
        "native messaging not supported for Chrome on this OS",
      ),
    );
    const chrome = screen.getByRole("listitem", { name: "Chrome" });
    const install = await within(chrome).findByRole("button", { name: "Install" });
    expect(install.hasAttribute("disabled")).toBe(true);
    const field = within(chrome).getByRole("textbox", { name: "Chrome extension ID" });
    expect(field.getAttribute("placeholder")).toBe("32 lowercase letters (chrome://extensions)");
    fireEvent.change(field, { target: { value: "  abcdefghijklmnopabcdefghijklmnop  " } });
    fireEvent.click(install);
    expect(
      await within(chrome).findByText("native messaging not supported for Chrome on this OS"),
    ).toBeTruthy();
    expect(mock.callsOf("install_browser_extension_host")).toEqual([
      { browser: "chrome", extensionId: "abcdefghijklmnopabcdefghijklmnop" },
    ]);

    const brave = screen.getByRole("listitem", { name: "Brave" });
    fireEvent.click(await within(brave).findByRole("button", { name: "Remove" }));
    expect(await within(brave).findByText("Not installed")).toBeTruthy();
    expect(mock.callsOf("uninstall_browser_extension_host")).toEqual([{ browser: "brave" }]);
  });
});
