// The one column beside the transcript. Every side panel (personal data, highlights, suggestions,
// redactions, notes, chat) is drawn into it, one at a time, with tabs when several are open: side
// by side they left the transcript a strip too narrow to read. Where even one panel would leave
// less than a readable width, the column lies over the transcript's right side instead.
import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "../lib/cn";

export type SidePanelId =
  "privacy" | "highlights" | "suggestions" | "redactions" | "notes" | "chat";

// Tab order, left to right.
const ORDER: SidePanelId[] = [
  "chat",
  "notes",
  "suggestions",
  "privacy",
  "highlights",
  "redactions",
];

export const SIDE_PANEL_LABELS: Record<SidePanelId, string> = {
  chat: "Chat",
  notes: "Notes",
  suggestions: "AI suggestions",
  privacy: "Privacy",
  highlights: "Highlights",
  redactions: "Redactions",
};

interface SideColumnApi {
  target: HTMLElement | null;
  active: SidePanelId | null;
  setPresent(id: SidePanelId, present: boolean): void;
}

const SideColumnContext = createContext<SideColumnApi | null>(null);

/** The panel shown: the one that appeared last (opened, or a first highlight made) while it stays
 * open, else the first open one. */
export function nextActive(
  present: readonly SidePanelId[],
  active: SidePanelId | null,
  change: { id: SidePanelId; present: boolean } | null,
): SidePanelId | null {
  if (change?.present) return change.id;
  if (active !== null && present.includes(active)) return active;
  return ORDER.find((id) => present.includes(id)) ?? null;
}

/** The column's state: the panels that draw, the one shown, and where they draw. SideColumnScope
 * gives it to the panels inside, SideColumn draws the column. */
export interface SideColumnState {
  api: SideColumnApi;
  present: SidePanelId[];
  select: (id: SidePanelId) => void;
  setTarget: (element: HTMLElement | null) => void;
}

export function useSideColumn(): SideColumnState {
  const [target, setTarget] = useState<HTMLElement | null>(null);
  const [present, setPresentList] = useState<SidePanelId[]>([]);
  const [active, setActive] = useState<SidePanelId | null>(null);
  const setPresent = useCallback((id: SidePanelId, shown: boolean) => {
    setPresentList((list) => {
      if (list.includes(id) === shown) return list;
      const next = shown
        ? ORDER.filter((p) => p === id || list.includes(p))
        : list.filter((p) => p !== id);
      setActive((current) => nextActive(next, current, { id, present: shown }));
      return next;
    });
  }, []);

  const api = useMemo<SideColumnApi>(
    () => ({ target, active, setPresent }),
    [target, active, setPresent],
  );
  return { api, present, select: setActive, setTarget };
}

export function SideColumnScope({
  side,
  children,
}: {
  side: SideColumnState;
  children: ReactNode;
}) {
  return <SideColumnContext.Provider value={side.api}>{children}</SideColumnContext.Provider>;
}

/** The narrowest transcript that still reads as text beside the column. */
export const MIN_TRANSCRIPT_WIDTH = 480;

/** Whether the column lies over the transcript: beside it, the transcript would be narrower than
 * MIN_TRANSCRIPT_WIDTH in a row of `rowWidth`. */
export function overlaysTranscript(rowWidth: number, columnWidth: number): boolean {
  return columnWidth > 0 && rowWidth - columnWidth < MIN_TRANSCRIPT_WIDTH;
}

/** Watches the column and the row it sits in. The row's width does not depend on the column (the
 * transcript takes what is left), so lying over it or beside it cannot flip back and forth. */
function useOverlay(column: HTMLElement | null): boolean {
  const [overlay, setOverlay] = useState(false);
  useLayoutEffect(() => {
    const row = column?.parentElement;
    if (!column || !row) return;
    const measure = () => setOverlay(overlaysTranscript(row.clientWidth, column.offsetWidth));
    measure();
    // jsdom has no ResizeObserver: there the column is measured once.
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    observer.observe(column);
    return () => observer.disconnect();
  }, [column]);
  return overlay;
}

export function SideColumn({ side }: { side: SideColumnState }) {
  const { present, select, setTarget } = side;
  const active = side.api.active;
  const [column, setColumn] = useState<HTMLDivElement | null>(null);
  const overlay = useOverlay(column);
  return (
    <div
      ref={setColumn}
      className={cn(
        "z-10 flex min-h-0 shrink-0 flex-col bg-(--paper)",
        overlay ? "absolute inset-y-0 right-0 max-w-full shadow-float" : "relative",
        present.length === 0 && "hidden",
      )}
      data-side-column={overlay ? "overlay" : "beside"}
    >
      {present.length > 1 && (
        <div
          role="tablist"
          aria-label="Side panels"
          className="flex shrink-0 gap-1 border-b border-l px-2 pt-1"
        >
          {present.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={id === active}
              className={cn(
                "rounded-t px-2 py-1 text-xs",
                id === active
                  ? "border border-b-0 bg-card font-medium"
                  : "text-muted-foreground hover:text-foreground",
              )}
              onClick={() => select(id)}
            >
              {SIDE_PANEL_LABELS[id]}
            </button>
          ))}
        </div>
      )}
      <div ref={setTarget} className="flex min-h-0 flex-1" />
    </div>
  );
}

/** A side panel: drawn into the page's side column when it has one (inline otherwise), and
 * counted as open while it draws anything. */
export function SidePanelSlot({ id, children }: { id: SidePanelId; children: ReactNode }) {
  const api = useContext(SideColumnContext);
  const wrapper = useRef<HTMLDivElement | null>(null);
  const setPresent = api?.setPresent;
  useLayoutEffect(() => {
    const element = wrapper.current;
    if (!element || !setPresent) return;
    const report = () => setPresent(id, element.childElementCount > 0);
    report();
    const observer = new MutationObserver(report);
    observer.observe(element, { childList: true });
    return () => {
      observer.disconnect();
      setPresent(id, false);
    };
  }, [id, setPresent, api?.target]);
  if (!api) return <>{children}</>;
  if (!api.target) return null;
  return createPortal(
    <div
      ref={wrapper}
      data-side-panel={id}
      className={cn("flex min-h-0", api.active !== id && "hidden")}
    >
      {children}
    </div>,
    api.target,
  );
}
