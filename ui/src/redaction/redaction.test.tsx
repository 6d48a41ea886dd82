import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../entry/queryClient";
import { installMockBridge } from "../test/mockBridge";
import { RedactionReview } from "./RedactionReview";
import { redactedFileName, redactedFormats, redactionSpans, spanText, warningsMessage } from "./redaction";

afterEach(cleanup);

const WORD = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

describe("redacted formats and names", () => {
  const confirmed = redactionSpans([{ id: 1, segment_id: 2, start_char: 0, end_char: 3, user_confirmed: 1 }]);
  const suggested = redactionSpans([{ id: 1, segment_id: 2, start_char: 0, end_char: 3, user_confirmed: 0 }]);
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

  it("cuts span text at UTF-16 offsets, so an emoji before a span does not shift it", () => {
    expect(spanText("😀 Bo Li", 3, 8)).toBe("Bo Li");
  });

  it("lists five warnings and counts the rest", () => {
    const warnings = Array.from({ length: 12 }, (_, i) => ({ kind: "not_found", redaction_id: i + 1, detail: "x" }));
    const lines = warningsMessage(3, warnings).split("\n");
    expect(lines[0]).toBe("Redacted export wrote 3 span(s); 12 warnings:");
    expect(lines).toHaveLength(7);
    expect(lines[1]).toBe("• not_found (#1): x");
    expect(lines[6]).toBe("• …and 7 more");
  });
});

describe("RedactionReview", () => {
  it("finds personal data, shows each span's words and confirms or rejects one", async () => {
    const bridge = installMockBridge();
    bridge.on("detect_redactions", { inserted: 2, total: 2 });
    const reload = vi.fn();
    render(
      <QueryClientProvider client={createQueryClient()}>
      <RedactionReview
        jobId="j1"
        segments={[{ id: 4, text: "😀 mail bo@corp.se now" }]}
        redactions={[
          { id: 10, segment_id: 4, start_char: 8, end_char: 18, entity_type: "email", user_confirmed: 0 },
          { id: 11, segment_id: 4, start_char: 3, end_char: 7, entity_type: "weird", user_confirmed: 1 },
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
    expect(rows.map((r) => r.textContent)).toEqual(["bo@corp.seemail · suggested", "mailother · confirmed"]);
    expect(rows[1]!.querySelector("[aria-label='Confirm redaction']")).toBeNull();
    fireEvent.click(rows[0]!.querySelector("[aria-label='Confirm redaction']")!);
    await waitFor(() => expect(bridge.callsOf("confirm_redaction")).toEqual([{ request: { redaction_id: 10, job_id: "j1" } }]));
    bridge.fail("reject_redaction", "reject_redaction: no row for id=11 job_id=j1");
    fireEvent.click(rows[1]!.querySelector("[aria-label='Reject redaction']")!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("no row for id=11"));
    expect(reload).toHaveBeenCalledTimes(2);
  });
});
