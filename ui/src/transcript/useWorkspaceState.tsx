// The state of one mounted transcript editor in one object: the editor and its model, and the
// find, spots, highlights, assistant edits and personal data reviewed over it, with the handlers
// the workspace's parts call.
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
  type RefObject,
} from "react";
import { evidenceOffset } from "../analysis/analysis";
import { KeptList } from "../lib/stableLists";
import { usePreferences } from "../prefs/store";
import type { Paragraph, TranscriptDetail } from "./document";
import { type EditorHost, TranscriptEditor } from "./editor";
import { useParagraphViews, type TranscriptTextHandle } from "./paragraphViews";
import { type Playback, usePlayback } from "./playback";
import { useShortcuts } from "./shortcuts";
import { SpeakerLabel, type SpeakerActions } from "./SpeakerLabel";
import { offeredSpeakers, type SpeakerInfo } from "./speakers";
import { useTranscriptPage } from "./TranscriptPageContext";
import { useAssistantEditMarks } from "./useAssistantEditMarks";
import { useHighlightsReview } from "./useHighlightsReview";
import { useSpotReview } from "./useSpotReview";
import { useTextSelection } from "./useTextSelection";
import { useTranscriptFind } from "./useTranscriptFind";
import type { EvidenceJump } from "./useTranscriptPageState";
import { useTranscriptPrivacy } from "./useTranscriptPrivacy";

const askUser = (message: string) => window.confirm(message);

export interface WorkspaceProps {
  detail: TranscriptDetail;
  host: EditorHost;
  /** Keeps the editor, its undo history with it, while the view is away (a document's
   * preview), under this name: shown again under it, it is the same editor. */
  keptAs?: string;
  readOnly?: boolean;
  /** A suggestion's evidence to jump to: its paragraph and the words to find there. */
  evidenceJump?: EvidenceJump | null;
  confirm?: (message: string) => boolean;
}

/** The editor of one transcript, kept for the life of the view (or on the page's shelf); newer
 * data merges into it. */
function useMountedEditor(detail: TranscriptDetail, host: EditorHost, keptAs?: string) {
  const { shelf } = useTranscriptPage();
  const [{ editor, kept }] = useState(() => {
    const make = () => new TranscriptEditor(detail, host);
    return keptAs ? shelf.take(keptAs, make) : { editor: make(), kept: false };
  });
  const state = useSyncExternalStore(editor.subscribe, editor.getState);

  // Newer data for the same job merges into the mounted editor; a kept editor takes in what
  // changed while it was away.
  const firstDetail = useRef<TranscriptDetail | null>(kept ? null : detail);
  useEffect(() => {
    if (detail !== firstDetail.current) editor.mergeServer(detail);
  }, [detail, editor]);

  useEffect(() => {
    void editor.prune();
    const flush = () => editor.flushAll();
    window.addEventListener("blur", flush);
    window.addEventListener("beforeunload", flush);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("beforeunload", flush);
      editor.dispose();
    };
  }, [editor]);
  return { editor, state };
}

/** The speaker label before each paragraph, with the actions its menu offers. */
function useSpeakerLabels(
  editor: TranscriptEditor,
  state: ReturnType<TranscriptEditor["getState"]>,
  readOnly: boolean,
  quickNames: string[],
  confirm: (message: string) => boolean,
) {
  // The same list while the speakers in use stay the same: every drawn row's label reads it, and
  // a keystroke must not draw them all again.
  const [kept] = useState(() => new KeptList<SpeakerInfo>());
  const offered = useMemo(
    () =>
      kept.keep(
        offeredSpeakers(
          state.speakers,
          state.paragraphs.map((p) => p.speakerKey),
        ),
      ),
    // The speakers in use change with the paragraphs' layout, never with their texts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [state.speakers, state.layout, kept],
  );
  const speakerActions = useMemo<SpeakerActions>(
    () => ({
      assign: (segmentId, key) => void editor.assignSpeaker(segmentId, key),
      rename: (key, name) => void editor.renameSpeaker(key, name),
      add: (segmentId) => void editor.addSpeakerFor(segmentId),
      merge: (source, target) => void editor.mergeSpeakers(source, target),
      confirm,
    }),
    [editor, confirm],
  );
  return useCallback(
    (paragraph: Paragraph) => (
      <SpeakerLabel
        segmentId={paragraph.id}
        speakerKey={paragraph.speakerKey}
        offered={offered}
        readOnly={readOnly}
        actions={speakerActions}
        quickNames={quickNames}
      />
    ),
    [offered, readOnly, speakerActions, quickNames],
  );
}

/** Moves the cursor to a paragraph asked for from outside: a segment to show, a suggestion's
 * evidence. */
function useTextJumps(
  editor: TranscriptEditor,
  textRef: RefObject<TranscriptTextHandle | null>,
  media: boolean,
  playback: Playback,
  scrollToSegment: number | null,
  evidenceJump: EvidenceJump | null,
) {
  useEffect(() => {
    if (scrollToSegment === null || scrollToSegment < 0) return;
    const index = editor.getState().paragraphs.findIndex((p) => p.id === scrollToSegment);
    if (index >= 0) textRef.current?.scrollToParagraph(index);
  }, [editor, scrollToSegment, textRef]);

  // A suggestion's evidence: the playback moves to the words, the cursor is put before them.
  const jumpToText = (index: number, offset: number) => {
    const paragraph = editor.getState().paragraphs[index];
    if (!paragraph) return;
    const words = editor.getState().words[paragraph.id] ?? [];
    const word =
      words.find((w) => w.charStart <= offset && offset < w.charEnd) ??
      words.find((w) => w.charStart >= offset);
    if (media && playback.hasMedia)
      playback.seek(offset > 0 && word ? word.start : paragraph.start);
    textRef.current?.scrollToParagraph(index);
    textRef.current?.select({ paragraph: index, offset });
  };
  const jumpToEvidence = useEffectEvent(jumpToText);
  useEffect(() => {
    if (!evidenceJump) return;
    const index = editor.getState().paragraphs.findIndex((p) => p.id === evidenceJump.segmentId);
    if (index < 0) return;
    jumpToEvidence(
      index,
      evidenceOffset(editor.getState().paragraphs[index].text, evidenceJump.text),
    );
  }, [editor, evidenceJump]);

  return jumpToText;
}

/** The reviews over the editor's text and what the text draws from them. */
function useReviews(
  editor: TranscriptEditor,
  state: ReturnType<TranscriptEditor["getState"]>,
  textRef: RefObject<TranscriptTextHandle | null>,
  jobId: string,
) {
  const { media, findOpen, time } = useTranscriptPage();
  // A shown translation has only its text: the marks that point into the source text are left out.
  const translating = editor.translating;
  const playback = usePlayback();
  const showEdited = usePreferences((p) => p.showEditedMarker);
  const selected = useTextSelection(editor, state, jobId, translating, textRef);
  const selection = selected.selection;
  const found = useTranscriptFind(editor, state, findOpen, textRef);
  const spots = useSpotReview({ editor, state, selection, textRef, media, playback });
  const highlights = useHighlightsReview({
    state,
    selection,
    textRef,
    media,
    playback,
    timeLabel: time.label,
  });
  const ai = useAssistantEditMarks(jobId, translating, state, textRef);
  const pii = useTranscriptPrivacy(jobId, translating, state, media, playback);
  const views = useParagraphViews(state, {
    matches: found.matches,
    current: found.current,
    active: highlights.active,
    spotsByParagraph: spots.spotsByParagraph,
    marksBy: ai.marksBy,
    piiOf: pii.piiOf,
    media,
    showEdited,
  });
  return { translating, playback, selected, found, spots, highlights, ai, pii, views };
}

export function useWorkspaceState({
  detail,
  host,
  keptAs,
  readOnly = false,
  evidenceJump = null,
  confirm = askUser,
}: WorkspaceProps) {
  const page = useTranscriptPage();
  const { media, findOpen, setFindOpen } = page;
  const { editor, state } = useMountedEditor(detail, host, keptAs);
  const jobId = detail.job.id;
  const textRef = useRef<TranscriptTextHandle | null>(null);
  const reviews = useReviews(editor, state, textRef, jobId);
  const { playback, selected, found, spots, ai, pii } = reviews;
  const jumpTo = useTextJumps(editor, textRef, media, playback, page.scrollToSegment, evidenceJump);

  const onTextClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("[data-ai-edit]")) return ai.onAiClick(event);
    const name = target.closest<HTMLElement>("[data-pii-kind]");
    // A drag that selects across a name is a selection, not a click on the name.
    if (name && (window.getSelection()?.isCollapsed ?? true)) pii.onNameClick(name);
  };
  const labelOf = useSpeakerLabels(editor, state, readOnly, page.names, confirm);
  const onHistory = useCallback((redo: boolean) => editor.history(redo), [editor]);
  const closeFind = () => {
    found.caretAtMatch();
    setFindOpen(false);
  };

  useShortcuts({
    togglePlay: () => media && playback.toggle(),
    seekBy: (delta) => media && playback.hasMedia && playback.seek(playback.currentTime() + delta),
    saveNow: () => editor.flushAll(),
    highlight: selected.highlightSelection,
    openFind: () => setFindOpen(true),
    closeFind,
    findOpen: () => findOpen,
    nextSpot: spots.next,
    previousSpot: spots.previous,
    confirmSpot: spots.confirmSpot,
    inTranscript: (element) => !!element && !!textRef.current?.root?.contains(element),
  });

  return {
    ...reviews,
    editor,
    state,
    jobId,
    media,
    readOnly,
    textRef,
    onTextClick,
    labelOf,
    onHistory,
    closeFind,
    // A second-pass finding names its segment by position: the transcript jumps to its start.
    showSegment: (position: number, offset = 0) => jumpTo(position, offset),
  };
}

export type Workspace = ReturnType<typeof useWorkspaceState>;
