// The transcript editor's spots to check: the words an edit or the reader marked checked.
import { setWordChecked } from "../ipc/commands";
import { marksCheckedByEdit } from "./spots";
import { type Word } from "./text";
import { log, MESSAGES } from "./editorStore";
import { SpeakerEdits } from "./editorSpeakers";

export class SpotChecks extends SpeakerEdits {
  // --- Spots to check

  /** Marks word keys checked at once; they come back when the backend refuses any. */
  async markChecked(marks: string[]) {
    const fresh = [...new Set(marks)].filter((m) => !this.state.checked.has(m));
    if (fresh.length === 0) return;
    const checked = new Set(this.state.checked);
    for (const m of fresh) checked.add(m);
    this.set({ checked });
    const pairs = fresh.map((m) => m.split(":").map(Number) as [number, number]);
    const results = await Promise.allSettled(
      pairs.map(([startMs, endMs]) =>
        setWordChecked({ jobId: this.host.jobId, startMs, endMs, checked: true }),
      ),
    );
    if (results.every((r) => r.status === "fulfilled")) {
      this.host.patch((d) => ({ ...d, checked_words: [...(d.checked_words ?? []), ...pairs] }));
      return;
    }
    log(
      "set_word_checked",
      results.find((r) => r.status === "rejected"),
    );
    const back = new Set(this.state.checked);
    for (const m of fresh) back.delete(m);
    this.set({ checked: back });
    this.host.report("save", MESSAGES.check);
  }

  protected noteEditedWords(oldWords: Word[], newWords: Word[]) {
    const marks = marksCheckedByEdit(oldWords, newWords, this.state.rule);
    if (marks.length > 0) void this.markChecked(marks);
  }
}
