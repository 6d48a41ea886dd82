import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import {
  activeTab,
  autoEnhance,
  MeetingNotesPanel,
  NOTES_NOT_SAVED,
  replacedNotesLine,
  suggestedTitle,
  useEnhancedNotes,
  type AutoEnhanceInput,
  type MeetingJob,
  type MeetingPrepLink,
} from "./MeetingNotesPanel";

const MEETING: MeetingJob = {
  id: "j1",
  name: "2026/12/18 10:00 - Board",
  status: "done",
  origin: "meeting",
  duration_seconds: 25 * 60,
  engine_family: "whisper",
};
const SETTINGS = {
  auto_short_jobs: true,
  auto_long_jobs: false,
  remote_consent: { openai_compat: true },
};

function input(
  change: Partial<Omit<AutoEnhanceInput, "job">> & { job?: Partial<MeetingJob> } = {},
): AutoEnhanceInput {
  return {
    notes: "- budget",
    settings: SETTINGS,
    providerId: "local_llama",
    running: false,
    ...change,
    job: { ...MEETING, ...change.job },
  };
}

describe("automatic enhanced notes", () => {
  it.each<[string, AutoEnhanceInput, "run" | "skip" | "wait"]>([
    ["a 25-minute meeting with a local model", input(), "run"],
    ["a three-hour meeting", input({ job: { duration_seconds: 3 * 3600 } }), "skip"],
    ["a one-hour meeting without long runs", input({ job: { duration_seconds: 3600 } }), "skip"],
    [
      "a one-hour meeting with long runs",
      input({ job: { duration_seconds: 3600 }, settings: { ...SETTINGS, auto_long_jobs: true } }),
      "run",
    ],
    [
      "a short meeting without short runs",
      input({ settings: { ...SETTINGS, auto_short_jobs: false } }),
      "skip",
    ],
    ["a project that is no meeting", input({ job: { origin: "file" } }), "skip"],
    ["blank notes", input({ notes: "  \n" }), "skip"],
    ["no notes", input({ notes: null }), "skip"],
    ["enhanced notes already there", input({ job: { enhanced_notes_md: "# Done" } }), "skip"],
    ["the assistant writes them", input({ job: { follow_up: "waiting" } }), "skip"],
    ["a generation running", input({ running: true }), "wait"],
    ["models turned off", input({ providerId: "disabled" }), "skip"],
    ["a cloud provider with consent", input({ providerId: "openai_compat" }), "run"],
    ["a cloud provider without consent", input({ providerId: "anthropic" }), "skip"],
    ["no duration", input({ job: { duration_seconds: null } }), "skip"],
    ["a zero duration", input({ job: { duration_seconds: 0 } }), "skip"],
  ])("%s: %s", (_, given, expected) => {
    expect(autoEnhance(given)).toBe(expected);
  });
});

describe("suggested title and tabs", () => {
  it.each([
    ["\n\n# Budget review\n- a", "Board", "Budget review"],
    ["# Board", "Board", null],
    ["## Budget", "Board", null],
    ["Summary\n# Budget", "Board", null],
    ["#Budget", "Board", null],
    ["", "Board", null],
  ])("enhanced notes %j of a project named %j suggest %j", (notes, name, expected) => {
    expect(suggestedTitle(notes, name)).toBe(expected);
  });

  it.each([
    [{ picked: null, enhancedShown: true, contextShown: false, hasEnhanced: true }, "enhanced"],
    [{ picked: null, enhancedShown: true, contextShown: false, hasEnhanced: false }, "raw"],
    [{ picked: "raw", enhancedShown: true, contextShown: false, hasEnhanced: true }, "raw"],
    [
      { picked: "context", enhancedShown: true, contextShown: false, hasEnhanced: true },
      "enhanced",
    ],
    [
      { picked: "context", enhancedShown: false, contextShown: true, hasEnhanced: false },
      "context",
    ],
    [{ picked: "enhanced", enhancedShown: false, contextShown: true, hasEnhanced: false }, "raw"],
  ] as const)("%j shows the %s tab", (given, expected) => {
    expect(activeTab(given)).toBe(expected);
  });
});

let mock: MockBridge;

function Harness({
  job: initial,
  prep = null,
  onOpenPrep = null,
  assistant = (j) => j,
}: {
  job: MeetingJob;
  prep?: MeetingPrepLink | null;
  onOpenPrep?: ((id: string) => void) | null;
  assistant?: (job: MeetingJob) => MeetingJob;
}) {
  const [job, setJob] = useState(initial);
  const enhanced = useEnhancedNotes(job, () =>
    setJob((j) => ({
      ...j,
      enhanced_notes_md: "# Budget review\n- agreed",
      enhanced_notes_generated_at: Date.now() - 5000,
    })),
  );
  return (
    <MeetingNotesPanel
      job={job}
      prep={prep}
      enhanced={enhanced}
      requestedTab={null}
      onClose={vi.fn()}
      onRenamed={vi.fn()}
      onOpenPrep={onOpenPrep}
      onAssistantChanged={() => setJob(assistant)}
    />
  );
}

function mount(
  job: MeetingJob,
  prep: MeetingPrepLink | null = null,
  onOpenPrep: ((id: string) => void) | null = null,
  assistant?: (job: MeetingJob) => MeetingJob,
) {
  return render(
    <QueryClientProvider client={new QueryClient()}>
      <Harness job={job} prep={prep} onOpenPrep={onOpenPrep} assistant={assistant} />
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  mock = installMockBridge("main");
  mock.on("get_meeting_notes", "- budget\n- [ ] send slides");
  mock.on("get_analyze_settings", SETTINGS);
  mock.on("get_active_llm_provider_id", "local_llama");
  mock.on("generate_enhanced_notes", {
    enhanced_notes_md: "# Budget review\n- agreed",
    generated_at_ms: 1,
  });
});

describe("the notes panel", () => {
  it("writes the enhanced notes of a short meeting on opening, once, and offers their title", async () => {
    mount(MEETING);
    await screen.findByRole("tab", { name: "Enhanced notes", selected: true });
    expect(mock.callsOf("generate_enhanced_notes")).toEqual([{ jobId: "j1" }]);
    expect(await screen.findByText("Suggested title: “Budget review”")).toBeTruthy();
    expect(
      screen.getByRole("textbox", { name: "Enhanced notes" }).querySelector("h1")?.textContent,
    ).toBe("Budget review");
    expect(screen.getByText(/^generated \d+s ago$/)).toBeTruthy();
    mock.on("rename_job", null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Use" })));
    expect(mock.callsOf("rename_job")).toEqual([{ jobId: "j1", name: "Budget review" }]);
    expect(mock.callsOf("generate_enhanced_notes")).toHaveLength(1);
  });

  it("leaves a three-hour meeting to the user and shows its raw notes", async () => {
    mount({ ...MEETING, duration_seconds: 3 * 3600 });
    await screen.findByRole("tab", { name: "Raw notes", selected: true });
    await screen.findByRole("textbox", { name: "Raw notes" });
    fireEvent.click(screen.getByRole("tab", { name: "Enhanced notes" }));
    expect(screen.getByText("No enhanced notes yet.")).toBeTruthy();
    expect(mock.callsOf("generate_enhanced_notes")).toEqual([]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Generate" })));
    expect(mock.callsOf("generate_enhanced_notes")).toEqual([{ jobId: "j1" }]);
  });

  it("shows the provider's 'no meeting notes' answer in the tab", async () => {
    mock.fail("generate_enhanced_notes", {
      code: "not_found",
      message: "This meeting has no meeting notes to enhance.",
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    mount(MEETING);
    fireEvent.click(await screen.findByRole("tab", { name: "Enhanced notes" }));
    expect(await screen.findByText("This meeting has no meeting notes to enhance.")).toBeTruthy();
  });

  it("saves raw notes 750 ms after the last change and offers the prep's context", async () => {
    mount(
      { ...MEETING, duration_seconds: 3 * 3600 },
      {
        id: "p1",
        context_md: "Ann leads.",
        context_updated_by: "claude-code",
        context_updated_at: Date.now() - 3 * 3600_000,
      },
    );
    const tab = await screen.findByRole("tab", { name: "Context" });
    fireEvent.click(tab);
    expect(screen.getByText("by Claude, 3 h ago")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Context" }).textContent).toBe("Ann leads.");
    fireEvent.click(screen.getByRole("tab", { name: "Raw notes" }));
    await screen.findByRole("textbox", { name: "Raw notes" });
    await act(async () => screen.getByTitle("Heading 1").click());
    await waitFor(
      () =>
        expect(mock.callsOf("save_meeting_notes")).toEqual([
          { jobId: "j1", contentMd: "# budget\n- [ ] send slides" },
        ]),
      { timeout: 5000 },
    );
  });

  it("says a failed save of the raw notes is tried again, until it is stored", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    mock.fail("save_meeting_notes", "disk full");
    mount({ ...MEETING, duration_seconds: 3 * 3600 });
    await screen.findByRole("textbox", { name: "Raw notes" });
    await act(async () => screen.getByTitle("Heading 1").click());
    expect(await screen.findByText(NOTES_NOT_SAVED, {}, { timeout: 3000 })).toBeTruthy();
    mock.on("save_meeting_notes", null);
    await waitFor(() => expect(screen.queryByText(NOTES_NOT_SAVED)).toBeNull(), {
      timeout: 5000,
    });
    expect(mock.callsOf("save_meeting_notes").at(-1)).toEqual({
      jobId: "j1",
      contentMd: "# budget\n- [ ] send slides",
    });
  });

  it("keeps what was typed in the raw notes across a visit to another tab", async () => {
    mount(
      { ...MEETING, duration_seconds: 3 * 3600 },
      { id: "p1", context_md: "Ann leads.", context_updated_by: "user", context_updated_at: 1 },
    );
    const raw = await screen.findByRole("textbox", { name: "Raw notes" });
    expect(raw.querySelector("h1")).toBeNull();
    await act(async () => screen.getByTitle("Heading 1").click());
    fireEvent.click(screen.getByRole("tab", { name: "Context" }));
    await screen.findByRole("textbox", { name: "Context" });
    fireEvent.click(screen.getByRole("tab", { name: "Raw notes" }));
    const again = await screen.findByRole("textbox", { name: "Raw notes" });
    expect(again.querySelector("h1")?.textContent).toBe("budget");
  });
});

describe("the notes panel: the prep and the assistant", () => {
  it("prepares the next meeting from the notes as typed, on the series slot", async () => {
    const opened = vi.fn();
    mock.on("save_meeting_prep", { id: "p2" });
    const created = new Date(2026, 11, 11, 13, 0).getTime();
    mount({ ...MEETING, duration_seconds: 3 * 3600, created_at: created }, null, opened);
    await screen.findByRole("textbox", { name: "Raw notes" });
    const button = screen.getByRole("button", { name: "Prepare the next one" });
    expect(button.getAttribute("title")).toBe(
      "Copies the name, terms, folder, language and open to-dos",
    );
    await act(async () => fireEvent.click(button));
    expect(mock.callsOf("save_meeting_prep")).toEqual([
      {
        prep: {
          title: "Board",
          planned_at: null,
          notes_md: "## Open from 11 Dec 2026\n- [ ] send slides",
          language: null,
          folder_id: null,
          people: [],
          vocabulary: [],
        },
      },
    ]);
    // The meeting began on a Friday at 10:00: the next prep is offered a later Friday at 10:00.
    const [id, slot] = opened.mock.calls[0]!;
    const at = new Date(slot.at);
    expect([id, at.getDay(), at.getHours(), at.getMinutes()]).toEqual(["p2", 5, 10, 0]);
    expect(slot.at).toBeGreaterThan(Date.now());
    expect(slot.weeks).toBe(
      Math.round((slot.at - new Date(2026, 11, 11, 10, 0).getTime()) / (7 * 86_400_000)),
    );
  });

  it("links the meeting to a prep and starts the notes editor again from the stored notes", async () => {
    mock.on("list_meeting_preps", [{ id: "p1", title: "Board prep", planned_at: null }]);
    mock.on("link_job_to_prep", () =>
      mock.on("get_meeting_notes", "## Agenda\n- budget\n- [ ] send slides"),
    );
    mount({ ...MEETING, duration_seconds: 3 * 3600 });
    const before = await screen.findByRole("textbox", { name: "Raw notes" });
    expect(screen.getByText("No prep")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Link to prep…" }));
    await act(async () =>
      fireEvent.click(await screen.findByRole("button", { name: /Board prep/ })),
    );
    expect(mock.callsOf("link_job_to_prep")).toEqual([{ jobId: "j1", prepId: "p1" }]);
    await waitFor(() =>
      expect(
        screen.getByRole("textbox", { name: "Raw notes" }).querySelector("h2")?.textContent,
      ).toBe("Agenda"),
    );
    expect(screen.getByRole("textbox", { name: "Raw notes" }) === before).toBe(false);
    expect(screen.getByText("Made without the prep's terms.")).toBeTruthy();
  });

  it.each([
    ["rebuilds the enhanced notes with the assistant's text", "j1", false, "Assistant plan"],
    ["leaves the editor alone while the user's edit waits to be saved", "j1", true, "mine"],
    ["ignores a change to another meeting", "j2", false, "mine"],
  ])("an assistant's change %s", async (_, jobId, typing, heading) => {
    const written = {
      ...MEETING,
      duration_seconds: 3 * 3600,
      enhanced_notes_md: "mine",
      enhanced_notes_generated_at: 5,
    };
    mount(written, null, null, (j) => ({
      ...j,
      enhanced_notes_md: "# Assistant plan",
      enhanced_notes_by: "claude-code",
    }));
    const box = await screen.findByRole("textbox", { name: "Enhanced notes" });
    if (typing) await act(async () => screen.getByTitle("Heading 1").click());
    await act(async () => mock.emit("assistant-meeting-changed", { job_id: jobId, prep_id: null }));
    const shown = screen.getByRole("textbox", { name: "Enhanced notes" });
    expect((shown.querySelector("h1") ?? shown).textContent).toBe(heading);
    expect(shown === box).toBe(heading === "mine");
  });
});

describe("notes an assistant replaced", () => {
  const LONG = { ...MEETING, duration_seconds: 3 * 3600 };
  const kept = (change: Record<string, unknown> = {}) => ({
    content_md: "- my own plan",
    replaced_at: Date.now() - 5 * 60_000,
    replaced_by: "claude-code",
    ...change,
  });

  it.each([
    ["claude-code", 5 * 60_000, "Claude replaced your notes 5 min ago."],
    ["my-client", 42_000, "my-client replaced your notes 42s ago."],
    ["  ", 3 * 3600_000, "An assistant replaced your notes 3 h ago."],
    ["claude-code", null, "Claude replaced your notes."],
  ])("%j %j ago reads %j", (by, ago, line) => {
    const now = 1_000_000_000;
    expect(replacedNotesLine(by, ago === null ? 0 : now - ago, now)).toBe(line);
  });

  it("offers them back, restores them into the editor and forgets the offer", async () => {
    mock.on("get_meeting_notes", "# Assistant rewrite");
    mock.on("get_replaced_meeting_notes", kept());
    mock.on("restore_replaced_meeting_notes", null);
    mount(LONG);
    const offer = await screen.findByRole("note", { name: "Replaced notes" });
    expect(offer.textContent).toContain("Claude replaced your notes 5 min ago.");
    expect(
      screen.getByRole("textbox", { name: "Raw notes" }).querySelector("h1")?.textContent,
    ).toBe("Assistant rewrite");
    // The editor's own edit of the assistant's text, still waiting, loses to the restore.
    await act(async () => screen.getByTitle("Heading 1").click());
    await act(async () =>
      fireEvent.click(screen.getByRole("button", { name: "Restore my notes" })),
    );
    expect(mock.callsOf("restore_replaced_meeting_notes")).toEqual([{ jobId: "j1" }]);
    await waitFor(() => expect(screen.queryByRole("note", { name: "Replaced notes" })).toBeNull());
    const box = screen.getByRole("textbox", { name: "Raw notes" });
    expect(box.querySelector("h1")).toBeNull();
    expect(box.querySelector("li")?.textContent).toBe("my own plan");
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1000)));
    expect(mock.callsOf("save_meeting_notes")).toEqual([]);
  });

  it("keeps the offer and the editor when the restore fails", async () => {
    mock.on("get_meeting_notes", "# Assistant rewrite");
    mock.on("get_replaced_meeting_notes", kept());
    mock.fail("restore_replaced_meeting_notes", "no replaced notes to restore for j1");
    vi.spyOn(console, "error").mockImplementation(() => {});
    mount(LONG);
    await act(async () =>
      fireEvent.click(await screen.findByRole("button", { name: "Restore my notes" })),
    );
    expect(await screen.findByRole("alert")).toHaveProperty(
      "textContent",
      "no replaced notes to restore for j1",
    );
    expect(screen.getByRole("note", { name: "Replaced notes" })).toBeTruthy();
    expect(
      screen.getByRole("textbox", { name: "Raw notes" }).querySelector("h1")?.textContent,
    ).toBe("Assistant rewrite");
  });

  it("appears when an assistant replaces the notes while the panel is open", async () => {
    mount(LONG);
    await screen.findByRole("textbox", { name: "Raw notes" });
    expect(screen.queryByRole("note", { name: "Replaced notes" })).toBeNull();
    mock.on(
      "get_replaced_meeting_notes",
      // Minutes, not seconds: the panel's clock ticks apart from this test's, and a loaded
      // machine may take a second between the two.
      kept({ replaced_at: Date.now() - 5 * 60_000, replaced_by: "my-client" }),
    );
    await act(async () => mock.emit("assistant-meeting-changed", { job_id: "j1", prep_id: null }));
    expect((await screen.findByRole("note", { name: "Replaced notes" })).textContent).toContain(
      "my-client replaced your notes 5 min ago.",
    );
  });
});
