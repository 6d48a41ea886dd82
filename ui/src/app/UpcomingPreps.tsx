// The sidebar's upcoming meeting preps and the button that prepares a new one.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { errorMessage } from "../ipc/core";
import { listMeetingPreps, saveMeetingPrep } from "../ipc/meetingPreps";
import { cn } from "../lib/cn";
import { useNow } from "../lib/useNow";
import { PREP_WINDOW_MS, prepDateLabel } from "../meeting/recordingMirror";
import { queryKeys } from "../queryKeys";
import { UNFILED } from "../shell/folders";
import type { ShellAction, ShellState } from "../shell/shellState";

const RECORDING_TITLE = "Recording: choose its prep in the recording bar";

export function UpcomingPreps({
  state,
  dispatch,
  recording,
}: {
  state: ShellState;
  dispatch: (action: ShellAction) => void;
  recording: boolean;
}) {
  const queryClient = useQueryClient();
  const { data } = useQuery({
    queryKey: queryKeys.meetingPreps,
    queryFn: () => listMeetingPreps(),
  });
  const preps = Array.isArray(data) ? data : [];
  const now = useNow(30_000);

  const prepare = () => {
    const folder =
      state.folderSelection && state.folderSelection !== UNFILED ? state.folderSelection : null;
    saveMeetingPrep({
      prep: {
        title: "",
        planned_at: null,
        notes_md: "",
        language: null,
        folder_id: folder,
        people: [],
        vocabulary: [],
      },
    }).then(
      (saved) => {
        void queryClient.invalidateQueries({ queryKey: queryKeys.meetingPreps });
        dispatch({ type: "open-prep", prepId: saved.id });
      },
      (failure) => dispatch({ type: "error", message: errorMessage(failure) }),
    );
  };

  return (
    <div className="flex flex-col gap-1">
      {preps.length > 0 && (
        <h2 className="px-1 text-[11px] uppercase text-(--mute-col)">Upcoming</h2>
      )}
      <ul className="flex max-h-40 flex-col gap-0.5 overflow-y-auto" aria-label="Upcoming meetings">
        {preps.map((prep) => {
          const missed = prep.planned_at !== null && prep.planned_at + PREP_WINDOW_MS < now;
          const count = prep.term_count ?? 0;
          return (
            <li key={prep.id}>
              <button
                type="button"
                disabled={recording}
                title={recording ? RECORDING_TITLE : undefined}
                onClick={() => dispatch({ type: "open-prep", prepId: prep.id })}
                className={cn(
                  "w-full rounded px-1.5 py-1 text-left text-[12px]",
                  state.view === "meeting" &&
                    state.selectedPrepId === prep.id &&
                    "bg-(--nav-active-bg)",
                )}
              >
                <span className="block truncate font-medium">
                  {prep.title?.trim() || "Untitled meeting"}
                </span>
                <span className="block text-[11px] text-(--mute-col)">
                  {prepDateLabel(prep.planned_at, now)}
                  {missed && " · Not recorded"} · {count} {count === 1 ? "term" : "terms"}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <button
        type="button"
        disabled={recording}
        title={recording ? RECORDING_TITLE : undefined}
        onClick={prepare}
        className="w-full rounded-md border border-(--line) py-1 text-[12px]"
      >
        Prepare a meeting
      </button>
    </div>
  );
}
