import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { installMockBridge } from "../test/mockBridge";
import { renderWithQueryClient, settleQueries } from "../test/queryClient";
import type { PiiEntity } from "./mentions";
import { PrivacyPanel } from "./PrivacyPanel";
import {
  codedText,
  codeTable,
  lastScanText,
  otherForms,
  review,
  scanDuration,
  snippet,
  type PiiStateView,
} from "./review";
import { privacyView, setPrivacyView } from "./viewStore";

const variant = (text: string) => ({ text, norm: text.toLowerCase(), sweep_safe: true });

function entity(
  id: string,
  code: string,
  status: PiiEntity["status"],
  canonical: string,
  extra: string[] = [],
): PiiEntity {
  const category = id.startsWith("org") ? "ORG" : "PERSON";
  return {
    id,
    code,
    status,
    canonical,
    category,
    variants: [canonical, ...extra].map(variant),
    is_participant: false,
  };
}

const SEGMENTS = [
  { id: 10, position: 0, text: "Anna Berg met anna at Oxfam." },
  { id: 11, position: 1, text: "Later Anna called Ben." },
];

function span(
  entity_id: string,
  char_start: number,
  surface: string,
  confidence = "exact",
  ordinal = 0,
) {
  return {
    entity_id,
    char_start,
    char_end: char_start + surface.length,
    surface,
    surface_norm: surface.toLowerCase(),
    ordinal,
    confidence: confidence as "exact",
    accepted: false,
  };
}

function state(): PiiStateView {
  return {
    has_registry: true,
    entities: [
      entity("person-1", "P1", "coded", "Anna Berg", ["Anna"]),
      { ...entity("org-1", "ORG1", "coded", "Oxfam"), label: "Charity" },
      entity("person-2", "P2", "excluded", "Ben"),
      entity("person-3", "P3", "suggested", "Carl"),
      entity("person-4", "P4", "coded", "Anna B."),
    ],
    overrides: [],
    occurrences: [
      {
        segment_id: 10,
        spans: [
          span("person-1", 0, "Anna Berg"),
          span("person-1", 14, "anna", "lowercased"),
          span("org-1", 22, "Oxfam"),
        ],
      },
      {
        segment_id: 11,
        spans: [span("person-1", 6, "Anna", "exact", 0), span("person-2", 18, "Ben")],
      },
    ],
    run: { elapsed_ms: 10, ner_used: false, llm_used: false, llm_skipped_reason: "disabled" },
    rev: 4,
    control: {
      findings: [
        {
          index: 1,
          surface: "Berlin",
          kind: "missed_identifier",
          category: "LOCATION",
          reason: "a city",
          severity: "high",
        },
        {
          index: 0,
          surface: "the tall one",
          kind: "indirect_identifier",
          category: "OTHER",
          reason: "",
          severity: "low",
        },
      ],
      chunks: 1,
      failed_chunks: 0,
      run_at: 99,
    },
    running_percent: null,
  };
}

describe("the review's reading of a registry view", () => {
  const r = review(state(), new Map(SEGMENTS.map((s) => [s.id, s.position])));

  it("counts mentions and lists only uncertain spots of coded identities", () => {
    expect(r.mentions.get("person-1")).toBe(3);
    expect(r.spots.map((s) => [s.segmentId, s.occurrence.surface])).toEqual([[10, "anna"]]);
  });

  it.each([
    [SEGMENTS[0], "P1 met P1 at Charity."],
    [SEGMENTS[1], "Later P1 called Ben."],
  ])("codes %o as %s", (segment, expected) => {
    const group = state().occurrences.find((g) => g.segment_id === segment.id)!;
    expect(codedText(segment.text, group.spans, r.byId)).toBe(expected);
  });

  it("copies coded identities, then uncoded ones, without suggestions", () => {
    expect(codeTable(r).split("\n")).toEqual([
      "Code\tCategory\tOriginal\tAlso written as\tMentions\tStatus",
      "P1\tperson\tAnna Berg\tAnna\t3\tcoded",
      "Charity\torganization\tOxfam\t\t1\tcoded",
      "P4\tperson\tAnna B.\t\t0\tcoded",
      "P2\tperson\tBen\t\t1\tnot coded",
    ]);
  });

  it.each([
    [0, "<1 s"],
    [999, "<1 s"],
    [42_400, "42 s"],
    [59_999, "59 s"],
    [125_000, "2 min 5 s"],
  ])("says a scan of %i ms took %s", (ms, text) => {
    expect(scanDuration(ms)).toBe(text);
  });

  it.each([
    [{ elapsed_ms: 42_000, llm_used: true }, " · last scan 42 s"],
    [{ elapsed_ms: 3_000, llm_used: false }, " · last scan 3 s, patterns only"],
    [{ elapsed_ms: 0, llm_used: false }, ""],
    [null, ""],
  ])("reads the last run %o as %j", (run, text) => {
    expect(lastScanText(run)).toBe(text);
  });

  it("lists the other written forms once, without the canonical form", () => {
    expect(
      otherForms(
        entity("person-1", "P1", "coded", "Anna Berg", ["anna berg", "Anna", "ANNA", "A. Berg"]),
      ),
    ).toEqual(["Anna", "A. Berg"]);
  });

  it("finds each identity's first mention and its spots to check", () => {
    expect(r.first.get("person-1")).toEqual({ position: 0, offset: 0 });
    expect(r.first.get("person-2")).toEqual({ position: 1, offset: 18 });
    expect(r.first.has("person-3")).toBe(false);
    expect(r.toCheck.get("person-1")).toBe(1);
  });

  it("cuts a snippet around the spot", () => {
    expect(
      snippet("a  very   long lead-in before the name Anna and after it goes on and on", 39, 43),
    ).toBe("…lead-in before the name [Anna] and after it goes on an…");
    expect(snippet("x\n\n  Anna  \t y", 5, 9)).toBe("…x [Anna] y…");
  });
});

function resetPanel() {
  cleanup();
  setPrivacyView("job", { codes: false, open: true });
}

describe("PrivacyPanel: the registry and the user's decisions", () => {
  afterEach(resetPanel);

  it("shows the registry and sends the user's decisions", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    mock.on("merge_pii_entities", {
      ...state(),
      entities: state().entities.filter((e) => e.id !== "person-4"),
    });
    mock.on("dismiss_pii_finding", state());
    mock.on("set_pii_occurrence_override", state());
    renderWithQueryClient(<PrivacyPanel jobId="job" segments={SEGMENTS} />);
    await settleQueries();
    expect(screen.getByText("AI is off in Settings → AI, so names may be missed.")).toBeTruthy();
    expect(document.querySelector("[data-pii-summary]")?.textContent).toBe(
      "3 codes · 4 mentions · 1 to check · 1 left uncoded · last scan <1 s, patterns only",
    );

    fireEvent.click(screen.getByTitle("Code this occurrence"));
    expect(mock.callsOf("set_pii_occurrence_override")[0]).toEqual({
      request: {
        job_id: "job",
        segment_id: 10,
        entity_id: "person-1",
        surface_norm: "anna",
        ordinal: 0,
        decision: "include",
      },
    });

    // "Same as…" offers only coded identities of the same category, never the identity itself.
    fireEvent.keyDown(screen.getByRole("button", { name: "Actions for P4" }), { key: "Enter" });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Same as…" }));
    const targets = await screen.findAllByRole("menuitem", { name: /Anna/ });
    expect(targets.map((t) => t.textContent)).toEqual(["P1 Anna Berg"]);
    fireEvent.click(targets[0]);
    await settleQueries();
    expect(mock.callsOf("merge_pii_entities")[0]).toEqual({
      request: { job_id: "job", from_id: "person-4", into_id: "person-1" },
    });
    expect(document.querySelector('[data-pii-entity="person-4"]')).toBeNull();

    fireEvent.click(screen.getAllByTitle("Dismiss this finding")[1]);
    expect(mock.callsOf("dismiss_pii_finding")[0]).toEqual({
      request: { job_id: "job", index: 1, run_at: 99 },
    });

    fireEvent.click(screen.getByTitle("Show codes in place of names"));
    expect(privacyView("job").codes).toBe(true);
  });

  it("keeps the state and shows the error when a command fails", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    mock.fail("update_pii_entity", "entity not found");
    renderWithQueryClient(<PrivacyPanel jobId="job" segments={SEGMENTS} />);
    await settleQueries();
    fireEvent.click(screen.getByTitle("Give it a code"));
    await settleQueries();
    expect(screen.getByRole("alert").textContent).toContain("entity not found");
    expect(screen.getByText("Carl")).toBeTruthy();
  });
});

describe("PrivacyPanel: the code table card", () => {
  afterEach(resetPanel);

  it("offers the code table card's menu, and sends each change of the identity", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    mock.on("update_pii_entity", state());
    mock.on("split_pii_variant", state());
    const shown: [number, number | undefined][] = [];
    renderWithQueryClient(
      <PrivacyPanel jobId="job" segments={SEGMENTS} onShowSegment={(p, o) => shown.push([p, o])} />,
    );
    await settleQueries();
    const card = document.querySelector('[data-pii-entity="person-1"]') as HTMLElement;
    expect(card.textContent).toContain("Person · 3 mentions · 1 to check");
    const open = async () => {
      fireEvent.keyDown(screen.getByRole("button", { name: "Actions for P1" }), { key: "Enter" });
      return (await screen.findAllByRole("menuitem")).map((i) => i.textContent);
    };
    expect(await open()).toEqual([
      "Jump to first mention",
      "Leave uncoded",
      "Rename code…",
      "Mark as speaker",
      "Change category",
      "Same as…",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Mark as speaker" }));
    await settleQueries();
    await open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Change category" }));
    const person = (await screen.findAllByRole("menuitem", { name: "Person" }))[0];
    expect(person.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByRole("menuitem", { name: "Place" }));
    await settleQueries();
    expect(
      mock
        .callsOf("update_pii_entity")
        .map((c) => (c as { request: Record<string, unknown> }).request),
    ).toMatchObject([
      { entity_id: "person-1", is_participant: true, category: null },
      { entity_id: "person-1", category: "LOCATION", is_participant: null },
    ]);

    await open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename code…" }));
    const field = await screen.findByRole("textbox", { name: "Rename P1" });
    expect(field.getAttribute("placeholder")).toBe("P1");
    fireEvent.change(field, { target: { value: "  Chair  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await settleQueries();
    expect(
      (mock.callsOf("update_pii_entity").at(-1) as { request: Record<string, unknown> }).request,
    ).toMatchObject({ label: "Chair" });
    expect(screen.queryByRole("textbox", { name: "Rename P1" })).toBeNull();

    // "also:" lists the other written forms; × splits one into its own code.
    const split = screen.getByRole("button", {
      name: "Not the same as Anna Berg: split “Anna” into its own code",
    });
    expect(split.getAttribute("title")).toBe(
      "Not the same person — give this spelling its own code",
    );
    fireEvent.click(split);
    await settleQueries();
    expect(mock.callsOf("split_pii_variant")).toEqual([
      { request: { job_id: "job", entity_id: "person-1", text: "Anna" } },
    ]);

    // Cards, suggestions and spots jump to their place: the first mention or the spot itself.
    fireEvent.click(within(card).getAllByTitle("Jump to the first mention")[0]);
    fireEvent.click(
      within(document.querySelector('[data-pii-suggested="person-3"]') as HTMLElement).getByTitle(
        "Jump to the first mention",
      ),
    );
    fireEvent.click(document.querySelector('[data-pii-spot="anna"] button') as HTMLElement);
    // Carl has no mention to jump to.
    expect(shown).toEqual([
      [0, 0],
      [0, 14],
    ]);
  });
});

describe("PrivacyPanel: the second-pass check", () => {
  afterEach(resetPanel);

  it("runs the second-pass check with its own status and shows what it found", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", { ...state(), control: null });
    let answer: (value: unknown) => void = () => {};
    const checked: PiiStateView = {
      ...state(),
      control: { findings: [], chunks: 3, failed_chunks: 1, run_at: 120 },
    };
    mock.on("run_pii_control", () => new Promise((resolve) => (answer = resolve)));
    renderWithQueryClient(<PrivacyPanel jobId="job" segments={SEGMENTS} />);
    await settleQueries();
    expect(screen.queryByRole("region", { name: "Second-pass check" })).toBeNull();

    fireEvent.click(screen.getByText("Check for anything missed"));
    await settleQueries();
    expect(mock.callsOf("run_pii_control")).toEqual([{ request: { job_id: "job" } }]);
    expect(screen.getByRole("status").textContent).toBe("Checking for anything missed…");
    expect((screen.getByText("Check for anything missed") as HTMLButtonElement).disabled).toBe(
      true,
    );
    mock.emit("transcription-event", {
      event: "progress",
      stage: "pii-detect-job",
      percent: 66.7,
      job_id: "job",
    });
    mock.emit("transcription-event", {
      event: "progress",
      stage: "pii-detect-job",
      percent: 10,
      job_id: "other",
    });
    await settleQueries();
    expect(
      (document.querySelector('[role="status"] progress') as HTMLProgressElement).value,
    ).toBeCloseTo(66.7);

    answer(checked);
    await settleQueries();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("region", { name: "Second-pass check" }).textContent).toContain(
      "Nothing else flagged (1 part couldn't be read).",
    );
    expect((screen.getByText("Check for anything missed") as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it("jumps to the segment of the line a finding was found in", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    const shown: number[] = [];
    renderWithQueryClient(
      <PrivacyPanel jobId="job" segments={SEGMENTS} onShowSegment={(p) => shown.push(p)} />,
    );
    await settleQueries();
    const rows = screen.getAllByTitle("Show in the transcript");
    expect(rows.map((r) => r.textContent)).toEqual([
      "missed “Berlin” a city",
      "indirect “the tall one” ",
    ]);
    fireEvent.click(rows[0]);
    fireEvent.click(rows[1]);
    expect(shown).toEqual([1, 0]);
  });

  it("codes a finding, keeps the list when the check fails, and offers no check without codes", async () => {
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    mock.on("add_pii_entity", state());
    mock.on("dismiss_pii_finding", {
      ...state(),
      control: { ...state().control!, findings: [state().control!.findings[1]] },
    });
    mock.fail(
      "run_pii_control",
      "model context too small: the language model's context of 2048 tokens leaves no room",
    );
    renderWithQueryClient(<PrivacyPanel jobId="job" segments={SEGMENTS} />);
    await settleQueries();

    fireEvent.click(screen.getByTitle("Code as place"));
    await settleQueries();
    expect(mock.callsOf("add_pii_entity")).toEqual([
      { request: { job_id: "job", category: "LOCATION", text: "Berlin" } },
    ]);
    expect(mock.callsOf("dismiss_pii_finding")).toEqual([
      { request: { job_id: "job", index: 0, run_at: 99 } },
    ]);
    expect(document.querySelector('[data-pii-finding="Berlin"]')).toBeNull();
    expect(screen.getByTitle("Code as person")).toBeTruthy();

    fireEvent.click(screen.getByText("Check for anything missed"));
    await settleQueries();
    expect(screen.getByRole("alert").textContent).toContain("model context too small");
    expect(document.querySelector('[data-pii-finding="the tall one"]')).toBeTruthy();

    cleanup();
    const bare = installMockBridge("main");
    bare.on("get_pii_state", {
      ...state(),
      entities: state().entities.map((e) => ({ ...e, status: "suggested" })),
    });
    renderWithQueryClient(<PrivacyPanel jobId="job" segments={SEGMENTS} />);
    await settleQueries();
    expect(screen.getByText("Find more")).toBeTruthy();
    expect(screen.queryByText("Check for anything missed")).toBeNull();
  });
});

describe("PrivacyPanel: a detection run", () => {
  afterEach(resetPanel);

  // However a run ends (its reply, its failure, a progress event arriving after the failure, or
  // the closing event of a run started elsewhere), the panel leaves "running" with its outcome.
  it.each([
    ["the failure alone", [] as number[]],
    ["progress that arrives after the failure, then the closing event", [5, 40, 100]],
  ])("ends a failed run with its text and a retry: %s", async (_name, late) => {
    const jobId = `job-fail-${late.length}`;
    const mock = installMockBridge("main");
    mock.on("get_pii_state", state());
    let fail: (error: unknown) => void = () => {};
    mock.on("run_pii_detection", () => new Promise((_resolve, reject) => (fail = reject)));
    renderWithQueryClient(<PrivacyPanel jobId={jobId} segments={SEGMENTS} />);
    await settleQueries();
    fireEvent.click(screen.getByText("Find more"));
    await settleQueries();
    mock.emit("transcription-event", {
      event: "progress",
      stage: "pii-detect-job",
      job_id: jobId,
      percent: 3,
    });
    await settleQueries();
    expect(screen.getByRole("status").textContent).toContain("Matching patterns…");
    expect((screen.getByText("Find more") as HTMLButtonElement).disabled).toBe(true);
    fail("the name detector could not start");
    await settleQueries();
    for (const percent of late) {
      mock.emit("transcription-event", {
        event: "progress",
        stage: "pii-detect-job",
        job_id: jobId,
        percent,
      });
      await settleQueries();
    }
    expect(screen.queryByText("Matching patterns…")).toBeNull();
    const alert = document.querySelector("[data-pii-run-failure]")!;
    expect(alert.textContent).toContain(
      "Finding personal data failed: the name detector could not start",
    );
    expect((screen.getByText("Find more") as HTMLButtonElement).disabled).toBe(false);
    mock.on("run_pii_detection", { state: state(), report: { created: 0 } });
    fireEvent.click(screen.getByText("Try again"));
    await settleQueries();
    expect(mock.callsOf("run_pii_detection")).toHaveLength(2);
    expect(document.querySelector("[data-pii-run-failure]")).toBeNull();
  });

  it("takes no room without a registry, and shows while a run started elsewhere goes on", async () => {
    const jobId = "job-unscanned";
    const mock = installMockBridge("main");
    const unscanned = {
      ...state(),
      has_registry: false,
      entities: [],
      occurrences: [],
      control: null,
    };
    mock.on("get_pii_state", unscanned);
    renderWithQueryClient(<PrivacyPanel jobId={jobId} segments={SEGMENTS} />);
    await settleQueries();
    expect(screen.queryByRole("complementary", { name: "Privacy" })).toBeNull();
    mock.emit("transcription-event", {
      event: "progress",
      stage: "pii-detect-job",
      job_id: jobId,
      percent: 50,
    });
    await settleQueries();
    expect(screen.getByRole("complementary", { name: "Privacy" })).toBeTruthy();
    expect(screen.getByRole("status").textContent).toContain("Reading the transcript…");
    mock.on("get_pii_state", state());
    mock.emit("transcription-event", {
      event: "progress",
      stage: "pii-detect-job",
      job_id: jobId,
      percent: 100,
    });
    await settleQueries();
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.querySelector("[data-pii-summary]")).toBeTruthy();
  });
});
