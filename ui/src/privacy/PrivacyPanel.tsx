// The transcript's Privacy panel: runs detection, shows what the registry holds, lets the user
// decide uncertain spots, code or ignore suggestions, merge identities, act on the second-pass
// check's findings, switch the transcript to its codes and copy the code table.
import { lastScanText, plural, type PiiStateView, type Review } from "./review";
import {
  CodeTableSection,
  SecondPassSection,
  SpotsSection,
  SuggestedSection,
} from "./PrivacySections";
import { NameModelNotice } from "./NameModelNotice";
import { skipWarning } from "./skipWarning";
import { usePrivacyPanel, type PanelSegment } from "./usePrivacyPanel";
import { clearPrivacyRunFailure, setPrivacyView } from "./viewStore";

export type { PanelSegment };

type Panel = ReturnType<typeof usePrivacyPanel>;

function PrivacyToolbar({ panel, audio }: { panel: Panel; audio: boolean }) {
  const { jobId, view, state, r, running } = panel;
  return (
    <div role="toolbar" aria-label="Privacy actions" className="flex flex-wrap gap-1 text-xs">
      <button
        type="button"
        className="rounded border px-2"
        disabled={running !== null}
        onClick={panel.runDetection}
      >
        {state?.has_registry ? "Find more" : "Find personal data"}
      </button>
      {r && r.coded.length > 0 && (
        <button
          type="button"
          className="rounded border px-2"
          disabled={running !== null}
          onClick={panel.runCheck}
        >
          Check for anything missed
        </button>
      )}
      <button
        type="button"
        className="rounded border px-2"
        disabled={!r || r.coded.length + r.uncoded.length === 0}
        onClick={panel.actions.copy}
      >
        Copy code table
      </button>
      {audio && (
        <label className="flex items-center gap-1 rounded border px-2">
          <input
            type="checkbox"
            checked={view.skipCoded}
            onChange={(event) => setPrivacyView(jobId, { skipCoded: event.target.checked })}
          />
          Skip coded audio while playing
        </label>
      )}
      <button
        type="button"
        className="rounded border px-2"
        disabled={!state?.has_registry || running !== null}
        onClick={() => {
          if (window.confirm("Remove all codes and decisions? The text stays as it is.")) {
            panel.actions.clear();
          }
        }}
      >
        Remove all codes
      </button>
    </div>
  );
}

// A run's progress, or how the last one failed with a way to run it again.
function RunStatus({ panel }: { panel: Panel }) {
  const { jobId, running, checking, failure } = panel;
  return (
    <>
      {running !== null && (
        <div role="status">
          <progress max={100} value={running} className="w-full" />
          <div className="text-xs text-muted-foreground">
            {checking
              ? "Checking for anything missed…"
              : running < 10
                ? "Matching patterns…"
                : running < 82
                  ? "Reading the transcript…"
                  : "Resolving names…"}
          </div>
        </div>
      )}
      {failure && running === null && (
        <div
          role="alert"
          data-pii-run-failure=""
          className="rounded border border-destructive px-2 py-1 text-xs text-red-700 dark:text-destructive [overflow-wrap:anywhere]"
        >
          {failure.kind === "check"
            ? "The check for anything missed failed: "
            : "Finding personal data failed: "}
          {failure.message}{" "}
          <button
            type="button"
            className="underline"
            onClick={failure.kind === "check" ? panel.runCheck : panel.runDetection}
          >
            Try again
          </button>{" "}
          <button type="button" className="underline" onClick={() => clearPrivacyRunFailure(jobId)}>
            dismiss
          </button>
        </div>
      )}
    </>
  );
}

function RegistrySummary({
  state,
  r,
  running,
}: {
  state: PiiStateView;
  r: Review;
  running: number | null;
}) {
  return (
    <div data-pii-summary="" className="text-xs text-muted-foreground">
      {plural(r.coded.length, "code")} ·{" "}
      {plural(
        r.coded.reduce((n, e) => n + (r.mentions.get(e.id) ?? 0), 0),
        "mention",
      )}
      {r.spots.length > 0 && ` · ${r.spots.length} to check`}
      {r.uncoded.length > 0 && ` · ${r.uncoded.length} left uncoded`}
      {running === null && lastScanText(state.run)}
    </div>
  );
}

export function PrivacyPanel({
  jobId,
  segments,
  audio = false,
  onShowSegment,
}: {
  jobId: string;
  segments: readonly PanelSegment[];
  /** The project plays sound: offers skipping the coded names while playing. */
  audio?: boolean;
  /** Jumps to a character of the segment at this position (its start when no offset is given):
   * the playback moves there and the caret is put before it. */
  onShowSegment?: (position: number, offset?: number) => void;
}) {
  const panel = usePrivacyPanel(jobId, segments, onShowSegment);
  const {
    view,
    state,
    error,
    registry,
    failure,
    panelRef,
    positions,
    textOf,
    r,
    running,
    actions,
  } = panel;
  // Beside the transcript only with something to show: a registry, a run, or a run's failure.
  if (!view.open || !state || !(state.has_registry || running !== null || failure)) return null;
  const warning =
    state?.run?.ner_used === false ? skipWarning(state.run.llm_skipped_reason) : undefined;

  return (
    <aside
      ref={panelRef}
      aria-label="Privacy"
      className="flex w-80 shrink-0 flex-col gap-2 overflow-y-auto border-l p-3 text-sm"
    >
      <div className="flex items-center gap-2">
        <h2 className="font-semibold">Privacy</h2>
        <button
          type="button"
          title={view.codes ? "Show the original text" : "Show codes in place of names"}
          className="rounded border px-2 text-xs"
          onClick={() => setPrivacyView(jobId, { codes: !view.codes })}
        >
          {view.codes ? "Showing codes" : "Showing originals"}
        </button>
        <button
          type="button"
          aria-label="Hide the Privacy panel"
          title="Hide"
          className="ml-auto text-xs"
          onClick={() => setPrivacyView(jobId, { open: false })}
        >
          ×
        </button>
      </div>
      <PrivacyToolbar panel={panel} audio={audio} />
      <RunStatus panel={panel} />
      {error && (
        <div
          role="alert"
          className="rounded border border-destructive px-2 py-1 text-xs text-red-700 dark:text-destructive [overflow-wrap:anywhere]"
        >
          {error}{" "}
          <button type="button" className="underline" onClick={registry.dismissError}>
            dismiss
          </button>
        </div>
      )}
      {warning && <div className="text-xs text-amber-700 dark:text-amber-300">{warning}</div>}
      {state.run?.ner_used === false && <NameModelNotice aiRead={state.run.llm_used === true} />}
      {state && r && state.has_registry && (
        <>
          <RegistrySummary state={state} r={r} running={running} />
          {state.entities.length === 0 && (
            <div>Nothing found. Select text to code it yourself.</div>
          )}
          {r.spots.length > 0 && (
            <SpotsSection r={r} positions={positions} textOf={textOf} actions={actions} />
          )}
          {r.suggested.length > 0 && <SuggestedSection r={r} actions={actions} />}
          {state.control && <SecondPassSection control={state.control} actions={actions} />}
          <CodeTableSection r={r} actions={actions} />
        </>
      )}
    </aside>
  );
}
