// The "AI suggestions" panel: the language model's proposed corrections and speaker names for the
// open transcript, each accepted or dismissed on its own, with a run, its progress and a cancel.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { Button } from "../components/ui/button";
import {
  acceptCorrection,
  acceptSpeakerLabel,
  dismissCorrection,
  dismissSpeakerLabel,
  getActiveLlmProviderId,
  getAnalyzeSettings,
  getPendingAnalysis,
} from "../ipc/commands";
import { queryKeys } from "../queryKeys";
import {
  NO_PROVIDER_TEXT,
  visibleSuggestions,
  type Correction,
  type SegmentState,
  type SpeakerLabel,
} from "./analysis";
import { ConfidenceDot, ReviewPanel } from "./ReviewPanel";
import { useRemoteConsent } from "./RemoteConsent";
import {
  useAnalysisRun,
  useAutoAnalysis,
  useHashedTexts,
  useSegmentTexts,
  useTranscriptHash,
  type AnalyzeSettings,
} from "./useSuggestionsRun";

export const pendingKey = (jobId: string) => ["editor", "analysis", "pending", jobId] as const;

export interface SuggestionsPanelProps {
  jobId: string;
  /** Asked for by the user; otherwise shown only while a run goes or suggestions wait. */
  open: boolean;
  durationSeconds: number | null;
  segments: SegmentState[];
  speakerNames: Map<string, string>;
  onJump: (segmentId: number, text: string) => void;
  onApplied: () => void;
  onClose?: () => void;
}

function CorrectionRow({
  item,
  onAccept,
  onDismiss,
  onJump,
}: {
  item: Correction;
  onAccept: (text: string) => void;
  onDismiss: () => void;
  onJump: () => void;
}) {
  const proposed =
    item.correction.trim().toLowerCase() === item.original.trim().toLowerCase()
      ? ""
      : item.correction;
  const [text, setText] = useState(proposed);
  const typed = text.trim();
  const ready = typed !== "" && typed.toLowerCase() !== item.original.trim().toLowerCase();
  return (
    <li className="flex flex-col gap-1 rounded border px-2 py-1" data-correction={item.original}>
      <div className="flex items-center gap-2">
        <ConfidenceDot confidence={item.confidence} />
        <button
          type="button"
          className="font-medium underline"
          title={`Jump to "${item.original}" in the transcript`}
          onClick={onJump}
        >
          {item.original}
        </button>
        <span>→</span>
        <input
          aria-label={`Replace "${item.original}" with`}
          placeholder="Type a correction…"
          className="min-w-0 flex-1 rounded border px-1"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && ready) onAccept(typed);
            if (e.key === "Escape") onDismiss();
          }}
        />
      </div>
      {item.example_excerpt && (
        <q className="text-xs text-muted-foreground">{item.example_excerpt}</q>
      )}
      <div className="flex gap-1">
        <Button
          size="sm"
          variant="outline"
          disabled={!ready}
          title={ready ? "Replace every occurrence in the transcript" : "Type a correction first"}
          onClick={() => onAccept(typed)}
        >
          ✓
        </Button>
        <Button size="sm" variant="ghost" title="Not a mistake" onClick={onDismiss}>
          ✕
        </Button>
      </div>
    </li>
  );
}

function SpeakerRow({
  item,
  current,
  onAccept,
  onDismiss,
  onJump,
}: {
  item: SpeakerLabel;
  current: string;
  onAccept: () => void;
  onDismiss: () => void;
  onJump: () => void;
}) {
  return (
    <li
      className="flex flex-col gap-1 rounded border px-2 py-1"
      data-speaker-suggestion={item.speaker_key}
    >
      <div className="flex items-center gap-2">
        <ConfidenceDot confidence={item.confidence} />
        <span>{current}</span>
        <span>→</span>
        <span className="flex-1 font-medium">{item.proposed_name}</span>
        <Button size="sm" variant="outline" title="Rename this speaker" onClick={onAccept}>
          ✓
        </Button>
        <Button size="sm" variant="ghost" title="Not this speaker" onClick={onDismiss}>
          ✕
        </Button>
      </div>
      {item.evidence_excerpt && (
        <button
          type="button"
          className="text-left text-xs text-muted-foreground underline"
          onClick={onJump}
        >
          <q>{item.evidence_excerpt}</q>
        </button>
      )}
    </li>
  );
}

// The rows of the panel's two groups; an accepted row settles with the transcript read again.
function suggestionRows({
  jobId,
  visible,
  speakerNames,
  autoAdd,
  onJump,
  settle,
}: {
  jobId: string;
  visible: ReturnType<typeof visibleSuggestions>;
  speakerNames: Map<string, string>;
  autoAdd: boolean;
  onJump: (segmentId: number, text: string) => void;
  settle: (action: Promise<unknown>, applied: boolean) => void;
}) {
  const corrections = visible.corrections.map((c) => (
    <CorrectionRow
      key={`${c.original}:${c.example_segment_id}`}
      item={c}
      onJump={() => onJump(c.example_segment_id, c.original)}
      onDismiss={() => settle(dismissCorrection({ jobId, original: c.original }), false)}
      onAccept={(text) =>
        settle(
          acceptCorrection({
            jobId,
            original: c.original,
            correction: text,
            addToVocab: autoAdd,
            exampleSegmentId: c.example_segment_id,
            segmentEditVersion: c.segment_edit_version,
            exampleExcerpt: c.example_excerpt,
            replaceAll: true,
          }),
          true,
        )
      }
    />
  ));
  const speakers = visible.speakers.map((s) => (
    <SpeakerRow
      key={`${s.speaker_key}:${s.proposed_name}`}
      item={s}
      current={speakerNames.get(s.speaker_key) ?? s.speaker_key}
      onJump={() => onJump(s.evidence_segment_id, s.evidence_excerpt ?? "")}
      onAccept={() =>
        settle(
          acceptSpeakerLabel({ jobId, speakerKey: s.speaker_key, proposedName: s.proposed_name }),
          true,
        )
      }
      onDismiss={() => settle(dismissSpeakerLabel({ jobId, speakerKey: s.speaker_key }), false)}
    />
  ));
  return { corrections, speakers };
}

/** The lines above the suggestions: no provider, a changed transcript or hidden suggestions,
 * and the last run's failure. */
function suggestionNotices(
  noProvider: boolean,
  running: boolean,
  stale: boolean,
  hidden: number,
  failure: string | null,
): string[] {
  const notices: string[] = [];
  if (noProvider) notices.push(NO_PROVIDER_TEXT);
  else if (!running && stale) notices.push("Transcript changed. Re-run to refresh.");
  else if (!running && hidden > 0) {
    notices.push(
      `${hidden} suggestion${hidden === 1 ? "" : "s"} hidden after your edits. Re-run to refresh.`,
    );
  }
  if (failure && !noProvider) notices.push(failure);
  return notices;
}

export function SuggestionsPanel({
  jobId,
  open,
  durationSeconds,
  segments,
  speakerNames,
  onJump,
  onApplied,
  onClose,
}: SuggestionsPanelProps) {
  const queryClient = useQueryClient();
  const pendingQuery = useQuery({
    queryKey: pendingKey(jobId),
    queryFn: () => getPendingAnalysis({ jobId }),
  });
  const settings = useQuery({
    queryKey: queryKeys.analyzeSettings,
    queryFn: () => getAnalyzeSettings(),
  });
  const provider = useQuery({
    queryKey: queryKeys.activeLlmProvider,
    queryFn: () => getActiveLlmProviderId(),
  });
  const pending = pendingQuery.data ?? null;
  const refresh = () => void queryClient.invalidateQueries({ queryKey: pendingKey(jobId) });
  const consent = useRemoteConsent();

  const run = useAnalysisRun(jobId, segments.length, pending?.status === "running", refresh);
  const running = run.running;
  const texts = useSegmentTexts(segments);
  const hash = useTranscriptHash(useHashedTexts(texts, open, pending?.last_snapshot_hash_hex));

  const analyze = settings.data as AnalyzeSettings | undefined;
  const minVocab = Number(analyze?.min_vocab_confidence ?? 0.5);
  const minSpeaker = Number(analyze?.min_speaker_confidence ?? 0.6);
  const autoAdd = analyze?.auto_add_corrections_to_vocab === true;
  const visible = visibleSuggestions(pending, segments, speakerNames, minVocab, minSpeaker);
  const stale =
    !!pending?.last_snapshot_hash_hex && !!hash && pending.last_snapshot_hash_hex !== hash;
  const providerId = provider.data ?? null;
  const noProvider = providerId === "disabled";

  useAutoAnalysis({
    loaded: settings.isSuccess && provider.isSuccess && pendingQuery.isSuccess,
    jobId,
    storedHash: pending?.last_snapshot_hash_hex,
    hash,
    analyze,
    providerId,
    durationSeconds,
    texts,
    run,
  });

  const start = () => {
    if (!providerId || noProvider) return;
    consent.ask(() => run.begin({ vocab: true, speakers: true }));
  };
  const afterAccept = () => {
    refresh();
    onApplied();
  };
  const settle = (action: Promise<unknown>, applied: boolean) =>
    void action
      .catch((error: unknown) => console.error("[analysis] suggestion failed:", error))
      .finally(applied ? afterAccept : refresh);

  const { corrections: correctionItems, speakers: speakerItems } = suggestionRows({
    jobId,
    visible,
    speakerNames,
    autoAdd,
    onJump,
    settle,
  });

  const notices = suggestionNotices(noProvider, running, stale, visible.hidden, run.failure);
  const elapsed = run.elapsed;
  const ranBefore = !!pending?.last_run_at;
  const waiting = visible.corrections.length + visible.speakers.length > 0;
  if (!open && !running && !waiting) return null;

  return (
    <>
      <ReviewPanel
        title="AI suggestions"
        running={running}
        onClose={onClose}
        action={
          running
            ? { label: "Analyzing…", busy: true, onClick: () => {} }
            : {
                label: ranBefore ? "Re-run" : "Run",
                disabled: noProvider || !providerId,
                onClick: start,
              }
        }
        status={
          running ? (
            <span className="flex items-center gap-1">
              <Loader2 className="size-3 animate-spin" />
              {`Analyzing transcript … ${elapsed}`}
            </span>
          ) : (
            "Accepting replaces every occurrence."
          )
        }
        notices={notices}
        groups={[
          { key: "corrections", title: "Edit suggestions", items: correctionItems },
          { key: "speakers", title: "Speakers", items: speakerItems },
        ]}
        empty={
          running ? (
            <div className="flex flex-col items-center gap-1 py-6 text-xs text-muted-foreground">
              <Loader2 className="size-6 animate-spin" />
              <span>Analyzing transcript…</span>
              {!ranBefore && <span>Usually 10–60 seconds.</span>}
              <span>{elapsed}</span>
            </div>
          ) : noProvider ? null : (
            <p className="text-xs text-muted-foreground">No suggestions.</p>
          )
        }
        footer={
          autoAdd && correctionItems.length > 0
            ? "Accepted corrections also go to this project's vocabulary."
            : undefined
        }
      />
      {consent.dialog}
    </>
  );
}
