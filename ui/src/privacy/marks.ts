// The registry's names marked in the transcript text: each paragraph's current text is swept
// with the interface's mention matching, so a mark follows the text while it is being edited,
// and the marks carry what the popover needs to decide that one spot.
import {
  buildMatchIndex,
  markKind,
  MentionCache,
  type MarkKind,
  type MatchIndex,
  type OccurrenceDecision,
  type PiiEntity,
} from "./mentions";
import { categoryColor, displayCode, type PiiStateView } from "./review";

export interface PiiMark {
  charStart: number;
  charEnd: number;
  entityId: string;
  code: string;
  category: string;
  kind: MarkKind;
  segmentId: number;
  surface: string;
  surfaceNorm: string;
  ordinal: number;
  color: string;
}

export interface MarkSource {
  byId: Map<string, PiiEntity>;
  index: MatchIndex;
  decisions: Map<number, OccurrenceDecision[]>;
}

const NONE: OccurrenceDecision[] = [];

/** The match index and the per-segment decisions of one registry view. */
export function markSource(state: PiiStateView): MarkSource {
  const decisions = new Map<number, OccurrenceDecision[]>();
  for (const o of state.overrides) {
    const list = decisions.get(o.segment_id) ?? [];
    list.push(o as OccurrenceDecision);
    decisions.set(o.segment_id, list);
  }
  return {
    byId: new Map(state.entities.map((e) => [e.id, e] as const)),
    index: buildMatchIndex(state.entities),
    decisions,
  };
}

/** The marks of one paragraph, found again only when its text or the registry changed. */
export function paragraphMarks(
  source: MarkSource,
  cache: MentionCache,
  segmentId: number,
  text: string,
): PiiMark[] {
  return cache
    .occurrences(segmentId, text, source.index, source.decisions.get(segmentId) ?? NONE)
    .flatMap((o) => {
      const entity = source.byId.get(o.entity_id);
      if (!entity) return [];
      return [
        {
          charStart: o.char_start,
          charEnd: o.char_end,
          entityId: entity.id,
          code: displayCode(entity),
          category: entity.category,
          kind: markKind(entity, o),
          segmentId,
          surface: o.surface,
          surfaceNorm: o.surface_norm,
          ordinal: o.ordinal,
          color: categoryColor(entity.category),
        },
      ];
    });
}

/** The element data a mark carries in the text. */
export function markData(mark: PiiMark): Record<string, string> {
  return {
    "data-pii-entity": mark.entityId,
    "data-pii-code": mark.code,
    "data-pii-kind": mark.kind,
    "data-pii-category": mark.category,
    "data-pii-segment": String(mark.segmentId),
    "data-pii-norm": mark.surfaceNorm,
    "data-pii-ordinal": String(mark.ordinal),
  };
}
