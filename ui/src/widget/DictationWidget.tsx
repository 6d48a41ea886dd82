import { useCallback, useEffect, useEffectEvent, useRef, useState, type ReactNode } from "react";
import { ClipboardCheck, Loader2, Mic, ShieldAlert, X } from "lucide-react";
import {
  cancelDictation,
  dictationAccessibilitySettingsUrl,
  pasteDictationText,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import { errorCode } from "../ipc/errors";
import { openUrl } from "../ipc/shell";
import { useListener } from "../ipc/useListener";
import { getCurrentWindow } from "../ipc/window";
import { cn } from "../lib/cn";
import { keyCombo, MOD } from "../lib/platform";

export const PASTE_DEDUP_MS = 800;
export const AUTO_HIDE_MS = 4000;
/** Long enough to read where the words went. */
export const NOTICE_HIDE_MS = 8000;

export const NO_WINDOW_TITLE = "Not typed: on the clipboard";
export const NO_WINDOW_TEXT = `No window was in front. Paste with ${keyCombo(MOD, "V")}; it replaced what you had copied.`;

export type WidgetState =
  | { kind: "hidden" | "starting" | "listening" | "recording" | "inferring" }
  /** The words were delivered, but not where the user may have looked for them. */
  | { kind: "notice"; title: string; message: string }
  | {
      kind: "error";
      title: string;
      message: string;
      needsAccessibility: boolean;
      retryAllowed: boolean;
    };

type PlainKind = "hidden" | "starting" | "listening" | "recording" | "inferring";

const PHASES: Record<string, PlainKind> = {
  starting: "starting",
  listening: "listening",
  recording: "recording",
  inferring: "inferring",
};

/** Fill width of the level bar in percent: never below 6 so that silence still shows. */
export function levelWidth(level: number): number {
  const value = Number.isFinite(level) ? level : 0;
  return Math.min(100, Math.max(6, Math.round(value * 100)));
}

/** A paste refused until the user allows it: the system's settings help, a retry does not. */
export function needsAccessibility(error: unknown): boolean {
  return errorCode(error) === "unavailable";
}

function windowRequest(action: "show" | "hide") {
  const current = getCurrentWindow();
  (action === "show" ? current.show() : current.hide()).catch((error: unknown) =>
    console.error(`[dictation] window ${action} refused:`, error),
  );
}

function openAccessibilitySettings() {
  dictationAccessibilitySettingsUrl().then(
    (url) => {
      if (url)
        openUrl(url).catch((error: unknown) =>
          console.error("[dictation] open settings failed:", error),
        );
    },
    (error: unknown) => console.error("[dictation] settings address failed:", error),
  );
}

export default function DictationWidget() {
  const [state, setState] = useState<WidgetState>({ kind: "hidden" });
  const [level, setLevel] = useState(0);
  const lastPaste = useRef<{ text: string; at: number } | null>(null);
  const retryText = useRef<string | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const cancelAutoHide = useCallback(() => clearTimeout(hideTimer.current), []);
  const startAutoHide = useCallback(
    (after = AUTO_HIDE_MS) => {
      cancelAutoHide();
      hideTimer.current = setTimeout(() => {
        setState({ kind: "hidden" });
        windowRequest("hide");
      }, after);
    },
    [cancelAutoHide],
  );
  useEffect(() => cancelAutoHide, [cancelAutoHide]);

  const paste = useCallback(
    async (text: string, retry = false) => {
      const now = Date.now();
      const last = lastPaste.current;
      // The same result can be delivered twice; paste it once.
      if (!retry && last && last.text === text && now - last.at < PASTE_DEDUP_MS) return;
      lastPaste.current = { text, at: now };
      retryText.current = text;
      try {
        const went = await pasteDictationText({ text });
        if (went === "clipboard_no_window") {
          // Nothing was typed and the user's own clipboard text is gone: say so.
          windowRequest("show");
          setState({ kind: "notice", title: NO_WINDOW_TITLE, message: NO_WINDOW_TEXT });
          startAutoHide(NOTICE_HIDE_MS);
          return;
        }
        setState({ kind: "hidden" });
      } catch (error) {
        const message = errorMessage(error);
        const accessibility = needsAccessibility(error);
        windowRequest("show");
        setState({
          kind: "error",
          title: accessibility ? "Grant Accessibility" : "Paste failed",
          message,
          needsAccessibility: accessibility,
          retryAllowed: true,
        });
        if (accessibility) cancelAutoHide();
        else startAutoHide();
      }
    },
    [cancelAutoHide, startAutoHide],
  );

  useListener<{ phase?: string }>(EVENTS.dictationStateChanged, ({ payload }) => {
    const phase = payload?.phase ?? "";
    if (phase === "idle" || phase === "aborted") setLevel(0);
    // A standing error or notice stays until the user or its timer removes it.
    if (state.kind === "error" || state.kind === "notice") return;
    setState({ kind: PHASES[phase] ?? "hidden" });
  });

  useListener<number>(EVENTS.dictationLevel, ({ payload }) => {
    if (typeof payload === "number") setLevel(payload);
  });

  useListener<{ event?: string; text?: string; title?: string; message?: string }>(
    EVENTS.dictationEvent,
    ({ payload }) => {
      if (payload?.event === "result") {
        void paste(String(payload.text ?? ""));
        return;
      }
      windowRequest("show");
      setState({
        kind: "error",
        title: String(payload?.title ?? ""),
        message: String(payload?.message ?? ""),
        needsAccessibility: false,
        retryAllowed: false,
      });
      startAutoHide();
    },
  );

  const dismiss = () => {
    cancelAutoHide();
    setState({ kind: "hidden" });
    windowRequest("hide");
  };

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    cancelAutoHide();
    if (state.kind === "error" || state.kind === "notice") windowRequest("hide");
    else if (state.kind !== "hidden") {
      cancelDictation().catch(() => {
        // Cancelling is best effort; the widget hides either way.
      });
    }
    setState({ kind: "hidden" });
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const retry = () => {
    if (retryText.current === null) return;
    cancelAutoHide();
    void paste(retryText.current, true);
  };

  if (state.kind === "hidden") return null;
  return (
    <Card>
      <Row
        state={state}
        level={level}
        onOpen={openAccessibilitySettings}
        onRetry={retry}
        onDismiss={dismiss}
      />
    </Card>
  );
}

function Card({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div
      data-testid="dictation-card"
      className={cn(
        "flex h-screen w-screen items-center gap-3 rounded-2xl border border-zinc-200 bg-white/95 px-3 py-2",
        "shadow-2xl backdrop-blur transition-opacity duration-150",
        shown ? "opacity-100" : "opacity-0",
      )}
    >
      {children}
    </div>
  );
}

function Badge({ className, children }: { className: string; children: ReactNode }) {
  return (
    <span
      className={cn(
        "relative flex size-9 shrink-0 items-center justify-center rounded-full",
        className,
      )}
    >
      {children}
    </span>
  );
}

const ESC_HINT = <span className="text-[10px] tracking-wider text-zinc-500 uppercase">Esc</span>;

function Row({
  state,
  level,
  onOpen,
  onRetry,
  onDismiss,
}: {
  state: WidgetState;
  level: number;
  onOpen: () => void;
  onRetry: () => void;
  onDismiss: () => void;
}) {
  switch (state.kind) {
    case "listening":
    case "recording":
      return (
        <>
          <Badge className="bg-rose-500/10">
            <span className="absolute inset-0 animate-ping rounded-full bg-rose-500/40" />
            <Mic className="relative size-4 text-rose-600" />
          </Badge>
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <span className="text-sm font-medium text-zinc-800">
              {state.kind === "listening" ? "Listening…" : "Recording"}
            </span>
            <div className="h-1 w-full overflow-hidden rounded-full bg-rose-500/15">
              <div
                data-testid="level-fill"
                className="h-full rounded-full bg-rose-500 transition-[width] duration-75"
                style={{ width: `${levelWidth(level)}%` }}
              />
            </div>
          </div>
          {ESC_HINT}
        </>
      );
    case "starting":
      return (
        <>
          <Badge className="bg-zinc-100">
            <Mic className="size-4 text-zinc-500" />
          </Badge>
          <span className="flex-1 text-sm font-medium text-zinc-500">Starting mic…</span>
          {ESC_HINT}
        </>
      );
    case "inferring":
      return (
        <>
          <Badge className="bg-violet-500/10">
            <Loader2 className="size-4 animate-spin text-violet-600" />
          </Badge>
          <span className="flex-1 text-sm font-medium text-zinc-800">Thinking…</span>
        </>
      );
    case "notice":
      return (
        <>
          <Badge className="bg-sky-500/10">
            <ClipboardCheck className="size-4 text-sky-600" />
          </Badge>
          <div className="flex min-w-0 flex-1 flex-col" role="status" data-dictation-notice="">
            <span className="truncate text-xs font-medium text-zinc-800">{state.title}</span>
            <span className="line-clamp-2 text-xs text-zinc-500" title={state.message}>
              {state.message}
            </span>
          </div>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={onDismiss}
            className="text-zinc-500 hover:text-zinc-700"
          >
            <X className="size-4" />
          </button>
        </>
      );
    case "error": {
      const line = state.needsAccessibility ? "Allow Tolvanmere in System Settings" : state.message;
      return (
        <>
          <Badge className="bg-amber-500/10">
            <ShieldAlert className="size-4 text-amber-600" />
          </Badge>
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-xs font-medium text-zinc-800">{state.title}</span>
            <span className="line-clamp-2 text-xs text-zinc-500" title={state.message}>
              {line}
            </span>
          </div>
          {state.needsAccessibility ? (
            <button
              type="button"
              onClick={onOpen}
              className="rounded-md bg-amber-500 px-2 py-1 text-xs font-medium text-gray-950"
            >
              Open
            </button>
          ) : (
            state.retryAllowed && (
              <button
                type="button"
                onClick={onRetry}
                className="rounded-md bg-zinc-800 px-2 py-1 text-xs font-medium text-white"
              >
                Retry
              </button>
            )
          )}
          <button
            type="button"
            aria-label="Dismiss"
            onClick={onDismiss}
            className="text-zinc-500 hover:text-zinc-700"
          >
            <X className="size-4" />
          </button>
        </>
      );
    }
    case "hidden":
      return null;
  }
}
