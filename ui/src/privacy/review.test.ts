// Reading the registry view for playback and speakers: which stretches of audio speak a coded
// name, where playback jumps to, and which speakers carry a code.
import { describe, expect, it } from "vitest";
import type { Occurrence, PiiEntity } from "./mentions";
import {
  codedAudioSpans,
  shownNames,
  skipPast,
  speakerCode,
  type PiiStateView,
  type TimedWord,
} from "./review";

const person = (
  id: string,
  status: PiiEntity["status"],
  forms: string[],
  label: string | null = null,
): PiiEntity => ({
  id,
  code: id.toUpperCase(),
  label,
  category: "PERSON",
  status,
  canonical: forms[0],
  variants: forms.map((text) => ({ text, norm: text.toLowerCase(), sweep_safe: true })),
  is_participant: false,
});

const span = (
  entity_id: string,
  char_start: number,
  char_end: number,
  confidence: Occurrence["confidence"] = "exact",
): Occurrence => ({
  entity_id,
  char_start,
  char_end,
  surface: "",
  surface_norm: "",
  ordinal: 0,
  confidence,
  accepted: false,
});

// "Ann and Bo met Ann" as four-character words, one second each, in segment 1.
const WORDS: TimedWord[] = [0, 1, 2, 3, 4].map((i) => ({
  start: i,
  end: i + 1,
  charStart: i * 4,
  charEnd: i * 4 + 3,
}));

function state(spans: Occurrence[]): PiiStateView {
  return {
    has_registry: true,
    entities: [
      person("p1", "coded", ["Ann"]),
      person("p2", "coded", ["Bo"]),
      person("p3", "suggested", ["Cy"]),
    ],
    overrides: [],
    occurrences: [{ segment_id: 1, spans }],
    run: null,
    rev: 1,
    control: null,
    running_percent: null,
  };
}

describe("coded audio", () => {
  it.each([
    { name: "a mention inside one word", spans: [span("p1", 1, 2)], want: [{ start: 0, end: 1 }] },
    { name: "a mention across words", spans: [span("p1", 2, 9)], want: [{ start: 0, end: 3 }] },
    {
      name: "overlapping and touching mentions join",
      spans: [span("p2", 8, 11), span("p1", 0, 3), span("p1", 4, 6)],
      want: [{ start: 0, end: 3 }],
    },
    {
      name: "apart stay apart, in time order",
      spans: [span("p1", 16, 19), span("p2", 0, 3)],
      want: [
        { start: 0, end: 1 },
        { start: 4, end: 5 },
      ],
    },
    {
      name: "not exact, not coded, or between words: none",
      spans: [span("p1", 0, 3, "suffix"), span("p3", 4, 7), span("p1", 3, 4)],
      want: [],
    },
  ])("$name", ({ spans, want }) => {
    expect(codedAudioSpans(state(spans), (id) => (id === 1 ? WORDS : []))).toEqual(want);
  });

  it.each([
    { at: 0, to: 2.001 },
    { at: 1.999, to: 2.001 },
    { at: 2, to: null },
    { at: 4.5, to: 6.001 },
    { at: 3, to: null },
    { at: -1, to: null },
  ])("at $at s playback goes to $to", ({ at, to }) => {
    const got = skipPast(
      [
        { start: 0, end: 2 },
        { start: 4, end: 6 },
      ],
      at,
    );
    if (to === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(to, 9);
  });
});

describe("speaker codes", () => {
  const entities = [
    person("p1", "coded", ["Anna Berg", "Anna"]),
    person("p2", "coded", ["Bram"], "the chair"),
    person("p4", "excluded", ["Cas"]),
    { ...person("o1", "coded", ["Dee"]), category: "ORG" as const },
  ];
  it.each([
    { name: "  ANNA  berg ", want: "P1" },
    { name: "Anna", want: "P1" },
    { name: "Bram", want: "the chair" },
    { name: "Cas", want: null },
    { name: "Dee", want: null },
    { name: "Ann", want: null },
    { name: "", want: null },
  ])("“$name” is labelled $want", ({ name, want }) => {
    expect(speakerCode(name, entities)).toBe(want);
  });
});

describe("a model's reply with the codes read as names", () => {
  const entities = [
    person("p1", "coded", ["Åse Lund", "Åse"]),
    person("p10", "coded", ["Per Berg"]),
    person("p2", "suggested", ["Kari Nord"]),
    person("p3", "coded", ["Ola Dahl"], "Client"),
  ];
  it.each([
    ["P1 met P10.", "Åse Lund met Per Berg."],
    ["(P1), P1's notes", "(Åse Lund), Åse Lund's notes"],
    ["P1X, XP1, P1_2 and P12 stay", "P1X, XP1, P1_2 and P12 stay"],
    ["P2 is only suggested", "P2 is only suggested"],
    ["The Client said so", "The Ola Dahl said so"],
    ["no codes at all", "no codes at all"],
  ])("%s", (reply, shown) => {
    expect(shownNames(reply, entities)).toBe(shown);
  });
});
