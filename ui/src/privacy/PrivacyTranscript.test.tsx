// The registry in the transcript itself: names marked in the text, the popover of a mark, coding
// a selection, the chat's pointer to the Privacy panel and the export's personal-data choices.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../lib/queryClient";
import { installMockBridge, settle, type MockBridge } from "../test/mockBridge";
import {
  paragraphText,
  selectInParagraph,
  transcriptDetail,
  type SegmentSpec,
} from "../test/transcript";
import { TranscriptView } from "../transcript/TranscriptView";
import type { PiiEntity } from "./mentions";
import type { PiiStateView } from "./review";
import { setPrivacyView } from "./viewStore";

const SEGMENTS: SegmentSpec[] = [
  { id: 1, text: "Anna Berg met anna at Oxfam.", start: 0, end: 4 },
  { id: 2, text: "We met in Vlisingen  today", start: 4, end: 8 },
];

const variant = (text: string) => ({ text, norm: text.toLowerCase(), sweep_safe: true });

function entity(
  id: string,
  code: string,
  category: PiiEntity["category"],
  status: PiiEntity["status"],
  forms: string[],
): PiiEntity {
  return {
    id,
    code,
    category,
    status,
    canonical: forms[0],
    variants: forms.map(variant),
    is_participant: false,
  };
}

function piiState(change: Partial<PiiStateView> = {}): PiiStateView {
  return {
    has_registry: true,
    entities: [
      entity("person-1", "P1", "PERSON", "coded", ["Anna Berg", "Anna"]),
      entity("org-1", "ORG1", "ORG", "suggested", ["Oxfam"]),
    ],
    overrides: [],
    occurrences: [],
    run: null,
    rev: 1,
    control: null,
    running_percent: null,
    ...change,
  };
}

beforeEach(() => {
  Element.prototype.scrollIntoView = () => {};
  setPrivacyView("job-1", { open: true, codes: false });
});

function setup(configure?: (mock: MockBridge) => void) {
  const mock = installMockBridge("main");
  mock.on("get_job", () => transcriptDetail(SEGMENTS));
  mock.on("prune_orphan_speakers", { removed: 0 });
  mock.on("update_segment", { edit_version: 2 });
  mock.on("get_pii_state", piiState());
  configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TranscriptView jobId="job-1" refreshKey={0} onBack={vi.fn()} />
    </QueryClientProvider>,
  );
  return mock;
}

async function transcript() {
  const element = await screen.findByRole("textbox", { name: "Transcript" });
  await settle();
  return element;
}

const textOf = paragraphText;

/** The marks of a paragraph, their pieces joined: [text, kind, code, ordinal]. */
function marks(index: number) {
  const out = new Map<string, { text: string; kind: string; code: string; ordinal: string }>();
  for (const el of textOf(index).querySelectorAll<HTMLElement>("[data-pii-kind]")) {
    const key = [el.dataset.piiEntity, el.dataset.piiNorm, el.dataset.piiOrdinal].join("|");
    const held = out.get(key);
    if (held) held.text += el.textContent;
    else
      out.set(key, {
        text: el.textContent ?? "",
        kind: el.dataset.piiKind!,
        code: el.dataset.piiCode!,
        ordinal: el.dataset.piiOrdinal!,
      });
  }
  return [...out.values()].map((m) => [m.text, m.kind, m.code, m.ordinal]);
}

const firstMark = (index: number, text: string) =>
  [...textOf(index).querySelectorAll<HTMLElement>("[data-pii-kind]")].find((el) =>
    text.startsWith(el.textContent ?? "\u0000"),
  )!;

const select = selectInParagraph;

describe("marks in the transcript", () => {
  it("marks the registry's names by kind with their element data and colour", async () => {
    const mock = setup();
    await transcript();
    await waitFor(() => expect(marks(0)).toHaveLength(3));
    // The page and its Privacy panel read the registry once between them.
    expect(mock.callsOf("get_pii_state")).toHaveLength(1);
    expect(marks(0)).toEqual([
      ["Anna Berg", "coded", "P1", "0"],
      ["anna", "review", "P1", "0"],
      ["Oxfam", "suggested", "ORG1", "0"],
    ]);
    const coded = firstMark(0, "Anna Berg");
    expect(coded.classList.contains("transcript-pii")).toBe(true);
    expect(coded.classList.contains("transcript-pii-coded")).toBe(true);
    expect(coded.dataset.piiCategory).toBe("PERSON");
    expect(coded.dataset.piiSegment).toBe("1");
    expect(coded.style.getPropertyValue("--pii-color")).toBe("hsl(0 72% 58%)");
    expect(firstMark(0, "Oxfam").style.getPropertyValue("--pii-color")).toBe("hsl(28 85% 55%)");
    expect(marks(1)).toEqual([]);
  });

  it("follows the text while it is edited, and drops a spot that was left", async () => {
    setup((m) =>
      m.on(
        "get_pii_state",
        piiState({
          overrides: [
            {
              segment_id: 1,
              entity_id: "person-1",
              surface_norm: "anna",
              ordinal: 0,
              decision: "exclude",
            },
          ],
        }),
      ),
    );
    await transcript();
    await waitFor(() => expect(marks(0)).toHaveLength(2));
    expect(marks(0).map((m) => m[0])).toEqual(["Anna Berg", "Oxfam"]);
    select(1, 10);
    act(() => {
      textOf(1).dispatchEvent(
        new InputEvent("beforeinput", {
          inputType: "insertText",
          data: "Anna ",
          bubbles: true,
          cancelable: true,
        }),
      );
    });
    await waitFor(() => expect(marks(1)).toEqual([["Anna", "coded", "P1", "0"]]));
    expect(textOf(1).textContent).toBe("We met in Anna Vlisingen  today");
  });
});

describe("the popover of a marked name", () => {
  const UNCHANGED = { label: null, canonical: null, category: null, is_participant: null };
  it.each([
    {
      mark: "anna",
      line: "“anna” was held back for you to decide.",
      buttons: [
        "Code it here",
        "Leave it",
        "Leave Anna Berg uncoded everywhere",
        "Show in code table",
      ],
      press: "Code it here",
      command: "set_pii_occurrence_override",
      request: {
        job_id: "job-1",
        segment_id: 1,
        entity_id: "person-1",
        surface_norm: "anna",
        ordinal: 0,
        decision: "include",
      },
    },
    {
      mark: "Anna Berg",
      line: "“Anna Berg” is shown as P1.",
      buttons: [
        "Leave this one uncoded",
        "Leave Anna Berg uncoded everywhere",
        "Show in code table",
      ],
      press: "Leave this one uncoded",
      command: "set_pii_occurrence_override",
      request: {
        job_id: "job-1",
        segment_id: 1,
        entity_id: "person-1",
        surface_norm: "anna berg",
        ordinal: 0,
        decision: "exclude",
      },
    },
    {
      mark: "Oxfam",
      line: "“Oxfam” is not coded yet.",
      buttons: ["Code it everywhere", "Leave Oxfam uncoded everywhere", "Show in code table"],
      press: "Code it everywhere",
      command: "update_pii_entity",
      request: { job_id: "job-1", entity_id: "org-1", status: "coded", ...UNCHANGED },
    },
    {
      mark: "Oxfam",
      line: "“Oxfam” is not coded yet.",
      buttons: ["Code it everywhere", "Leave Oxfam uncoded everywhere", "Show in code table"],
      press: "Leave Oxfam uncoded everywhere",
      command: "update_pii_entity",
      request: { job_id: "job-1", entity_id: "org-1", status: "excluded", ...UNCHANGED },
    },
  ])(
    "offers the actions of “$mark” and sends “$press”",
    async ({ mark, line, buttons, press, command, request }) => {
      const mock = setup((m) => m.on(command, piiState()));
      await transcript();
      await waitFor(() => expect(marks(0)).toHaveLength(3));
      fireEvent.click(firstMark(0, mark));
      const popover = screen.getByRole("dialog", { name: "Personal data" });
      expect(popover.textContent).toContain(line);
      expect(
        within(popover)
          .getAllByRole("button")
          .map((b) => b.textContent),
      ).toEqual(buttons);
      fireEvent.click(within(popover).getByRole("button", { name: press }));
      await settle();
      expect(mock.callsOf(command)).toEqual([{ request }]);
      expect(screen.queryByRole("dialog", { name: "Personal data" })).toBeNull();
    },
  );

  it("shows the reply's marks, and a refusal in the panel without changing them", async () => {
    const decided = piiState({
      overrides: [
        {
          segment_id: 1,
          entity_id: "person-1",
          surface_norm: "anna",
          ordinal: 0,
          decision: "include",
        },
      ],
    });
    const mock = setup((m) => m.on("set_pii_occurrence_override", decided));
    await transcript();
    await waitFor(() => expect(marks(0)).toHaveLength(3));
    fireEvent.click(firstMark(0, "anna"));
    fireEvent.click(screen.getByRole("button", { name: "Code it here" }));
    await waitFor(() => expect(marks(0)[1]).toEqual(["anna", "coded", "P1", "0"]));

    mock.fail("update_pii_entity", "update entity: entity not found");
    fireEvent.click(firstMark(0, "Oxfam"));
    fireEvent.click(screen.getByRole("button", { name: "Code it everywhere" }));
    const panel = screen.getByRole("complementary", { name: "Privacy" });
    expect((await within(panel).findByRole("alert")).textContent).toContain(
      "update entity: entity not found",
    );
    expect(marks(0)[2]).toEqual(["Oxfam", "suggested", "ORG1", "0"]);
  });

  it("closes on Escape and on a click outside; Show in code table opens the panel at the card", async () => {
    setup();
    await transcript();
    await waitFor(() => expect(marks(0)).toHaveLength(3));
    fireEvent.click(firstMark(0, "Anna Berg"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Personal data" })).toBeNull();
    fireEvent.click(firstMark(0, "Anna Berg"));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("dialog", { name: "Personal data" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Hide the Privacy panel" }));
    expect(screen.queryByRole("complementary", { name: "Privacy" })).toBeNull();
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    fireEvent.click(firstMark(0, "Anna Berg"));
    fireEvent.click(screen.getByRole("button", { name: "Show in code table" }));
    const panel = await screen.findByRole("complementary", { name: "Privacy" });
    expect(scrolled).toContain(panel.querySelector('[data-pii-entity="person-1"]'));
  });
});

describe("coding a selection", () => {
  it.each([
    {
      title: "Code the selection as a place (LOC…)",
      from: 9,
      to: 21,
      category: "LOCATION",
      text: "Vlisingen",
    },
    {
      title: "Code the selection as a person (P…)",
      from: 10,
      to: 19,
      category: "PERSON",
      text: "Vlisingen",
    },
    {
      title: "Code the selection as an organisation (ORG…)",
      from: 3,
      to: 9,
      category: "ORG",
      text: "met in",
    },
  ])(
    "sends the trimmed selection as $category and collapses it to its end",
    async ({ title, from, to, category, text }) => {
      const mock = setup((m) => m.on("add_pii_entity", piiState()));
      const box = await transcript();
      select(1, from, to);
      fireEvent.pointerUp(box);
      fireEvent.click(screen.getByTitle(title));
      await settle();
      expect(mock.callsOf("add_pii_entity")).toEqual([
        { request: { job_id: "job-1", category, text } },
      ]);
      const selection = window.getSelection()!;
      expect(selection.isCollapsed).toBe(true);
      expect(selection.toString()).toBe("");
    },
  );

  it("codes nothing when only spaces are selected", async () => {
    const mock = setup();
    const box = await transcript();
    select(1, 19, 21);
    fireEvent.pointerUp(box);
    fireEvent.click(screen.getByTitle("Code the selection as a person (P…)"));
    await settle();
    expect(mock.callsOf("add_pii_entity")).toEqual([]);
  });
});

const codedSpans = (segment_id: number, list: [string, number, string, string][]) => ({
  segment_id,
  spans: list.map(([entity_id, char_start, surface, confidence]) => ({
    entity_id,
    char_start,
    char_end: char_start + surface.length,
    surface,
    surface_norm: surface.toLowerCase(),
    ordinal: 0,
    confidence: confidence as "exact",
    accepted: false,
  })),
});
const codedState = () =>
  piiState({
    occurrences: [
      codedSpans(1, [
        ["person-1", 0, "Anna Berg", "exact"],
        ["person-1", 14, "anna", "lowercased"],
        ["org-1", 22, "Oxfam", "exact"],
      ]),
    ],
  });

describe("the codes view", () => {
  it("Uncode leaves every coded mention the selection touches uncoded, one after another", async () => {
    const sent: string[] = [];
    let answered = 0;
    const mock = setup((m) => {
      m.on("get_pii_state", codedState());
      m.on("set_pii_occurrence_override", (args: Record<string, unknown>) => {
        const request = args.request as { surface_norm: string };
        sent.push(`${request.surface_norm} after ${answered}`);
        return new Promise((resolve) =>
          setTimeout(() => {
            answered += 1;
            resolve(codedState());
          }, 0),
        );
      });
    });
    await transcript();
    setPrivacyView("job-1", { codes: true });
    await settle();
    const paragraph = document.querySelector<HTMLElement>(
      '[data-coded-transcript] [data-segment-id="1"]',
    )!;
    expect(paragraph.textContent).toBe("P1 met P1 at Oxfam.");
    expect(screen.queryByTitle("Highlight yellow")).toBeNull();
    const codes = paragraph.querySelectorAll("[data-pii-entity]");
    const range = document.createRange();
    range.setStart(codes[0].firstChild!, 1);
    range.setEnd(codes[1].firstChild!, 1);
    act(() => {
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    });
    fireEvent.pointerUp(paragraph);
    fireEvent.click(screen.getByTitle("Leave the selected mentions uncoded"));
    expect(window.getSelection()!.isCollapsed).toBe(true);
    await waitFor(() => expect(mock.callsOf("set_pii_occurrence_override")).toHaveLength(2));
    expect(mock.callsOf("set_pii_occurrence_override").map((c) => c.request)).toEqual([
      {
        job_id: "job-1",
        segment_id: 1,
        entity_id: "person-1",
        surface_norm: "anna berg",
        ordinal: 0,
        decision: "exclude",
      },
      {
        job_id: "job-1",
        segment_id: 1,
        entity_id: "person-1",
        surface_norm: "anna",
        ordinal: 0,
        decision: "exclude",
      },
    ]);
    // The second decision goes out only once the first one's reply is in.
    expect(sent).toEqual(["anna berg after 0", "anna after 1"]);
    setPrivacyView("job-1", { codes: false });
  });

  it.each([
    { name: "by the code of the coded person they are named as", label: null, first: "P1" },
    { name: "by that person's label when it has one", label: "the chair", first: "the chair" },
  ])("labels speakers $name, others by their own name", async ({ label, first }) => {
    setup((m) => {
      m.on("get_job", () =>
        transcriptDetail([SEGMENTS[0], { ...SEGMENTS[1], speaker: "SPEAKER_01" }]),
      );
      const state = codedState();
      state.entities = [
        { ...state.entities[0], label },
        // Named as a speaker but only suggested: the speaker keeps the name.
        entity("person-2", "P2", "PERSON", "suggested", ["Bram"]),
      ];
      m.on("get_pii_state", state);
    });
    await transcript();
    setPrivacyView("job-1", { codes: true });
    await settle();
    const speakers = [
      ...document.querySelectorAll("[data-coded-transcript] [data-coded-speaker]"),
    ].map((el) => el.textContent);
    expect(speakers).toEqual([first, "Bram"]);
    setPrivacyView("job-1", { codes: false });
  });
});

describe("the codes view while playing", () => {
  it("skips the coded names' audio while playing, when ticked in the panel", async () => {
    let playing = false;
    let now = 0;
    const seeks: number[] = [];
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((frame) => frames.push(frame));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(() => !playing);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (
      this: HTMLMediaElement,
    ) {
      playing = true;
      this.dispatchEvent(new Event("play"));
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "get").mockImplementation(() => now);
    vi.spyOn(HTMLMediaElement.prototype, "currentTime", "set").mockImplementation((t: number) => {
      seeks.push(t);
      now = t;
    });
    setup((m) => {
      m.on("playback_source", "/media/interview.wav");
      m.on("get_pii_state", codedState());
    });
    await transcript();
    const skip = await screen.findByRole("checkbox", { name: "Skip coded audio while playing" });
    expect((skip as HTMLInputElement).checked).toBe(false);
    fireEvent.click(await screen.findByRole("button", { name: "Play" }));
    const at = (seconds: number) => {
      now = seconds;
      act(() => frames.at(-1)?.(0));
    };
    // Off by default: the coded name plays.
    at(0.5);
    expect(seeks).toEqual([]);
    now = 1.5;
    fireEvent.click(skip);
    await settle();
    expect(seeks).toEqual([]);
    // "Anna Berg" is the first two of six words in 0–4 s: on to 1 ms after the second word.
    at(0.5);
    expect(seeks).toHaveLength(1);
    expect(seeks[0]).toBeCloseTo(1.333 + 0.001, 6);
    // The lowercased "anna" is not exact, and Oxfam is only suggested: both play.
    at(2.2);
    at(3.5);
    expect(seeks).toHaveLength(1);
    fireEvent.click(skip);
    await settle();
    at(0.2);
    expect(seeks).toHaveLength(1);
  });
});

describe("from elsewhere on the project page", () => {
  it("the chat's Open Find personal data opens the Privacy panel", async () => {
    setup((m) => m.on("list_chat_threads", []));
    await transcript();
    fireEvent.click(screen.getByRole("button", { name: "Hide the Privacy panel" }));
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    const box = (await screen.findByPlaceholderText(
      "Ask about this transcript…",
    )) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Please remove the names" } });
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.click(await screen.findByRole("button", { name: "Open Find personal data" }));
    expect(await screen.findByRole("complementary", { name: "Privacy" })).toBeTruthy();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    { name: "with coded names", state: piiState(), shown: true },
    {
      name: "with suggestions only",
      state: piiState({ entities: [entity("org-1", "ORG1", "ORG", "suggested", ["Oxfam"])] }),
      shown: false,
    },
  ])(
    "the export options offer the personal-data choices $name: $shown",
    async ({ state, shown }) => {
      const mock = setup((m) => {
        m.on("get_pii_state", state);
        m.on("plugin:dialog|save", "/tmp/out/Interview.docx");
        m.on("export_job", { path: "/tmp/out/Interview.docx", format: "docx" });
      });
      await transcript();
      fireEvent.keyDown(screen.getByRole("button", { name: "Export" }), { key: "Enter" });
      fireEvent.click(await screen.findByRole("menuitem", { name: "Export options…" }));
      await screen.findByRole("dialog", { name: "Export options" });
      expect(!!screen.queryByRole("radiogroup", { name: "Personal data" })).toBe(shown);
      if (!shown) return;
      fireEvent.click(screen.getByLabelText("Blocked out (██)"));
      fireEvent.click(screen.getByLabelText("Full key with names"));
      fireEvent.click(screen.getByRole("button", { name: "Export" }));
      await waitFor(() => expect(mock.callsOf("export_job")).toHaveLength(1));
      expect(mock.callsOf("export_job")[0]).toMatchObject({
        request: {
          job_id: "job-1",
          format: "docx",
          options: { privacy: "blocked", codeTable: "full" },
        },
      });
    },
  );
});
