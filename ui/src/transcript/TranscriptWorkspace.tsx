// The mounted transcript editor with its find bar, spots bar, highlights sidebar and shortcuts.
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
import { usePreferences } from "../prefs/store";
import { CodedTranscript } from "../privacy/CodedTranscript";
import { PiiPopover } from "../privacy/PiiPopover";
import { PrivacyPanel } from "../privacy/PrivacyPanel";
import { AssistantEditPopover, AssistantEditsBanner } from "./AssistantEditsReview";
import type { Paragraph, TranscriptDetail } from "./document";
import { type EditorHost, TranscriptEditor } from "./editor";
import { FindBar } from "./FindBar";
import { HighlightsSidebar } from "./HighlightsSidebar";
import { SidePanelSlot } from "./SideColumn";
import { evidenceOffset } from "../analysis/analysis";
import { useParagraphViews } from "./paragraphViews";
import { type Playback, usePlayback } from "./playback";
import { SelectionToolbar } from "./SelectionToolbar";
import { useShortcuts } from "./shortcuts";
import { SpeakerLabel, type SpeakerActions } from "./SpeakerLabel";
import { offeredSpeakers } from "./speakers";
import { SpotsBar } from "./SpotsBar";
import { TranscriptText, type TranscriptTextHandle } from "./TranscriptText";
import { useAssistantEditMarks } from "./useAssistantEditMarks";
import { useHighlightsReview } from "./useHighlightsReview";
import { useSpotReview } from "./useSpotReview";
import { useTextSelection } from "./useTextSelection";
import { useTranscriptFind } from "./useTranscriptFind";
import { useTranscriptPrivacy } from "./useTranscriptPrivacy";

export { activeHighlightIds } from "./useHighlightsReview";

export interface EvidenceJump {
  segmentId: number;
  text: string;
  /** Raised for every jump, so that the same evidence can be reached twice. */
  nonce: number;
}

const NO_NAMES: string[] = [];
const askUser = (message: string) => window.confirm(message);

export interface WorkspaceProps {
  detail: TranscriptDetail;
  host: EditorHost;
  media: boolean;
  readOnly?: boolean;
  findOpen: boolean;
  setFindOpen: (open: boolean) => void;
  timeLabel: (seconds: number) => string;
  timeTitle: string;
  quickNames?: string[];
  scrollToSegment?: number | null;
  /** A suggestion's evidence to jump to: its paragraph and the words to find there. */
  evidenceJump?: EvidenceJump | null;
  recordingSeconds: number;
  confirm?: (message: string) => boolean;
}

/** The editor of one transcript, kept for the life of the view; newer data merges into it. */
function useMountedEditor(detail: TranscriptDetail, host: EditorHost) {
  const [editor] = useState(() => new TranscriptEditor(detail, host));
  const state = useSyncExternalStore(editor.subscribe, editor.getState);

  // Newer data for the same job merges into the mounted editor.
  const firstDetail = useRef(detail);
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
  const offered = useMemo(
    () =>
      offeredSpeakers(
        state.speakers,
        state.paragraphs.map((p) => p.speakerKey),
      ),
    [state.speakers, state.paragraphs],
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

export function TranscriptWorkspace({
  detail,
  host,
  media,
  readOnly = false,
  findOpen,
  setFindOpen,
  timeLabel,
  timeTitle,
  quickNames = NO_NAMES,
  scrollToSegment = null,
  evidenceJump = null,
  recordingSeconds,
  confirm = askUser,
}: WorkspaceProps) {
  const { editor, state } = useMountedEditor(detail, host);
  // A shown translation has only its text: the marks that point into the source text are left out.
  const translating = editor.translating;
  const jobId = detail.job.id;
  const playback = usePlayback();
  const showEdited = usePreferences((p) => p.showEditedMarker);
  const textRef = useRef<TranscriptTextHandle | null>(null);
  const selected = useTextSelection(editor, state, jobId, translating, textRef);
  const selection = selected.selection;

  const jumpToText = useTextJumps(editor, textRef, media, playback, scrollToSegment, evidenceJump);

  const found = useTranscriptFind(editor, state, findOpen, textRef);
  const spots = useSpotReview({ editor, state, selection, textRef, media, playback });
  const highlights = useHighlightsReview({
    state,
    selection,
    textRef,
    media,
    playback,
    timeLabel,
  });
  const ai = useAssistantEditMarks(jobId, translating, state, textRef);
  const pii = useTranscriptPrivacy(jobId, translating, state, media, playback);

  const onTextClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("[data-ai-edit]")) return ai.onAiClick(event);
    const name = target.closest<HTMLElement>("[data-pii-kind]");
    // A drag that selects across a name is a selection, not a click on the name.
    if (name && (window.getSelection()?.isCollapsed ?? true)) pii.onNameClick(name);
  };

  const views = useParagraphViews(state, {
    matches: found.matches,
    current: found.current,
    active: highlights.active,
    spotsByParagraph: spots.spotsByParagraph,
    marksBy: ai.marksBy,
    piiBy: pii.piiBy,
    media,
    showEdited,
  });
  const labelOf = useSpeakerLabels(editor, state, readOnly, quickNames, confirm);
  const onHistory = useCallback((redo: boolean) => editor.history(redo), [editor]);

  useShortcuts({
    togglePlay: () => media && playback.toggle(),
    seekBy: (delta) => media && playback.hasMedia && playback.seek(playback.currentTime() + delta),
    saveNow: () => editor.flushAll(),
    highlight: selected.highlightSelection,
    openFind: () => setFindOpen(true),
    closeFind: () => {
      found.caretAtMatch();
      setFindOpen(false);
    },
    findOpen: () => findOpen,
    nextSpot: spots.next,
    previousSpot: spots.previous,
    confirmSpot: spots.confirmSpot,
    inTranscript: (element) => !!element && !!textRef.current?.root?.contains(element),
  });

  // A second-pass finding names its segment by position: the transcript jumps to its start.
  const showSegment = (position: number, offset = 0) => jumpToText(position, offset);

  return (
    <div className="flex min-h-0 flex-1">
      <div className="flex min-w-0 flex-1 flex-col">
        {findOpen && (
          <FindBar
            find={{ ...found.find, index: found.current }}
            matches={found.matches}
            readOnly={readOnly}
            onChange={found.change}
            onStep={found.step}
            onReplace={found.replaceCurrent}
            onReplaceAll={found.replaceAll}
            onClose={() => {
              found.caretAtMatch();
              setFindOpen(false);
            }}
          />
        )}
        {!translating && (
          <>
            <SpotsBar
              queue={spots.queue}
              recordingSeconds={recordingSeconds}
              onNext={spots.next}
              onPrevious={spots.previous}
              onConfirm={spots.confirmSpot}
            />
            <AssistantEditsBanner
              edits={ai.assistantEdits}
              error={ai.aiError}
              onNext={ai.nextAiMark}
              onAll={ai.resolveAll}
            />
          </>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3" onClick={onTextClick}>
          {pii.showCodes && pii.piiState && !translating ? (
            <CodedTranscript jobId={jobId} segments={pii.privacySegments} state={pii.piiState} />
          ) : (
            <TranscriptText
              editor={editor}
              views={views}
              readOnly={readOnly}
              media={media}
              timeLabelOf={timeLabel}
              timeTitle={timeTitle}
              labelOf={labelOf}
              waiting={state.waiting}
              handleRef={textRef}
              onSelection={selected.onSelection}
              onPointerUp={selected.onPointerUp}
              onHistory={onHistory}
            />
          )}
        </div>
      </div>
      {selected.toolbar && !readOnly && (
        <SelectionToolbar
          at={selected.toolbar}
          onHighlight={selected.highlightSelection}
          onRemove={selected.removeHighlights}
          onCode={selected.codeSelection}
        />
      )}
      <SidePanelSlot id="privacy">
        {!translating && (
          <PrivacyPanel
            jobId={jobId}
            segments={pii.privacySegments}
            audio={media}
            onShowSegment={showSegment}
          />
        )}
      </SidePanelSlot>
      {pii.popover && (
        <PiiPopover
          jobId={jobId}
          mark={pii.popover.mark}
          entity={pii.popover.entity}
          anchor={pii.popover.anchor}
          onClose={pii.closePiiPopover}
        />
      )}
      {ai.popover && (
        <AssistantEditPopover
          edit={ai.popover.edit}
          anchor={ai.popover.anchor}
          onResolve={ai.resolvePopover}
          onClose={ai.closeAiPopover}
        />
      )}
      <SidePanelSlot id="highlights">
        {highlights.anyHighlights && !translating && (
          <HighlightsSidebar
            items={highlights.sidebarItems}
            active={highlights.active}
            onlyActive={highlights.onlyActive}
            onHover={highlights.setHovered}
            onJump={highlights.jumpTo}
            onRecolor={(id, color) => void editor.recolorHighlight(id, color)}
            onDelete={(id) => void editor.deleteHighlightById(id)}
            onNote={(id, text) => void editor.renoteHighlight(id, text)}
          />
        )}
      </SidePanelSlot>
    </div>
  );
}
