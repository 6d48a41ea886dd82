import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { settleQueries } from "../test/queryClient";
import type { SeriesSlot } from "../shell/shellState";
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
  mock.on("save_meeting_prep", (args: { prep: Record<string, unknown> }) => ({
    ...PREP,
    ...args.prep,
  }));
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
      return {
        path: args.path,
        display_name: "plan.md",
        terms: [],
        library_job_id: null,
        added_at: 1,
        exists: true,
      };
    });
    mount();
    await settleQueries();
    expect(screen.getByRole("textbox", { name: "Meeting title" })).toHaveProperty("value", "Board");
    // The ranked suggestion is listed in the term input; the one that is a person is not.
    expect(screen.getByRole("button", { name: "Remove OKR" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove ann" })).toBeNull();
    expect(screen.getByTestId("prep-term-count").textContent).toBe("2 terms");

    fireEvent.click(screen.getByRole("button", { name: "Add file…" }));
    await settleQueries();
    expect(screen.getByText("plan.md")).toBeTruthy();
    expect(screen.queryByText("Drop files here")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(
      "Couldn't read bad.exe: Add a PDF, Word, text, Markdown or subtitle file.",
    );
    expect(mock.callsOf("prep_vocabulary_candidates").length).toBe(2);

    fireEvent.change(screen.getByRole("textbox", { name: "Meeting title" }), {
      target: { value: "Board Q3" },
    });
    fireEvent.change(screen.getByRole("textbox", { name: "Add people" }), {
      target: { value: "Bo; Cy" },
    });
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
    [
      "says why the library refused it",
      "The file is gone.",
      null,
      "Couldn't add plan.md to the library: The file is gone.",
    ],
  ])("an attached document: %s", async (_, refusal, mark, alert) => {
    mock.on("get_meeting_prep", {
      ...PREP,
      folder_id: "f1",
      files: [
        { path: "/docs/plan.md", display_name: "plan.md", exists: true, library_job_id: null },
      ],
    });
    mock.on("enqueue_document_job", () => {
      if (refusal) throw refusal;
      return { job_id: "j9" };
    });
    mount();
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "Add to library" }));
    await settleQueries();
    expect(mock.callsOf("enqueue_document_job")).toEqual([
      { request: { path: "/docs/plan.md", folder_id: "f1" } },
    ]);
    expect(mock.callsOf("set_prep_file_library_job")).toEqual(
      refusal ? [] : [{ prepId: "p1", path: "/docs/plan.md", jobId: "j9" }],
    );
    if (mark)
      expect(document.querySelector('[data-prep-file="plan.md"]')?.textContent).toContain(mark);
    expect(screen.queryByRole("button", { name: "Add to library" }) === null).toBe(!refusal);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(alert);
  });
});

describe("prep view: series and people", () => {
  it.each([
    ["one week on", 1, "+1 week · "],
    ["three weeks on", 3, "+3 weeks · "],
  ])("offers the series slot %s until a date is set", async (_, weeks, prefix) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const at = new Date(2031, 2, 14, 10, 0).getTime();
    mount({ at, weeks });
    await settleQueries();
    const slot = screen.getByRole("button", { name: `${prefix}Fri 14 Mar 2031 10:00` });
    expect(slot.getAttribute("title")).toBe("Same time as the last meeting in this series");
    expect(screen.getByRole("button", { name: "Add date" })).toBeTruthy();
    fireEvent.click(slot);
    expect(screen.getByLabelText("Planned date and time")).toHaveProperty(
      "value",
      "2031-03-14T10:00",
    );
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
    await settleQueries();
    expect(screen.queryByTitle("Same time as the last meeting in this series")).toBeNull();
  });

  it("takes people pasted as a list, removes one by its chip and types a term of its own", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mount();
    await settleQueries();
    const people = screen.getByRole("textbox", { name: "Add people" });
    expect(people.getAttribute("placeholder")).toBe("");
    fireEvent.paste(people, { clipboardData: { getData: () => "Bo Park; Cy Lin\nann, Di" } });
    expect(
      ["Ann", "Bo Park", "Cy Lin", "Di"].map(
        (n) => !!document.querySelector(`[data-person="${n}"]`),
      ),
    ).toEqual([true, true, true, true]);
    fireEvent.click(screen.getByRole("button", { name: "Remove Cy Lin" }));
    const terms = screen.getByRole("textbox", { name: "Add terms" }) as HTMLInputElement;
    fireEvent.change(terms, { target: { value: "Kubernetes" } });
    fireEvent.keyDown(terms, { key: "Enter" });
    await act(async () => vi.advanceTimersByTimeAsync(700));
    const saved = mock.callsOf("save_meeting_prep").at(-1)?.prep as {
      people: string[];
      vocabulary: unknown[];
    };
    expect(saved.people).toEqual(["Ann", "Bo Park", "Di"]);
    const typed = saved.vocabulary.filter((t) => (t as { source: string }).source === "typed");
    expect(typed).toEqual([{ term: "Kubernetes", source: "typed", ticked: true }]);
    // Typed terms come before the suggestions.
    const order = saved.vocabulary.map((t) => (t as { term: string }).term);
    expect(order.indexOf("Kubernetes")).toBeLessThan(order.indexOf("OKR"));
    vi.useRealTimers();
  });
});

describe("prep view: details and suggestions", () => {
  it("chooses the folder and language, takes the detected language and saves the context", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mock.on("list_folders", [
      { id: "f2", name: "Work", parent_id: null },
      { id: "f1", name: "Clients", parent_id: null },
      { id: "f3", name: "Acme", parent_id: "f1" },
    ]);
    mock.on("get_meeting_prep", {
      ...PREP,
      context_md: "Renewal talks",
      context_updated_at: Date.UTC(2030, 0, 2),
      context_updated_by: "claude-code",
    });
    mock.on("prep_vocabulary_candidates", { language: "de", candidates: [] });
    mount();
    await settleQueries();
    const folder = screen.getByRole("combobox", { name: "Folder" }) as HTMLSelectElement;
    expect([...folder.options].map((o) => o.textContent)).toEqual([
      "Unfiled",
      "Clients",
      "\u00a0\u00a0Acme",
      "Work",
    ]);
    fireEvent.change(folder, { target: { value: "f3" } });
    expect(screen.getByText("Looks like German.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use German" }));
    expect(
      (screen.getByRole("combobox", { name: "Meeting language" }) as HTMLSelectElement).value,
    ).toBe("de");
    expect(screen.queryByText("Looks like German.")).toBeNull();
    expect(screen.getByText(/^by Claude, /)).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(700));
    expect(mock.callsOf("save_meeting_prep").at(-1)?.prep).toMatchObject({
      folder_id: "f3",
      language: "de",
    });
    vi.useRealTimers();
  });

  it("reviews the unticked suggestions in a dialog", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mock.on("get_meeting_prep", {
      ...PREP,
      vocabulary: [
        { term: "Ann", source: "person", ticked: true },
        { term: "OKR", source: "suggested", ticked: true, kind: "acronym", count: 3 },
        {
          term: "Runway",
          source: "suggested",
          ticked: false,
          chosen: true,
          kind: "word",
          count: 1,
        },
      ],
    });
    mock.on("prep_vocabulary_candidates", {
      language: null,
      candidates: [
        { term: "OKR", kind: "acronym", count: 3 },
        { term: "Runway", kind: "word", count: 1 },
      ],
    });
    mount();
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "Review 1 more" }));
    expect(screen.getByText("From the files and notes.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Runway" }));
    fireEvent.click(screen.getByRole("button", { name: "OKR" }));
    fireEvent.click(screen.getByRole("button", { name: "Use 1 term" }));
    await act(async () => vi.advanceTimersByTimeAsync(700));
    const saved = mock.callsOf("save_meeting_prep").at(-1)?.prep as { vocabulary: unknown[] };
    expect(saved.vocabulary.slice(1)).toEqual([
      { term: "OKR", source: "suggested", ticked: false, chosen: true, kind: "acronym", count: 3 },
      { term: "Runway", source: "suggested", ticked: true, chosen: true, kind: "word", count: 1 },
    ]);
    vi.useRealTimers();
  });
});

describe("prep view: assistant changes and deletion", () => {
  it("keeps an unsaved edit over an assistant's change, then takes the next change once saved", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mount();
    await settleQueries();
    await act(async () => vi.advanceTimersByTimeAsync(700));
    const title = () => screen.getByRole("textbox", { name: "Meeting title" });
    fireEvent.change(title(), { target: { value: "Board (mine)" } });
    mock.on("get_meeting_prep", { ...PREP, title: "Board (from Claude)" });
    await act(() => mock.emit("assistant-meeting-changed", { job_id: null, prep_id: "p1" }));
    await settleQueries();
    expect(title()).toHaveProperty("value", "Board (mine)");
    await act(async () => vi.advanceTimersByTimeAsync(700));
    expect(mock.callsOf("save_meeting_prep").at(-1)?.prep).toMatchObject({
      title: "Board (mine)",
      notes_md: "## Agenda",
    });

    mock.on("get_meeting_prep", { ...PREP, title: "Board v2", notes_md: "## New agenda" });
    await act(() => mock.emit("assistant-meeting-changed", { job_id: null, prep_id: "p1" }));
    await settleQueries();
    expect(title()).toHaveProperty("value", "Board v2");
    fireEvent.change(title(), { target: { value: "Board v3" } });
    await act(async () => vi.advanceTimersByTimeAsync(700));
    expect(mock.callsOf("save_meeting_prep").at(-1)?.prep).toMatchObject({
      title: "Board v3",
      notes_md: "## New agenda",
    });
    vi.useRealTimers();
  });

  it("asks before deleting and reloads when an assistant changed the prep", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const onClosed = vi.fn();
    const client = new QueryClient();
    render(
      <QueryClientProvider client={client}>
        <PrepView prepId="p1" onRecord={vi.fn()} onClosed={onClosed} />
      </QueryClientProvider>,
    );
    await settleQueries();
    // The first ranking's change is saved before a reload may replace the prep.
    await act(async () => vi.advanceTimersByTimeAsync(700));
    mock.on("get_meeting_prep", { ...PREP, title: "Board (from Claude)" });
    await act(() => mock.emit("assistant-meeting-changed", { job_id: null, prep_id: "p1" }));
    await settleQueries();
    expect(screen.getByRole("textbox", { name: "Meeting title" })).toHaveProperty(
      "value",
      "Board (from Claude)",
    );

    fireEvent.click(screen.getByRole("button", { name: "Delete prep" }));
    expect(screen.getByText("Delete this prep?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(mock.callsOf("delete_meeting_prep")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Delete prep" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await settleQueries();
    expect(mock.callsOf("delete_meeting_prep")).toEqual([{ prepId: "p1" }]);
    expect(onClosed).toHaveBeenCalled();
    vi.useRealTimers();
  });

  it("opened again at once, shows what was typed before it was closed, never the prep as first loaded", async () => {
    // The library holds what was saved; a save lands a while after it was sent.
    let stored: Record<string, unknown> = { ...PREP };
    mock.on("get_meeting_prep", () => ({ ...stored }));
    mock.on(
      "save_meeting_prep",
      (args: { prep: Record<string, unknown> }) =>
        new Promise((resolve) =>
          setTimeout(() => {
            stored = { ...stored, ...args.prep };
            resolve(stored);
          }, 150),
        ),
    );
    const client = new QueryClient();
    const view = (key: string) => (
      <QueryClientProvider client={client}>
        <PrepView key={key} prepId="p1" onRecord={vi.fn()} onClosed={vi.fn()} />
      </QueryClientProvider>
    );
    const shown = render(view("first"));
    await settleQueries();
    const title = () => screen.getByRole("textbox", { name: "Meeting title" });
    const notes = () =>
      screen.getByRole("textbox", { name: "Agenda and notes" }) as HTMLElement & {
        editor: { commands: { setContent(md: string): boolean } };
      };
    fireEvent.change(title(), { target: { value: "Board Q3" } });
    // Long notes, whose Markdown the editor hands in after a pause, or as it goes.
    const lines = Array.from({ length: 1200 }, (_, i) => `Typed before closing ${i}`);
    act(() => void notes().editor.commands.setContent(lines.map((l) => `<p>${l}</p>`).join("")));

    // Closed and opened again in one go: the cache may still hold the prep as first loaded, and
    // the closed view's save is still on its way.
    shown.rerender(view("second"));
    await settleQueries();
    expect(screen.queryByRole("textbox", { name: "Meeting title" })).toBeNull();
    expect(screen.getByText("Loading…")).toBeTruthy();
    await waitFor(() => expect(title()).toHaveProperty("value", "Board Q3"));
    expect(notes().textContent).toContain(lines[0]);
    expect(stored).toMatchObject({ title: "Board Q3", notes_md: lines.join("\n") });
  });

  it("sets the next half hour", () => {
    expect(new Date(nextHalfHour(new Date(2026, 0, 5, 10, 0, 12).getTime())).getMinutes()).toBe(30);
    const next = new Date(nextHalfHour(new Date(2026, 0, 5, 23, 45).getTime()));
    expect([next.getDate(), next.getHours(), next.getMinutes()]).toEqual([6, 0, 0]);
  });
});
