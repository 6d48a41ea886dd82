import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { preferenceStore } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { installMockBridge } from "../test/mockBridge";
import { ActivityPanel } from "./ActivityPanel";
import { FlagGlyph } from "./FlagGlyph";
import { ProgressBar } from "./ProgressBar";
import { ReportLink, reportMailto, SUPPORT_ADDRESS } from "./ReportLink";

afterEach(() => preferenceStore.getState().clearEventMessage());

function renderPanel(client = createQueryClient()) {
  render(
    <QueryClientProvider client={client}>
      <ActivityPanel />
    </QueryClientProvider>,
  );
}

describe("activity panel", () => {
  it("shows idle with a disabled copy button when empty", () => {
    renderPanel();
    expect(screen.getByText("— idle —")).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Copy log lines" }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it("shows the last 12 of 13 lines and copies them with their times", async () => {
    const writeText = vi.fn((_text: string) => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    renderPanel();
    act(() => {
      for (let i = 1; i <= 13; i += 1) preferenceStore.getState().pushEventMessage(`line ${i}`);
    });
    expect(screen.queryByText(/Line 1$/)).toBeNull();
    expect(screen.getByText(/Line 13$/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy log lines" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy());
    const copied = writeText.mock.calls[0][0].split("\n");
    expect(copied).toHaveLength(12);
    expect(copied[0]).toMatch(/^\d\d:\d\d:\d\d line 2$/);
    vi.unstubAllGlobals();
  });
});

describe("activity panel: a job's lines", () => {
  it("names the job's file once the job list holds it", async () => {
    const id = "3f2a9c1e-5b7d-4e21-9a0f-2c6d8e4b1a70";
    const client = createQueryClient();
    installMockBridge("main");
    renderPanel(client);
    // The first line arrives before the list has the new job.
    act(() =>
      preferenceStore
        .getState()
        .pushEventMessage(`[info] pipeline start: job ${id} (.wav)`, undefined, id),
    );
    expect(screen.getByText(/Transcribing a \.wav file…$/)).toBeTruthy();
    act(() =>
      client.setQueryData(queryKeys.jobs, [
        { job: { id, name: "Harbour talk", original_path: "/home/ann/harbour.wav" } },
      ]),
    );
    await waitFor(() => expect(screen.getByText(/Transcribing harbour\.wav…$/)).toBeTruthy());
    expect(screen.queryByText(new RegExp(id))).toBeNull();
  });
});

describe("problem report link", () => {
  it("builds the mail with the known lines only", () => {
    const link = reportMailto({
      context: "Library",
      error: null,
      version: null,
      platform: "Linux x86_64",
    });
    const url = new URL(link);
    expect(url.protocol).toBe("mailto:");
    expect(url.pathname).toBe(SUPPORT_ADDRESS);
    expect(url.searchParams.get("subject")).toBe("Vornik: Library");
    expect(url.searchParams.get("body")).toBe(
      [
        "Hi — I'd like to report something about Tolvanmere Vornik.",
        "",
        "What happened:",
        "",
        "",
        "---",
        "Platform: Linux x86_64",
        "Where: Library",
      ].join("\n"),
    );
  });

  it("opens the mail link even when the version cannot be read", async () => {
    const mock = installMockBridge();
    mock.fail("plugin:app|version", "no version");
    render(<ReportLink context="Library" error="decode_failed: bad" />);
    fireEvent.click(screen.getByRole("button", { name: "Report this" }));
    await waitFor(() => expect(mock.callsOf("plugin:opener|open_url")).toHaveLength(1));
    const body = new URL(String(mock.callsOf("plugin:opener|open_url")[0].url)).searchParams.get(
      "body",
    )!;
    expect(body).not.toContain("App version:");
    expect(body).toContain("Error: decode_failed: bad");
  });

  it("puts the version in when it is known", async () => {
    const mock = installMockBridge();
    mock.on("plugin:app|version", "0.1.19");
    render(<ReportLink context="Settings" variant="button" />);
    await waitFor(() => expect(mock.callsOf("plugin:app|version")).toHaveLength(1));
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "Report an issue" }));
    await waitFor(() => expect(mock.callsOf("plugin:opener|open_url")).toHaveLength(1));
    expect(String(mock.callsOf("plugin:opener|open_url")[0].url)).toContain(
      encodeURIComponent("App version: 0.1.19"),
    );
  });
});

describe("problem report without a mail program", () => {
  it("shows the report to copy, with the address, also when the mail link cannot open", async () => {
    const mock = installMockBridge();
    mock.fail("plugin:opener|open_url", "no application handles mailto");
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(
      <ReportLink
        context="Setup — Whisper Small download failed"
        error="did not download: the connection stalled."
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Report this" }));
    const panel = await screen.findByRole("group", { name: "Problem report" });
    expect(panel.textContent).toContain(SUPPORT_ADDRESS);
    const text = (screen.getByRole("textbox", { name: "Report text" }) as HTMLTextAreaElement)
      .value;
    expect(text.split("\n").slice(0, 2)).toStrictEqual([
      `To: ${SUPPORT_ADDRESS}`,
      "Subject: Vornik: Setup — Whisper Small download failed",
    ]);
    expect(text).toContain("Error: did not download: the connection stalled.");
    fireEvent.click(screen.getByRole("button", { name: "Copy report" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Copied."));
    expect(writeText).toHaveBeenCalledWith(text);
    await waitFor(() => expect(mock.callsOf("plugin:opener|open_url")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("group", { name: "Problem report" })).toBeNull();
    vi.unstubAllGlobals();
  });
});

describe("flag glyph", () => {
  it.each([
    ["la", "globe"],
    ["", "globe"],
    ["__mixed__", "mixed"],
    ["xx", "globe"],
    ["de", "flag"],
  ])("%s shows a %s", (code, glyph) => {
    const { container } = render(<FlagGlyph code={code} />);
    expect(container.querySelector(`[data-glyph="${glyph}"]`)).toBeTruthy();
  });

  it("titles a flag with its country", () => {
    const { container } = render(<FlagGlyph code="yue" />);
    expect(container.querySelector('[data-glyph="flag"]')?.getAttribute("title")).toBe("HK");
  });
});

describe("progress bar", () => {
  it.each([
    [0, "translateX(-100%)", "0%"],
    [100, "translateX(-0%)", "100%"],
    [undefined, "translateX(-100%)", "0%"],
    [140, "translateX(-0%)", "100%"],
  ])("value %s", (value, transform, text) => {
    const { container } = render(<ProgressBar value={value} />);
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuetext")).toBe(text);
    expect((container.querySelector("[data-indicator]") as HTMLElement).style.transform).toBe(
      transform,
    );
  });
});
