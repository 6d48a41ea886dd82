// The mounted transcript editor with its find bar, spots bar, highlights sidebar and shortcuts.
import {
  useCallback,
  useEffect,
  useEffectEvent,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type MouseEvent,
} from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  addPiiEntity,
  listAssistantEdits,
  resolveAllAssistantEdits,
  resolveAssistantEdit,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { useListener } from "../ipc/useListener";
import { queryKeys } from "../queryKeys";
import { type AiMark, type AssistantEdit, matchAssistantEdits, STALE_TEXT } from "./assistantEdits";
import { AssistantEditPopover, AssistantEditsBanner } from "./AssistantEditsReview";
import { usePreferences } from "../prefs/store";
import { CodedTranscript } from "../privacy/CodedTranscript";
import { markSource, paragraphMarks, type PiiMark } from "../privacy/marks";
import { MentionCache } from "../privacy/mentions";
import { PiiPopover } from "../privacy/PiiPopover";
import { PrivacyPanel } from "../privacy/PrivacyPanel";
import { codedAudioSpans, skipPast } from "../privacy/review";
import { usePrivacyRegistry, usePrivacyState } from "../privacy/registry";
import { usePrivacyView } from "../privacy/viewStore";
import type { Decorations } from "./decorate";
import type { Paragraph, TranscriptDetail } from "./document";
import { type Caret, type EditorHost, type EditorState, TranscriptEditor } from "./editor";
import { EMPTY_FIND, FindBar, type FindState } from "./FindBar";
import { findMatches, PALETTE, type Highlight, type Match } from "./highlights";
import { HighlightsSidebar, type SidebarItem } from "./HighlightsSidebar";
import { SidePanelSlot } from "./SideColumn";
import { evidenceOffset } from "../analysis/analysis";

export interface EvidenceJump {
  segmentId: number;
  text: string;
  /** Raised for every jump, so that the same evidence can be reached twice. */
  nonce: number;
}
import { usePlayback } from "./playback";
import { selectedParts, type SelectionCarets } from "./selection";
import { FloatingToolbar } from "../components/FloatingToolbar";
import { useShortcuts } from "./shortcuts";
import { SpeakerLabel, type SpeakerActions } from "./SpeakerLabel";
import { offeredSpeakers } from "./speakers";
import {
  CONTEXT_AFTER,
  CONTEXT_BEFORE,
  nextSpot,
  previousSpot,
  spotAt,
  spotQueue,
  type Spot,
} from "./spots";
import { SpotsBar } from "./SpotsBar";
import { type ParagraphView, TranscriptText, type TranscriptTextHandle } from "./TranscriptText";

const NO_IDS: ReadonlySet<number> = new Set();
const NO_NAMES: string[] = [];
const NO_MARKS: AiMark[] = [];
const NO_EDITS: AssistantEdit[] = [];
const NO_PII: PiiMark[] = [];

/** The selection toolbar's coding buttons: the category and the code its prefix starts. */
const CODE_AS: { category: string; label: string; title: string }[] = [
  { category: "PERSON", label: "Person", title: "Code the selection as a person (P…)" },
  { category: "ORG", label: "Org", title: "Code the selection as an organisation (ORG…)" },
  { category: "LOCATION", label: "Place", title: "Code the selection as a place (LOC…)" },
];

const samePii = (x: PiiMark, y: PiiMark) =>
  x.charStart === y.charStart &&
  x.charEnd === y.charEnd &&
  x.entityId === y.entityId &&
  x.kind === y.kind &&
  x.code === y.code &&
  x.color === y.color &&
  x.surfaceNorm === y.surfaceNorm &&
  x.ordinal === y.ordinal;
const askUser = (message: string) => window.confirm(message);

function sameList<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  return a.length === b.length && a.every((x, i) => same(x, b[i]));
}

const sameRange = (
  x: { charStart: number; charEnd: number },
  y: { charStart: number; charEnd: number },
) => x.charStart === y.charStart && x.charEnd === y.charEnd;

function sameDecorations(a: Decorations, b: Decorations): boolean {
  return (
    a.words === b.words &&
    a.highlights === b.highlights &&
    sameList(a.hits, b.hits, (x, y) => sameRange(x, y) && x.active === y.active) &&
    sameList(a.lowConfidence, b.lowConfidence, sameRange) &&
    sameList(
      a.aiEdits ?? NO_MARKS,
      b.aiEdits ?? NO_MARKS,
      (x, y) =>
        sameRange(x, y) && x.editId === y.editId && x.applied === y.applied && x.tail === y.tail,
    ) &&
    sameList(a.pii ?? NO_PII, b.pii ?? NO_PII, samePii) &&
    sameList([...a.activeHighlights], [...b.activeHighlights], (x, y) => x === y)
  );
}

/** The decorations each row was last given, handed out again while still equal so that an
 * unchanged row is not drawn again; a memo of the views, like the mention cache. */
class DecorationCache {
  private held = new Map<number, Decorations>();
  private next = new Map<number, Decorations>();

  reuse(paragraphId: number, fresh: Decorations): Decorations {
    const old = this.held.get(paragraphId);
    const decorations = old && sameDecorations(old, fresh) ? old : fresh;
    this.next.set(paragraphId, decorations);
    return decorations;
  }

  /** Ends a pass over the rows: the rows it did not reach are forgotten. */
  settle(): void {
    this.held = this.next;
    this.next = new Map();
  }
}

/** Active highlights: those under the cursor or overlapping the selection. */
export function activeHighlightIds(
  state: Pick<EditorState, "paragraphs" | "highlights">,
  selection: SelectionCarets | null,
): Set<number> {
  const ids = new Set<number>();
  if (!selection) return ids;
  const parts = selectedParts(
    selection.from,
    selection.to,
    (p) => state.paragraphs[p]?.text.length ?? 0,
  );
  for (const part of parts) {
    const paragraph = state.paragraphs[part.paragraph];
    if (!paragraph) continue;
    for (const h of state.highlights[paragraph.id] ?? []) {
      const hit = selection.collapsed
        ? h.charStart <= part.from && part.from <= h.charEnd
        : h.charStart < part.to && h.charEnd > part.from;
      if (hit) ids.add(h.id);
    }
  }
  return ids;
}

export interface WorkspaceProps {
  detail: TranscriptDetail;
  host: EditorHost;
  media: boolean;
  readOnly?: boolean;
  findOpen: boolean;
  setFindOpen: (open: boolean) => void;
  timeLabel: (seconds: number) => string;
  timeTitle: string;
  quickNames?: string[];
  scrollToSegment?: number | null;
  /** A suggestion's evidence to jump to: its paragraph and the words to find there. */
  evidenceJump?: EvidenceJump | null;
  recordingSeconds: number;
  confirm?: (message: string) => boolean;
}

export function TranscriptWorkspace({
  detail,
  host,
  media,
  readOnly = false,
  findOpen,
  setFindOpen,
  timeLabel,
  timeTitle,
  quickNames = NO_NAMES,
  scrollToSegment = null,
  evidenceJump = null,
  recordingSeconds,
  confirm = askUser,
}: WorkspaceProps) {
  const [editor] = useState(() => new TranscriptEditor(detail, host));
  const state = useSyncExternalStore(editor.subscribe, editor.getState);
  // A shown translation has only its text: the marks that point into the source text are left out.
  const translating = editor.translating;
  const playback = usePlayback();
  const showEdited = usePreferences((p) => p.showEditedMarker);
  const textRef = useRef<TranscriptTextHandle | null>(null);
  // The transcript's own selection stays while the focus works elsewhere on the page (a note in
  // the sidebar, the review bar): it keeps the active highlight and the cursor for the spots.
  // Highlighting acts only on a selection that is still in the transcript.
  const [selection, setSelection] = useState<SelectionCarets | null>(null);
  const [selectionInText, setSelectionInText] = useState(false);
  const [toolbar, setToolbar] = useState<{ top: number; left: number } | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [jumped, setJumped] = useState<{ id: number; caret: Caret } | null>(null);
  const [find, setFind] = useState<FindState>(EMPTY_FIND);

  // Newer data for the same job merges into the mounted editor.
  const firstDetail = useRef(detail);
  useEffect(() => {
    if (detail !== firstDetail.current) editor.mergeServer(detail);
  }, [detail, editor]);

  useEffect(() => {
    void editor.prune();
    const flush = () => editor.flushAll();
    window.addEventListener("blur", flush);
    window.addEventListener("beforeunload", flush);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("beforeunload", flush);
      editor.dispose();
    };
  }, [editor]);

  useEffect(() => {
    if (scrollToSegment === null || scrollToSegment < 0) return;
    const index = editor.getState().paragraphs.findIndex((p) => p.id === scrollToSegment);
    if (index >= 0) textRef.current?.scrollToParagraph(index);
  }, [editor, scrollToSegment]);

  // A suggestion's evidence: the playback moves to the words, the cursor is put before them.
  const jumpToText = (index: number, offset: number) => {
    const paragraph = editor.getState().paragraphs[index];
    if (!paragraph) return;
    const words = editor.getState().words[paragraph.id] ?? [];
    const word =
      words.find((w) => w.charStart <= offset && offset < w.charEnd) ??
      words.find((w) => w.charStart >= offset);
    if (media && playback.hasMedia)
      playback.seek(offset > 0 && word ? word.start : paragraph.start);
    textRef.current?.scrollToParagraph(index);
    textRef.current?.select({ paragraph: index, offset });
  };
  const jumpToEvidence = useEffectEvent(jumpToText);
  useEffect(() => {
    if (!evidenceJump) return;
    const index = editor.getState().paragraphs.findIndex((p) => p.id === evidenceJump.segmentId);
    if (index < 0) return;
    jumpToEvidence(
      index,
      evidenceOffset(editor.getState().paragraphs[index].text, evidenceJump.text),
    );
  }, [editor, evidenceJump]);

  // --- Find

  const matches = useMemo(
    () => (findOpen ? findMatches(state.paragraphs, find) : []),
    [findOpen, state.paragraphs, find],
  );
  const current = matches.length > 0 ? Math.min(find.index, matches.length - 1) : 0;
  useEffect(() => {
    if (findOpen && matches.length > 0) textRef.current?.scrollToParagraph(matches[current].index);
  }, [findOpen, matches, current]);

  const replaceMatch = (match: Match, text: string) =>
    editor.replaceRange(match.index, match.charStart, match.charEnd, text);
  const replaceCurrent = () => {
    if (matches.length === 0) return;
    replaceMatch(matches[current], find.replacement);
  };
  const replaceAll = () => {
    for (const match of [...matches].reverse()) replaceMatch(match, find.replacement);
    setFind((f) => ({ ...f, index: 0 }));
  };

  // --- Spots to check

  const queue = useMemo(
    () =>
      spotQueue(
        state.paragraphs.map((p) => ({ id: p.id, words: state.words[p.id] ?? [] })),
        state.rule,
        state.checked,
      ),
    [state.paragraphs, state.words, state.rule, state.checked],
  );
  const spotsByParagraph = useMemo(() => {
    const out = new Map<number, Spot[]>();
    for (const spot of queue.spots)
      out.set(spot.segmentId, [...(out.get(spot.segmentId) ?? []), spot]);
    return out;
  }, [queue]);

  const watcher = useRef<(() => void) | null>(null);
  const playWithContext = (spot: Spot) => {
    watcher.current?.();
    watcher.current = null;
    playback.seek(Math.max(0, spot.start - CONTEXT_BEFORE));
    playback.play();
    const stop = playback.subscribe((t) => {
      if (t >= spot.end + CONTEXT_AFTER && t <= spot.end + CONTEXT_AFTER + 1) {
        playback.pause();
        stop();
        watcher.current = null;
      } else if (t < spot.start - 0.75 || t > spot.end + CONTEXT_AFTER + 1) {
        stop();
        watcher.current = null;
      }
    });
    watcher.current = stop;
  };
  useEffect(() => () => watcher.current?.(), []);

  const cursor = (): Caret | null => selection?.from ?? null;
  const goToSpot = (spot: Spot | null) => {
    if (!spot) return;
    textRef.current?.select(
      { paragraph: spot.paragraph, offset: spot.charStart },
      { paragraph: spot.paragraph, offset: spot.charEnd },
    );
    textRef.current?.scrollToParagraph(spot.paragraph);
    if (media && playback.hasMedia) playWithContext(spot);
  };
  const freshQueue = () => {
    editor.flushAll();
    const s = editor.getState();
    return spotQueue(
      s.paragraphs.map((p) => ({ id: p.id, words: s.words[p.id] ?? [] })),
      s.rule,
      s.checked,
    ).spots;
  };
  const next = () => goToSpot(nextSpot(freshQueue(), cursor()));
  const previous = () => goToSpot(previousSpot(freshQueue(), cursor()));
  const confirmSpot = () => {
    const spots = freshQueue();
    const at = spotAt(spots, cursor());
    if (at) void editor.markChecked(at.marks);
    const rest = spots.filter((s) => s !== at);
    const target = nextSpot(rest, cursor());
    if (target) goToSpot(target);
    else if (selection) textRef.current?.select(selection.to);
  };

  // --- Highlights

  const active = useMemo(() => {
    let ids: Set<number>;
    if (
      jumped &&
      selection?.collapsed &&
      selection.from.paragraph === jumped.caret.paragraph &&
      selection.from.offset === jumped.caret.offset
    ) {
      ids = new Set([jumped.id]);
    } else {
      ids = activeHighlightIds(state, selection);
    }
    if (hovered !== null) ids.add(hovered);
    return ids;
  }, [state, selection, jumped, hovered]);

  const selectionParts = () =>
    selection && selectionInText && !selection.collapsed
      ? selectedParts(selection.from, selection.to, (p) => state.paragraphs[p]?.text.length ?? 0)
      : [];
  const highlightSelection = (color: string) => {
    if (translating) return;
    const parts = selectionParts();
    if (parts.length > 0) editor.addHighlights(parts, color);
    setToolbar(null);
  };
  const piiRegistry = usePrivacyRegistry(detail.job.id);
  const codeSelection = (category: string) => {
    const text = selectionParts()
      .map((part) => state.paragraphs[part.paragraph]?.text.slice(part.from, part.to) ?? "")
      .join(" ")
      .trim();
    setToolbar(null);
    if (selection) textRef.current?.select(selection.to);
    const jobId = detail.job.id;
    if (text !== "") void piiRegistry.apply(addPiiEntity({ jobId, category, text }));
  };

  const allHighlights = useMemo(
    () =>
      Object.values(state.highlights)
        .flat()
        .sort((a, b) => a.segmentId - b.segmentId || a.charStart - b.charStart),
    [state.highlights],
  );
  const paragraphIndex = useMemo(
    () => new Map(state.paragraphs.map((p, i) => [p.id, i])),
    [state.paragraphs],
  );
  const sidebarItems: SidebarItem[] = allHighlights.flatMap((h) => {
    const index = paragraphIndex.get(h.segmentId);
    if (index === undefined) return [];
    const paragraph = state.paragraphs[index];
    const words = state.words[h.segmentId] ?? [];
    const word =
      h.charStart > 0
        ? words.find((w) => w.charStart <= h.charStart && h.charStart < w.charEnd)
        : undefined;
    return [
      {
        highlight: h,
        text: paragraph.text.slice(
          Math.max(0, h.charStart),
          Math.min(paragraph.text.length, h.charEnd),
        ),
        time: media ? timeLabel(word ? word.start : paragraph.start) : null,
      },
    ];
  });
  const jumpTo = (h: Highlight) => {
    const index = paragraphIndex.get(h.segmentId);
    if (index === undefined) return;
    const word = (state.words[h.segmentId] ?? []).find(
      (w) => w.charStart <= h.charStart && h.charStart < w.charEnd,
    );
    if (media) playback.seek(h.charStart > 0 && word ? word.start : state.paragraphs[index].start);
    const caret = { paragraph: index, offset: h.charStart };
    textRef.current?.scrollToParagraph(index);
    textRef.current?.select(caret);
    setJumped({ id: h.id, caret });
  };
  const onlyActive = active.size === 1 ? [...active][0] : null;

  // --- Assistant edits: marks in the text, the banner and the popover

  const jobId = detail.job.id;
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
  const marksBy = useMemo(() => {
    const bySegment = new Map<number, AssistantEdit[]>();
    for (const e of assistantEdits)
      bySegment.set(e.segment_id, [...(bySegment.get(e.segment_id) ?? []), e]);
    const out = new Map<number, AiMark[]>();
    for (const p of state.paragraphs) {
      const edits = bySegment.get(p.id);
      if (edits) out.set(p.id, matchAssistantEdits(p.text, edits));
    }
    return out;
  }, [assistantEdits, state.paragraphs]);
  const resolveOne = (id: number, action: "accept" | "reject" | "keep" | "undo") => {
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

  // --- Personal data: the registry's names marked in the text, their popover, coding a selection

  const privacy = usePrivacyView(jobId);
  const piiState = usePrivacyState(jobId);
  const piiSource = useMemo(
    () => (piiState?.entities && !translating ? markSource(piiState) : null),
    [piiState, translating],
  );
  const [mentionCache] = useState(() => new MentionCache());
  const piiBy = useMemo(() => {
    const out = new Map<number, PiiMark[]>();
    if (!piiSource) return out;
    for (const p of state.paragraphs)
      out.set(p.id, paragraphMarks(piiSource, mentionCache, p.id, p.text));
    return out;
  }, [piiSource, state.paragraphs, mentionCache]);
  const [piiPopover, setPiiPopover] = useState<{
    mark: PiiMark;
    anchor: { bottom: number; left: number };
  } | null>(null);
  const closePiiPopover = useCallback(() => setPiiPopover(null), []);
  const onNameClick = (element: HTMLElement) => {
    const found = (piiBy.get(Number(element.dataset.piiSegment)) ?? []).find(
      (m) =>
        m.entityId === element.dataset.piiEntity &&
        m.surfaceNorm === element.dataset.piiNorm &&
        String(m.ordinal) === element.dataset.piiOrdinal,
    );
    if (!found) return;
    const rect = element.getBoundingClientRect();
    setPiiPopover({ mark: found, anchor: { bottom: rect.bottom, left: rect.left } });
  };
  const popoverEntity = piiPopover ? piiSource?.byId.get(piiPopover.mark.entityId) : undefined;

  const onTextClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.closest("[data-ai-edit]")) return onAiClick(event);
    const name = target.closest<HTMLElement>("[data-pii-kind]");
    // A drag that selects across a name is a selection, not a click on the name.
    if (name && (window.getSelection()?.isCollapsed ?? true)) onNameClick(name);
  };

  // --- Paragraph views, with decorations kept stable while nothing about them changed

  const [decorationCache] = useState(() => new DecorationCache());
  const views: ParagraphView[] = useMemo(() => {
    const hitsBy = new Map<number, { charStart: number; charEnd: number; active: boolean }[]>();
    matches.forEach((m, i) => {
      hitsBy.set(m.segmentId, [
        ...(hitsBy.get(m.segmentId) ?? []),
        { charStart: m.charStart, charEnd: m.charEnd, active: i === current },
      ]);
    });
    const out = state.paragraphs.map((paragraph, index) => {
      const highlights = state.highlights[paragraph.id] ?? [];
      const quiet = state.editedSinceMount.has(paragraph.id) || state.waiting.has(paragraph.id);
      const activeHere = highlights.filter((h) => active.has(h.id)).map((h) => h.id);
      const fresh: Decorations = {
        words: state.words[paragraph.id] ?? [],
        highlights,
        activeHighlights: activeHere.length > 0 ? new Set(activeHere) : NO_IDS,
        hits: hitsBy.get(paragraph.id) ?? [],
        lowConfidence: quiet ? [] : (spotsByParagraph.get(paragraph.id) ?? []),
        aiEdits: marksBy.get(paragraph.id) ?? NO_MARKS,
        pii: piiBy.get(paragraph.id) ?? NO_PII,
      };
      const decorations = decorationCache.reuse(paragraph.id, fresh);
      return { paragraph, index, decorations, wordSpans: media && !quiet, showEdited };
    });
    decorationCache.settle();
    return out;
  }, [
    state,
    matches,
    current,
    active,
    spotsByParagraph,
    media,
    showEdited,
    marksBy,
    piiBy,
    decorationCache,
  ]);

  // --- Speakers

  const offered = useMemo(
    () =>
      offeredSpeakers(
        state.speakers,
        state.paragraphs.map((p) => p.speakerKey),
      ),
    [state.speakers, state.paragraphs],
  );
  const speakerActions = useMemo<SpeakerActions>(
    () => ({
      assign: (segmentId, key) => void editor.assignSpeaker(segmentId, key),
      rename: (key, name) => void editor.renameSpeaker(key, name),
      add: (segmentId) => void editor.addSpeakerFor(segmentId),
      merge: (source, target) => void editor.mergeSpeakers(source, target),
      confirm,
    }),
    [editor, confirm],
  );
  const labelOf = useCallback(
    (paragraph: Paragraph) => (
      <SpeakerLabel
        segmentId={paragraph.id}
        speakerKey={paragraph.speakerKey}
        offered={offered}
        readOnly={readOnly}
        actions={speakerActions}
        quickNames={quickNames}
      />
    ),
    [offered, readOnly, speakerActions, quickNames],
  );

  // --- Selection and shortcuts

  const onHistory = useCallback((redo: boolean) => editor.history(redo), [editor]);

  const onSelection = useCallback((next: SelectionCarets | null) => {
    setSelectionInText(next !== null);
    if (next) setSelection(next);
    if (!next || next.collapsed) setToolbar(null);
  }, []);

  const onPointerUp = () => {
    const range = window.getSelection();
    if (!range || range.isCollapsed || range.rangeCount === 0) return;
    const rect = range.getRangeAt(0).getBoundingClientRect?.();
    if (translating) return;
    setToolbar({ top: (rect?.top ?? 0) - 44, left: (rect?.left ?? 0) + (rect?.width ?? 0) / 2 });
  };
  useEffect(() => {
    if (!toolbar) return;
    const onDown = (event: PointerEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest("[data-selection-toolbar]"))
        setToolbar(null);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [toolbar]);

  useShortcuts({
    togglePlay: () => media && playback.toggle(),
    seekBy: (delta) => media && playback.hasMedia && playback.seek(playback.currentTime() + delta),
    saveNow: () => editor.flushAll(),
    highlight: highlightSelection,
    openFind: () => setFindOpen(true),
    closeFind: () => setFindOpen(false),
    findOpen: () => findOpen,
    nextSpot: next,
    previousSpot: previous,
    confirmSpot,
    inTranscript: (element) => !!element && !!textRef.current?.root?.contains(element),
  });

  // A second-pass finding names its segment by position: the transcript jumps to its start.
  const showSegment = (position: number, offset = 0) => jumpToText(position, offset);

  const privacySegments = useMemo(() => {
    const names = new Map(state.speakers.map((s) => [s.key, s.name] as const));
    return state.paragraphs.map((p, i) => ({
      id: p.id,
      position: i,
      text: p.text,
      speaker: p.speakerKey === null ? null : (names.get(p.speakerKey) ?? p.speakerKey),
    }));
  }, [state.paragraphs, state.speakers]);

  // Skipping coded names while playing: each coded mention's words are jumped over.
  const codedAudio = useMemo(
    () =>
      media && privacy.skipCoded && piiState?.entities
        ? codedAudioSpans(piiState, (id) => state.words[id] ?? [])
        : [],
    [media, privacy.skipCoded, piiState, state.words],
  );
  useEffect(() => {
    if (!playback.playing || codedAudio.length === 0) return;
    return playback.subscribe((t) => {
      const to = skipPast(codedAudio, t);
      if (to !== null) playback.seek(to);
    });
  }, [playback, codedAudio]);

  return (
    <div className="flex min-h-0 flex-1">
      <div className="flex min-w-0 flex-1 flex-col">
        {findOpen && (
          <FindBar
            find={{ ...find, index: current }}
            matches={matches}
            readOnly={readOnly}
            onChange={(change) => setFind((f) => ({ ...f, ...change }))}
            onStep={(delta) =>
              matches.length > 0 &&
              setFind((f) => ({ ...f, index: (current + delta + matches.length) % matches.length }))
            }
            onReplace={replaceCurrent}
            onReplaceAll={replaceAll}
            onClose={() => setFindOpen(false)}
          />
        )}
        {!translating && (
          <>
            <SpotsBar
              queue={queue}
              recordingSeconds={recordingSeconds}
              onNext={next}
              onPrevious={previous}
              onConfirm={confirmSpot}
            />
            <AssistantEditsBanner
              edits={assistantEdits}
              error={aiError}
              onNext={nextAiMark}
              onAll={resolveAll}
            />
          </>
        )}
        <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3" onClick={onTextClick}>
          {privacy.codes && piiState && !translating ? (
            <CodedTranscript jobId={jobId} segments={privacySegments} state={piiState} />
          ) : (
            <TranscriptText
              editor={editor}
              views={views}
              readOnly={readOnly}
              media={media}
              timeLabelOf={timeLabel}
              timeTitle={timeTitle}
              labelOf={labelOf}
              waiting={state.waiting}
              handleRef={textRef}
              onSelection={onSelection}
              onPointerUp={onPointerUp}
              onHistory={onHistory}
            />
          )}
        </div>
      </div>
      {toolbar && !readOnly && (
        <FloatingToolbar data-selection-toolbar="" aria-label="Highlight selection" at={toolbar}>
          <span className="text-xs font-medium">Highlight</span>
          {PALETTE.map((p) => (
            <button
              key={p.color}
              type="button"
              title={`Highlight ${p.name}`}
              aria-label={`Highlight ${p.name}`}
              className="size-4 rounded-full border"
              style={{ backgroundColor: p.color }}
              onClick={() => highlightSelection(p.color)}
            />
          ))}
          <button
            type="button"
            aria-label="Remove highlight"
            title="Remove highlight"
            className="flex size-5 items-center justify-center rounded-full border text-xs"
            onClick={() => {
              editor.removeHighlightsIn(selectionParts());
              setToolbar(null);
            }}
          >
            ×
          </button>
          <span className="ml-2 text-xs font-medium">Code as</span>
          {CODE_AS.map((c) => (
            <button
              key={c.category}
              type="button"
              title={c.title}
              className="rounded border px-1.5 text-xs"
              onClick={() => codeSelection(c.category)}
            >
              {c.label}
            </button>
          ))}
        </FloatingToolbar>
      )}
      <SidePanelSlot id="privacy">
        {!translating && (
          <PrivacyPanel
            jobId={detail.job.id}
            segments={privacySegments}
            audio={media}
            onShowSegment={showSegment}
          />
        )}
      </SidePanelSlot>
      {piiPopover && popoverEntity && (
        <PiiPopover
          jobId={jobId}
          mark={piiPopover.mark}
          entity={popoverEntity}
          anchor={piiPopover.anchor}
          onClose={closePiiPopover}
        />
      )}
      {popoverEdit && aiPopover && (
        <AssistantEditPopover
          edit={popoverEdit}
          anchor={aiPopover.anchor}
          onResolve={(action) => resolveOne(popoverEdit.id, action)}
          onClose={() => setAiPopover(null)}
        />
      )}
      <SidePanelSlot id="highlights">
        {allHighlights.length > 0 && !translating && (
          <HighlightsSidebar
            items={sidebarItems}
            active={active}
            onlyActive={onlyActive}
            onHover={setHovered}
            onJump={jumpTo}
            onRecolor={(id, color) => void editor.recolorHighlight(id, color)}
            onDelete={(id) => void editor.deleteHighlightById(id)}
            onNote={(id, text) => void editor.renoteHighlight(id, text)}
          />
        )}
      </SidePanelSlot>
    </div>
  );
}
