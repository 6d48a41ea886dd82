// The state behind the "AI suggestions" panel's run: the run itself with its failure and clock, the
// hash of the transcript it is compared with, and the automatic run decided once per stored hash.
import { useMutation } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { analyzeTranscript, cancelAnalysis } from "../ipc/commands";
import { autoAnalysisDecision, elapsedLabel, transcriptHash } from "./analysis";

export type AnalyzeSettings = Record<string, unknown> & {
  remote_consent?: Record<string, boolean>;
};

export interface AnalysisRun {
  running: boolean;
  failure: string | null;
  /** The run's elapsed time, "0s" before the first tick. */
  elapsed: string;
  /** Starts a run, remembering the transcript's size it started on. */
  begin: (flags: { vocab: boolean; speakers: boolean }) => void;
}

export function useAnalysisRun(
  jobId: string,
  segmentCount: number,
  runningElsewhere: boolean,
  refresh: () => void,
): AnalysisRun {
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
  const running = run.isPending || runningElsewhere;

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
    if (running && Math.abs(segmentCount - startCount.current) > 5)
      void cancelAnalysis({ jobId }).finally(refresh);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [segmentCount]);

  const begin = (flags: { vocab: boolean; speakers: boolean }) => {
    startCount.current = segmentCount;
    run.mutate(flags);
  };
  const elapsed = clock ? elapsedLabel(clock.now - clock.startedAt) : "0s";
  return { running, failure, elapsed, begin };
}

/** The hash of the transcript's texts, null until it is worked out. */
export function useTranscriptHash(texts: string[]): string | null {
  const [hash, setHash] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    void transcriptHash(texts)
      .then((h) => current && setHash(h))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [texts]);
  return hash;
}

/** The texts the hash is worked out over: the live ones while the panel is open, else those of
 * when the stored hash last changed. Hashing a long transcript again after each saved keystroke
 * would cost the typing; a closed panel shows no staleness and decides once per stored hash. */
export function useHashedTexts(
  texts: string[],
  open: boolean,
  storedHash: string | null | undefined,
): string[] {
  const key = `${open}:${storedHash ?? ""}`;
  const [held, setHeld] = useState({ texts, key });
  if (held.key !== key || (open && held.texts !== texts)) setHeld({ texts, key });
  return open ? texts : held.key === key ? held.texts : texts;
}

/** The texts of the segments, the same array while the segments are. */
export function useSegmentTexts(segments: { text: string }[]): string[] {
  return useMemo(() => segments.map((s) => s.text), [segments]);
}

// The automatic analysis: decided once per job and stored hash, after everything has loaded.
export function useAutoAnalysis({
  loaded,
  jobId,
  storedHash,
  hash,
  analyze,
  providerId,
  durationSeconds,
  texts,
  run,
}: {
  loaded: boolean;
  jobId: string;
  storedHash: string | null | undefined;
  hash: string | null;
  analyze: AnalyzeSettings | undefined;
  providerId: string | null;
  durationSeconds: number | null;
  texts: string[];
  run: AnalysisRun;
}) {
  const handled = useRef<string | null>(null);
  const running = run.running;
  useEffect(() => {
    if (!loaded || hash === null) return;
    const combination = `${jobId}:${storedHash ?? ""}`;
    if (handled.current === combination || !analyze || !providerId) return;
    const decision = autoAnalysisDecision({
      running,
      storedHash: storedHash ?? null,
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
      run.begin({ vocab: decision.vocab, speakers: decision.speakers });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, hash, jobId, storedHash, running]);
}
