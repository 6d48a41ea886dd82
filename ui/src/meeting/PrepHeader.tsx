// The head of a meeting prep: its title, planned time, folder, and recording or deleting it.
import { X } from "lucide-react";
import { Button } from "../components/ui/button";
import { seriesSlotLabel } from "./prepSeries";
import type { SeriesSlot } from "../shell/shellState";
import { ScreenState, useScreenRecordingOn } from "./screenState";
import type { PrepEditor } from "./usePrepEditor";

function localInputValue(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The next half hour: 10:00 gives 10:30, 10:30 gives 11:00. */
export function nextHalfHour(now: number): number {
  const d = new Date(now);
  d.setSeconds(0, 0);
  if (d.getMinutes() < 30) d.setMinutes(30);
  else d.setHours(d.getHours() + 1, 0);
  return d.getTime();
}

export function PrepHeader({
  editor,
  seriesSlot,
  onRecord,
}: {
  editor: PrepEditor;
  seriesSlot: SeriesSlot | null;
  onRecord: () => void;
}) {
  const screen = useScreenRecordingOn();
  const { update } = editor;
  const prep = editor.prep;
  if (!prep) return null;
  return (
    <header className="flex flex-wrap items-center gap-3 border-b border-(--line) px-6 py-4">
      <input
        className="min-w-48 flex-1 border-b border-(--line) bg-transparent text-xl font-semibold outline-none focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring"
        aria-label="Meeting title"
        placeholder="Untitled meeting"
        value={prep.title}
        autoFocus={!prep.title}
        onChange={(event) => update((p) => ({ ...p, title: event.target.value }))}
      />
      <div className="flex items-center gap-2 text-sm">
        {prep.planned_at === null ? (
          <>
            <Button
              size="sm"
              variant="outline"
              onClick={() => update((p) => ({ ...p, planned_at: nextHalfHour(Date.now()) }))}
            >
              Add date
            </Button>
            {seriesSlot && (
              <Button
                size="sm"
                variant="outline"
                title="Same time as the last meeting in this series"
                onClick={() => update((p) => ({ ...p, planned_at: seriesSlot.at }))}
              >
                {seriesSlotLabel(seriesSlot)}
              </Button>
            )}
          </>
        ) : (
          <>
            <input
              type="datetime-local"
              aria-label="Planned date and time"
              value={localInputValue(prep.planned_at)}
              onChange={(event) => {
                const at = new Date(event.target.value).getTime();
                if (Number.isFinite(at)) update((p) => ({ ...p, planned_at: at }));
              }}
            />
            <button
              type="button"
              aria-label="Remove the date"
              title="No date"
              onClick={() => update((p) => ({ ...p, planned_at: null }))}
            >
              <X className="size-4" aria-hidden />
            </button>
          </>
        )}
        <label className="flex items-center gap-1">
          <span className="sr-only">Folder</span>
          <select
            aria-label="Folder"
            value={prep.folder_id ?? ""}
            onChange={(event) => update((p) => ({ ...p, folder_id: event.target.value || null }))}
          >
            <option value="">Unfiled</option>
            {editor.folderOptions.map(({ folder, depth }) => (
              <option key={folder.id} value={folder.id}>
                {"\u00a0\u00a0".repeat(depth)}
                {folder.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <span className="flex flex-col items-start gap-0.5">
        <Button
          size="sm"
          onClick={() => {
            editor.flush();
            onRecord();
          }}
        >
          Record this meeting
        </Button>
        <ScreenState on={screen} />
      </span>
      {editor.confirmDelete ? (
        <span className="flex items-center gap-2 text-sm">
          Delete this prep?
          <Button size="sm" variant="outline" onClick={editor.remove}>
            Delete
          </Button>
          <Button size="sm" variant="ghost" onClick={() => editor.setConfirmDelete(false)}>
            Keep
          </Button>
        </span>
      ) : (
        <Button size="sm" variant="ghost" onClick={() => editor.setConfirmDelete(true)}>
          Delete prep
        </Button>
      )}
    </header>
  );
}
