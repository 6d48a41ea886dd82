// The playback provider: owns the page's one media element and tells everyone the current time.
import {
  createContext,
  useContext,
  useEffect,
  useEffectEvent,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { playbackSource } from "../ipc/commands";
import { convertFileSrc } from "../ipc/shell";
import { isVideoPath } from "./document";

/** The address the media element loads a local file from; the one place that decides it. */
export function playbackUrl(path: string): string {
  return path === "" ? "" : convertFileSrc(path);
}

/** The file to play: the playable copy the backend names, else the job's own media path. */
export async function resolvePlaybackPath(jobId: string, mediaPath: string): Promise<string> {
  if (mediaPath === "") return "";
  try {
    const path = await playbackSource({ jobId });
    return typeof path === "string" && path !== "" ? path : mediaPath;
  } catch {
    return mediaPath;
  }
}

export const MEDIA_ERRORS: Record<number, string> = {
  1: "playback aborted",
  2: "network error",
  3: "decode error",
  4: "source not supported",
};

export type TimeListener = (seconds: number) => void;

export interface Playback {
  element: HTMLMediaElement | null;
  kind: "audio" | "video";
  playing: boolean;
  hasMedia: boolean;
  currentTime(): number;
  subscribe(listener: TimeListener): () => void;
  seek(seconds: number): void;
  play(): void;
  pause(): void;
  toggle(): void;
  setRate(rate: number): void;
}

const PlaybackContext = createContext<Playback | null>(null);

/** The element made for a source, and the changes to it that its maker alone performs. */
interface LoadedMedia {
  url: string;
  element: HTMLMediaElement;
  seek(seconds: number): void;
  setRate(rate: number): void;
}

export function usePlayback(): Playback {
  const playback = useContext(PlaybackContext);
  if (!playback) throw new Error("usePlayback outside a playback provider");
  return playback;
}

export function clampRate(rate: number): number {
  return Math.min(4, Math.max(0.25, rate));
}

interface PlaybackProviderProps {
  sourceUrl: string;
  /** The job holds a picture: shown whatever the file played is named. */
  video?: boolean;
  onError?: (reason: string) => void;
  seekRequest?: { seconds: number } | null;
  children: ReactNode;
}

export function PlaybackProvider({
  sourceUrl,
  video = false,
  onError,
  seekRequest,
  children,
}: PlaybackProviderProps) {
  const kind = video || isVideoPath(sourceUrl) ? "video" : "audio";
  const [loaded, setLoaded] = useState<LoadedMedia | null>(null);
  const [playing, setPlaying] = useState(false);
  const listeners = useRef(new Set<TimeListener>());
  const reportError = useEffectEvent((reason: string) => onError?.(reason));
  // Only the element made for the source now shown counts; an empty source has none.
  const shown = loaded && loaded.url === sourceUrl ? loaded : null;
  const element = shown?.element ?? null;

  useEffect(() => {
    if (sourceUrl === "") return;
    const media = document.createElement(kind);
    media.preload = "auto";
    media.src = sourceUrl;
    // The video pane adopts the element as it is.
    if (kind === "video") media.className = "h-full w-full object-contain";
    let frame = 0;
    const notify = () => {
      const t = media.currentTime;
      for (const listener of listeners.current) listener(t);
    };
    const loop = () => {
      notify();
      frame = requestAnimationFrame(loop);
    };
    const onPlay = () => {
      setPlaying(true);
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(loop);
    };
    const onPause = () => {
      setPlaying(false);
      cancelAnimationFrame(frame);
      notify();
    };
    const onTime = () => {
      if (media.paused) notify();
    };
    const onFailure = () => {
      cancelAnimationFrame(frame);
      setPlaying(false);
      const code = media.error?.code ?? 0;
      reportError(MEDIA_ERRORS[code] ?? "unknown audio error");
    };
    media.addEventListener("play", onPlay);
    media.addEventListener("pause", onPause);
    media.addEventListener("ended", onPause);
    media.addEventListener("timeupdate", onTime);
    media.addEventListener("error", onFailure);
    setLoaded({
      url: sourceUrl,
      element: media,
      seek: (t) => {
        media.currentTime = t;
      },
      setRate: (rate) => {
        media.playbackRate = clampRate(rate);
      },
    });
    return () => {
      cancelAnimationFrame(frame);
      media.removeEventListener("play", onPlay);
      media.removeEventListener("pause", onPause);
      media.removeEventListener("ended", onPause);
      media.removeEventListener("timeupdate", onTime);
      media.removeEventListener("error", onFailure);
      media.pause?.();
      media.removeAttribute("src");
      media.remove();
      setPlaying(false);
    };
  }, [sourceUrl, kind]);

  const playback = useMemo<Playback>(() => {
    const notify = (t: number) => {
      for (const listener of listeners.current) listener(t);
    };
    const play = () => {
      if (!element) return;
      try {
        const started = element.play();
        if (started && typeof started.catch === "function") started.catch(() => {});
      } catch {
        // The web view may refuse to start; nothing to do.
      }
    };
    return {
      element,
      kind,
      playing,
      hasMedia: element !== null,
      currentTime: () => element?.currentTime ?? 0,
      subscribe(listener) {
        listeners.current.add(listener);
        listener(element?.currentTime ?? 0);
        return () => listeners.current.delete(listener);
      },
      seek(seconds) {
        const t = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
        shown?.seek(t);
        notify(t);
      },
      play,
      pause: () => element?.pause(),
      toggle() {
        if (!element) return;
        if (element.paused) play();
        else element.pause();
      },
      setRate(rate) {
        shown?.setRate(rate);
      },
    };
  }, [shown, element, kind, playing]);

  // A seek request waits until the element knows its duration.
  useEffect(() => {
    if (!element || !seekRequest) return;
    const target = Math.max(0, seekRequest.seconds);
    if (Number.isFinite(element.duration) && element.duration > 0) {
      playback.seek(target);
      return;
    }
    const onReady = () => playback.seek(target);
    element.addEventListener("loadedmetadata", onReady, { once: true });
    return () => element.removeEventListener("loadedmetadata", onReady);
  }, [element, seekRequest, playback]);

  return <PlaybackContext.Provider value={playback}>{children}</PlaybackContext.Provider>;
}
