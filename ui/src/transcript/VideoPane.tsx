// The video pane above the transcript: adopts the provider's video element and can be resized.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { usePlayback } from "./playback";

// Kept in the web view's local storage beside the other interface preferences.
const HEIGHT_KEY = "tolvanmere.editor.videoHeight";
const DEFAULT_HEIGHT = 360;
const MIN_HEIGHT = 160;
const WRITE_DELAY_MS = 250;

function storedHeight(): number {
  const value = Number(window.localStorage.getItem(HEIGHT_KEY));
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_HEIGHT;
}

export function clampVideoHeight(height: number, windowHeight: number): number {
  return Math.min(Math.max(height, MIN_HEIGHT), 0.7 * windowHeight);
}

export function VideoPane() {
  const playback = usePlayback();
  const holder = useRef<HTMLDivElement>(null);
  const pane = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(storedHeight);

  useEffect(() => {
    const element = playback.element;
    const box = holder.current;
    if (!element || !box || playback.kind !== "video") return;
    box.appendChild(element);
    return () => {
      if (element.parentElement === box) box.removeChild(element);
    };
  }, [playback.element, playback.kind]);

  useEffect(() => {
    const timer = setTimeout(
      () => window.localStorage.setItem(HEIGHT_KEY, String(height)),
      WRITE_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [height]);

  const onPointerDown = (event: ReactPointerEvent) => {
    event.preventDefault();
    const move = (e: PointerEvent) => {
      const top = pane.current?.getBoundingClientRect().top ?? 0;
      setHeight(clampVideoHeight(e.clientY - top, window.innerHeight));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div ref={pane} className="shrink-0">
      <div className="flex justify-center bg-black" style={{ height }}>
        <div ref={holder} className="h-full w-full max-w-[1280px]" />
      </div>
      <div
        role="separator"
        aria-label="Resize video pane"
        title="Drag to resize • double-click to reset"
        className="h-1.5 cursor-row-resize bg-border"
        onPointerDown={onPointerDown}
        onDoubleClick={() => setHeight(DEFAULT_HEIGHT)}
      />
    </div>
  );
}
