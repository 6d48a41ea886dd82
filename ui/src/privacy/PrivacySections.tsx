// The review sections of the Privacy panel: the spots that need a decision, the suggestions, the
// second-pass check's findings, and the code table with each identity's card.
import { useRef, useState } from "react";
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
import type { PiiEntity } from "./mentions";
import {
  CATEGORY_LABELS,
  categoryLabel,
  displayCode,
  otherForms,
  plural,
  snippet,
  SPOT_REASONS,
  type PiiStateView,
  type Review,
} from "./review";
import type { EntityChange, PrivacyActions } from "./usePrivacyPanel";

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

export function SpotsSection({
  r,
  positions,
  textOf,
  actions,
}: {
  r: Review;
  positions: ReadonlyMap<number, number>;
  textOf: (segmentId: number) => string;
  actions: PrivacyActions;
}) {
  return (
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
                actions.jump({ position: positions.get(segmentId) ?? 0, offset: o.char_start })
              }
            >
              “{o.surface}” → <Badge entity={entity} /> {SPOT_REASONS[o.confidence]} ·{" "}
              {snippet(textOf(segmentId), o.char_start, o.char_end)}
            </button>
            <button
              type="button"
              title="Code this occurrence"
              className="ml-1 underline"
              onClick={() =>
                actions.decide(segmentId, o.entity_id, o.surface_norm, o.ordinal, "include")
              }
            >
              code it
            </button>
            <button
              type="button"
              title="Leave this occurrence as it is"
              className="ml-1 underline"
              onClick={() =>
                actions.decide(segmentId, o.entity_id, o.surface_norm, o.ordinal, "exclude")
              }
            >
              leave it
            </button>
          </div>
        );
      })}
    </section>
  );
}

export function SuggestedSection({ r, actions }: { r: Review; actions: PrivacyActions }) {
  return (
    <section aria-label="Suggested">
      <h3 className="font-medium">Suggested ({r.suggested.length})</h3>
      {r.suggested.map((e) => (
        <div key={e.id} className="py-1 text-xs" data-pii-suggested={e.id}>
          <button
            type="button"
            className="block text-left"
            title="Jump to the first mention"
            onClick={() => actions.jump(r.first.get(e.id))}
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
            onClick={() => actions.setStatus(e.id, "coded")}
          >
            code it
          </button>
          <button
            type="button"
            title="Leave uncoded"
            className="ml-1 underline"
            onClick={() => actions.setStatus(e.id, "excluded")}
          >
            ignore
          </button>
        </div>
      ))}
    </section>
  );
}

export function SecondPassSection({
  control,
  actions,
}: {
  control: NonNullable<PiiStateView["control"]>;
  actions: PrivacyActions;
}) {
  return (
    <section aria-label="Second-pass check">
      <h3 className="font-medium">Second-pass check ({control.findings.length})</h3>
      {control.findings.length === 0 && (
        <div className="text-xs">
          Nothing else flagged
          {control.failed_chunks > 0 &&
            ` (${plural(control.failed_chunks, "part")} couldn't be read)`}
          .
        </div>
      )}
      {control.findings.map((f, position) => (
        <div
          key={`${position}-${f.index}-${f.surface}`}
          data-pii-finding={f.surface}
          className="py-1 text-xs"
        >
          <button
            type="button"
            title="Show in the transcript"
            className="text-left"
            onClick={() => actions.showSegment(f.index)}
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
            onClick={() => actions.codeFinding(f, position)}
          >
            give it a code
          </button>
          <button
            type="button"
            title="Dismiss this finding"
            className="ml-1 underline"
            onClick={() => actions.dismiss(position)}
          >
            not a problem
          </button>
        </div>
      ))}
    </section>
  );
}

export function CodeTableSection({ r, actions }: { r: Review; actions: PrivacyActions }) {
  return (
    <section aria-label="Code table">
      <h3 className="font-medium">Code table ({r.coded.length})</h3>
      {[...r.coded, ...r.uncoded].map((e) => (
        <EntityCard
          key={e.id}
          entity={e}
          mentions={r.mentions.get(e.id) ?? 0}
          toCheck={r.toCheck.get(e.id) ?? 0}
          others={r.coded.filter((o) => o.category === e.category && o.id !== e.id)}
          onJump={() => actions.jump(r.first.get(e.id))}
          onUpdate={(change) => actions.update(e.id, change)}
          onMerge={(intoId) => actions.merge(e.id, intoId)}
          onSplit={(text) => actions.split(e.id, text)}
        />
      ))}
    </section>
  );
}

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
