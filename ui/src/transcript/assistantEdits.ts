// Edits that outside assistants proposed or applied, as the transcript editor marks them: where
// each open edit sits in a paragraph's text, and the words the banner and popover show.
import { tokenize } from "./text";
import type { AssistantEdit } from "../ipc/replies";
export type { AssistantEdit };

/** One marked span of a paragraph's text. */
export interface AiMark {
  editId: number;
  charStart: number;
  charEnd: number;
  applied: boolean;
  /** For a pending edit: the words it would write, "∅" when it removes words. */
  tail?: string;
}

export const CLASS_LABELS: Record<string, string> = {
  glossary: "Vocabulary term",
  sub_low: "Uncertain word replaced",
  sub_high: "Word replaced",
  insertion: "Adds words",
  deletion: "Removes words",
  format: "Spelling or punctuation",
};

export const REASON_TEXTS: Record<string, string> = {
  verbatim: "Your Verbatim setting reviews every change.",
  insertion: "Added words always wait for you.",
  deletion: "Removed words always wait for you.",
  format: "Changes to punctuation, capitals or spelling wait for you.",
  number: "A changed number always waits for you.",
  audio_old: "Listening again, Vornik heard the original words.",
  audio_neither: "Listening again, Vornik heard neither version.",
  audio_unavailable: "Vornik could not listen to the audio again.",
};

export const STALE_TEXT =
  "That change's words are no longer in the transcript, so it was set aside.";

export const isOpen = (edit: AssistantEdit) =>
  edit.status === "pending" || edit.status === "applied";

/** Marks the open edits of one segment in its text, each nearest its own word position. */
export function matchAssistantEdits(text: string, edits: readonly AssistantEdit[]): AiMark[] {
  const tokens = tokenize(text);
  const claimed = new Array<boolean>(tokens.length).fill(false);
  const marks: AiMark[] = [];
  for (const edit of edits) {
    if (!isOpen(edit)) continue;
    const applied = edit.status === "applied";
    const wanted = tokenize(applied ? edit.new_text : edit.old_text).map((t) => t.text);
    if (wanted.length === 0 || wanted.length > tokens.length) continue;
    let best = -1;
    for (let p = 0; p + wanted.length <= tokens.length; p += 1) {
      if (!wanted.every((w, k) => tokens[p + k].text === w)) continue;
      if (best < 0 || Math.abs(p - edit.word_start) < Math.abs(best - edit.word_start)) best = p;
    }
    if (best < 0) continue;
    const span = claimed.slice(best, best + wanted.length);
    if (span.some(Boolean)) continue;
    claimed.fill(true, best, best + wanted.length);
    marks.push({
      editId: edit.id,
      charStart: tokens[best].start,
      charEnd: tokens[best + wanted.length - 1].end,
      applied,
      ...(applied ? {} : { tail: edit.new_text.trim() === "" ? "∅" : edit.new_text }),
    });
  }
  return marks;
}

/** "claude: 2 changes applied · 1 change to review", or null without open edits. */
export function bannerText(
  edits: readonly AssistantEdit[],
  label: (client: string) => string,
): string | null {
  const open = edits.filter(isOpen);
  if (open.length === 0) return null;
  const applied = open.filter((e) => e.status === "applied").length;
  const pending = open.length - applied;
  const count = (n: number) => `${n} change${n === 1 ? "" : "s"}`;
  const parts: string[] = [];
  if (applied > 0) parts.push(`${count(applied)} applied`);
  if (pending > 0) parts.push(`${count(pending)} to review`);
  return `${label(open[0].client)}: ${parts.join(" · ")}`;
}

/** The popover's head and explanation for one edit. */
export function popoverTexts(
  edit: AssistantEdit,
  label: (client: string) => string,
): { head: string; why: string } {
  const kind = CLASS_LABELS[edit.class] ?? edit.class;
  if (edit.status === "applied") {
    return {
      head: `${label(edit.client)} changed this · ${kind}`,
      why:
        edit.audio_check === "new"
          ? "Applied on its own: Vornik heard these words when it listened again."
          : "Applied on its own by your Clean setting.",
    };
  }
  const reason = edit.reason ?? "";
  return { head: `${label(edit.client)} suggests · ${kind}`, why: REASON_TEXTS[reason] ?? reason };
}
