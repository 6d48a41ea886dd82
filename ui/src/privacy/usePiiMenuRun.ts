// "Find personal data" in the transcript's Actions menu: after the detector offer, one run for the
// project, a short note in the header, then the Privacy panel; with a registry the item opens the
// panel instead.
import { useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { runPiiDetection } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { queryKeys } from "../queryKeys";
import { useDetectorOffer } from "./DetectorOffer";
import { plural, type PiiStateView } from "./review";
import { usePrivacyRegistry, usePrivacyState } from "./registry";
import { trackPrivacyRun, usePrivacyRun } from "./viewStore";

const NOTE_MS = 4000;

const codedCount = (state: PiiStateView | null) =>
  state?.entities?.filter((e) => e.status === "coded").length ?? 0;

/** The header's note after a run: what is new, what is held, what waits for a decision. */
export function runNote(created: number, state: PiiStateView): string {
  const codes = codedCount(state);
  if (created > 0) {
    const toCheck = (state.occurrences ?? []).reduce(
      (n, group) => n + group.spans.filter((s) => s.confidence !== "exact").length,
      0,
    );
    const head = `${created} new ${created === 1 ? "code" : "codes"} (${codes} total)`;
    return toCheck > 0 ? `${head} · ${toCheck} to check` : head;
  }
  return codes > 0 ? `Nothing new (${plural(codes, "code")})` : "No personal data found";
}

export function usePiiMenuRun(jobId: string, openPanel: () => void) {
  const state = usePrivacyState(jobId);
  const registry = usePrivacyRegistry(jobId);
  const run = usePrivacyRun(jobId);
  const queryClient = useQueryClient();
  const detector = useDetectorOffer();
  const [running, setRunning] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (text: string) => {
    setNote(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setNote(null), NOTE_MS);
  };

  const busy = running || run !== null || (state?.running_percent ?? null) !== null;
  const label = busy
    ? "Finding personal data…"
    : state?.has_registry
      ? `View PII · ${plural(codedCount(state), "code")}`
      : "Find personal data";

  const select = async () => {
    if (state?.has_registry) {
      openPanel();
      return;
    }
    if (!(await detector.offer())) return;
    const before = state;
    setRunning(true);
    try {
      // The panel follows the run and shows how it ended.
      const reply = await trackPrivacyRun(
        jobId,
        "detect",
        () => runPiiDetection({ jobId }),
        registry.reload,
      );
      const next = reply.state;
      registry.publish(next);
      void queryClient.invalidateQueries({ queryKey: queryKeys.jobs });
      // The report counts the names it resolved, not the speakers and patterns it coded; the
      // codes the run added are what the registry gained.
      const reported = Number((reply.report as { created?: number } | null)?.created ?? 0);
      const created = Math.max(reported, codedCount(next) - codedCount(before));
      show(runNote(created, next));
      openPanel();
    } catch (error) {
      console.error("[pii] detect failed", error);
      show(errorMessage(error));
      openPanel();
    } finally {
      setRunning(false);
    }
  };

  return { label, busy, select, note, detector };
}
