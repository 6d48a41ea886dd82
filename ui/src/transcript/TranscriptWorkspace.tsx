// The mounted transcript editor with its find bar, spots bar, highlights sidebar and shortcuts.
import { CodedTranscript } from "./CodedTranscript";
import { PiiPopover } from "../privacy/PiiPopover";
import { PrivacyPanel } from "../privacy/PrivacyPanel";
import { AssistantEditPopover, AssistantEditsBanner } from "./AssistantEditsReview";
import { FindBar } from "./FindBar";
import { HighlightsSidebar } from "./HighlightsSidebar";
import { SelectionToolbar } from "./SelectionToolbar";
import { SidePanelSlot } from "./SideColumn";
import { SpotsBar } from "./SpotsBar";
import { TranscriptText } from "./TranscriptText";
import { useTranscriptPage } from "./TranscriptPageContext";
import { TranscriptWorkspaceContext, useTranscriptWorkspace } from "./TranscriptWorkspaceContext";
import { useWorkspaceState, type WorkspaceProps } from "./useWorkspaceState";

export { activeHighlightIds } from "./useHighlightsReview";

/** Find above the text, while open. */
function WorkspaceFind() {
  const { found, readOnly, closeFind } = useTranscriptWorkspace();
  return (
    <FindBar
      find={{ ...found.find, index: found.current }}
      matches={found.matches}
      counting={found.counting}
      readOnly={readOnly}
      onChange={found.change}
      onStep={found.step}
      onReplace={found.replaceCurrent}
      onReplaceAll={found.replaceAll}
      onClose={closeFind}
    />
  );
}

/** Shown while paragraphs changed together are on the screen but not yet stored. */
function SavingNotice() {
  const { state } = useTranscriptWorkspace();
  if (state.unstored === 0) return null;
  return (
    <p
      aria-live="polite"
      data-unstored={state.unstored}
      className="border-b bg-muted px-4 py-1 text-xs text-(--graphite)"
    >
      {`Saving ${state.unstored === 1 ? "1 paragraph" : `${state.unstored} paragraphs`}…`}
    </p>
  );
}

/** The spots to check and the assistant's edits to review, above the source text. */
function ReviewBars() {
  const { spots, ai } = useTranscriptWorkspace();
  const { time } = useTranscriptPage();
  return (
    <>
      <SpotsBar
        queue={spots.queue}
        recordingSeconds={time.projectSeconds}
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
  );
}

/** The text itself, or its coded form while the codes are shown. */
function WorkspaceText() {
  const { pii, translating, jobId, onTextClick } = useTranscriptWorkspace();
  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3" onClick={onTextClick}>
      {pii.showCodes && pii.piiState && !translating ? (
        <CodedTranscript jobId={jobId} segments={pii.privacySegments} state={pii.piiState} />
      ) : (
        <TranscriptText />
      )}
    </div>
  );
}

/** The toolbar over a selection in editable text. */
function WorkspaceToolbar() {
  const { selected, readOnly } = useTranscriptWorkspace();
  if (!selected.toolbar || readOnly) return null;
  return (
    <SelectionToolbar
      at={selected.toolbar}
      onHighlight={selected.highlightSelection}
      onRemove={selected.removeHighlights}
      onCode={selected.codeSelection}
    />
  );
}

/** The popovers of a coded name or an assistant's edit, over the text. */
function Popovers() {
  const { pii, ai, jobId } = useTranscriptWorkspace();
  return (
    <>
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
    </>
  );
}

function WorkspaceHighlights() {
  const { highlights, editor } = useTranscriptWorkspace();
  return (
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
  );
}

export function TranscriptWorkspace(props: WorkspaceProps) {
  const workspace = useWorkspaceState(props);
  const { translating, jobId, pii, highlights } = workspace;
  const { findOpen, media } = useTranscriptPage();
  return (
    <TranscriptWorkspaceContext value={workspace}>
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          {findOpen && <WorkspaceFind />}
          <SavingNotice />
          {!translating && <ReviewBars />}
          <WorkspaceText />
        </div>
        <WorkspaceToolbar />
        <SidePanelSlot id="privacy">
          {!translating && (
            <PrivacyPanel
              jobId={jobId}
              segments={pii.privacySegments}
              audio={media}
              onShowSegment={workspace.showSegment}
            />
          )}
        </SidePanelSlot>
        <Popovers />
        <SidePanelSlot id="highlights">
          {highlights.anyHighlights && !translating && <WorkspaceHighlights />}
        </SidePanelSlot>
      </div>
    </TranscriptWorkspaceContext>
  );
}
