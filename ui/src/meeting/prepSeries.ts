// The next meeting of a series, prepared from a finished one: its title, people and terms, the
// to-dos still open in its notes, and the slot a whole number of weeks after it.
import { termKey } from "./prepVocabulary";
import { prepDateLabel } from "./recordingMirror";
import type { SeriesSlot } from "../shell/shellState";

const WEEK_DAYS = 7;
const QUARTER_MS = 15 * 60 * 1000;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DATE_PREFIX = /^\d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}\s*-\s*/;
const OPEN_TODO = /^\s*[-*]\s+\[ \]\s+(.*\S)\s*$/;

export type SeriesJob = {
  name: string;
  language?: string | null;
  folder_id?: string | null;
  hotwords_json?: string | null;
  created_at?: string | number | null;
  duration_seconds?: number | null;
};

export type SeriesPrep = {
  title?: string | null;
  planned_at?: number | null;
  language?: string | null;
  folder_id?: string | null;
  people?: string[];
  vocabulary?: { term: string; source: string; ticked: boolean }[];
  context_md?: string | null;
};

/** The job's creation time in Unix milliseconds (stored as a number or a date text). */
function createdMs(created: string | number | null | undefined): number | null {
  if (typeof created === "number" && Number.isFinite(created)) return created;
  if (typeof created === "string" && created.trim()) {
    const asNumber = Number(created);
    if (Number.isFinite(asNumber)) return asNumber;
    const parsed = Date.parse(created);
    if (Number.isFinite(parsed)) return parsed;
  }
  return null;
}

/** When the meeting began: its creation time less its duration. */
export function meetingStart(job: SeriesJob): number | null {
  const created = createdMs(job.created_at);
  if (created === null) return null;
  const duration = Number(job.duration_seconds);
  return created - (Number.isFinite(duration) && duration > 0 ? duration * 1000 : 0);
}

export function seriesTitle(prepTitle: string | null | undefined, jobName: string): string {
  const own = (prepTitle ?? "").trim();
  return own || jobName.replace(DATE_PREFIX, "").trim();
}

/** The unticked checklist lines of the notes, each once. */
export function openTodos(notesMd: string): string[] {
  const seen = new Set<string>();
  const todos: string[] = [];
  for (const line of notesMd.split("\n")) {
    const match = line.match(OPEN_TODO);
    if (!match) continue;
    const key = termKey(match[1]!);
    if (seen.has(key)) continue;
    seen.add(key);
    todos.push(match[1]!.trim());
  }
  return todos;
}

function dayLabel(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

/** The prep of the next meeting, ready for `save_meeting_prep`. */
export function nextPrep(job: SeriesJob, prep: SeriesPrep | null, notesMd: string) {
  const people = prep?.people ?? [];
  const personKeys = new Set(people.map(termKey));
  const fromPrep = prep
    ? (prep.vocabulary ?? []).filter((t) => t.ticked && t.source !== "person").map((t) => t.term)
    : [];
  let hotwords: string[] = [];
  if (!prep && job.hotwords_json) hotwords = job.hotwords_json.split(",");
  const seen = new Set<string>();
  const vocabulary: { term: string; source: "typed"; ticked: true }[] = [];
  for (const raw of prep ? fromPrep : hotwords) {
    const term = raw.trim();
    const key = termKey(term);
    if (!term || personKeys.has(key) || seen.has(key)) continue;
    seen.add(key);
    vocabulary.push({ term, source: "typed", ticked: true });
  }
  const todos = openTodos(notesMd);
  const start = meetingStart(job);
  const notes =
    todos.length && start !== null
      ? [`## Open from ${dayLabel(start)}`, ...todos.map((t) => `- [ ] ${t}`)].join("\n")
      : "";
  const jobLanguage = job.language && job.language !== "auto" ? job.language : null;
  const context = prep?.context_md && prep.context_md.trim() ? prep.context_md : undefined;
  return {
    title: seriesTitle(prep?.title, job.name),
    planned_at: null,
    notes_md: notes,
    language: prep?.language ?? jobLanguage,
    folder_id: prep ? (prep.folder_id ?? null) : (job.folder_id ?? null),
    people: [...people],
    vocabulary,
    ...(context ? { context_md: context } : {}),
  };
}

/**
 * The next slot of the series: the prep's planned time, else the meeting's start moved to the
 * nearest quarter hour, plus whole weeks (at least one) until it lies after now.
 */
export function seriesSlot(
  plannedAt: number | null | undefined,
  start: number | null,
  now: number,
): SeriesSlot | null {
  const from = plannedAt ?? (start === null ? null : Math.round(start / QUARTER_MS) * QUARTER_MS);
  if (from === null) return null;
  let weeks = 1;
  const at = (n: number) => {
    const d = new Date(from);
    d.setDate(d.getDate() + n * WEEK_DAYS); // the same local time across a clock change
    return d.getTime();
  };
  while (at(weeks) <= now) weeks += 1;
  return { at: at(weeks), weeks };
}

/** The series button of a new prep: "+2 weeks · Fri 25 Dec 10:00". */
export function seriesSlotLabel(slot: SeriesSlot, now: number = Date.now()): string {
  return `+${slot.weeks} ${slot.weeks === 1 ? "week" : "weeks"} · ${prepDateLabel(slot.at, now)}`;
}
