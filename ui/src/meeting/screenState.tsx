// Whether a meeting recording started now takes the screen too, shown wherever one can start, so
// that the screen is never recorded without a word before the start.
import { useQuery } from "@tanstack/react-query";
import { getMeetingRecordingFormat } from "../ipc/commands";
import { cn } from "../lib/cn";
import { queryKeys } from "../queryKeys";

/** Null until known. */
export function useScreenRecordingOn(): boolean | null {
  const screen = useQuery({
    queryKey: queryKeys.meetingScreenRecording,
    queryFn: () =>
      getMeetingRecordingFormat().then(
        (info) => info?.format === "video",
        () => false,
      ),
    staleTime: 0,
  });
  return screen.data ?? null;
}

export function screenStateText(on: boolean | null): string {
  return on ? "Records your screen too." : "Records sound only, not the screen.";
}

/** The accessible name of a button that starts a meeting recording at once. */
export function startRecordingLabel(on: boolean | null): string {
  return on
    ? "Start a meeting recording, with the screen"
    : "Start a meeting recording, sound only";
}

export function ScreenState({ on, className }: { on: boolean | null; className?: string }) {
  return (
    <span
      data-screen-state={on ? "on" : "off"}
      className={cn("text-[11px] text-(--mute-col)", className)}
    >
      {screenStateText(on)}
    </span>
  );
}
