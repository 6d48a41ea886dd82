import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Menu, MenuContent, MenuTrigger } from "../components/ui/menu";
import { installMockBridge, settle } from "../test/mockBridge";
import { ExportMenuItems } from "./ExportMenu";
import { ExportOptionsDialog } from "./ExportOptionsDialog";
import { exportFileName, JobExportDialogs, useJobExport } from "./JobExport";
import {
  DEFAULT_EXPORT_OPTIONS,
  EXPORT_OPTIONS_KEY,
  formatOffset,
  formatsForKind,
  loadExportOptions,
  parseOffset,
  privacyNote,
  storeExportOptions,
} from "./options";
import { ExportedBanner } from "../app/Notices";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("export options", () => {
  it.each([
    ["-00:00:01", -1],
    ["00:00:02.5", 2.5],
    ["1:02:03.000", 3723],
    ["00:00:00.12", 0.12],
    ["00:2:03", null],
    ["12", null],
    ["00:00:02.5000", null],
  ])("parses the offset %s", (text, seconds) => {
    expect(parseOffset(text)).toBe(seconds);
  });

  it("shows offsets with milliseconds and a sign", () => {
    expect(formatOffset(2.5)).toBe("00:00:02.500");
    expect(formatOffset(-3723.0004)).toBe("-01:02:03.000");
    expect(formatOffset(0)).toBe("00:00:00.000");
  });

  it("never stores the full key and reads damaged entries as defaults", () => {
    storeExportOptions({ ...DEFAULT_EXPORT_OPTIONS, codeTable: "full", privacy: "blocked" });
    expect(loadExportOptions()).toStrictEqual({ ...DEFAULT_EXPORT_OPTIONS, privacy: "blocked" });
    localStorage.setItem(EXPORT_OPTIONS_KEY, "{not json");
    expect(loadExportOptions()).toStrictEqual(DEFAULT_EXPORT_OPTIONS);
    localStorage.setItem(
      EXPORT_OPTIONS_KEY,
      JSON.stringify({ includeSpeakerNames: false, privacy: "x" }),
    );
    expect(loadExportOptions()).toStrictEqual({
      ...DEFAULT_EXPORT_OPTIONS,
      includeSpeakerNames: false,
    });
  });

  it("offers the formats of the job's kind", () => {
    expect(formatsForKind("document")).toStrictEqual(["txt", "docx", "csv", "json", "pdf"]);
    expect(formatsForKind(null)).toContain("srt");
    expect(formatsForKind("subtitle")).toContain("vtt");
  });
});

function openMenu(ui: React.ReactNode) {
  render(
    <Menu>
      <MenuTrigger>Export</MenuTrigger>
      <MenuContent>{ui}</MenuContent>
    </Menu>,
  );
  fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
}

describe("export menu", () => {
  it("groups the formats and leaves out subtitles for documents", async () => {
    openMenu(
      <ExportMenuItems
        formats={formatsForKind("document")}
        onPick={() => {}}
        onOptions={() => {}}
        onQualitative={() => {}}
      />,
    );
    const items = (await screen.findAllByRole("menuitem")).map((i) => i.textContent);
    expect(items).toStrictEqual([
      "Word (.docx)",
      "Plain text (.txt)",
      "PDF (.pdf)",
      "CSV (.csv)",
      "JSON (.json)",
      "Export options…",
    ]);
    expect(screen.queryByText("Subtitles")).toBeNull();
  });

  it("offers copying, qualitative analysis and subtitles for recordings", async () => {
    openMenu(
      <ExportMenuItems
        formats={formatsForKind("audio")}
        onPick={() => {}}
        onOptions={() => {}}
        onQualitative={() => {}}
        onCopy={() => {}}
      />,
    );
    const items = (await screen.findAllByRole("menuitem")).map((i) => i.textContent);
    expect(items[0]).toBe("Copy to clipboard");
    expect(items).toContain("Qualitative analysis (MaxQDA / NVivo / ATLAS.ti)…");
    expect(items.slice(-3)).toStrictEqual(["SubRip (.srt)", "WebVTT (.vtt)", "Export options…"]);
  });
});

describe("export of coded names", () => {
  it("says in the menu how names are written, the options one click away", async () => {
    const options = vi.fn();
    openMenu(
      <ExportMenuItems
        formats={formatsForKind("audio")}
        onPick={() => {}}
        onOptions={options}
        privacyNote={privacyNote("coded")}
      />,
    );
    const items = await screen.findAllByRole("menuitem");
    expect(items[0].textContent).toBe(
      "Names are written as codes (P1, ORG2).Change in Export options…",
    );
    fireEvent.click(items[0]);
    expect(options).toHaveBeenCalledTimes(1);
  });

  it("says it in the confirmation too, with a way to change it", () => {
    const change = vi.fn();
    render(
      <ExportedBanner
        path="/home/u/Documents/talk.docx"
        note={privacyNote("coded")}
        onChangeOptions={change}
        onShow={() => {}}
        onDismiss={() => {}}
      />,
    );
    const note = document.querySelector("[data-export-note]");
    expect(note?.textContent).toContain("Names are written as codes (P1, ORG2).");
    fireEvent.click(screen.getByRole("button", { name: "Change…" }));
    expect(change).toHaveBeenCalledTimes(1);
    expect(privacyNote("blocked")).toBe("Names are blocked out (██).");
    expect(privacyNote("original")).toBe("Names are written as they are.");
  });

  it("names a file written under a Latin-1 name readably and shows it by its address", () => {
    const show = vi.fn();
    render(
      <ExportedBanner
        path="file:///home/u/m%F8te/utskrift-%E5.txt"
        onShow={show}
        onDismiss={() => {}}
      />,
    );
    const banner = document.querySelector("[data-export-done]")!;
    expect(banner.textContent).toContain("Exported utskrift-å.txt");
    expect(banner.querySelector("[title]")?.getAttribute("title")).toBe(
      "/home/u/møte/utskrift-å.txt",
    );
  });
});

describe("export menu of the project page", () => {
  it("lists transfer, options, redacted copies and the original in that order", async () => {
    const reveal = vi.fn();
    openMenu(
      <ExportMenuItems
        formats={formatsForKind("document")}
        onPick={() => {}}
        onOptions={() => {}}
        onBundle={() => {}}
        redacted={[{ label: "Redacted plain text (.txt)", extension: "txt" }]}
        onRedacted={() => {}}
        onViewOriginal={reveal}
      />,
    );
    const items = (await screen.findAllByRole("menuitem")).map((i) => i.textContent);
    expect(items.slice(-4)).toStrictEqual([
      "Tolvanmere bundle (.tolvanmere)…",
      "Export options…",
      "Redacted plain text (.txt)",
      "View original in folder",
    ]);
    expect(screen.getByText("Transfer")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "View original in folder" }));
    expect(reveal).toHaveBeenCalledTimes(1);
  });

  it("offers the original only for a project that has one, and reveals that file", async () => {
    const mock = installMockBridge();
    function Page({ original }: { original: string | null }) {
      const { menu } = useJobExport({
        job: { id: "j1", name: "Talk", source_kind: "audio", original_path: original },
        full: true,
      });
      return (
        <Menu>
          <MenuTrigger>Export</MenuTrigger>
          <MenuContent>
            <ExportMenuItems {...menu} />
          </MenuContent>
        </Menu>
      );
    }
    const { unmount } = render(<Page original={null} />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
    await screen.findAllByRole("menuitem");
    expect(screen.queryByRole("menuitem", { name: "View original in folder" })).toBeNull();
    unmount();
    render(<Page original="/media/talk.wav" />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "View original in folder" }));
    await waitFor(() =>
      expect(mock.callsOf("plugin:opener|reveal_item_in_dir")).toStrictEqual([
        { paths: ["/media/talk.wav"] },
      ]),
    );
  });
});

describe("export options dialog", () => {
  const base = {
    initialOptions: DEFAULT_EXPORT_OPTIONS,
    projectOffset: 3600,
    formats: formatsForKind("audio"),
    initialFormat: "docx" as const,
    onClose: () => {},
  };

  it("refuses a bad offset and exports the chosen options", () => {
    const confirmed: unknown[] = [];
    render(
      <ExportOptionsDialog {...base} hasCodedData onConfirm={(f, o) => confirmed.push([f, o])} />,
    );
    const offset = screen.getByLabelText("Time offset");
    expect(screen.getByText("Added to this project's 01:00:00.000 offset.")).toBeTruthy();
    fireEvent.change(offset, { target: { value: "00:2:03" } });
    expect(screen.getByText("Enter a timecode like 00:00:02.500 or -00:00:01.000")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.change(offset, { target: { value: "-00:00:01" } });
    fireEvent.click(screen.getByLabelText("Full key with names"));
    expect(screen.getByText("Saved as _code-table.csv. It re-identifies everyone.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Original text"));
    expect(screen.getByText("Includes real names.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(confirmed).toStrictEqual([
      [
        "docx",
        { ...DEFAULT_EXPORT_OPTIONS, offsetSeconds: -1, codeTable: "full", privacy: "original" },
      ],
    ]);
  });

  it("disables what does not apply and hides the personal-data choices without coded data", () => {
    render(<ExportOptionsDialog {...base} hasCodedData={false} onConfirm={() => {}} />);
    expect(screen.queryByText("Personal data")).toBeNull();
    fireEvent.change(screen.getByLabelText("Format"), { target: { value: "srt" } });
    expect(screen.getByText("Subtitles always have both.")).toBeTruthy();
    expect((screen.getByLabelText("Start and end") as HTMLInputElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Format"), { target: { value: "json" } });
    expect(screen.getByText("Not used for this format.")).toBeTruthy();
    expect(screen.queryByText("Subtitles always have both.")).toBeNull();
  });
});

function Harness() {
  const exporting = useJobExport({
    job: { id: "j1", name: "Talk: A/B", source_kind: "audio" },
    full: true,
  });
  return (
    <>
      <Menu>
        <MenuTrigger>Export</MenuTrigger>
        <MenuContent>
          <ExportMenuItems {...exporting.menu} />
        </MenuContent>
      </Menu>
      <JobExportDialogs exporting={exporting} />
    </>
  );
}

function SelectionHarness() {
  const jobs = [
    { id: "a", name: "A", source_kind: "audio" },
    { id: "d", name: "D", source_kind: "document" },
  ];
  const exporting = useJobExport({ job: jobs[0], selection: jobs });
  return (
    <>
      <Menu>
        <MenuTrigger>Export</MenuTrigger>
        <MenuContent>
          <ExportMenuItems {...exporting.menu} />
        </MenuContent>
      </Menu>
      <JobExportDialogs exporting={exporting} />
    </>
  );
}

describe("export flow", () => {
  it("exports a selection into one chosen folder, each job in the formats of its kind", async () => {
    const mock = installMockBridge();
    mock.on("plugin:dialog|open", "/out");
    mock.on("export_job", { path: "/out/x" });
    render(<SelectionHarness />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
    expect(screen.queryByRole("menuitem", { name: "Copy to clipboard" })).toBeNull();
    fireEvent.click(await screen.findByRole("menuitem", { name: "SubRip (.srt)" }));
    await waitFor(() => expect(mock.callsOf("export_job")).toHaveLength(1));
    expect(mock.callsOf("plugin:dialog|open")[0]).toMatchObject({ options: { directory: true } });
    expect(mock.callsOf("export_job")[0]).toMatchObject({
      request: { job_id: "a", format: "srt", dest_dir: "/out" },
    });
  });

  it("saves through the save dialog with the options chosen and stores them", async () => {
    const mock = installMockBridge();
    mock.on("plugin:dialog|save", "/home/u/talk.pdf");
    mock.on("export_job", { path: "/home/u/talk.pdf", format: "pdf" });
    render(<Harness />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Export options…" }));
    fireEvent.change(await screen.findByLabelText("Format"), { target: { value: "pdf" } });
    fireEvent.click(screen.getByLabelText("Include speaker names"));
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await waitFor(() => expect(mock.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    expect(mock.callsOf("plugin:dialog|save")[0]).toMatchObject({
      options: {
        defaultPath: "Talk: A-B.pdf",
        filters: [{ name: "PDF (.pdf)", extensions: ["pdf"] }],
      },
    });
    expect(mock.callsOf("export_job")[0]).toMatchObject({
      request: {
        job_id: "j1",
        format: "pdf",
        dest_path: "/home/u/talk.pdf",
        options: { includeSpeakerNames: false },
      },
    });
    expect(loadExportOptions().includeSpeakerNames).toBe(false);
  });

  it.each([
    ["talk.wav", "docx", "talk.docx"],
    ["Interview 3.MP4", "pdf", "Interview 3.pdf"],
    ["notes.md", "txt", "notes.txt"],
    ["v1.2 review", "pdf", "v1.2 review.pdf"],
    ["Talk: A/B", "srt", "Talk: A-B.srt"],
    ["  ", "txt", "transcript.txt"],
  ])("suggests %s exported as %s under the name %s", (name, extension, expected) => {
    expect(exportFileName(name, extension)).toBe(expected);
  });

  it("gives the analysis copies names of their own beside the Word and CSV exports", () => {
    const names = (["docx", "maxqda_docx", "csv", "nvivo_csv"] as const).map((format) =>
      exportFileName("talk.wav", format.endsWith("docx") ? "docx" : "csv", format),
    );
    expect(names).toStrictEqual([
      "talk.docx",
      "talk (MaxQDA).docx",
      "talk.csv",
      "talk (NVivo).csv",
    ]);
  });

  it("starts the next save dialog in the folder of the last export", async () => {
    const mock = installMockBridge();
    mock.on("plugin:dialog|save", "/home/u/Exports/talk.pdf");
    mock.on("export_job", { path: "/home/u/Exports/talk.pdf" });
    render(<Harness />);
    for (const label of ["PDF (.pdf)", "Word (.docx)"]) {
      fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
      fireEvent.click(await screen.findByRole("menuitem", { name: label }));
      await waitFor(() => expect(mock.callsOf("export_job").length).toBeGreaterThan(0));
      await settle();
    }
    const paths = (
      mock.callsOf("plugin:dialog|save") as { options: { defaultPath: string } }[]
    ).map((c) => c.options.defaultPath);
    expect(paths).toStrictEqual(["Talk: A-B.pdf", "/home/u/Exports/Talk: A-B.docx"]);
  });
});

describe("export flow: copying the transcript", () => {
  it("copies the transcript with the stored options and says so", async () => {
    const mock = installMockBridge();
    mock.on("export_job_text", "[00:00] A: hi\n");
    const written: string[] = [];
    Object.assign(navigator, {
      clipboard: { writeText: async (text: string) => void written.push(text) },
    });
    render(<Harness />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Copy to clipboard" }));
    expect(await screen.findByRole("menuitem", { name: "Copied to clipboard" })).toBeTruthy();
    expect(written).toStrictEqual(["[00:00] A: hi\n"]);
    expect(mock.callsOf("export_job_text")[0]).toMatchObject({
      request: { job_id: "j1", options: { privacy: "coded" } },
    });
  });

  // The web view refuses a clipboard write that starts after the click's activation is gone: the
  // write must begin within the click, with the text still promised.
  it("starts the clipboard write within the click, before the text arrives", async () => {
    const mock = installMockBridge();
    let reply: (text: string) => void = () => {};
    mock.on("export_job_text", () => new Promise<string>((resolve) => (reply = resolve)));
    const items: Record<string, Promise<Blob>>[] = [];
    class PromisedItem {
      constructor(readonly parts: Record<string, Promise<Blob>>) {
        items.push(parts);
      }
    }
    vi.stubGlobal("ClipboardItem", PromisedItem);
    const writes: number[] = [];
    Object.assign(navigator, {
      clipboard: {
        write: async (list: PromisedItem[]) => {
          writes.push(list.length);
          await list[0].parts["text/plain"];
        },
        writeText: async () => {
          throw new Error("writeText after the click");
        },
      },
    });
    try {
      render(<Harness />);
      fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
      fireEvent.click(await screen.findByRole("menuitem", { name: "Copy to clipboard" }));
      expect(writes).toStrictEqual([1]);
      reply("[00:00] A: later\n");
      expect(await screen.findByRole("menuitem", { name: "Copied to clipboard" })).toBeTruthy();
      const blob = await items[0]["text/plain"];
      const text = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.readAsText(blob);
      });
      expect(text).toBe("[00:00] A: later\n");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
