// The assistant's edits of a transcript: their marks in the text, the banner's actions and the
// popover of one edit.
import { useCallback, useMemo, useRef, useState, type MouseEvent, type RefObject } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  listAssistantEdits,
  resolveAllAssistantEdits,
  resolveAssistantEdit,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import { type AiMark, type AssistantEdit, matchAssistantEdits, STALE_TEXT } from "./assistantEdits";
import { PerObject, usePositions } from "../lib/stableLists";
import type { Paragraph } from "./document";
import type { EditorState } from "./editor";
import type { TranscriptTextHandle } from "./paragraphViews";

const NO_EDITS: AssistantEdit[] = [];

export type EditAction = "accept" | "reject" | "keep" | "undo";

export function useAssistantEditMarks(
  jobId: string,
  translating: boolean,
  state: EditorState,
  textRef: RefObject<TranscriptTextHandle | null>,
) {
  const queryClient = useQueryClient();
  const editsQuery = useQuery({
    queryKey: queryKeys.assistantEdits(jobId),
    queryFn: () => listAssistantEdits({ jobId }),
    enabled: !translating,
  });
  const assistantEdits = (translating ? undefined : editsQuery.data) ?? NO_EDITS;
  const [aiError, setAiError] = useState<string | null>(null);
  const [aiPopover, setAiPopover] = useState<{
    id: number;
    anchor: { top: number; bottom: number; left: number };
  } | null>(null);
  const aiNext = useRef(0);
  const reloadAssistantEdits = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.assistantEdits(jobId) });
    void queryClient.invalidateQueries({ queryKey: queryKeys.editor(jobId) });
  }, [queryClient, jobId]);
  useListener<{ job_id: string }>(EVENTS.assistantEditsChanged, ({ payload }) => {
    if (payload?.job_id === jobId) reloadAssistantEdits();
  });
  const bySegment = useMemo(() => {
    const out = new Map<number, AssistantEdit[]>();
    for (const e of assistantEdits) out.set(e.segment_id, [...(out.get(e.segment_id) ?? []), e]);
    return out;
  }, [assistantEdits]);
  const positions = usePositions(state.order);
  // Each paragraph's marks are kept while it and the edits stay, and only paragraphs with edits
  // are read, so that a keystroke does not match the transcript again.
  const [marksOf] = useState(() => new PerObject<Paragraph, AiMark[], object>());
  const marksBy = useMemo(() => {
    const out = new Map<number, AiMark[]>();
    for (const [id, edits] of bySegment) {
      const p = state.paragraphs[positions.get(id) ?? -1];
      if (p)
        out.set(
          id,
          marksOf.of(bySegment, p, () => matchAssistantEdits(p.text, edits)),
        );
    }
    return out;
  }, [bySegment, state.paragraphs, positions, marksOf]);
  const resolveOne = (id: number, action: EditAction) => {
    setAiPopover(null);
    resolveAssistantEdit({ id, action })
      .then(
        (reply) => setAiError(reply === "stale" ? STALE_TEXT : null),
        (error: unknown) => setAiError(String(error)),
      )
      .finally(reloadAssistantEdits);
  };
  const resolveAll = (action: "accept" | "reject" | "keep") => {
    resolveAllAssistantEdits({ jobId, action })
      .then(
        (reply) => setAiError(reply?.stale ? STALE_TEXT : null),
        (error: unknown) => setAiError(String(error)),
      )
      .finally(reloadAssistantEdits);
  };
  const nextAiMark = () => {
    const spots: { index: number; offset: number }[] = [];
    state.paragraphs.forEach((p, index) => {
      for (const m of marksBy.get(p.id) ?? []) spots.push({ index, offset: m.charStart });
    });
    spots.sort((a, b) => a.index - b.index || a.offset - b.offset);
    if (spots.length === 0) return;
    const spot = spots[aiNext.current % spots.length];
    aiNext.current += 1;
    textRef.current?.scrollToParagraph(spot.index);
    textRef.current?.select({ paragraph: spot.index, offset: spot.offset });
  };
  const onAiClick = (event: MouseEvent<HTMLDivElement>) => {
    const span = (event.target as HTMLElement).closest<HTMLElement>("[data-ai-edit]");
    if (!span) return;
    const rect = span.getBoundingClientRect();
    setAiPopover({
      id: Number(span.dataset.aiEdit),
      anchor: { top: rect.top, bottom: rect.bottom, left: rect.left },
    });
  };
  const popoverEdit = aiPopover ? assistantEdits.find((e) => e.id === aiPopover.id) : undefined;
  const closeAiPopover = () => setAiPopover(null);
  const resolvePopover = (action: EditAction) => {
    if (popoverEdit) resolveOne(popoverEdit.id, action);
  };
  return {
    assistantEdits,
    aiError,
    marksBy,
    resolvePopover,
    resolveAll,
    nextAiMark,
    onAiClick,
    popover: popoverEdit && aiPopover ? { edit: popoverEdit, anchor: aiPopover.anchor } : null,
    closeAiPopover,
  };
}
