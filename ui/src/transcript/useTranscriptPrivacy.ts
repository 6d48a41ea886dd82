// Personal data in the transcript: the registry's names marked in the text, their popover, the
// segments the privacy panel reads, and coded names skipped while playing.
import { useCallback, useEffect, useMemo, useState } from "react";
import { markSource, paragraphMarks, type PiiMark } from "../privacy/marks";
import { PerObject } from "../lib/stableLists";
import { MentionCache } from "../privacy/mentions";
import type { PanelSegment } from "../privacy/usePrivacyPanel";
import { usePrivacyState } from "../privacy/registry";
import { codedAudioSpans, skipPast } from "../privacy/review";
import { usePrivacyView } from "../privacy/viewStore";
import type { Paragraph } from "./document";
import type { EditorState } from "./editor";
import type { Playback } from "./playback";
import type { SpeakerInfo } from "./speakers";

const NO_MARKS: PiiMark[] = [];

/** The privacy panel's entries of the paragraphs, made again only for paragraphs that changed. */
class PanelSegments {
  private paragraphs: readonly Paragraph[] = [];
  private order: readonly number[] = [];
  private speakers: readonly SpeakerInfo[] = [];
  private segments: PanelSegment[] = [];

  of(
    paragraphs: readonly Paragraph[],
    order: readonly number[],
    speakers: readonly SpeakerInfo[],
  ): PanelSegment[] {
    const names = new Map(speakers.map((s) => [s.key, s.name] as const));
    const entry = (p: Paragraph, position: number): PanelSegment => ({
      id: p.id,
      position,
      text: p.text,
      speaker: p.speakerKey === null ? null : (names.get(p.speakerKey) ?? p.speakerKey),
    });
    let segments: PanelSegment[];
    if (order === this.order && speakers === this.speakers) {
      segments = this.segments;
      for (let i = 0; i < paragraphs.length; i += 1) {
        const p = paragraphs[i];
        if (p === this.paragraphs[i]) continue;
        if (segments === this.segments) segments = [...segments];
        segments[i] = entry(p, i);
      }
    } else segments = paragraphs.map(entry);
    this.paragraphs = paragraphs;
    this.order = order;
    this.speakers = speakers;
    this.segments = segments;
    return segments;
  }
}

export function useTranscriptPrivacy(
  jobId: string,
  translating: boolean,
  state: EditorState,
  media: boolean,
  playback: Playback,
) {
  const privacy = usePrivacyView(jobId);
  const piiState = usePrivacyState(jobId);
  const piiSource = useMemo(
    () => (piiState?.entities && !translating ? markSource(piiState) : null),
    [piiState, translating],
  );
  const [mentionCache] = useState(() => new MentionCache());
  // Each paragraph's marks are made when its row is drawn and kept while the paragraph and the
  // registry stay the same, so that a keystroke marks one paragraph again, not the transcript.
  const [marksOf] = useState(() => new PerObject<Paragraph, PiiMark[], object>());
  const piiOf = useCallback(
    (p: Paragraph): PiiMark[] =>
      piiSource
        ? marksOf.of(piiSource, p, () => paragraphMarks(piiSource, mentionCache, p.id, p.text))
        : NO_MARKS,
    [piiSource, mentionCache, marksOf],
  );
  const [piiPopover, setPiiPopover] = useState<{
    mark: PiiMark;
    anchor: { bottom: number; left: number };
  } | null>(null);
  const closePiiPopover = useCallback(() => setPiiPopover(null), []);
  const onNameClick = (element: HTMLElement) => {
    const segmentId = Number(element.dataset.piiSegment);
    const paragraph = state.paragraphs.find((p) => p.id === segmentId);
    const found = (paragraph ? piiOf(paragraph) : NO_MARKS).find(
      (m) =>
        m.entityId === element.dataset.piiEntity &&
        m.surfaceNorm === element.dataset.piiNorm &&
        String(m.ordinal) === element.dataset.piiOrdinal,
    );
    if (!found) return;
    const rect = element.getBoundingClientRect();
    setPiiPopover({ mark: found, anchor: { bottom: rect.bottom, left: rect.left } });
  };
  const popoverEntity = piiPopover ? piiSource?.byId.get(piiPopover.mark.entityId) : undefined;

  // Each paragraph's entry is kept while the paragraph, its place and its speaker's name stay;
  // while the order and the names stay, only the entries of paragraphs that changed are made.
  const [segmentsOf] = useState(() => new PanelSegments());
  const privacySegments = useMemo(
    () => segmentsOf.of(state.paragraphs, state.order, state.speakers),
    [state.paragraphs, state.order, state.speakers, segmentsOf],
  );

  // Skipping coded names while playing: each coded mention's words are jumped over.
  const codedAudio = useMemo(
    () =>
      media && privacy.skipCoded && piiState?.entities
        ? codedAudioSpans(piiState, (id) => state.words[id] ?? [])
        : [],
    [media, privacy.skipCoded, piiState, state.words],
  );
  useEffect(() => {
    if (!playback.playing || codedAudio.length === 0) return;
    return playback.subscribe((t) => {
      const to = skipPast(codedAudio, t);
      if (to !== null) playback.seek(to);
    });
  }, [playback, codedAudio]);

  return {
    showCodes: privacy.codes,
    piiState,
    piiOf,
    onNameClick,
    popover:
      piiPopover && popoverEntity
        ? { mark: piiPopover.mark, entity: popoverEntity, anchor: piiPopover.anchor }
        : null,
    closePiiPopover,
    privacySegments,
  };
}
