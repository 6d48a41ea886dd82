// The transcript chat panel's width: dragged at its left edge, kept in local storage (written a
// moment after the last change, not on every pointer move) and held between bounds that follow
// the window.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from "react";

export const CHAT_WIDTH_KEY = "tolvanmere.editor.chatPanelWidth";
export const DEFAULT_CHAT_WIDTH = 448;
export const MIN_CHAT_WIDTH = 384;
const MAX_CHAT_WIDTH = 576;
const SAVE_DELAY_MS = 250;

/** At least 384 px, at most the smaller of 576 px and 60 % of the window. */
export function clampChatWidth(width: number, windowWidth: number): number {
  const max = Math.min(MAX_CHAT_WIDTH, windowWidth * 0.6);
  return Math.round(Math.max(MIN_CHAT_WIDTH, Math.min(width, max)));
}

/** The stored width, or the default for a missing, unreadable or non-positive value. */
export function storedChatWidth(raw: string | null): number {
  const value = raw === null ? NaN : Number(raw);
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_CHAT_WIDTH;
}

function readStored(): number {
  try {
    return storedChatWidth(localStorage.getItem(CHAT_WIDTH_KEY));
  } catch {
    return DEFAULT_CHAT_WIDTH;
  }
}

export function useChatPanelWidth() {
  const [wanted, setWanted] = useState(readStored);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const panel = useRef<HTMLElement | null>(null);
  const first = useRef(true);

  useEffect(() => {
    const resized = () => setWindowWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const timer = window.setTimeout(() => {
      try {
        localStorage.setItem(CHAT_WIDTH_KEY, String(wanted));
      } catch (error) {
        console.error("[chat] store panel width failed", error);
      }
    }, SAVE_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [wanted]);

  const width = clampChatWidth(wanted, windowWidth);

  const startDrag = useCallback((event: ReactPointerEvent<HTMLElement>) => {
    const box = panel.current;
    if (!box || event.button !== 0) return;
    event.preventDefault();
    const right = box.getBoundingClientRect().right;
    const move = (e: PointerEvent) =>
      setWanted(clampChatWidth(right - e.clientX, window.innerWidth));
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  }, []);

  const reset = useCallback(() => setWanted(DEFAULT_CHAT_WIDTH), []);

  return { width, panel, startDrag, reset };
}
