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
  // Each paragraph's marks are kept while the paragraph and the registry stay the same, so that
  // a keystroke marks one paragraph again, not the transcript.
  const [marksOf] = useState(() => new PerObject<Paragraph, PiiMark[], object>());
  const piiBy = useMemo(() => {
    const out = new Map<number, PiiMark[]>();
    if (!piiSource) return out;
    for (const p of state.paragraphs)
      out.set(
        p.id,
        marksOf.of(piiSource, p, () => paragraphMarks(piiSource, mentionCache, p.id, p.text)),
      );
    return out;
  }, [piiSource, state.paragraphs, mentionCache, marksOf]);
  const [piiPopover, setPiiPopover] = useState<{
    mark: PiiMark;
    anchor: { bottom: number; left: number };
  } | null>(null);
  const closePiiPopover = useCallback(() => setPiiPopover(null), []);
  const onNameClick = (element: HTMLElement) => {
    const found = (piiBy.get(Number(element.dataset.piiSegment)) ?? []).find(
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

  // Each paragraph's entry is kept while the paragraph, its place and its speaker's name stay.
  const [segmentOf] = useState(() => new WeakMap<Paragraph, PanelSegment>());
  const privacySegments = useMemo(() => {
    const names = new Map(state.speakers.map((s) => [s.key, s.name] as const));
    return state.paragraphs.map((p, i) => {
      const speaker = p.speakerKey === null ? null : (names.get(p.speakerKey) ?? p.speakerKey);
      const kept = segmentOf.get(p);
      if (kept && kept.position === i && kept.speaker === speaker) return kept;
      const segment = { id: p.id, position: i, text: p.text, speaker };
      segmentOf.set(p, segment);
      return segment;
    });
  }, [state.paragraphs, state.speakers, segmentOf]);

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
    piiBy,
    onNameClick,
    popover:
      piiPopover && popoverEntity
        ? { mark: piiPopover.mark, entity: popoverEntity, anchor: piiPopover.anchor }
        : null,
    closePiiPopover,
    privacySegments,
  };
}
