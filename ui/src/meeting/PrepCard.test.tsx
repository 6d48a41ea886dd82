import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { PrepCard, type CardJob, type CardPrep, type PrepCardProps } from "./PrepCard";

const WEEK_MS = 7 * 86_400_000;
const JOB: CardJob = {
  id: "j1",
  name: "2026/12/11 10:00 - Board",
  created_at: 0,
  duration_seconds: 600,
};
const PREP: CardPrep = {
  id: "p1",
  title: "Weekly",
  planned_at: null,
  folder_id: "f1",
  people: ["Ann", "Bob"],
  vocabulary: [{ term: "OKR", source: "typed", ticked: true }],
  files: [
    { path: "/docs/plan.pdf", display_name: "plan.pdf", exists: true, library_job_id: null },
    { path: "/docs/old.docx", display_name: "old.docx", exists: false, library_job_id: null },
    { path: "/docs/notes.md", display_name: "notes.md", exists: true, library_job_id: "j7" },
  ],
};

let mock: MockBridge;

function mount(props: Partial<PrepCardProps> = {}) {
  const all: PrepCardProps = {
    job: JOB,
    prep: null,
    notesNow: () => "- [ ] send slides",
    flushNotes: vi.fn(),
    onLinked: vi.fn(),
    onOpenPrep: vi.fn(),
    ...props,
  };
  render(
    <QueryClientProvider client={new QueryClient()}>
      <PrepCard {...all} />
    </QueryClientProvider>,
  );
  return all;
}

beforeEach(() => {
  mock = installMockBridge("main");
  mock.on("list_meeting_preps", [
    { id: "p1", title: "Weekly", planned_at: null, term_count: 3 },
    { id: "p2", title: "", planned_at: null, term_count: 0 },
  ]);
  mock.on("link_job_to_prep", null);
});

describe("the prep card of a meeting", () => {
  it("links a meeting without a prep, saving the notes first, and offers a new transcription", async () => {
    const order: string[] = [];
    mock.on("link_job_to_prep", () => void order.push("link"));
    const props = mount({ flushNotes: () => void order.push("flush") });
    expect(screen.getByText("No prep")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Link to prep…" }));
    expect(screen.getByText("Loading…")).toBeTruthy();
    await screen.findByText("Weekly");
    const choices = screen.getAllByRole("listitem").map((item) => item.textContent);
    expect(choices).toEqual(["WeeklyNo date", "Untitled meetingNo date"]);
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: /Untitled meeting/ })),
    );
    expect(order).toEqual(["flush", "link"]);
    expect(mock.callsOf("link_job_to_prep")).toEqual([{ jobId: "j1", prepId: "p2" }]);
    expect(props.onLinked).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("list", { name: "Upcoming preps" })).toBeNull();

    expect(screen.getByText("Made without the prep's terms.")).toBeTruthy();
    mock.on("transcribe_again", { job_id: "j2" });
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Transcribe again with these terms" })),
    );
    expect(mock.callsOf("transcribe_again")).toEqual([{ request: { jobId: "j1", engine: null } }]);
    expect(screen.getByRole("status").textContent).toBe(
      "Transcribing again. The new transcript will be in the library.",
    );
  });

  it.each([
    ["the link", "link_job_to_prep", "Couldn't link the prep: The prep is gone."],
    ["the new transcription", "transcribe_again", "Couldn't transcribe again: The prep is gone."],
  ])("says why %s failed", async (_, command, alert) => {
    mock.fail(command, "The prep is gone.");
    const props = mount();
    fireEvent.click(screen.getByRole("button", { name: "Link to prep…" }));
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: /Weekly/ })));
    const again = screen.queryByRole("button", { name: "Transcribe again with these terms" });
    if (again) await act(async () => fireEvent.click(again));
    expect(screen.getByRole("alert").textContent).toBe(alert);
    expect(props.onLinked).toHaveBeenCalledTimes(command === "link_job_to_prep" ? 0 : 1);
  });

  it("shows a linked prep's documents and people, and adds a document to the library", async () => {
    mock.on("list_meeting_preps", []);
    mock.on("enqueue_document_job", { job_id: "j9" });
    mount({ prep: PREP });
    expect(screen.getByText("Prep: Weekly")).toBeTruthy();
    expect(screen.getByText("People: Ann, Bob")).toBeTruthy();
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((row) => row.textContent)).toEqual([
      "plan.pdfOpenAdd to library",
      "old.docx · Moved or deletedOpenAdd to library",
      "notes.mdOpenIn library",
    ]);
    const buttons = (row: number) =>
      [...rows[row]!.querySelectorAll("button")].map((b) => b.disabled);
    expect([buttons(0), buttons(1), buttons(2)]).toEqual([[false, false], [true, true], [false]]);
    await act(async () =>
      fireEvent.click(screen.getAllByRole("button", { name: "Add to library" })[0]!),
    );
    expect(mock.callsOf("enqueue_document_job")).toEqual([
      { request: { path: "/docs/plan.pdf", folder_id: "f1" } },
    ]);
    expect(mock.callsOf("set_prep_file_library_job")).toEqual([
      { prepId: "p1", path: "/docs/plan.pdf", jobId: "j9" },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Change…" }));
    expect(await screen.findByText("No upcoming preps")).toBeTruthy();
  });

  it.each([
    [
      "with a prep, it opens the next one on the series slot",
      PREP,
      "Copies the title, people, terms, folder, language and open to-dos",
    ],
    ["without a prep", null, "Copies the name, terms, folder, language and open to-dos"],
  ])("prepares the next meeting %s", async (_, prep, title) => {
    mock.on("save_meeting_prep", { id: "p3" });
    const planned = Date.now() - 2 * WEEK_MS + 3_600_000;
    const props = mount({ prep: prep && { ...prep, planned_at: planned } });
    const button = screen.getByRole("button", { name: "Prepare the next one" });
    expect(button.getAttribute("title")).toBe(title);
    await act(async () => fireEvent.click(button));
    const saved = mock.callsOf("save_meeting_prep")[0]?.prep as Record<string, unknown>;
    expect(saved.title).toBe(prep ? "Weekly" : "Board");
    expect(saved.notes_md).toMatch(/^## Open from .*\n- \[ \] send slides$/);
    const [id, slot] = (props.onOpenPrep as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect(id).toBe("p3");
    if (prep) {
      // Two weeks and an hour after the last planned time, whatever the clock change between.
      expect(slot.weeks).toBe(2);
      expect(Math.abs(slot.at - planned - 2 * WEEK_MS)).toBeLessThanOrEqual(3_600_000);
    } else {
      // The meeting began at the epoch: the slot is the first whole week after now.
      expect(slot.at).toBeGreaterThan(Date.now());
      expect(slot.at - WEEK_MS - 3_600_000).toBeLessThanOrEqual(Date.now());
    }
  });

  it.each([
    ["while a recording runs, it only joins Upcoming", null, "Added to Upcoming."],
    [
      "a refusal is shown",
      "The library is locked.",
      "Couldn't prepare the next one: The library is locked.",
    ],
  ])("preparing the next meeting: %s", async (_, refusal, note) => {
    if (refusal) mock.fail("save_meeting_prep", refusal);
    else mock.on("save_meeting_prep", { id: "p3" });
    mount({ onOpenPrep: null });
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Prepare the next one" })),
    );
    expect(screen.getByRole("status").textContent).toBe(note);
  });
});
