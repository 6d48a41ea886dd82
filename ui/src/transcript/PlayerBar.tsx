// The player bar at the bottom of a media project: transport, waveform, zoom, time, speed, help.
import { Keyboard, Minus, Pause, Play, Plus, RotateCcw, RotateCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../components/ui/menu";
import { usePlayback } from "./playback";
import { SHORTCUT_LABELS, SHORTCUT_ROWS } from "./shortcuts";

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2];
const ZOOMS = [1, 2, 4, 8];
export const BARS = 400;

/** A speed factor with two decimals, trailing zeros and point removed, and "×". */
export function speedLabel(rate: number): string {
  return `${rate.toFixed(2).replace(/0+$/, "").replace(/\.$/, "")}×`;
}

/** The placeholder waveform shown until real peaks exist. */
export function placeholderPeaks(): number[] {
  return Array.from({ length: BARS }, (_, n) => {
    const a = 0.25 + 0.65 * Math.sin((Math.PI * n) / BARS);
    const i = 0.55 * Math.abs(Math.sin(0.73 * n)) * Math.abs(Math.sin(0.19 * n + 1.1));
    const v = (Math.imul(n, 1664525) + 1013904223) | 0;
    const o = 0.08 * (v / 2 ** 31 - 1);
    return Math.min(1, Math.max(0.04, (i + o) * a));
  });
}

/** 400 peaks of the first channel: each block's largest absolute sample over the largest of all. */
export function peaksOf(samples: ArrayLike<number>, bars = BARS): number[] | null {
  const block = Math.max(1, Math.floor(samples.length / bars));
  const peaks = Array.from({ length: bars }, (_, b) => {
    let peak = 0;
    const end = Math.min(samples.length, (b + 1) * block);
    for (let i = b * block; i < end; i += 1) peak = Math.max(peak, Math.abs(samples[i]));
    return peak;
  });
  const top = Math.max(...peaks);
  return top > 0 ? peaks.map((p) => p / top) : null;
}

// Larger files would be decoded whole in memory; they keep the placeholder.
const MAX_DECODED_BYTES = 256 * 1024 * 1024;

/** Decodes the media and returns its peaks; null on any failure. Calls nothing once `cancelled`. */
async function loadPeaks(url: string, cancelled: () => boolean): Promise<number[] | null> {
  const Context = window.AudioContext;
  if (!Context) return null;
  try {
    const response = await fetch(url);
    const size = Number(response.headers.get("content-length"));
    if (!response.ok || size > MAX_DECODED_BYTES || cancelled()) return null;
    const data = await response.arrayBuffer();
    if (data.byteLength > MAX_DECODED_BYTES || cancelled()) return null;
    const context = new Context();
    try {
      const audio = await context.decodeAudioData(data);
      return cancelled() ? null : peaksOf(audio.getChannelData(0));
    } finally {
      void context.close();
    }
  } catch {
    return null;
  }
}

/** The first visible bar: the playhead stays at 40 % of the width until the ends. */
export function firstVisibleBar(time: number, duration: number, zoom: number): number {
  const visible = BARS / zoom;
  const playhead = duration > 0 ? (time / duration) * BARS : 0;
  return Math.min(Math.max(playhead - 0.4 * visible, 0), BARS - visible);
}

/** The time a click at fraction x of the waveform's width seeks to. */
export function waveformSeek(x: number, time: number, duration: number, zoom: number): number {
  const visible = BARS / zoom;
  const first = firstVisibleBar(time, duration, zoom);
  return Math.min(duration, Math.max(0, ((first + x * visible) / BARS) * duration));
}

function Waveform({ duration, zoom }: { duration: number; zoom: number }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playback = usePlayback();
  const peaks = useRef(placeholderPeaks());
  const time = useRef(0);
  const drawRef = useRef<() => void>(() => {});

  const source = playback.element?.getAttribute("src") ?? "";
  useEffect(() => {
    peaks.current = placeholderPeaks();
    drawRef.current();
    if (source === "") return;
    let gone = false;
    void loadPeaks(source, () => gone).then((real) => {
      if (gone || !real) return;
      peaks.current = real;
      drawRef.current();
    });
    return () => {
      gone = true;
    };
  }, [source]);

  useEffect(() => {
    const draw = () => {
      const canvas = canvasRef.current;
      const width = canvas?.clientWidth ?? 0;
      const height = canvas?.clientHeight ?? 0;
      // Nothing to draw before layout gives the canvas a size.
      const context = canvas && width > 0 && height > 0 ? canvas.getContext("2d") : null;
      if (!canvas || !context) return;
      const ratio = window.devicePixelRatio || 1;
      canvas.width = width * ratio;
      canvas.height = height * ratio;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      const visible = BARS / zoom;
      const first = firstVisibleBar(time.current, duration, zoom);
      const playhead = duration > 0 ? (time.current / duration) * BARS : 0;
      const pitch = width / visible;
      const spacing = Math.max(0.5, 0.18 * pitch);
      const dark = document.documentElement.classList.contains("dark");
      for (let n = Math.floor(first); n < Math.min(BARS, first + visible + 1); n += 1) {
        const barHeight = Math.max(2, peaks.current[n] * 0.82 * height);
        context.fillStyle =
          n < playhead ? (dark ? "#CBD5E1" : "#1F2937") : dark ? "#2D3748" : "#D6DAE0";
        context.fillRect((n - first) * pitch, (height - barHeight) / 2, pitch - spacing, barHeight);
      }
      context.fillStyle = "oklch(0.62 0.19 220)";
      context.fillRect((playhead - first) * pitch, 0, 1.5, height);
    };
    drawRef.current = draw;
    const unsubscribe = playback.subscribe((t) => {
      time.current = t;
      draw();
    });
    window.addEventListener("resize", draw);
    return () => {
      unsubscribe();
      window.removeEventListener("resize", draw);
    };
  }, [playback, duration, zoom]);

  return (
    <canvas
      ref={canvasRef}
      aria-label="Waveform"
      className="h-[52px] min-w-0 flex-1 cursor-crosshair"
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        const x = box.width > 0 ? (event.clientX - box.left) / box.width : 0;
        playback.seek(waveformSeek(x, playback.currentTime(), duration, zoom));
      }}
    />
  );
}

function SpeedMenu({ speed, onSpeed }: { speed: number; onSpeed: (rate: number) => void }) {
  return (
    <Menu>
      <MenuTrigger asChild>
        <button type="button" className="rounded border px-2 py-0.5 text-xs">
          {speedLabel(speed)}
        </button>
      </MenuTrigger>
      <MenuContent align="end">
        {SPEEDS.map((rate) => (
          <MenuItem key={rate} onSelect={() => onSpeed(rate)}>
            {speedLabel(rate)}
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

/** The keyboard shortcuts, shown while the pointer or the focus is on their button. */
function ShortcutHelp() {
  const [help, setHelp] = useState(false);
  return (
    <div
      className="relative"
      onMouseEnter={() => setHelp(true)}
      onMouseLeave={() => setHelp(false)}
    >
      <button
        type="button"
        aria-label="Keyboard shortcuts"
        onFocus={() => setHelp(true)}
        onBlur={() => setHelp(false)}
      >
        <Keyboard className="size-4" />
      </button>
      {help && (
        <div
          role="tooltip"
          className="absolute right-0 bottom-8 z-20 w-72 rounded-md border bg-popover p-3 text-xs shadow-md"
        >
          <div className="mb-2 font-semibold">Keyboard shortcuts</div>
          <table className="w-full">
            <tbody>
              {SHORTCUT_ROWS.map((row) => (
                <tr key={row.label}>
                  <td className="py-0.5">{row.label}</td>
                  <td className="py-0.5 text-right font-mono">{row.keys.join(" or ")}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="mt-2 text-muted-foreground">
            Plain Space / ← → only when focus is outside the transcript. The player's round arrow
            buttons jump 15s.
          </p>
        </div>
      )}
    </div>
  );
}

export function PlayerBar({
  initialDuration,
  label,
}: {
  initialDuration: number;
  label: (seconds: number) => string;
}) {
  const playback = usePlayback();
  const [speed, setSpeed] = useState(1);
  const [zoom, setZoom] = useState(1);
  const [duration, setDuration] = useState(initialDuration);
  const timeRef = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const element = playback.element;
    if (!element) return;
    const onDuration = () => {
      if (Number.isFinite(element.duration) && element.duration > 0) setDuration(element.duration);
    };
    element.addEventListener("durationchange", onDuration);
    element.addEventListener("loadedmetadata", onDuration);
    return () => {
      element.removeEventListener("durationchange", onDuration);
      element.removeEventListener("loadedmetadata", onDuration);
    };
  }, [playback.element]);

  // The time label is rewritten in place on every tick.
  useEffect(
    () =>
      playback.subscribe((t) => {
        if (timeRef.current) timeRef.current.textContent = label(t);
      }),
    [playback, label],
  );

  const seekBy = (delta: number) => playback.seek(playback.currentTime() + delta);
  const zoomIndex = ZOOMS.indexOf(zoom);
  return (
    <div className="flex h-[68px] shrink-0 items-center gap-3 border-t bg-background px-4">
      <button
        type="button"
        aria-label="Back 15s"
        title={`Back 15s  ·  ${SHORTCUT_LABELS.back5} −5s  ·  ${SHORTCUT_LABELS.back10} −10s`}
        onClick={() => seekBy(-15)}
      >
        <RotateCcw className="size-4" />
      </button>
      <button
        type="button"
        aria-label={playback.playing ? "Pause" : "Play"}
        title={`${playback.playing ? "Pause" : "Play"}  ·  ${SHORTCUT_LABELS.play}  ·  Space`}
        className="flex size-9 items-center justify-center rounded-full bg-primary text-primary-foreground"
        onClick={playback.toggle}
      >
        {playback.playing ? <Pause className="size-4" /> : <Play className="size-4" />}
      </button>
      <button
        type="button"
        aria-label="Forward 15s"
        title={`Forward 15s  ·  ${SHORTCUT_LABELS.forward5} +5s  ·  ${SHORTCUT_LABELS.forward10} +10s`}
        onClick={() => seekBy(15)}
      >
        <RotateCw className="size-4" />
      </button>
      <Waveform duration={duration} zoom={zoom} />
      <button
        type="button"
        title="Zoom out (see more)"
        aria-label="Zoom out (see more)"
        disabled={zoom === 1}
        onClick={() => setZoom(ZOOMS[zoomIndex - 1])}
      >
        <Minus className="size-4" />
      </button>
      <span className="w-6 text-center text-xs tabular-nums">{zoom}×</span>
      <button
        type="button"
        title="Zoom in (see less)"
        aria-label="Zoom in (see less)"
        disabled={zoom === 8}
        onClick={() => setZoom(ZOOMS[zoomIndex + 1])}
      >
        <Plus className="size-4" />
      </button>
      <span className="font-mono text-xs tabular-nums">
        <span ref={timeRef}>{label(0)}</span>/{label(duration)}
      </span>
      <SpeedMenu
        speed={speed}
        onSpeed={(rate) => {
          setSpeed(rate);
          playback.setRate(rate);
        }}
      />
      <ShortcutHelp />
    </div>
  );
}
