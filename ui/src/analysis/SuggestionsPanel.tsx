// The "AI suggestions" panel: the language model's proposed corrections and speaker names for the
// open transcript, each accepted or dismissed on its own, with a run, its progress and a cancel.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogTitle,
} from "../components/ui/dialog";
import { Button } from "../components/ui/button";
import {
  acceptCorrection,
  acceptSpeakerLabel,
  analyzeTranscript,
  cancelAnalysis,
  dismissCorrection,
  dismissSpeakerLabel,
  getActiveLlmProviderId,
  getAnalyzeSettings,
  getPendingAnalysis,
  setRemoteConsent,
} from "../ipc/commands";
import { queryKeys } from "../queryKeys";
import {
  autoAnalysisDecision,
  elapsedLabel,
  NO_PROVIDER_TEXT,
  transcriptHash,
  visibleSuggestions,
  type Correction,
  type SegmentState,
  type SpeakerLabel,
} from "./analysis";
import { ConfidenceDot, ReviewPanel } from "./ReviewPanel";

const PROVIDER_NAMES: Record<string, string> = {
  openai_compatible: "the OpenAI-compatible endpoint",
  anthropic: "Anthropic",
  gemini: "Google Gemini",
};
const LOCAL = new Set(["local_llama", "disabled"]);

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
  const [consent, setConsent] = useState<string | null>(null);
  const [remember, setRemember] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const run = useMutation({
    mutationFn: (flags: { vocab: boolean; speakers: boolean }) =>
      analyzeTranscript({ jobId, ...flags }),
    onMutate: () => setFailure(null),
    onError: (error: unknown) => {
      console.error("[analysis] analyze_transcript failed:", error);
      setFailure(String(error instanceof Error ? error.message : error));
    },
    onSettled: refresh,
  });
  const running = run.isPending || pending?.status === "running";

  // Elapsed time of the run, and a cancel when the transcript is reshaped under it.
  const [clock, setClock] = useState<{ startedAt: number; now: number } | null>(null);
  const startCount = useRef(0);
  useEffect(() => {
    if (!running) return undefined;
    const startedAt = Date.now();
    const timer = setInterval(() => setClock({ startedAt, now: Date.now() }), 250);
    return () => {
      clearInterval(timer);
      setClock(null);
    };
  }, [running]);
  useEffect(() => {
    if (running && Math.abs(segments.length - startCount.current) > 5)
      void cancelAnalysis({ jobId }).finally(refresh);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [segments.length]);

  const [hash, setHash] = useState<string | null>(null);
  const texts = useMemo(() => segments.map((s) => s.text), [segments]);
  useEffect(() => {
    let current = true;
    void transcriptHash(texts)
      .then((h) => current && setHash(h))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [texts]);

  const analyze = settings.data as
    (Record<string, unknown> & { remote_consent?: Record<string, boolean> }) | undefined;
  const minVocab = Number(analyze?.min_vocab_confidence ?? 0.5);
  const minSpeaker = Number(analyze?.min_speaker_confidence ?? 0.6);
  const autoAdd = analyze?.auto_add_corrections_to_vocab === true;
  const visible = visibleSuggestions(pending, segments, speakerNames, minVocab, minSpeaker);
  const stale =
    !!pending?.last_snapshot_hash_hex && !!hash && pending.last_snapshot_hash_hex !== hash;
  const providerId = provider.data ?? null;
  const noProvider = providerId === "disabled";

  // The automatic analysis: decided once per job and stored hash, after everything has loaded.
  const handled = useRef<string | null>(null);
  useEffect(() => {
    if (!settings.isSuccess || !provider.isSuccess || !pendingQuery.isSuccess || hash === null)
      return;
    const combination = `${jobId}:${pending?.last_snapshot_hash_hex ?? ""}`;
    if (handled.current === combination || !analyze || !providerId) return;
    const decision = autoAnalysisDecision({
      running,
      storedHash: pending?.last_snapshot_hash_hex ?? null,
      currentHash: hash,
      providerId,
      consented: analyze.remote_consent?.[providerId] === true,
      vocab: analyze.vocab_extraction === true,
      speakers: analyze.speaker_auto_labeling === true,
      autoShort: analyze.auto_short_jobs === true,
      autoLong: analyze.auto_long_jobs === true,
      durationSeconds,
      totalChars: texts.reduce((n, t) => n + t.length, 0),
    });
    if (decision.kind === "reuse") handled.current = combination;
    if (decision.kind === "run") {
      handled.current = combination;
      startCount.current = segments.length;
      run.mutate({ vocab: decision.vocab, speakers: decision.speakers });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    settings.isSuccess,
    provider.isSuccess,
    pendingQuery.isSuccess,
    hash,
    jobId,
    pending?.last_snapshot_hash_hex,
    running,
  ]);

  const start = () => {
    if (!providerId || noProvider) return;
    if (!LOCAL.has(providerId) && !analyze?.remote_consent?.[providerId]) {
      setConsent(providerId);
      return;
    }
    startCount.current = segments.length;
    run.mutate({ vocab: true, speakers: true });
  };
  const afterAccept = () => {
    refresh();
    onApplied();
  };
  const settle = (action: Promise<unknown>, applied: boolean) =>
    void action
      .catch((error: unknown) => console.error("[analysis] suggestion failed:", error))
      .finally(applied ? afterAccept : refresh);

  const correctionItems = visible.corrections.map((c) => (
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
  const speakerItems = visible.speakers.map((s) => (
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

  const notices: string[] = [];
  if (noProvider) notices.push(NO_PROVIDER_TEXT);
  else if (!running && stale) notices.push("Transcript changed. Re-run to refresh.");
  else if (!running && visible.hidden > 0) {
    notices.push(
      `${visible.hidden} suggestion${visible.hidden === 1 ? "" : "s"} hidden after your edits. Re-run to refresh.`,
    );
  }
  if (failure && !noProvider) notices.push(failure);
  const elapsed = clock ? elapsedLabel(clock.now - clock.startedAt) : "0s";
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
      <Dialog open={consent !== null} onOpenChange={(open) => !open && setConsent(null)}>
        <DialogContent>
          <DialogTitle>{`Send transcript to ${PROVIDER_NAMES[consent ?? ""] ?? consent}?`}</DialogTitle>
          <DialogDescription>
            The text and any meeting notes go to <b>{PROVIDER_NAMES[consent ?? ""] ?? consent}</b>.
            Audio stays on this device.
          </DialogDescription>
          <p className="text-sm">To stay offline, pick a local model in Settings.</p>
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={remember}
              onChange={(e) => setRemember(e.target.checked)}
            />
            {`Don't ask again for ${PROVIDER_NAMES[consent ?? ""] ?? consent}`}
          </label>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConsent(null)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                const id = consent;
                setConsent(null);
                if (remember && id) {
                  void setRemoteConsent({ providerId: id, granted: true }).finally(
                    () =>
                      void queryClient.invalidateQueries({ queryKey: queryKeys.analyzeSettings }),
                  );
                }
                startCount.current = segments.length;
                run.mutate({ vocab: true, speakers: true });
              }}
            >
              Continue
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
