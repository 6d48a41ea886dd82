import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import type { SeriesSlot } from "./prepSeries";
import { nextHalfHour, PrepView } from "./PrepView";

let mock: MockBridge;

const PREP = {
  id: "p1",
  title: "Board",
  planned_at: null,
  notes_md: "## Agenda",
  language: null,
  folder_id: null,
  people: ["Ann"],
  vocabulary: [{ term: "Ann", source: "person", ticked: true }],
  files: [],
  context_md: "",
};

function mount(seriesSlot: SeriesSlot | null = null) {
  const client = new QueryClient();
  return render(
    <QueryClientProvider client={client}>
      <PrepView prepId="p1" seriesSlot={seriesSlot} onRecord={vi.fn()} onClosed={vi.fn()} />
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  mock = installMockBridge("main");
  mock.on("get_meeting_prep", PREP);
  mock.on("save_meeting_prep", (args: { prep: Record<string, unknown> }) => ({ ...PREP, ...args.prep }));
  mock.on("prep_vocabulary_candidates", {
    language: "en",
    candidates: [
      { term: "ann", kind: "name", count: 4 },
      { term: "OKR", kind: "acronym", count: 3 },
    ],
  });
});

describe("prep view", () => {
  it("offers the ranked terms, attaches documents and saves the whole prep", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mock.on("plugin:dialog|open", ["/docs/plan.md", "/docs/bad.exe"]);
    mock.on("attach_prep_file", (args: { path: string }) => {
      if (args.path.endsWith(".exe")) throw "Add a PDF, Word, text, Markdown or subtitle file.";
      return { path: args.path, display_name: "plan.md", terms: [], library_job_id: null, added_at: 1, exists: true };
    });
    mount();
    await settle();
    expect(screen.getByRole("textbox", { name: "Meeting title" })).toHaveProperty("value", "Board");
    expect(screen.getByRole("checkbox", { name: "OKR" })).toHaveProperty("checked", true);
    expect(screen.queryByRole("checkbox", { name: "ann" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Attach documents…" }));
    await settle();
    expect(screen.getByText("plan.md")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't read bad.exe: Add a PDF, Word, text, Markdown or subtitle file.",
    );
    expect(mock.callsOf("prep_vocabulary_candidates").length).toBe(2);

    fireEvent.change(screen.getByRole("textbox", { name: "Meeting title" }), { target: { value: "Board Q3" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Add people" }), { target: { value: "Bo; Cy" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Add people" }), { key: "Enter" });
    await act(async () => vi.advanceTimersByTimeAsync(700));
    const saved = mock.callsOf("save_meeting_prep").at(-1)?.prep as Record<string, unknown>;
    expect(saved.title).toBe("Board Q3");
    expect(saved.people).toEqual(["Ann", "Bo", "Cy"]);
    expect(saved.notes_md).toBe("## Agenda");
    expect(saved).not.toHaveProperty("files");
    vi.useRealTimers();
  });

  it.each([
    ["adds it to the library in the prep's folder", null, "· In library", null],
    ["says why the library refused it", "The file is gone.", null, "Couldn't add plan.md to the library: The file is gone."],
  ])("an attached document: %s", async (_, refusal, mark, alert) => {
    mock.on("get_meeting_prep", {
      ...PREP,
      folder_id: "f1",
      files: [{ path: "/docs/plan.md", display_name: "plan.md", exists: true, library_job_id: null }],
    });
    mock.on("enqueue_document_job", () => {
      if (refusal) throw refusal;
      return { job_id: "j9" };
    });
    mount();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Add to library" }));
    await settle();
    expect(mock.callsOf("enqueue_document_job")).toEqual([{ request: { path: "/docs/plan.md", folder_id: "f1" } }]);
    expect(mock.callsOf("set_prep_file_library_job")).toEqual(
      refusal ? [] : [{ prepId: "p1", path: "/docs/plan.md", jobId: "j9" }],
    );
    if (mark) expect(screen.getByText(mark)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add to library" }) === null).toBe(!refusal);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  });

  it.each([
    ["one week on", 1, "+1 week · "],
    ["three weeks on", 3, "+3 weeks · "],
  ])("offers the series slot %s until a date is set", async (_, weeks, prefix) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = new Date(2031, 2, 14, 10, 0).getTime();
    mount({ at, weeks });
    await settle();
    const slot = screen.getByRole("button", { name: `${prefix}Fri 14 Mar 2031 10:00` });
    expect(slot.getAttribute("title")).toBe("Same time as the last meeting in this series");
    expect(screen.getByRole("button", { name: "Add date" })).toBeTruthy();
    fireEvent.click(slot);
    expect(screen.getByLabelText("Planned date and time")).toHaveProperty("value", "2031-03-14T10:00");
    expect(screen.queryByTitle("Same time as the last meeting in this series")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(700));
    expect(mock.callsOf("save_meeting_prep").at(-1)?.prep).toMatchObject({ planned_at: at });
    // Without the date, the slot is offered again.
    fireEvent.click(screen.getByRole("button", { name: "Remove the date" }));
    expect(screen.getByTitle("Same time as the last meeting in this series")).toBeTruthy();
    vi.useRealTimers();
  });

  it("offers no series slot to a prep of its own", async () => {
    mount();
    await settle();
    expect(screen.queryByTitle("Same time as the last meeting in this series")).toBeNull();
  });

  it("sets the next half hour", () => {
    expect(new Date(nextHalfHour(new Date(2026, 0, 5, 10, 0, 12).getTime())).getMinutes()).toBe(30);
    const next = new Date(nextHalfHour(new Date(2026, 0, 5, 23, 45).getTime()));
    expect([next.getDate(), next.getHours(), next.getMinutes()]).toEqual([6, 0, 0]);
  });
});
