// The tokens a chat answer may carry — time links and page references of the transcript chat,
// citations and navigation hints of the library chat — turned into links of the chat's own
// targets, and those targets checked against what the answer may point at: a time inside the
// job, a project among the sources actually sent, a known view or settings category. Anything
// else stays inert text.

const TIME = String.raw`\d+(?::\d{1,2}){1,2}(?:\.\d+)?`;
const RANGE = String.raw`\s*(?:\u2013|\u2014|-|to)\s*`;
const TIME_TOKEN = new RegExp(String.raw`\[t=(${TIME})(?:${RANGE}(?:t=)?(${TIME}))?\]`, "g");
const PAGE_TOKEN = new RegExp(String.raw`\[p=(\d{1,4})(?:${RANGE}(?:p=)?(\d{1,4}))?\]`, "g");
// A document's passages have no times; the chat cites them by their place instead.
const PASSAGE_TOKEN = /\[passage=(\d{1,7})\]/g;
const CITATION_TOKEN = /\[([A-Za-z0-9_-]+):(?:t=(\d+(?::\d{1,2}){1,2})|p=(\d{1,4}))\]/g;
const NAV_TOKEN = /\[\[nav:([a-z:-]+)\]\]/g;

export const VIEW_LABELS: Record<string, string> = {
  library: "Library",
  "ask-anything": "Ask anything",
  vocabulary: "Vocabulary",
  meeting: "Meeting",
};
// The settings categories of this build; Linux asks for no system permissions, so Settings has no
// permissions category and a hint pointing there stays text.
export const SETTINGS_LABELS: Record<string, string> = {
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

/** Seconds of "M:SS", "H:MM:SS" or with a fraction; null when it does not read as a time. */
export function parseTime(text: string): number | null {
  const parts = text.split(":");
  if (parts.length < 2 || parts.length > 3) return null;
  let seconds = 0;
  for (const part of parts) {
    if (!/^\d+(?:\.\d+)?$/.test(part)) return null;
    seconds = seconds * 60 + Number(part);
  }
  return Number.isFinite(seconds) ? seconds : null;
}

/** Markdown link text may not hold brackets of its own. */
function label(text: string): string {
  return text.replace(/[[\]\\]/g, "");
}

/** A link title in Markdown's double quotes. */
function titled(title: string): string {
  return ` "${title.replace(/["\\]/g, "")}"`;
}

/** The transcript chat's answer with its time links, page and passage references as links. */
export function linkTranscriptTokens(text: string): string {
  return text
    .replace(TIME_TOKEN, (whole, start: string, end?: string) => {
      const from = parseTime(start);
      if (from === null) return whole;
      const to = end ? parseTime(end) : null;
      const shown = to === null ? start : `${start} \u2013 ${end}`;
      const title = to === null ? `Jump to ${start}` : `Jump to ${start} (range ends ${end})`;
      return `[${label(shown)}](chat-time:${from}${titled(title)})`;
    })
    .replace(PAGE_TOKEN, (_whole, first: string, last?: string) => {
      const shown = last ? `p. ${first}\u2013${last}` : `p. ${first}`;
      const title = last ? `Page ${first} to ${last}` : `Page ${first}`;
      return `[${shown}](chat-page:${Number(first)}${titled(title)})`;
    })
    .replace(PASSAGE_TOKEN, (_whole, passage: string) => {
      const number = Number(passage);
      return `[passage ${number}](chat-passage:${number}${titled(`Go to passage ${number}`)})`;
    });
}

/** The library chat's answer with its citations and navigation hints as links. */
export function linkLibraryTokens(
  text: string,
  projectName: (jobId: string) => string | null,
): string {
  return text
    .replace(CITATION_TOKEN, (whole, jobId: string, time?: string, page?: string) => {
      const known = projectName(jobId);
      const name = known ?? jobId;
      if (time !== undefined) {
        const seconds = parseTime(time);
        if (seconds === null) return whole;
        const title = known === null ? "Not in your library" : `Open ${name} at ${time}`;
        return `[${label(`[${name}: t=${time}]`)}](chat-cite:${jobId}:${seconds}${titled(title)})`;
      }
      const title = known === null ? "Not in your library" : `Open ${name} (page ${page})`;
      return `[${label(`[${name}: p=${page}]`)}](chat-cite:${jobId}:page:${Number(page)}${titled(title)})`;
    })
    .replace(NAV_TOKEN, (whole, target: string) => {
      const title = navTitle(target);
      return title ? `[\u2192 ${label(title)}](chat-nav:${target}${titled(title)})` : whole;
    });
}

export function navTitle(target: string): string | null {
  if (target.startsWith("settings:")) {
    const category = SETTINGS_LABELS[target.slice("settings:".length)];
    return category ? `Open Settings \u2192 ${category}` : null;
  }
  const view = VIEW_LABELS[target];
  return view ? `Open ${view}` : null;
}

export type ChatTarget =
  | { kind: "time"; seconds: number }
  | { kind: "page"; page: number }
  | { kind: "passage"; passage: number }
  | { kind: "cite"; jobId: string; seconds: number }
  | { kind: "nav"; target: string };

/** Reads one of the chat's own link targets; null for anything else. */
export function parseChatTarget(href: string): ChatTarget | null {
  let match = /^chat-time:(\d+(?:\.\d+)?)$/.exec(href);
  if (match) return { kind: "time", seconds: Number(match[1]) };
  match = /^chat-page:(\d{1,4})$/.exec(href);
  if (match) return { kind: "page", page: Number(match[1]) };
  match = /^chat-passage:([1-9]\d{0,6})$/.exec(href);
  if (match) return { kind: "passage", passage: Number(match[1]) };
  match = /^chat-cite:([A-Za-z0-9_-]+):(?:page:\d{1,4}|(\d+(?:\.\d+)?))$/.exec(href);
  if (match) return { kind: "cite", jobId: match[1], seconds: match[2] ? Number(match[2]) : 0 };
  match = /^chat-nav:([a-z:-]+)$/.exec(href);
  if (match && navTitle(match[1])) return { kind: "nav", target: match[1] };
  return null;
}
