// The transcript's Privacy panel: runs detection, shows what the registry holds, lets the user
// decide uncertain spots, code or ignore suggestions, merge identities, act on the second-pass
// check's findings, switch the transcript to its codes and copy the code table.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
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
import { MoreHorizontal } from "lucide-react";
import {
  Menu,
  MenuContent,
  MenuItem,
  MenuSeparator,
  MenuSub,
  MenuSubContent,
  MenuSubTrigger,
  MenuTrigger,
  useMenuFollowUp,
} from "../components/ui/menu";
import { EVENTS } from "../ipc/constants";
import type { TranscriptionEventPayload } from "../ipc/types";
import { useListener } from "../ipc/useListener";
import type { PiiEntity } from "./mentions";
import {
  CATEGORY_LABELS,
  categoryLabel,
  codeTable,
  displayCode,
  lastScanText,
  otherForms,
  plural,
  review,
  snippet,
  SPOT_REASONS,
  type Finding,
  type TextPlace,
} from "./review";
import { usePrivacyError, usePrivacyRegistry, usePrivacyState } from "./registry";
import { skipWarning } from "./skipWarning";
import {
  clearPrivacyRunFailure,
  privacyRunProgress,
  setPrivacyView,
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

function Badge({ entity }: { entity: PiiEntity }) {
  return (
    <span
      data-pii-badge={entity.id}
      className={`rounded border px-1 font-mono text-[11px] ${entity.status === "coded" ? "" : "line-through opacity-70"}`}
    >
      {displayCode(entity)}
    </span>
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

  const positions = useMemo(
    () => new Map(segments.map((s) => [s.id, s.position] as const)),
    [segments],
  );
  const texts = useMemo(() => new Map(segments.map((s) => [s.id, s.text] as const)), [segments]);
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
  // Beside the transcript only with something to show: a registry, a run, or a run's failure.
  if (!view.open || !state || !(state.has_registry || running !== null || failure)) return null;
  const warning =
    state?.run?.ner_used === false ? skipWarning(state.run.llm_skipped_reason) : undefined;
  const copy = () => {
    if (!r) return;
    navigator.clipboard
      .writeText(codeTable(r))
      .catch(() => console.warn("[pii] clipboard write failed"));
  };
  const decide = (
    segmentId: number,
    entityId: string,
    surfaceNorm: string,
    ordinal: number,
    decision: string,
  ) =>
    apply(setPiiOccurrenceOverride({ jobId, segmentId, entityId, surfaceNorm, ordinal, decision }));
  const setStatus = (entityId: string, status: string) =>
    apply(updatePiiEntity({ jobId, entityId, status }));
  const jump = (place: TextPlace | undefined) => {
    if (place) onShowSegment?.(place.position, place.offset);
  };
  const dismiss = (position: number) => {
    if (state?.control)
      apply(dismissPiiFinding({ jobId, index: position, runAt: state.control.run_at }));
  };
  const codeFinding = (finding: Finding, position: number) => {
    const category = finding.category === "OTHER" ? "PERSON" : finding.category;
    const runAt = state?.control?.run_at ?? 0;
    apply(
      addPiiEntity({ jobId, category, text: finding.surface }).then(() =>
        dismissPiiFinding({ jobId, index: position, runAt }),
      ),
    );
  };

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
      <div role="toolbar" aria-label="Privacy actions" className="flex flex-wrap gap-1 text-xs">
        <button
          type="button"
          className="rounded border px-2"
          disabled={running !== null}
          onClick={runDetection}
        >
          {state?.has_registry ? "Find more" : "Find personal data"}
        </button>
        {r && r.coded.length > 0 && (
          <button
            type="button"
            className="rounded border px-2"
            disabled={running !== null}
            onClick={runCheck}
          >
            Check for anything missed
          </button>
        )}
        <button
          type="button"
          className="rounded border px-2"
          disabled={!r || r.coded.length + r.uncoded.length === 0}
          onClick={copy}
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
              apply(clearPiiRegistry({ jobId }));
            }
          }}
        >
          Remove all codes
        </button>
      </div>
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
          className="rounded border border-destructive px-2 py-1 text-xs text-destructive [overflow-wrap:anywhere]"
        >
          {failure.kind === "check"
            ? "The check for anything missed failed: "
            : "Finding personal data failed: "}
          {failure.message}{" "}
          <button
            type="button"
            className="underline"
            onClick={failure.kind === "check" ? runCheck : runDetection}
          >
            Try again
          </button>{" "}
          <button type="button" className="underline" onClick={() => clearPrivacyRunFailure(jobId)}>
            dismiss
          </button>
        </div>
      )}
      {error && (
        <div
          role="alert"
          className="rounded border border-destructive px-2 py-1 text-xs text-destructive [overflow-wrap:anywhere]"
        >
          {error}{" "}
          <button type="button" className="underline" onClick={registry.dismissError}>
            dismiss
          </button>
        </div>
      )}
      {warning && <div className="text-xs text-amber-600">{warning}</div>}
      {state && r && state.has_registry && (
        <>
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
          {state.entities.length === 0 && (
            <div>Nothing found. Select text to code it yourself.</div>
          )}
          {r.spots.length > 0 && (
            <section aria-label="Needs your decision">
              <h3 className="font-medium">Needs your decision ({r.spots.length})</h3>
              {r.spots.map(({ segmentId, occurrence: o }) => {
                const entity = r.byId.get(o.entity_id)!;
                return (
                  <div
                    key={`${segmentId}-${o.entity_id}-${o.surface_norm}-${o.ordinal}`}
                    className="py-1 text-xs"
                    data-pii-spot={o.surface}
                  >
                    <button
                      type="button"
                      className="text-left"
                      onClick={() =>
                        jump({ position: positions.get(segmentId) ?? 0, offset: o.char_start })
                      }
                    >
                      “{o.surface}” → <Badge entity={entity} /> {SPOT_REASONS[o.confidence]} ·{" "}
                      {snippet(texts.get(segmentId) ?? "", o.char_start, o.char_end)}
                    </button>
                    <button
                      type="button"
                      title="Code this occurrence"
                      className="ml-1 underline"
                      onClick={() =>
                        decide(segmentId, o.entity_id, o.surface_norm, o.ordinal, "include")
                      }
                    >
                      code it
                    </button>
                    <button
                      type="button"
                      title="Leave this occurrence as it is"
                      className="ml-1 underline"
                      onClick={() =>
                        decide(segmentId, o.entity_id, o.surface_norm, o.ordinal, "exclude")
                      }
                    >
                      leave it
                    </button>
                  </div>
                );
              })}
            </section>
          )}
          {r.suggested.length > 0 && (
            <section aria-label="Suggested">
              <h3 className="font-medium">Suggested ({r.suggested.length})</h3>
              {r.suggested.map((e) => (
                <div key={e.id} className="py-1 text-xs" data-pii-suggested={e.id}>
                  <button
                    type="button"
                    className="block text-left"
                    title="Jump to the first mention"
                    onClick={() => jump(r.first.get(e.id))}
                  >
                    {e.canonical}
                    <span className="block text-muted-foreground">
                      {categoryLabel(e.category)} · {plural(r.mentions.get(e.id) ?? 0, "mention")}
                    </span>
                  </button>
                  <button
                    type="button"
                    title="Give it a code"
                    className="underline"
                    onClick={() => setStatus(e.id, "coded")}
                  >
                    code it
                  </button>
                  <button
                    type="button"
                    title="Leave uncoded"
                    className="ml-1 underline"
                    onClick={() => setStatus(e.id, "excluded")}
                  >
                    ignore
                  </button>
                </div>
              ))}
            </section>
          )}
          {state.control && (
            <section aria-label="Second-pass check">
              <h3 className="font-medium">Second-pass check ({state.control.findings.length})</h3>
              {state.control.findings.length === 0 && (
                <div className="text-xs">
                  Nothing else flagged
                  {state.control.failed_chunks > 0 &&
                    ` (${plural(state.control.failed_chunks, "part")} couldn't be read)`}
                  .
                </div>
              )}
              {state.control.findings.map((f, position) => (
                <div
                  key={`${position}-${f.index}-${f.surface}`}
                  data-pii-finding={f.surface}
                  className="py-1 text-xs"
                >
                  <button
                    type="button"
                    title="Show in the transcript"
                    className="text-left"
                    onClick={() => onShowSegment?.(f.index)}
                  >
                    <span className="rounded border px-1">
                      {f.kind === "missed_identifier" ? "missed" : "indirect"}
                    </span>{" "}
                    “{f.surface}” {f.reason}
                  </button>
                  <button
                    type="button"
                    title={`Code as ${categoryLabel(f.category === "OTHER" ? "PERSON" : f.category).toLowerCase()}`}
                    className="ml-1 underline"
                    onClick={() => codeFinding(f, position)}
                  >
                    give it a code
                  </button>
                  <button
                    type="button"
                    title="Dismiss this finding"
                    className="ml-1 underline"
                    onClick={() => dismiss(position)}
                  >
                    not a problem
                  </button>
                </div>
              ))}
            </section>
          )}
          <section aria-label="Code table">
            <h3 className="font-medium">Code table ({r.coded.length})</h3>
            {[...r.coded, ...r.uncoded].map((e) => (
              <EntityCard
                key={e.id}
                entity={e}
                mentions={r.mentions.get(e.id) ?? 0}
                toCheck={r.toCheck.get(e.id) ?? 0}
                others={r.coded.filter((o) => o.category === e.category && o.id !== e.id)}
                onJump={() => jump(r.first.get(e.id))}
                onUpdate={(change) => apply(updatePiiEntity({ jobId, entityId: e.id, ...change }))}
                onMerge={(intoId) => apply(mergePiiEntities({ jobId, fromId: e.id, intoId }))}
                onSplit={(text) => apply(splitPiiVariant({ jobId, entityId: e.id, text }))}
              />
            ))}
          </section>
        </>
      )}
    </aside>
  );
}

type EntityChange = { status?: string; label?: string; category?: string; isParticipant?: boolean };

function EntityCard({
  entity,
  mentions,
  toCheck,
  others,
  onJump,
  onUpdate,
  onMerge,
  onSplit,
}: {
  entity: PiiEntity;
  mentions: number;
  toCheck: number;
  others: PiiEntity[];
  onJump: () => void;
  onUpdate: (change: EntityChange) => void;
  onMerge: (intoId: string) => void;
  onSplit: (text: string) => void;
}) {
  const coded = entity.status === "coded";
  const [renaming, setRenaming] = useState(false);
  const followUp = useMenuFollowUp();
  const forms = otherForms(entity);
  return (
    <div data-pii-entity={entity.id} className={`py-1 text-xs ${coded ? "" : "opacity-60"}`}>
      <div className="flex items-start gap-1">
        <button
          type="button"
          className="min-w-0 flex-1 text-left"
          title="Jump to the first mention"
          onClick={onJump}
        >
          <Badge entity={entity} /> {entity.canonical}
          <span className="block text-muted-foreground">
            {categoryLabel(entity.category)} · {plural(mentions, "mention")}
            {toCheck > 0 && ` · ${toCheck} to check`}
            {entity.is_participant && " · speaker"}
            {!coded && " · uncoded"}
          </span>
        </button>
        <Menu>
          <MenuTrigger
            aria-label={`Actions for ${entity.code}`}
            className="rounded p-0.5 hover:bg-accent"
          >
            <MoreHorizontal className="size-4" />
          </MenuTrigger>
          <MenuContent align="end" onCloseAutoFocus={followUp.onCloseAutoFocus}>
            <div className="px-2 py-1 text-xs">
              <span className="font-mono font-medium">{displayCode(entity)}</span>{" "}
              {entity.canonical}
            </div>
            <MenuSeparator />
            <MenuItem onSelect={onJump}>Jump to first mention</MenuItem>
            <MenuItem onSelect={() => onUpdate({ status: coded ? "excluded" : "coded" })}>
              {coded ? "Leave uncoded" : "Code this one again"}
            </MenuItem>
            <MenuItem onSelect={() => followUp.later(() => setRenaming(true))}>
              Rename code…
            </MenuItem>
            <MenuItem onSelect={() => onUpdate({ isParticipant: !entity.is_participant })}>
              {entity.is_participant ? "Not a speaker" : "Mark as speaker"}
            </MenuItem>
            <MenuSub>
              <MenuSubTrigger>Change category</MenuSubTrigger>
              <MenuSubContent>
                {Object.entries(CATEGORY_LABELS).map(([category, label]) => (
                  <MenuItem
                    key={category}
                    disabled={category === entity.category}
                    onSelect={() => onUpdate({ category })}
                  >
                    {label}
                  </MenuItem>
                ))}
              </MenuSubContent>
            </MenuSub>
            {others.length > 0 && (
              <MenuSub>
                <MenuSubTrigger>Same as…</MenuSubTrigger>
                <MenuSubContent>
                  {others.map((o) => (
                    <MenuItem key={o.id} onSelect={() => onMerge(o.id)}>
                      <span className="font-mono">{displayCode(o)}</span> {o.canonical}
                    </MenuItem>
                  ))}
                </MenuSubContent>
              </MenuSub>
            )}
          </MenuContent>
        </Menu>
      </div>
      {renaming && (
        <RenameCode
          entity={entity}
          onDone={(label) => {
            setRenaming(false);
            if (label !== null) onUpdate({ label });
          }}
        />
      )}
      {forms.length > 0 && (
        <div className="flex flex-wrap items-center gap-1 text-muted-foreground" data-pii-also="">
          also:
          {forms.map((form) => (
            <span key={form} className="inline-flex items-center rounded border px-1">
              {form}
              <button
                type="button"
                className="ml-0.5"
                aria-label={`Not the same as ${entity.canonical}: split “${form}” into its own code`}
                title="Not the same person — give this spelling its own code"
                onClick={() => onSplit(form)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

/** The inline field of "Rename code…": Enter or leaving saves the trimmed text as the label (an
 * empty text clears it), Escape cancels. */
function RenameCode({
  entity,
  onDone,
}: {
  entity: PiiEntity;
  onDone: (label: string | null) => void;
}) {
  const [value, setValue] = useState(entity.label ?? "");
  const done = useRef(false);
  const finish = (label: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(label);
  };
  return (
    <input
      autoFocus
      aria-label={`Rename ${entity.code}`}
      placeholder={entity.code}
      className="mt-1 w-full rounded border bg-background px-1 text-xs"
      value={value}
      onChange={(event) => setValue(event.target.value)}
      onBlur={() => finish(value.trim())}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish(value.trim());
        if (event.key === "Escape") finish(null);
      }}
    />
  );
}
