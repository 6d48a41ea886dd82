// The Meeting tab: a record bar over a notepad. Record captures the chosen microphone and the
// computer's own audio, and with "Record screen" on (the recording format "video") the screen
// too; Stop hands the recording to the library as a meeting job, and the tab follows that job
// until its transcript is ready.
import { Check, ChevronDown, Loader2, Mic, Video } from "lucide-react";
import { Button } from "../components/ui/button";
import { Switch } from "../components/ui/controls";
import { Menu, MenuContent, MenuItem, MenuSeparator, MenuTrigger } from "../components/ui/menu";
import { cn } from "../lib/cn";
import { clockTime } from "../lib/format";
import { NotesEditor } from "../notes/NotesEditor";
import { levelToMeter, prepDateLabel } from "./recordingMirror";
import type { SeriesSlot } from "../shell/shellState";
import { AudioInputSettings } from "./AudioInputSettings";
import { PrepView } from "./PrepView";
import { useAudioInputs } from "./useAudioInputs";
import { MeetingPageContext, useMeetingPage } from "./meetingPage";
import { prepTitle, useMeetingSession } from "./useMeetingSession";

export interface MeetingViewProps {
  autoStartNonce: number;
  autoStartHandled: number;
  onAutoStartHandled: (nonce: number) => void;
  lastMeetingJob: { recordingId: string; jobId: string } | null;
  onOpenJob: (jobId: string) => void;
  onShowPastMeetings?: () => void;
  /** The open prep: edited here while nothing records, linked to a recording started here. */
  prepId?: string | null;
  seriesSlot?: SeriesSlot | null;
  /** Leaves the open prep (the tab then opens empty). */
  onLeavePrep?: () => void;
}

function Meter({ label, level }: { label: string; level: number }) {
  const width = Math.round(levelToMeter(level) * 100);
  return (
    <div className="flex items-center gap-1 text-xs text-muted-foreground">
      <span>{label}</span>
      <div
        className="h-1.5 w-16 overflow-hidden rounded bg-(--line)"
        role="meter"
        aria-label={`${label} level`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width}
      >
        <div className="h-full bg-emerald-500" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}

/** The prep the running recording is linked to, and the others to switch to. */
function PrepMenu() {
  const { session } = useMeetingPage();
  const { linkedPrepTitle } = session;
  return (
    <Menu>
      <MenuTrigger asChild>
        <Button
          size="sm"
          variant="outline"
          title={linkedPrepTitle ? `Prep: ${linkedPrepTitle}` : "Link to a prep"}
        >
          {linkedPrepTitle ?? "No prep"}
          <ChevronDown className="size-3" aria-hidden />
        </Button>
      </MenuTrigger>
      <MenuContent>
        {session.preps.length === 0 ? (
          <MenuItem disabled>No upcoming preps</MenuItem>
        ) : (
          session.preps.map((prep) => (
            <MenuItem key={prep.id} onSelect={() => void session.switchPrep(prep.id)}>
              <span className="w-4">
                {prep.id === session.linkedId ? (
                  <Check className="size-3" aria-label="Linked" />
                ) : null}
              </span>
              <span className="flex-1">{prepTitle(prep.title)}</span>
              <span className="text-xs text-muted-foreground">
                {prepDateLabel(prep.planned_at)}
              </span>
            </MenuItem>
          ))
        )}
        <MenuSeparator />
        <MenuItem onSelect={() => void session.switchPrep(null)}>No prep</MenuItem>
      </MenuContent>
    </Menu>
  );
}

/** Start, or while recording Stop and Discard (asked once more before it throws away). */
function RecordButtons() {
  const { session } = useMeetingPage();
  const { state, recording, start } = session;
  return recording ? (
    state.confirmingDiscard ? (
      <span className="flex items-center gap-2 text-sm">
        Discard recording?
        <Button size="sm" variant="outline" onClick={() => void session.discard()}>
          Discard
        </Button>
        <Button size="sm" variant="ghost" onClick={() => session.confirmDiscard(false)}>
          Keep
        </Button>
      </span>
    ) : (
      <>
        <Button size="sm" variant="ghost" onClick={() => session.confirmDiscard(true)}>
          Discard
        </Button>
        <Button size="sm" onClick={() => void session.stop()}>
          Stop
        </Button>
      </>
    )
  ) : (
    <Button size="sm" disabled={state.starting} onClick={() => void start()}>
      <Mic className="size-4" />
      {state.starting ? "Starting…" : "Start recording"}
    </Button>
  );
}

/** The bar while ready or recording: the state, time, levels, screen and inputs, the buttons. */
function LiveBar() {
  const { session, inputs } = useMeetingPage();
  const { state, recording } = session;
  const { screen } = inputs;
  return (
    <>
      <span className="flex items-center gap-2 text-sm">
        <span
          className={cn(
            "size-2.5 rounded-full",
            recording ? "animate-pulse bg-red-500" : "bg-slate-400",
          )}
          aria-hidden
        />
        {recording ? "Recording" : "Ready"}
      </span>
      <span className="font-mono text-sm tabular-nums" aria-label="Elapsed time">
        {clockTime(state.elapsedMs / 1000)}
      </span>
      <Meter label="Mic" level={state.micLevel} />
      <Meter label="System" level={state.systemLevel} />
      <label
        className="flex items-center gap-1.5 text-xs"
        title="The desktop with the meeting's sound, as .mp4"
      >
        <Video className="size-3.5" aria-hidden />
        Record screen
        <Switch
          aria-label="Record screen"
          checked={screen ?? false}
          disabled={screen === null || recording || state.starting}
          onCheckedChange={inputs.chooseScreen}
        />
      </label>
      {screen && (
        <span className="text-xs text-(--mute-col)" data-screen-notice="">
          {recording
            ? "Your screen is being recorded too."
            : "Your screen will be recorded too, not only the sound."}
        </span>
      )}
      <AudioInputSettings inputs={inputs} recording={recording} />
      <div className="ml-auto flex items-center gap-2">
        {recording && <PrepMenu />}
        <RecordButtons />
      </div>
    </>
  );
}

/** The bar once the recording is stopped: its transcript on its way or ready. */
function FinishedBar() {
  const { session, lastMeetingJob, onOpenJob } = useMeetingPage();
  const { phase } = session;
  return (
    <>
      <span className="flex items-center gap-2 text-sm">
        {phase === "done" ? (
          <Check className="size-4" />
        ) : (
          <Loader2 className="size-4 animate-spin" />
        )}
        {phase === "done" ? "Transcript ready" : "Transcribing…"}
      </span>
      <div className="ml-auto flex items-center gap-2">
        {phase === "done" && lastMeetingJob && (
          <Button size="sm" onClick={() => onOpenJob(lastMeetingJob.jobId)}>
            Open transcript
          </Button>
        )}
        <Button size="sm" variant="outline" onClick={session.newMeeting}>
          New meeting
        </Button>
      </div>
    </>
  );
}

export default function MeetingView(props: MeetingViewProps) {
  const { lastMeetingJob, onOpenJob, prepId = null } = props;
  const inputs = useAudioInputs();
  const session = useMeetingSession({ ...props, prepId, micDevice: inputs.selected });
  const { state, phase, recording, error, formatNote, start, linkedPrepTitle } = session;
  const page = { session, inputs, lastMeetingJob, onOpenJob };
  const heading = linkedPrepTitle ?? "Meeting";

  // With a prep open and nothing recording, the tab is the prep editor.
  if (prepId && phase === "idle" && !state.starting && !state.recordingId) {
    return (
      <PrepView
        key={prepId}
        prepId={prepId}
        seriesSlot={props.seriesSlot ?? null}
        onRecord={() => void start()}
        onClosed={() => props.onLeavePrep?.()}
      />
    );
  }

  return (
    <MeetingPageContext value={page}>
      <section className="flex flex-1 flex-col overflow-hidden" aria-label="Meeting">
        <header className="flex items-center justify-between px-6 pt-5">
          <h1 className="text-xl font-semibold text-(--slate)">{heading}</h1>
          {props.onShowPastMeetings && !prepId && (
            <Button variant="ghost" size="sm" onClick={props.onShowPastMeetings}>
              View past meetings →
            </Button>
          )}
        </header>
        <div className="mx-6 mt-3 flex flex-wrap items-center gap-4 rounded-lg border border-(--line) px-4 py-2">
          {phase === "idle" || phase === "recording" ? <LiveBar /> : <FinishedBar />}
        </div>
        {error && (
          <p role="alert" className="mx-6 mt-2 text-sm text-red-700 dark:text-red-400">
            {error}
          </p>
        )}
        {formatNote && recording && (
          <p className="mx-6 mt-2 text-xs text-amber-700 dark:text-amber-300">{formatNote}</p>
        )}
        <div className="m-6 flex min-h-0 flex-1 flex-col">
          <NotesEditor
            key={`${state.notesGeneration}-${phase === "transcribing"}`}
            initialMarkdown={state.notes}
            placeholder="Notes…"
            label="Notes"
            readOnly={phase === "transcribing"}
            autoFocus={recording}
            onChange={session.editNotes}
          />
        </div>
      </section>
    </MeetingPageContext>
  );
}
