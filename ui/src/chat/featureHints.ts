// Requests the transcript chat cannot carry out itself but another feature can: removing personal
// data and translating. A question that asks for one is answered with a pointer to that feature
// before it goes to the model. Words match at their start, in any case.

export type ChatFeature = "pii" | "translate";

export interface FeatureHint {
  feature: ChatFeature;
  hint: string;
  open: string;
}

const START = "(?<![\\p{L}\\p{N}])";
const END = "(?![\\p{L}\\p{N}])";

function pattern(alternatives: string[]): RegExp {
  return new RegExp(`${START}(?:${alternatives.join("|")})`, "iu");
}

const FEATURES: readonly (FeatureHint & { pattern: RegExp })[] = [
  {
    feature: "pii",
    hint: "Chat can't do this. Use Actions → Find personal data.",
    open: "Open Find personal data",
    pattern: pattern([
      "pii",
      "pseudonym",
      "anonymis",
      "anonymiz",
      "redact",
      "gdpr",
      `avg${END}`,
      "persoonsgegevens",
      "privacy",
      "personal\\s+data",
      "données\\s+personnelles",
      `(?:naam|namen)${END}[^.?!\\n]*?${START}(?:weg|verwijder)`,
      "remove\\s+(?:the\\s+)?names",
      "hide\\s+(?:the\\s+)?names",
    ]),
  },
  {
    feature: "translate",
    hint: "Chat can't do this. Use Actions → Language.",
    open: "Open Actions → Language",
    pattern: pattern([
      "translat",
      "vertaal",
      "vertaling",
      "traduire",
      "traduction",
      "traduis",
      "übersetz",
    ]),
  },
];

/** The first feature the text asks for, or null when the chat can take it. */
export function featureHintFor(text: string): FeatureHint | null {
  const found = FEATURES.find((f) => f.pattern.test(text));
  return found ? { feature: found.feature, hint: found.hint, open: found.open } : null;
}
