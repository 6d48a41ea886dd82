// The state and handlers behind the transcript's Privacy panel: the registry and its review, the
// detection run and the second-pass check, and each decision the user sends about an identity.
import { useCallback, useEffect, useMemo, useRef } from "react";
import {
  addPiiEntity,
  clearPiiRegistry,
  dismissPiiFinding,
  mergePiiEntities,
  runPiiControl,
  runPiiDetection,
  setPiiOccurrenceOverride,
  splitPiiVariant,
  updatePiiEntity,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { useIdIndex } from "../lib/stableLists";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import { codeTable, review, type Finding, type TextPlace } from "./review";
import { usePrivacyError, usePrivacyRegistry, usePrivacyState } from "./registry";
import {
  privacyRunProgress,
  trackPrivacyRun,
  usePrivacyRun,
  usePrivacyRunFailure,
  usePrivacyView,
  useRevealedEntity,
} from "./viewStore";

export interface PanelSegment {
  id: number;
  position: number;
  text: string;
  /** The speaker's display name, when the segment has a speaker. */
  speaker?: string | null;
}

export type EntityChange = {
  status?: string;
  label?: string;
  category?: string;
  isParticipant?: boolean;
};

export function usePrivacyPanel(
  jobId: string,
  segments: readonly PanelSegment[],
  onShowSegment: ((position: number, offset?: number) => void) | undefined,
) {
  const view = usePrivacyView(jobId);
  const state = usePrivacyState(jobId);
  const error = usePrivacyError(jobId);
  const registry = usePrivacyRegistry(jobId);
  const run = usePrivacyRun(jobId);
  const failure = usePrivacyRunFailure(jobId);

  // Read again when the panel is shown, unless the page has just read it.
  useEffect(() => void registry.refresh(), [registry]);

  useListener<TranscriptionEventPayload>(EVENTS.transcription, ({ payload }) => {
    if (
      payload.stage !== "pii-detect-job" ||
      payload.job_id !== jobId ||
      typeof payload.percent !== "number"
    )
      return;
    // At 100 the run is over, however it went: its result is read again.
    privacyRunProgress(jobId, payload.percent, registry.reload);
  });

  const apply = useCallback((call: Promise<unknown>) => void registry.apply(call), [registry]);

  // The popover's "Show in code table" brings the identity's card into view.
  const revealed = useRevealedEntity(jobId);
  const panelRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!revealed) return;
    panelRef.current
      ?.querySelector(`[data-pii-entity=${JSON.stringify(revealed.entityId)}]`)
      ?.scrollIntoView?.({ block: "center" });
  }, [revealed]);

  // A segment's position is its index in the list; both stay put while only texts change.
  const positions = useIdIndex(segments);
  const textOf = useCallback(
    (id: number) => {
      const at = positions.get(id);
      return at === undefined ? "" : (segments[at]?.text ?? "");
    },
    [positions, segments],
  );
  const r = useMemo(() => (state ? review(state, positions) : null), [state, positions]);

  // A failure shows in the panel with a way to run again (see trackPrivacyRun).
  const runDetection = () => {
    trackPrivacyRun(jobId, "detect", () => runPiiDetection({ jobId }), registry.reload).then(
      (reply) => registry.publish(reply.state),
      () => undefined,
    );
  };

  const runCheck = () => {
    trackPrivacyRun(jobId, "check", () => runPiiControl({ jobId }), registry.reload).then(
      (s) => registry.publish(s),
      () => undefined,
    );
  };

  const running = run?.percent ?? state?.running_percent ?? null;
  const checking = run?.checking ?? false;

  const actions = {
    copy: () => {
      if (!r) return;
      navigator.clipboard
        .writeText(codeTable(r))
        .catch(() => console.warn("[pii] clipboard write failed"));
    },
    clear: () => apply(clearPiiRegistry({ jobId })),
    decide: (
      segmentId: number,
      entityId: string,
      surfaceNorm: string,
      ordinal: number,
      decision: string,
    ) =>
      apply(
        setPiiOccurrenceOverride({ jobId, segmentId, entityId, surfaceNorm, ordinal, decision }),
      ),
    setStatus: (entityId: string, status: string) =>
      apply(updatePiiEntity({ jobId, entityId, status })),
    jump: (place: TextPlace | undefined) => {
      if (place) onShowSegment?.(place.position, place.offset);
    },
    showSegment: (position: number) => onShowSegment?.(position),
    dismiss: (position: number) => {
      if (state?.control)
        apply(dismissPiiFinding({ jobId, index: position, runAt: state.control.run_at }));
    },
    codeFinding: (finding: Finding, position: number) => {
      const category = finding.category === "OTHER" ? "PERSON" : finding.category;
      const runAt = state?.control?.run_at ?? 0;
      apply(
        addPiiEntity({ jobId, category, text: finding.surface }).then(() =>
          dismissPiiFinding({ jobId, index: position, runAt }),
        ),
      );
    },
    update: (entityId: string, change: EntityChange) =>
      apply(updatePiiEntity({ jobId, entityId, ...change })),
    merge: (fromId: string, intoId: string) => apply(mergePiiEntities({ jobId, fromId, intoId })),
    split: (entityId: string, text: string) => apply(splitPiiVariant({ jobId, entityId, text })),
  };

  return {
    jobId,
    view,
    state,
    error,
    registry,
    failure,
    panelRef,
    positions,
    textOf,
    r,
    runDetection,
    runCheck,
    running,
    checking,
    actions,
  };
}

export type PrivacyActions = ReturnType<typeof usePrivacyPanel>["actions"];
