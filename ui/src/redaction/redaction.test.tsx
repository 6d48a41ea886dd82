import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge } from "../test/mockBridge";
import { BulkRedactedDialog } from "./BulkRedactedDialog";
import { RedactionReview } from "./RedactionReview";
import { DocumentPreview } from "../transcript/DocumentPreview";
import type { TranscriptDetail } from "../transcript/document";
import type { PiiEntity } from "../ipc/replies";
import {
  bulkResultCounts,
  bulkResultDetails,
  bulkResultLine,
  redactedFileName,
  copyNameForms,
  redactedFormats,
  redactionSpans,
  spanText,
  warningsMessage,
  type BulkRedactedResult,
} from "./redaction";

afterEach(cleanup);

const WORD = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

describe("redacted formats and names", () => {
  const confirmed = redactionSpans([
    { id: 1, segment_id: 2, start_char: 0, end_char: 3, user_confirmed: 1 },
  ]);
  const suggested = redactionSpans([
    { id: 1, segment_id: 2, start_char: 0, end_char: 3, user_confirmed: 0 },
  ]);
  it.each([
    ["audio offers nothing", "audio", "text/markdown", confirmed, []],
    ["no confirmed span offers nothing", "document", "text/markdown", suggested, []],
    ["markdown source", "document", "text/markdown", confirmed, ["txt", "md"]],
    ["word source", "document", WORD, confirmed, ["txt", "docx"]],
    ["subtitle source", "subtitle", "text/vtt", confirmed, ["txt", "vtt"]],
    ["plain text source", "document", "text/plain", confirmed, ["txt"]],
  ])("%s", (_name, kind, format, spans, expected) => {
    expect(redactedFormats(kind, format, spans).map((f) => f.extension)).toEqual(expected);
  });

  it.each([
    ["/home/u/archive.tar.gz", "txt", "archive.tar_redacted.txt"],
    ["C:\\docs\\Report.docx", "docx", "Report_redacted.docx"],
    ["/home/u/.bashrc", "txt", ".bashrc_redacted.txt"],
    ["", "md", "redacted_redacted.md"],
  ])("%s as %s proposes %s", (path, ext, name) => {
    expect(redactedFileName(path, ext)).toBe(name);
  });

  it("leaves the source's names out of the proposed name, coded as the coded exports are", () => {
    const entity: PiiEntity = {
      id: "e1",
      code: "P1",
      label: null,
      category: "PERSON",
      canonical: "Anna Berg",
      status: "coded",
      is_participant: false,
      variants: [{ text: "Anna Berg", norm: "anna berg", sweep_safe: true }],
    };
    const segments = [{ id: 7, text: "Write to Lars Vik today" }];
    const rows = [
      {
        id: 1,
        segment_id: 7,
        start_char: 9,
        end_char: 17,
        entity_type: "person",
        user_confirmed: 1,
      },
    ];
    const forms = copyNameForms([entity], segments, rows);
    expect(redactedFileName("/d/Interview Anna Berg.docx", "docx", forms)).toBe(
      "Interview P1_redacted.docx",
    );
    expect(redactedFileName("/d/Interview_ANNA_BERG.txt", "txt", forms)).toBe(
      "Interview_P1_redacted.txt",
    );
    expect(redactedFileName("/d/lars.vik notes.md", "md", forms)).toBe(
      "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588 notes_redacted.md",
    );
    expect(redactedFileName("/d/Bergen Annaberg.txt", "txt", forms)).toBe(
      "Bergen Annaberg_redacted.txt",
    );
  });

  it("cuts span text at UTF-16 offsets, so an emoji before a span does not shift it", () => {
    expect(spanText("😀 Bo Li", 3, 8)).toBe("Bo Li");
  });

  it("lists five warnings and counts the rest", () => {
    const warnings = Array.from({ length: 12 }, (_, i) => ({
      kind: "not_found",
      redaction_id: i + 1,
      detail: "x",
    }));
    const lines = warningsMessage(3, warnings).split("\n");
    expect(lines[0]).toBe("Redacted export wrote 3 span(s); 12 warnings:");
    expect(lines).toHaveLength(7);
    expect(lines[1]).toBe("• not_found (#1): x");
    expect(lines[6]).toBe("• …and 7 more");
  });
});

describe("RedactionReview", () => {
  it("finds personal data, shows each span's words and place and confirms or rejects one", async () => {
    const bridge = installMockBridge();
    bridge.on("detect_redactions", { inserted: 2, total: 2, names_searched: true });
    const reload = vi.fn();
    render(
      <QueryClientProvider client={createQueryClient()}>
        <RedactionReview
          jobId="j1"
          segments={[
            { id: 9, text: "Notes" },
            { id: 4, text: "😀 mail bo@corp.se now" },
          ]}
          redactions={[
            // A document's span has no times: its passage says where it is.
            {
              id: 10,
              segment_id: 4,
              start_char: 8,
              end_char: 18,
              start_ms: null,
              end_ms: null,
              entity_type: "email",
              user_confirmed: 0,
            },
            {
              id: 11,
              segment_id: 4,
              start_char: 3,
              end_char: 7,
              start_ms: 63_500,
              end_ms: 64_000,
              entity_type: "weird",
              user_confirmed: 1,
            },
          ]}
          reload={reload}
          onClose={() => {}}
        />
      </QueryClientProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Find personal data" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Found 2 new spans."));
    expect(bridge.callsOf("detect_redactions")).toEqual([{ request: { job_id: "j1" } }]);
    const rows = screen.getAllByTestId("redaction-row");
    expect(rows.map((r) => r.textContent)).toEqual([
      "bo@corp.seemail · suggested · passage 2",
      "mailother · confirmed · 1:03",
    ]);
    expect(rows[1]!.querySelector("[aria-label='Confirm redaction']")).toBeNull();
    fireEvent.click(rows[0]!.querySelector("[aria-label='Confirm redaction']")!);
    await waitFor(() =>
      expect(bridge.callsOf("confirm_redaction")).toEqual([
        { request: { redaction_id: 10, job_id: "j1" } },
      ]),
    );
    bridge.fail("reject_redaction", "reject_redaction: no row for id=11 job_id=j1");
    fireEvent.click(rows[1]!.querySelector("[aria-label='Reject redaction']")!);
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toContain("no row for id=11"),
    );
    expect(reload).toHaveBeenCalledTimes(2);
    expect(screen.queryByTestId("redaction-names-missed")).toBeNull();
  });

  it("says before any export that names were not searched when no local AI model ran", async () => {
    const bridge = installMockBridge();
    bridge.on("detect_redactions", { inserted: 1, total: 1, names_searched: false });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <RedactionReview
          jobId="j1"
          segments={[]}
          redactions={[]}
          reload={() => {}}
          onClose={() => {}}
        />
      </QueryClientProvider>,
    );
    expect(screen.queryByTestId("redaction-names-missed")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Find personal data" }));
    await waitFor(() =>
      expect(screen.getByTestId("redaction-names-missed").textContent).toContain(
        "Names were not searched: no local AI model.",
      ),
    );
  });
});

describe("bulk redacted export results", () => {
  const base = { job_id: "j", job_name: "Report", applied_count: 0, warnings: [] };
  const missed = {
    kind: "not_found",
    redaction_id: 7,
    detail: 'literal "Bo" not found in any part of the document',
  };
  const unscanned = { kind: "unscanned_parts" };
  const empty = { kind: "empty_literal", redaction_id: 9, detail: "redaction text is empty" };
  const waiting =
    "2 suggestions are unreviewed and nothing was redacted: confirm the suggestions first";
  it.each<[string, BulkRedactedResult, string, string[]]>([
    ["a clean copy", { ...base, status: "ok", applied_count: 3 }, "3 redaction(s)", []],
    [
      "a copy with warnings, unscanned parts not counted",
      { ...base, status: "ok", applied_count: 2, warnings: [empty, unscanned] },
      "2 redaction(s), 1 warning(s)",
      [
        "empty_literal #9: redaction text is empty",
        "Headers, footers and footnotes in this file aren't redacted.",
      ],
    ],
    [
      "a partial copy names what was missed",
      { ...base, status: "partial", applied_count: 1, warnings: [missed, empty] },
      "Partly redacted: 1 redaction(s), 1 not found, 1 warning(s)",
      [
        'not_found #7: literal "Bo" not found in any part of the document',
        "empty_literal #9: redaction text is empty",
      ],
    ],
    [
      "a copy made before the review says that nothing was redacted",
      {
        ...base,
        status: "partial",
        warnings: [{ kind: "unreviewed_suggestions", redaction_id: 0, detail: waiting }],
      },
      waiting,
      [`unreviewed_suggestions: ${waiting}`],
    ],
    ["an audio job", { ...base, status: "skipped_audio" }, "Skipped — audio project", []],
    [
      "nothing confirmed",
      { ...base, status: "skipped_no_confirmed" },
      "Skipped — no confirmed redactions",
      [],
    ],
    ["another skip reads as sent", { ...base, status: "skipped_locked" }, "skipped_locked", []],
    [
      "a failure gives its reason",
      { ...base, status: "error", error: "read original: No such file" },
      "read original: No such file",
      ["read original: No such file"],
    ],
    [
      "a full disk says so, its text behind the details",
      {
        ...base,
        status: "error",
        error: "write /media/a/out.docx: No space left on device",
        code: "disk_full",
      },
      "The disk is full",
      ["write /media/a/out.docx: No space left on device"],
    ],
    ["a failure without text", { ...base, status: "error" }, "Error", []],
  ])("%s", (_name, result, line, details) => {
    expect(bulkResultLine(result)).toBe(line);
    expect(bulkResultDetails(result)).toEqual(details);
  });

  it("counts every skipped status together and partial copies apart", () => {
    const statuses = [
      "ok",
      "partial",
      "skipped_audio",
      "skipped_no_confirmed",
      "skipped_x",
      "error",
      "ok",
    ];
    expect(bulkResultCounts(statuses.map((status) => ({ ...base, status })))).toEqual({
      ok: 2,
      partial: 1,
      skipped: 3,
      errors: 1,
    });
  });
});

const jobs = [
  { id: "a", name: "Interview notes", source_kind: "document" },
  { id: "b", name: "Talk", source_kind: "subtitle" },
  { id: "c", name: "Call", source_kind: "audio" },
];
const results = [
  {
    job_id: "a",
    job_name: "Interview notes",
    status: "ok",
    applied_count: 2,
    output_path: "/out/notes_redacted.txt",
    warnings: [],
  },
  {
    job_id: "b",
    job_name: "Talk",
    status: "partial",
    applied_count: 1,
    output_path: "/out/talk_redacted.srt",
    warnings: [
      {
        kind: "not_found",
        redaction_id: 4,
        detail: 'literal "Ann" not found in segment window [0, 20)',
      },
    ],
  },
  { job_id: "c", job_name: "Call", status: "skipped_audio", applied_count: 0, warnings: [] },
  {
    job_id: "d",
    job_name: "(unknown)",
    status: "error",
    applied_count: 0,
    warnings: [],
    error: "job not found: d",
  },
];

/** Opens the dialog with stored defaults, picks /out and presses Export. */
async function startExport(bridge: ReturnType<typeof installMockBridge>, example: string) {
  bridge.on("plugin:dialog|open", "/out");
  const onClose = vi.fn();
  const onOpenJob = vi.fn();
  render(<BulkRedactedDialog jobs={jobs} onClose={onClose} onOpenJob={onOpenJob} />);
  fireEvent.click(screen.getByRole("button", { name: "Pick…" }));
  await waitFor(() =>
    expect((screen.getByLabelText("Output folder") as HTMLInputElement).value).toBe("/out"),
  );
  await waitFor(() => expect(screen.getByText(example)).toBeTruthy());
  fireEvent.click(screen.getByRole("button", { name: "Export 2 projects" }));
  return { onClose, onOpenJob };
}

async function exporting() {
  const bridge = installMockBridge();
  bridge.on("get_redact_export_defaults", { marker_style: "labeled_bracket", suffix: "_clean" });
  let answer: (value: unknown) => void = () => {};
  bridge.on("bulk_export_redacted_jobs", () => new Promise((resolve) => (answer = resolve)));
  const callbacks = await startExport(bridge, "Example: report_clean.docx");
  await screen.findByRole("button", { name: "Exporting…" });
  return { bridge, answer: (value: unknown) => answer(value), ...callbacks };
}

describe("BulkRedactedDialog", () => {
  it("follows the export's progress with the current project's name", async () => {
    const { bridge, answer } = await exporting();
    const progress = screen.getByTestId("bulk-redacted-progress");
    expect(progress.textContent).toContain("Processing … 0%");
    act(() =>
      bridge.emit("transcription-event", {
        event: "progress",
        stage: "redact-export",
        percent: 0,
        job_id: "a",
      }),
    );
    expect(progress.textContent).toContain("Processing (Interview notes) 0%");
    act(() =>
      bridge.emit("transcription-event", {
        event: "progress",
        stage: "redact-export",
        percent: 33.4,
        job_id: "b",
      }),
    );
    expect(progress.textContent).toContain("Processing (Talk) 33%");
    expect(within(progress).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("33.4");
    // Another stage's progress leaves the line alone.
    act(() =>
      bridge.emit("transcription-event", {
        event: "progress",
        stage: "redact-detect",
        percent: 90,
        job_id: "a",
      }),
    );
    expect(progress.textContent).toContain("Processing (Talk) 33%");
    act(() =>
      bridge.emit("transcription-event", {
        event: "progress",
        stage: "redact-export",
        percent: 100,
      }),
    );
    expect(progress.textContent).toContain("Processing … 100%");
    expect(screen.getByRole("button", { name: "Cancel" }).hasAttribute("disabled")).toBe(true);
    await act(async () => answer({ results }));
    expect(await screen.findByText("Export results")).toBeTruthy();
    expect(screen.queryByTestId("bulk-redacted-progress")).toBeNull();
    expect(bridge.callsOf("bulk_export_redacted_jobs")[0]).toEqual({
      request: {
        job_ids: ["a", "b", "c"],
        output_folder: "/out",
        suffix: "_clean",
        marker_style: "labeled_bracket",
        include_suggested: false,
        skip_clean: true,
      },
    });
    await waitFor(() =>
      expect(bridge.callsOf("set_redact_export_defaults")).toEqual([
        { request: { marker_style: "labeled_bracket", suffix: "_clean" } },
      ]),
    );
  });
});

describe("BulkRedactedDialog after the export", () => {
  it("shows one row per project with its result, details, file and a way into the project", async () => {
    const { bridge, answer, onClose, onOpenJob } = await exporting();
    await act(async () => answer({ results }));
    expect(screen.getByText("4 projects processed.")).toBeTruthy();
    expect(screen.getByTestId("bulk-redacted-summary").textContent).toBe(
      "1 ok · 1 partly redacted · 1 skipped · 1 errors",
    );
    const rows = screen.getAllByTestId("bulk-redacted-result");
    expect(rows.map((r) => r.getAttribute("data-status"))).toEqual([
      "ok",
      "partial",
      "skipped_audio",
      "error",
    ]);
    expect(
      rows.map((r) => within(r).queryByRole("button", { name: /Show .* in folder/ }) !== null),
    ).toEqual([true, true, false, false]);
    // Only rows with an error or warnings have details.
    expect(
      rows.map((r) => within(r).queryByRole("button", { name: "Show details" }) !== null),
    ).toEqual([false, true, false, true]);

    const partial = rows[1]!;
    expect(partial.textContent).toContain("Partly redacted: 1 redaction(s), 1 not found");
    fireEvent.click(within(partial).getByRole("button", { name: "Show details" }));
    expect(within(partial).getByRole("list").textContent).toBe(
      'not_found #4: literal "Ann" not found in segment window [0, 20)',
    );
    fireEvent.click(within(partial).getByRole("button", { name: "Hide details" }));
    expect(within(partial).queryByRole("list")).toBeNull();

    fireEvent.click(within(rows[3]!).getByRole("button", { name: "Show details" }));
    expect(within(rows[3]!).getByRole("list").textContent).toBe("job not found: d");

    fireEvent.click(within(partial).getByRole("button", { name: "Show Talk in folder" }));
    await waitFor(() => expect(bridge.callsOf("plugin:opener|reveal_item_in_dir")).toHaveLength(1));
    expect(JSON.stringify(bridge.callsOf("plugin:opener|reveal_item_in_dir")[0])).toContain(
      "/out/talk_redacted.srt",
    );

    fireEvent.click(within(rows[0]!).getByRole("button", { name: "Interview notes" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onOpenJob).toHaveBeenCalledWith("a");
  });

  it("keeps the dialog and its settings when the export fails, and stores no defaults", async () => {
    const bridge = installMockBridge();
    bridge.on("get_redact_export_defaults", { marker_style: "black_box", suffix: "" });
    bridge.fail(
      "bulk_export_redacted_jobs",
      "bulk redacted export: output folder does not exist: /out",
    );
    await startExport(bridge, "Example: report_redacted.docx");
    expect((await screen.findByRole("alert")).textContent).toBe(
      "bulk redacted export: output folder does not exist: /out",
    );
    expect(screen.getByText("Export redacted copies")).toBeTruthy();
    expect(screen.getByText("Example: report_redacted.docx")).toBeTruthy();
    expect(screen.queryByTestId("bulk-redacted-progress")).toBeNull();
    expect(bridge.callsOf("set_redact_export_defaults")).toEqual([]);
  });
});

describe("confirmed spans in the document preview", () => {
  const text = "Mail bo.lind@example.org or call **555-123-4567** today.";
  const detail: TranscriptDetail = {
    job: { id: "d", name: "d", status: "done", engine_family: "whisper" },
    segments: [{ id: 7, text, start_seconds: 0, end_seconds: 0 }],
    speakers: [],
    redactions: [
      { segment_id: 7, start_char: 5, end_char: 24, user_confirmed: 1 },
      { segment_id: 7, start_char: 33, end_char: 49, user_confirmed: 1 },
    ],
  };

  // The address, an autolink anywhere else, is plain text inside its confirmed span, and the bold
  // number an element inside its span: the copied text shows neither, whatever the selection
  // holds.
  it.each([
    ["the whole preview", (article: HTMLElement) => article],
    ["the first paragraph only", (article: HTMLElement) => article.querySelector("p")!],
  ])("copies %s with the marker in place of each span", (_name, pick) => {
    render(<DocumentPreview detail={detail} />);
    const article = screen.getByTestId("document-preview").querySelector("article")!;
    const spans = article.querySelectorAll(".transcript-redacted-confirmed");
    expect(spans).toHaveLength(2);
    expect(spans[0].querySelector("a")).toBeNull();
    expect(spans[0].textContent).toBe("bo.lind@example.org");
    expect(spans[1].querySelector("strong")).not.toBeNull();
    window.getSelection()!.selectAllChildren(pick(article));
    const data = new Map<string, string>();
    const event = new Event("copy", { bubbles: true, cancelable: true }) as Event & {
      clipboardData: unknown;
    };
    event.clipboardData = { setData: (kind: string, value: string) => data.set(kind, value) };
    article.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(data.get("text/plain")).toBe(
      `Mail ${"\u2588".repeat(19)} or call ${"\u2588".repeat(12)} today.`,
    );
  });

  it("leaves a copy without confirmed spans to the browser", () => {
    render(<DocumentPreview detail={{ ...detail, redactions: [] }} />);
    const article = screen.getByTestId("document-preview").querySelector("article")!;
    window.getSelection()!.selectAllChildren(article);
    const event = new Event("copy", { bubbles: true, cancelable: true });
    article.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });

  it("draws a huge paragraph as plain text in parts, its confirmed spans as the marker", () => {
    const secret = "bo.lind@example.org";
    const huge = `${"Plain words of a long report. ".repeat(2000)}Mail ${secret} today.`;
    const at = huge.indexOf(secret);
    render(
      <DocumentPreview
        detail={{
          ...detail,
          segments: [{ id: 7, text: huge, start_seconds: 0, end_seconds: 0 }],
          redactions: [
            { segment_id: 7, start_char: at, end_char: at + secret.length, user_confirmed: 1 },
          ],
        }}
      />,
    );
    const preview = screen.getByTestId("document-preview");
    expect(preview.querySelectorAll("[data-part]").length).toBeGreaterThan(1);
    expect(preview.textContent).not.toContain(secret);
    expect(preview.textContent!.replaceAll("\u00a0", " ")).toContain(
      `Mail ${"\u2588".repeat(secret.length)} today.`,
    );
  });
});
