// The transcript editor's speakers: assigned, renamed, merged and added at once, each stored
// behind the change.
import {
  addSpeaker,
  mergeSpeakers,
  pruneOrphanSpeakers,
  renameSpeaker,
  updateSegmentSpeaker,
} from "../ipc/commands";
import { newSpeakerKey } from "./speakers";
import { log, MESSAGES } from "./editorStore";
import { patchSpeakerVersion } from "./detailPatches";
import { HighlightEdits } from "./editorHighlights";

export class SpeakerEdits extends HighlightEdits {
  // --- Speakers

  async assignSpeaker(segmentId: number, key: string) {
    if (segmentId < 0) {
      this.host.report("speaker", MESSAGES.stillSaving);
      return;
    }
    const index = this.indexOf(segmentId);
    const paragraph = this.state.paragraphs[index];
    if (!paragraph || paragraph.speakerKey === key) return;
    const old = paragraph.speakerKey;
    this.setSpeakerKey(segmentId, key, true);
    try {
      const reply = await updateSegmentSpeaker({
        jobId: this.host.jobId,
        segmentId,
        speakerKey: key,
      });
      this.host.patch((d) => patchSpeakerVersion(d, segmentId, key, reply?.edit_version));
    } catch (error) {
      log("update_segment_speaker", error);
      this.setSpeakerKey(segmentId, old, false);
      this.host.report("speaker", MESSAGES.speaker);
    }
  }

  protected setSpeakerKey(segmentId: number, key: string | null, edited: boolean) {
    const paragraphs = this.state.paragraphs.map((p) =>
      p.id === segmentId ? { ...p, speakerKey: key, edited: edited || p.edited } : p,
    );
    this.set({ paragraphs });
  }

  async renameSpeaker(key: string, name: string) {
    const trimmed = name.trim();
    const current = this.state.speakers.find((s) => s.key === key);
    if (!current || trimmed === "" || trimmed === current.name) return;
    this.set({
      speakers: this.state.speakers.map((s) => (s.key === key ? { ...s, name: trimmed } : s)),
    });
    this.host.patch((d) => ({
      ...d,
      speakers: d.speakers.map((s) =>
        s.speaker_key === key ? { ...s, display_name: trimmed } : s,
      ),
    }));
    try {
      await renameSpeaker({ jobId: this.host.jobId, speakerKey: key, displayName: trimmed });
    } catch (error) {
      log("rename_speaker", error);
      this.host.reload();
    }
  }

  async mergeSpeakers(source: string, target: string) {
    if (source === target) return;
    this.set({
      speakers: this.state.speakers.filter((s) => s.key !== source),
      paragraphs: this.state.paragraphs.map((p) =>
        p.speakerKey === source ? { ...p, speakerKey: target } : p,
      ),
    });
    this.host.patch((d) => ({
      ...d,
      speakers: d.speakers.filter((s) => s.speaker_key !== source),
      segments: d.segments.map((s) =>
        s.speaker_key === source ? { ...s, speaker_key: target } : s,
      ),
    }));
    try {
      await mergeSpeakers({ jobId: this.host.jobId, srcSpeakerKey: source, dstSpeakerKey: target });
    } catch (error) {
      log("merge_speakers", error);
      this.host.reload();
      return;
    }
    await this.prune();
  }

  /** Removes speakers no segment uses; reloads when any went. */
  async prune() {
    try {
      const reply = await pruneOrphanSpeakers({ jobId: this.host.jobId });
      if ((reply?.removed ?? 0) > 0) this.host.reload();
    } catch (error) {
      log("prune_orphan_speakers", error);
    }
  }

  async addSpeakerFor(segmentId: number) {
    if (segmentId < 0) {
      this.host.report("speaker", MESSAGES.stillSaving);
      return;
    }
    const paragraph = this.state.paragraphs[this.indexOf(segmentId)];
    if (!paragraph) return;
    const key = newSpeakerKey(this.state.speakers.map((s) => s.key));
    const name = `Speaker ${this.state.speakers.length + 1}`;
    const old = paragraph.speakerKey;
    this.set({ speakers: [...this.state.speakers, { key, name }] });
    this.setSpeakerKey(segmentId, key, true);
    this.host.patch((d) => ({
      ...d,
      speakers: [...d.speakers, { speaker_key: key, display_name: name, color: null }],
    }));
    try {
      await addSpeaker({ jobId: this.host.jobId, speakerKey: key, displayName: name });
      const reply = await updateSegmentSpeaker({
        jobId: this.host.jobId,
        segmentId,
        speakerKey: key,
      });
      this.host.patch((d) => patchSpeakerVersion(d, segmentId, key, reply?.edit_version));
    } catch (error) {
      log("add_speaker", error);
      this.setSpeakerKey(segmentId, old, paragraph.edited);
      this.host.reload();
      this.host.report("speaker", MESSAGES.addSpeaker);
    }
  }
}
