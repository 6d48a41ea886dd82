import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import AssistantsSection, {
  configSnippet,
  editSummary,
  folderTree,
  PLUGIN_PAGE_ADDRESS,
} from "./AssistantsSection";

const folders = [
  { id: "f-root", name: "Interviews", parent_id: null },
  { id: "f-child", name: "2026", parent_id: "f-root" },
  { id: "f-other", name: "Archive", parent_id: null },
];

function mount(
  access: Record<string, unknown>,
  configure?: (mock: MockBridge) => void,
): MockBridge {
  const mock = installMockBridge("main");
  let stored = access;
  mock.on("get_assistant_access", () => stored);
  mock.on("set_assistant_access", (args: Record<string, unknown>) => {
    stored = args.access as Record<string, unknown>;
    return stored;
  });
  mock.on("list_folders", folders);
  mock.on("list_jobs", [{ job: { id: "job-done-123456", name: "Interview with Ada" } }]);
  mock.on("list_assistant_activity", []);
  mock.on("assistant_server_path", "/opt/vornik/tolvanmere");
  configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <AssistantsSection />
    </QueryClientProvider>,
  );
  return mock;
}

const base = {
  enabled: true,
  folder_ids: [],
  all_folders: false,
  unfiled: false,
  edit_profile: "verbatim",
  meeting_follow_up: false,
  follow_up_command: "",
};

describe("AssistantsSection", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });

  it("sends the whole record with the one field changed", async () => {
    const mock = mount({ ...base, enabled: false });
    const allow = await screen.findByRole("switch", { name: "Allow AI assistants" });
    await waitFor(() => expect((allow as HTMLInputElement).disabled).toBe(false));
    expect(screen.queryByText("What assistants can see")).toBeNull();
    fireEvent.click(allow);
    await screen.findByText("What assistants can see");
    expect(mock.callsOf("set_assistant_access").at(-1)).toEqual({
      access: { ...base, enabled: true },
    });
  });

  it("ticks a folder and shows its subfolders as included", async () => {
    const mock = mount(base);
    expect(await screen.findByText("Nothing shared yet.")).toBeTruthy();
    const root = await screen.findByRole("checkbox", { name: "Interviews" });
    fireEvent.click(root);
    await waitFor(() =>
      expect(mock.callsOf("set_assistant_access").at(-1)).toEqual({
        access: { ...base, folder_ids: ["f-root"] },
      }),
    );
    const child = await screen.findByRole("checkbox", { name: "2026" });
    await waitFor(() => expect(child.getAttribute("aria-checked")).toBe("true"));
    expect((child as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("included")).toBeTruthy();
    expect(screen.queryByText("Nothing shared yet.")).toBeNull();
  });

  it("counts a deleted folder as nothing shared and hides the tree when everything is shared", async () => {
    mount({ ...base, folder_ids: ["gone"] });
    expect(await screen.findByText("Nothing shared yet.")).toBeTruthy();
    document.body.innerHTML = "";
    mount({ ...base, all_folders: true, unfiled: true, folder_ids: ["f-root"] });
    await screen.findByRole("switch", { name: "Everything, new folders too" });
    expect(screen.queryByRole("checkbox", { name: "Unfiled" })).toBeNull();
    expect(screen.queryByRole("checkbox", { name: "Interviews" })).toBeNull();
  });

  it("shows a failed change and keeps the stored record", async () => {
    mount(base, (mock) =>
      mock.on("set_assistant_access", () => {
        throw new Error("write settings.json: disk full");
      }),
    );
    const everything = await screen.findByRole("switch", { name: "Everything, new folders too" });
    await waitFor(() => expect((everything as HTMLInputElement).disabled).toBe(false));
    fireEvent.click(everything);
    expect(await screen.findByText(/disk full/)).toBeTruthy();
    const after = screen.getByRole("switch", { name: "Everything, new folders too" });
    expect(after.getAttribute("aria-checked") ?? String((after as HTMLInputElement).checked)).toBe(
      "false",
    );
  });

  it("lists the activity with labels, job names and grouped counts", async () => {
    mount(base, (mock) =>
      mock.on("list_assistant_activity", [
        {
          at_ms: 1_700_000_000_000,
          client: "codex-mcp-client",
          tool: "get_transcript",
          status: "ok",
          job_ids: ["job-done-123456", "abcdefghijkl"],
          chars: 1_234_567,
          note: "job is outside the shared folders",
        },
      ]),
    );
    const item = await screen.findByTestId("assistant-activity");
    expect(item.textContent).toContain("Read transcript");
    expect(item.textContent).toContain(
      "ChatGPT or Codex · 1,234,567 characters sent · Interview with Ada, abcdefgh",
    );
    expect(item.textContent).toContain("job is outside the shared folders");
  });

  it("copies the configuration snippet", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.assign(navigator, { clipboard: { writeText } });
    mount(base);
    fireEvent.click(await screen.findByText("Advanced"));
    fireEvent.click(await screen.findByRole("button", { name: "Copy config" }));
    await waitFor(() =>
      expect(writeText).toHaveBeenCalledWith(configSnippet("/opt/vornik/tolvanmere")),
    );
    expect(await screen.findByRole("button", { name: "Copied" })).toBeTruthy();
    // No desktop assistant on Linux has an Add button: nothing speaks of one.
    expect(screen.queryByText(/If Add doesn't work/)).toBeNull();
  });

  it("opens the plugin page from its link without touching the switch", async () => {
    const mock = mount({ ...base, enabled: false });
    const allow = await screen.findByRole("switch", { name: "Allow AI assistants" });
    await waitFor(() => expect((allow as HTMLButtonElement).disabled).toBe(false));
    const link = screen.getByRole("link", { name: "plugin" });
    expect(link.getAttribute("href")).toBe(PLUGIN_PAGE_ADDRESS);
    fireEvent.click(link);
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|open_url")).toEqual([{ url: PLUGIN_PAGE_ADDRESS }]),
    );
    expect(allow.getAttribute("aria-checked")).toBe("false");
    expect(mock.callsOf("set_assistant_access")).toEqual([]);
  });
});

describe("assistant section helpers", () => {
  it("builds the snippet an MCP client pastes", () => {
    expect(JSON.parse(configSnippet("/x/tolvanmere"))).toEqual({
      mcpServers: { vornik: { command: "/x/tolvanmere", args: ["--mcp"] } },
    });
    expect(configSnippet("/x")).toContain('\n  "mcpServers": {');
  });

  it("nests folders by parent, sorted by name", () => {
    const rows = folderTree(
      [...folders, { id: "orphan", name: "Zeta", parent_id: "missing" }],
      ["f-root"],
    );
    expect(rows.map((r) => [r.folder.name, r.depth, r.included])).toEqual([
      ["Archive", 0, false],
      ["Interviews", 0, false],
      ["2026", 1, true],
      ["Zeta", 0, false],
    ]);
  });

  it("summarises edits in outcome order", () => {
    expect(
      editSummary([
        { old: "a", new: "b", outcome: "proposed" },
        { old: "c", new: "d", outcome: "applied" },
        { old: "e", new: "f", outcome: "proposed" },
      ]),
    ).toBe("1 applied · 2 to review");
  });
});
