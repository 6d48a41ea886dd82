// The tokens a library answer carries, turned into links the shared Markdown component hands
// back to the view: citations of projects ("[<job id>:t=M:SS]", "[<job id>:p=N]") and navigation
// hints ("[[nav:<target>]]"). Their targets ("open:<job id>/<seconds>", "nav:<target>") are no
// web addresses, so the component passes them to the view instead of following them.
import type { MainView } from "../app/shellState";

export type AnswerLink =
  | { kind: "open"; jobId: string; seconds: number }
  | { kind: "view"; view: MainView }
  | { kind: "settings"; category: string };

const VIEW_LABELS: Record<string, { view: MainView; label: string }> = {
  library: { view: "library", label: "Library" },
  "ask-anything": { view: "ask-anything", label: "Ask anything" },
  vocabulary: { view: "vocabulary", label: "Vocabulary" },
  meeting: { view: "meeting", label: "Meeting" },
};

// The settings categories of this platform (there is no permissions category on Linux).
const SETTINGS_LABELS: Record<string, string> = {
  transcription: "Transcription",
  dictation: "Dictation",
  ai: "Built-in AI",
  assistants: "AI assistants",
  recording: "Recording",
  editor: "Editor",
  performance: "Performance",
  updates: "Updates",
  about: "Help & About",
};

/** Seconds of "M:SS" or "H:MM:SS" (fields of one or two digits, not limited to 59), or null. */
export function clockSeconds(text: string): number | null {
  const match = /^(?:(\d{1,2}):)?(\d{1,2}):(\d{1,2})$/.exec(text);
  if (!match) return null;
  const [, hours, minutes, seconds] = match;
  return Number(hours ?? 0) * 3600 + Number(minutes) * 60 + Number(seconds);
}

/** The label and target of a navigation hint, or null for a target this program has not. */
export function navigationHint(target: string): { label: string; link: AnswerLink } | null {
  if (target.startsWith("settings:")) {
    const category = target.slice("settings:".length);
    const label = Object.hasOwn(SETTINGS_LABELS, category) ? SETTINGS_LABELS[category] : null;
    return label === null ? null : { label: `Open Settings → ${label}`, link: { kind: "settings", category } };
  }
  const view = Object.hasOwn(VIEW_LABELS, target) ? VIEW_LABELS[target] : null;
  return view === null ? null : { label: `Open ${view.label}`, link: { kind: "view", view: view.view } };
}

/** Markdown link text with the characters that would end or break the label escaped. */
function escapeLabel(text: string): string {
  return text.replace(/[\\[\]*_`<>]/g, (c) => `\\${c}`);
}

const CITATION = /\[([A-Za-z0-9_-]+):(t=([0-9:]+)|p=(\d{1,4}))\]/g;
const NAVIGATION = /\[\[nav:([a-z:-]+)\]\]/g;

/**
 * The answer's Markdown with every citation of a known project and every known navigation hint
 * made a link to a fragment address; anything else stays as the model wrote it.
 */
export function linkAnswer(markdown: string, projectNames: ReadonlyMap<string, string>): string {
  const withHints = markdown.replace(NAVIGATION, (whole, target: string) => {
    const hint = navigationHint(target);
    return hint ? `[→ ${escapeLabel(hint.label)}](nav:${target})` : whole;
  });
  return withHints.replace(CITATION, (whole, jobId: string, _what, clock?: string, page?: string) => {
    const name = projectNames.get(jobId);
    if (name === undefined) return whole;
    if (page !== undefined) return `[\\[${escapeLabel(name)}: p=${page}\\]](open:${jobId}/0)`;
    const seconds = clock === undefined ? null : clockSeconds(clock);
    if (seconds === null) return whole;
    return `[\\[${escapeLabel(name)}: t=${clock}\\]](open:${jobId}/${seconds})`;
  });
}

/** What a link made by linkAnswer asks for, or null for any other address. */
export function parseAnswerLink(href: string): AnswerLink | null {
  const open = /^open:([A-Za-z0-9_-]+)\/(\d+)$/.exec(href);
  if (open) return { kind: "open", jobId: open[1], seconds: Number(open[2]) };
  const nav = /^nav:([a-z:-]+)$/.exec(href);
  return nav ? (navigationHint(nav[1])?.link ?? null) : null;
}
