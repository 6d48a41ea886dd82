import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { installMockBridge, settle } from "../test/mockBridge";
import { renderWithQueryClient } from "../test/queryClient";
import { BundleExportDialog } from "./BundleExportDialog";
import { BundleImportDialog } from "./BundleImportDialog";
import { bundleSize } from "./size";

describe("bundle size text", () => {
  it.each([
    [0, "0 MB"],
    [Number.NaN, "0 MB"],
    [999, "999 B"],
    [1500, "1.5 KB"],
    [12_500_000, "13 MB"],
  ])("%s bytes read %s", (bytes, text) => expect(bundleSize(bytes)).toBe(text));
});

describe("export dialog", () => {
  const withClient = (dialog: ReactNode) => (
    <QueryClientProvider
      client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}
    >
      {dialog}
    </QueryClientProvider>
  );
  const preview = (missing: string[]) => ({
    project_count: 2,
    media_count: 1,
    media_bytes: 2_500_000,
    missing_media: missing,
    suggested_file_name: "Tolvanmere projects (2).tolvanmere",
  });

  it("previews, lists missing media, asks again without media and exports into the chosen file", async () => {
    const mock = installMockBridge();
    mock.on("preview_vnk_export", preview(["a", "b", "c", "d", "e"]));
    mock.on("plugin:dialog|save", "/out/Both.tolvanmere");
    let answer: (value: unknown) => void = () => {};
    mock.on("export_vnk_bundle", () => new Promise((resolve) => (answer = resolve)));
    render(withClient(<BundleExportDialog jobIds={["j1", "j2"]} onClose={() => {}} />));
    expect(await screen.findByText("1 source file · about 2.5 MB")).toBeTruthy();
    expect(
      screen.getByText(
        "5 source files missing: a, b, c, d and 1 more. These export without media.",
      ),
    ).toBeTruthy();
    expect(screen.getByText("Bundle layout")).toBeTruthy();
    // Before the file is chosen, the dialog says the copy is not coded.
    expect(screen.getByTestId("bundle-clear-names").textContent).toBe(
      "A bundle is a full copy: it holds the names and other personal data in clear, even where an export would code them.",
    );

    fireEvent.click(screen.getByRole("checkbox"));
    expect(await screen.findByText("Transcripts only, a few MB.")).toBeTruthy();
    await waitFor(() =>
      expect(mock.callsOf("preview_vnk_export").at(-1)).toEqual({
        request: { job_ids: ["j1", "j2"], include_media: false },
      }),
    );

    fireEvent.click(screen.getByRole("button", { name: "Choose location…" }));
    await screen.findByText(/Writing bundle…/);
    expect(mock.callsOf("plugin:dialog|save")[0]).toMatchObject({
      options: {
        title: "Save Vornik bundle",
        defaultPath: "Tolvanmere projects (2).tolvanmere",
      },
    });
    act(() =>
      mock.emit("transcription-event", { event: "progress", stage: "vnk-export", percent: 42.5 }),
    );
    expect(await screen.findByText("Writing bundle… 42%")).toBeTruthy();
    // While it runs, the left button asks the backend to stop the transfer.
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(mock.callsOf("cancel_bundle_transfer")).toHaveLength(1);
    await act(async () =>
      answer({
        bundles: [{ path: "/out/Both.tolvanmere", bytes: 1500 }],
        warnings: ["x: no transcript yet — not included"],
      }),
    );
    expect(await screen.findByText("Wrote 1 bundle · 1.5 KB")).toBeTruthy();
    expect(screen.getByText("x: no transcript yet — not included")).toBeTruthy();
    expect(mock.callsOf("export_vnk_bundle")[0]).toEqual({
      request: {
        job_ids: ["j1", "j2"],
        destination: "/out/Both.tolvanmere",
        include_media: false,
        separate_files: false,
      },
    });
  });

  it("shows a failure in the dialog and never offers a layout for one project", async () => {
    const mock = installMockBridge();
    mock.on("preview_vnk_export", preview([]));
    mock.on("plugin:dialog|save", "/out/One.tolvanmere");
    mock.fail("export_vnk_bundle", "select at least one project to export");
    render(withClient(<BundleExportDialog jobIds={["j1"]} onClose={() => {}} />));
    await screen.findByText("1 source file · about 2.5 MB");
    expect(screen.queryByText("Bundle layout")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Choose location…" }));
    expect(await screen.findByText("select at least one project to export")).toBeTruthy();
  });
});

describe("import dialog", () => {
  const inspection = {
    file_name: "Team.tolvanmere",
    bytes: 3_000_000,
    projects: [
      {
        job_id: "a",
        name: "Alpha",
        segment_count: 1,
        folder_path: ["Clients", "Acme"],
        has_media: true,
        media_bytes: 2_000_000,
        conflicts: true,
        existing_name: "Alpha old",
      },
      {
        job_id: "b",
        name: "Beta",
        segment_count: 4,
        folder_path: [],
        has_media: false,
        media_bytes: 0,
        conflicts: false,
        existing_name: null,
      },
    ],
  };

  it("shows what the bundle holds, the conflicts and their policy, and imports the chosen projects", async () => {
    const mock = installMockBridge();
    mock.on("inspect_vnk_bundle", inspection);
    mock.on("import_vnk_bundle", {
      results: [
        {
          source_job_id: "a",
          job_id: "a",
          name: "Alpha",
          status: "replaced",
          media_restored: true,
          error: null,
          renumbered_codes: [{ entity_id: "person-2", from: "P1", to: "P2" }],
          code: null,
        },
        {
          source_job_id: "b",
          job_id: null,
          name: "Beta",
          status: "error",
          media_restored: false,
          error: "parse x: bad",
          renumbered_codes: [],
          code: "invalid_args",
        },
      ],
    });
    let imported = 0;
    renderWithQueryClient(
      <BundleImportDialog
        path="/b/Team.tolvanmere"
        targetFolder={{ id: "f1", name: "Inbox" }}
        onClose={() => {}}
        onImported={() => (imported += 1)}
      />,
    );
    expect(await screen.findByText("Team.tolvanmere · 2 projects · 3.0 MB")).toBeTruthy();
    expect(screen.getByText("1 segment · Clients / Acme · media 2.0 MB")).toBeTruthy();
    expect(screen.getByText("4 segments · Unfiled · no media")).toBeTruthy();
    expect(screen.getByText("Already here as “Alpha old”")).toBeTruthy();
    expect(screen.getByText("1 project already in this library")).toBeTruthy();
    expect(screen.getByText("Inside “Inbox”.")).toBeTruthy();
    expect(
      screen.getByText("1 of these have no media. Add media later with Locate media file…"),
    ).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/^Replace/));

    // Unticking the conflicting project hides the policy; unticking everything disables the import.
    fireEvent.click(screen.getByRole("checkbox", { name: "Alpha" }));
    expect(screen.queryByText("1 project already in this library")).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "Beta" }));
    expect(
      (screen.getByRole("button", { name: "Import 0 projects" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Alpha" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Beta" }));

    fireEvent.click(screen.getByRole("button", { name: "Import 2 projects" }));
    expect(await screen.findByText("1 replaced, 1 failed")).toBeTruthy();
    expect(screen.getByText("Beta — error: parse x: bad")).toBeTruthy();
    expect(
      screen.getByText(
        "Personal-data codes given new numbers, as the bundle used them twice: P1 → P2",
      ),
    ).toBeTruthy();
    expect(mock.callsOf("import_vnk_bundle")[0]).toEqual({
      request: {
        path: "/b/Team.tolvanmere",
        job_ids: ["a", "b"],
        conflict_policy: "replace",
        target_folder_id: "f1",
        keep_folder_structure: true,
        include_media: true,
      },
    });
    expect(imported).toBe(1);
  });

  it("shows a bundle that cannot be read", async () => {
    const mock = installMockBridge();
    mock.fail(
      "inspect_vnk_bundle",
      "/b/x.tolvanmere is not a readable .vnk bundle (expected a zip archive): Not a zip archive",
    );
    renderWithQueryClient(
      <BundleImportDialog
        path="/b/x.tolvanmere"
        targetFolder={null}
        onClose={() => {}}
        onImported={() => {}}
      />,
    );
    await settle();
    expect(await screen.findByText(/is not a readable .vnk bundle/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Import / })).toBeNull();
  });
});
