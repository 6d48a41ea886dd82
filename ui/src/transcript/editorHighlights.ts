// The transcript editor's highlights: added, recoloured, annotated and removed at once, each
// stored behind the change.
import {
  addHighlight,
  deleteHighlight,
  updateHighlightColor,
  updateHighlightNote,
} from "../ipc/commands";
import { type Highlight } from "./highlights";
import { EditorStore, log } from "./editorStore";
import { patchHighlightRow } from "./detailPatches";

export class HighlightEdits extends EditorStore {
  /** Stored highlights being deleted: hidden from reloaded data until the delete completes. */
  protected readonly deleting = new Set<number>();
  /** Temporary ids of highlights whose add is on its way. */
  protected readonly adding = new Set<number>();

  // --- Highlights

  /** Adds one highlight per paragraph part; parts of unconfirmed paragraphs are skipped. */
  addHighlights(parts: { paragraph: number; from: number; to: number }[], color: string) {
    // Highlights belong to the source text's offsets.
    if (this.translating) return;
    const highlights = { ...this.state.highlights };
    const added: Highlight[] = [];
    for (const part of parts) {
      const p = this.state.paragraphs[part.paragraph];
      if (!p || p.id < 0 || part.to <= part.from) continue;
      const h: Highlight = {
        id: this.tempHighlightId(),
        segmentId: p.id,
        charStart: part.from,
        charEnd: part.to,
        color,
        note: null,
      };
      this.adding.add(h.id);
      highlights[p.id] = [...(highlights[p.id] ?? []), h];
      added.push(h);
    }
    if (added.length === 0) return;
    this.set({ highlights });
    for (const h of added) void this.sendAdd(h);
  }

  protected replaceHighlight(tempId: number, next: Highlight | null) {
    for (const [key, list] of Object.entries(this.state.highlights)) {
      if (!list.some((h) => h.id === tempId)) continue;
      const updated = next
        ? list.map((h) => (h.id === tempId ? { ...h, id: next.id } : h))
        : list.filter((h) => h.id !== tempId);
      this.set({ highlights: { ...this.state.highlights, [key]: updated } });
      return;
    }
  }

  protected async sendAdd(h: Highlight) {
    try {
      const row = {
        segment_id: h.segmentId,
        start_char: h.charStart,
        end_char: h.charEnd,
        color: h.color,
        note: null,
      };
      const reply = await addHighlight({
        jobId: this.host.jobId,
        segmentId: h.segmentId,
        startChar: h.charStart,
        endChar: h.charEnd,
        color: h.color,
        note: null,
      });
      this.adding.delete(h.id);
      this.replaceHighlight(h.id, { ...h, id: reply.id });
      this.host.patch((d) => ({
        ...d,
        highlights: [...(d.highlights ?? []), { id: reply.id, ...row }],
      }));
    } catch (error) {
      log("add_highlight", error);
      this.adding.delete(h.id);
      this.replaceHighlight(h.id, null);
    }
  }

  /** Deletes whole every highlight that overlaps a selected part. */
  removeHighlightsIn(parts: { paragraph: number; from: number; to: number }[]) {
    for (const part of parts) {
      const p = this.state.paragraphs[part.paragraph];
      if (!p) continue;
      for (const h of this.state.highlights[p.id] ?? []) {
        if (h.charStart < part.to && h.charEnd > part.from) void this.deleteHighlightById(h.id);
      }
    }
  }

  protected findHighlight(id: number): Highlight | undefined {
    for (const list of Object.values(this.state.highlights)) {
      const found = list.find((h) => h.id === id);
      if (found) return found;
    }
    return undefined;
  }

  protected withHighlights(update: (h: Highlight) => Highlight | null) {
    const next: Record<number, Highlight[]> = {};
    for (const [key, list] of Object.entries(this.state.highlights)) {
      next[Number(key)] = list.map(update).filter((h): h is Highlight => h !== null);
    }
    this.set({ highlights: next });
  }

  protected deleteStoredHighlight(id: number) {
    this.deleting.add(id);
    deleteHighlight({ highlightId: id, jobId: this.host.jobId }).then(
      () => {
        this.deleting.delete(id);
        this.host.patch((d) => ({
          ...d,
          highlights: (d.highlights ?? []).filter((row) => row.id !== id),
        }));
      },
      (error: unknown) => log("delete_highlight", error),
    );
  }

  async deleteHighlightById(id: number) {
    const before = this.state.highlights;
    if (!this.findHighlight(id)) return;
    this.withHighlights((h) => (h.id === id ? null : h));
    if (id < 0) return;
    this.deleting.add(id);
    try {
      await deleteHighlight({ highlightId: id, jobId: this.host.jobId });
      this.host.patch((d) => ({
        ...d,
        highlights: (d.highlights ?? []).filter((row) => row.id !== id),
      }));
    } catch (error) {
      log("delete_highlight", error);
      this.set({ highlights: before });
    } finally {
      this.deleting.delete(id);
    }
  }

  async recolorHighlight(id: number, color: string) {
    const before = this.state.highlights;
    this.withHighlights((h) => (h.id === id ? { ...h, color } : h));
    try {
      await updateHighlightColor({ highlightId: id, jobId: this.host.jobId, color });
      this.host.patch((d) => patchHighlightRow(d, id, { color }));
    } catch (error) {
      log("update_highlight_color", error);
      this.set({ highlights: before });
    }
  }

  /** Sets a note; a blank note is sent as null and removes it. */
  async renoteHighlight(id: number, text: string) {
    const note = text.trim() === "" ? null : text.trim();
    const before = this.state.highlights;
    this.withHighlights((h) => (h.id === id ? { ...h, note } : h));
    try {
      await updateHighlightNote({ highlightId: id, jobId: this.host.jobId, note });
      this.host.patch((d) => patchHighlightRow(d, id, { note }));
    } catch (error) {
      log("update_highlight_note", error);
      this.set({ highlights: before });
    }
  }
}
