// The notes panel of a finished meeting transcript: the user's raw notes, the enhanced notes a
// language model wrote from transcript and notes, and the linked prep's context, each in the
// block editor and saved by the shared save queue once typing pauses for 750 ms, and while it goes
// on. It also decides, once per opened meeting,
// whether the enhanced notes are written automatically.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../components/ui/button";
import {
  generateEnhancedNotes,
  getActiveLlmProviderId,
  getAnalyzeSettings,
  renameJob,
  type AnalyzeSettings,
} from "../ipc/commands";
import { EVENTS } from "../ipc/constants";
import { errorMessage } from "../ipc/core";
import { errorCode, type ErrorCode } from "../ipc/errors";
import { useListener } from "../ipc/useListener";
import {
  getMeetingNotes,
  getReplacedMeetingNotes,
  restoreReplacedMeetingNotes,
  saveEnhancedNotes,
  saveMeetingContext,
  saveMeetingNotes,
} from "../ipc/meetingPreps";
import { PrepCard } from "./PrepCard";
import type { PrepFile } from "./prepFiles";
import type { SeriesPrep } from "./prepSeries";
import type { SeriesSlot } from "../shell/shellState";
import type { JobRecord } from "../ipc/replies";
import { formatRelativeAge } from "../lib/format";
import { useLatest } from "../lib/useLatest";
import { useSavedValue } from "../lib/saveQueue";
import { useNow } from "../lib/useNow";
import { useRemoteConsent } from "../analysis/RemoteConsent";
import { queryKeys } from "../queryKeys";
import { clientLabel } from "../settings/AssistantsSection";
import { NotesEditor } from "../notes/NotesEditor";

const SAVE_DELAY_MS = 750;
/** Shown while a save of the notes failed; the queue keeps sending it. */
export const NOTES_NOT_SAVED = "Couldn't save the notes yet. Trying again.";
const SHORT_MEETING_S = 1800;
const LONG_MEETING_S = 7200;

/** A meeting's job as the notes read it. */
export type MeetingJob = JobRecord;

export type MeetingPrepLink = SeriesPrep & {
  id: string;
  context_md?: string | null;
  context_updated_at?: number | null;
  context_updated_by?: string | null;
  files?: PrepFile[];
};

export type NotesTab = "raw" | "enhanced" | "context";

const blank = (text: string | null | undefined) => !text || !text.trim();

export type AutoEnhanceInput = {
  job: MeetingJob;
  notes: string | null;
  settings: Pick<AnalyzeSettings, "auto_short_jobs" | "auto_long_jobs" | "remote_consent">;
  providerId: string;
  running: boolean;
};

/** Whether the enhanced notes are written on opening: the first rule that applies decides. */
export function autoEnhance({
  job,
  notes,
  settings,
  providerId,
  running,
}: AutoEnhanceInput): "run" | "skip" | "wait" {
  if (job.origin !== "meeting") return "skip";
  if (blank(notes)) return "skip";
  if (!blank(job.enhanced_notes_md)) return "skip";
  if (job.follow_up === "waiting") return "skip";
  if (running) return "wait";
  if (providerId === "disabled") return "skip";
  if (providerId !== "local_llama" && !settings.remote_consent?.[providerId]) return "skip";
  const duration = Number(job.duration_seconds);
  if (!Number.isFinite(duration) || duration <= 0) return "skip";
  if (duration < SHORT_MEETING_S) return settings.auto_short_jobs ? "run" : "skip";
  if (duration < LONG_MEETING_S) return settings.auto_long_jobs ? "run" : "skip";
  return "skip";
}

/** The title the enhanced notes suggest: their first non-blank line as a level-1 heading. */
export function suggestedTitle(enhanced: string | null | undefined, name: string): string | null {
  const first = (enhanced ?? "").split("\n").find((line) => line.trim() !== "");
  const match = first?.match(/^# (.*\S.*)$/);
  if (!match) return null;
  const title = match[1]!.trim();
  return title === name ? null : title;
}

/** Which tab shows, from what can be shown and what the user picked. */
export function activeTab(options: {
  picked: NotesTab | null;
  enhancedShown: boolean;
  contextShown: boolean;
  hasEnhanced: boolean;
}): NotesTab {
  const { picked, enhancedShown, contextShown, hasEnhanced } = options;
  if (picked === "context" && contextShown) return "context";
  if (!enhancedShown) return "raw";
  if (picked === "raw" || picked === "enhanced") return picked;
  return hasEnhanced ? "enhanced" : "raw";
}

function byline(
  writer: string | null | undefined,
  at: number | null | undefined,
  plain: string,
  now: number,
) {
  if (!at) return null;
  const age = formatRelativeAge(at, now);
  return !writer || writer === "user" ? `${plain} ${age}` : `by ${clientLabel(writer)}, ${age}`;
}

/** Who replaced the user's notes and when, as the offer to take them back reads. */
export function replacedNotesLine(replacedBy: string, at: number, now: number): string {
  const who = replacedBy.trim() ? clientLabel(replacedBy) : "An assistant";
  return at > 0
    ? `${who} replaced your notes ${formatRelativeAge(at, now)}.`
    : `${who} replaced your notes.`;
}

export type EnhancedState = { running: boolean; error: string | null; code: ErrorCode | null };

/**
 * The enhanced notes of one open meeting: by hand through `generate`, and automatically once per
 * opened project when the rules say so.
 */
export function useEnhancedNotes(job: MeetingJob | null, onGenerated: () => void) {
  const jobId = job?.id ?? "";
  const isMeeting = job?.origin === "meeting";
  const notes = useQuery({
    queryKey: queryKeys.meetingNotes(jobId),
    queryFn: () => getMeetingNotes({ jobId }),
    enabled: isMeeting,
  });
  const settings = useQuery({
    queryKey: queryKeys.analyzeSettings,
    queryFn: () => getAnalyzeSettings(),
    enabled: isMeeting,
  });
  const provider = useQuery({
    queryKey: queryKeys.activeLlmProvider,
    queryFn: () => getActiveLlmProviderId(),
    enabled: isMeeting,
  });
  const run = useMutation({ mutationFn: (id: string) => generateEnhancedNotes({ jobId: id }) });
  const state: EnhancedState = {
    running: run.isPending,
    error: run.error ? errorMessage(run.error) : null,
    code: run.error ? errorCode(run.error) : null,
  };
  const decided = useRef<string | null>(null);
  const onGeneratedRef = useLatest(onGenerated);

  const { mutateAsync } = run;
  const generate = useCallback(async () => {
    if (!jobId) return;
    try {
      await mutateAsync(jobId);
      onGeneratedRef.current();
    } catch (error) {
      console.error("[llm] generateEnhancedNotes failed", error);
    }
  }, [jobId, mutateAsync, onGeneratedRef]);

  useEffect(() => {
    if (!job || decided.current === job.id) return;
    if (notes.data === undefined || !settings.data || provider.data === undefined) return;
    const decision = autoEnhance({
      job,
      notes: notes.data,
      settings: settings.data,
      providerId: provider.data,
      running: state.running,
    });
    if (decision === "wait") return;
    decided.current = job.id;
    if (decision === "run") void generate();
  }, [job, notes.data, settings.data, provider.data, state.running, generate]);

  // Asked for by the user: the transcript goes to a provider off this computer only when agreed.
  const consent = useRemoteConsent();
  return {
    ...state,
    generate,
    generateAsked: () => consent.ask(() => void generate()),
    consentDialog: consent.dialog,
    notes: notes.data ?? null,
    notesLoaded: notes.data !== undefined,
  };
}

export interface MeetingNotesPanelProps {
  job: MeetingJob;
  prep: MeetingPrepLink | null;
  enhanced: ReturnType<typeof useEnhancedNotes>;
  requestedTab: NotesTab | null;
  onClose: () => void;
  onRenamed: () => void;
  /** An assistant changed this meeting or its prep: read the job, the prep and the notes again. */
  onAssistantChanged?: () => void;
  /** The meeting was linked to a prep here: read the transcript again. */
  onPrepLinked?: () => void;
  /** Opens a prep in the Meeting tab, with its series slot; absent while a recording runs. */
  onOpenPrep?: ((prepId: string, series: SeriesSlot | null) => void) | null;
  now?: number;
}

interface NotesEditorsInput {
  job: MeetingJob;
  prep: MeetingPrepLink | null;
  enhanced: ReturnType<typeof useEnhancedNotes>;
  onAssistantChanged?: () => void;
  onPrepLinked?: () => void;
}

/** The three editors' saves, when each is built again, and taking back replaced notes. */
function useNotesEditors({
  job,
  prep,
  enhanced,
  onAssistantChanged,
  onPrepLinked,
}: NotesEditorsInput) {
  const queryClient = useQueryClient();
  const typedNotes = useRef<string | null>(null);

  const raw = useSavedValue<string>(
    (markdown) =>
      saveMeetingNotes({ jobId: job.id, contentMd: markdown }).then(() =>
        queryClient.setQueryData(queryKeys.meetingNotes(job.id), markdown),
      ),
    SAVE_DELAY_MS,
    "[meeting] saveMeetingNotes failed:",
  );
  const enhancedSave = useSavedValue<string>(
    (markdown) => saveEnhancedNotes({ jobId: job.id, contentMd: markdown }),
    SAVE_DELAY_MS,
    "[meeting] saveEnhancedNotes failed:",
  );
  const contextSave = useSavedValue<string>(
    prep ? (markdown) => saveMeetingContext({ prepId: prep.id, contentMd: markdown }) : null,
    SAVE_DELAY_MS,
    "[meeting] saveMeetingContext failed:",
  );

  // An assistant's change rebuilds an editor with what is stored now, but never one whose own
  // save is still pending, so typing is not overwritten; the raw notes only when they changed.
  // Each editor has a build count; the raw notes editor also the text it holds: the stored text
  // it was built with, then what the user typed.
  const [editors, setEditors] = useState<{
    raw: number;
    rawText: string | null;
    enhanced: number;
    context: number;
  }>({ raw: 0, rawText: null, enhanced: 0, context: 0 });
  const assistantChange = useRef(false);
  useListener<{ job_id?: string | null; prep_id?: string | null }>(
    EVENTS.assistantMeetingChanged,
    (message) => {
      const payload = message.payload ?? {};
      if (payload.job_id !== job.id && !(prep && payload.prep_id === prep.id)) return;
      assistantChange.current = true;
      void queryClient.invalidateQueries({ queryKey: queryKeys.replacedMeetingNotes(job.id) });
      onAssistantChanged?.();
    },
  );
  const storedNotes = enhanced.notes;
  const enhancedStamp = `${job.enhanced_notes_md ?? ""}\u0000${job.enhanced_notes_generated_at ?? ""}`;
  const contextStamp = `${prep?.context_md ?? ""}\u0000${prep?.context_updated_at ?? ""}`;
  const shownRaw = editors.rawText;
  if (shownRaw === null && storedNotes !== null) setEditors({ ...editors, rawText: storedNotes });
  useEffect(() => {
    if (!assistantChange.current) return;
    const rebuildRaw = !raw.isPending() && storedNotes !== null && storedNotes !== shownRaw;
    if (rebuildRaw) typedNotes.current = null;
    setEditors((e) => ({
      raw: rebuildRaw ? e.raw + 1 : e.raw,
      rawText: rebuildRaw ? storedNotes : e.rawText,
      enhanced: enhancedSave.isPending() ? e.enhanced : e.enhanced + 1,
      context: contextSave.isPending() ? e.context : e.context + 1,
    }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [storedNotes, enhancedStamp, contextStamp]);

  // Linking puts the prep's agenda into the notes: the raw notes editor starts again from them.
  const prepLinked = async () => {
    onPrepLinked?.();
    await queryClient.invalidateQueries({ queryKey: queryKeys.meetingNotes(job.id) });
    const linked = queryClient.getQueryData<string | null>(queryKeys.meetingNotes(job.id)) ?? null;
    typedNotes.current = null;
    setEditors((e) => ({ ...e, raw: e.raw + 1, rawText: linked }));
  };

  // The user's own notes that an assistant replaced, offered back until they are restored.
  const replaced = useQuery({
    queryKey: queryKeys.replacedMeetingNotes(job.id),
    queryFn: () => getReplacedMeetingNotes({ jobId: job.id }),
  });
  const [restoring, setRestoring] = useState(false);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const restoreNotes = async () => {
    const kept = replaced.data;
    if (!kept) return;
    setRestoring(true);
    setRestoreError(null);
    // Taking the old notes back wins over an edit of the assistant's text that waits to be saved.
    raw.cancel();
    try {
      await restoreReplacedMeetingNotes({ jobId: job.id });
      typedNotes.current = null;
      queryClient.setQueryData(queryKeys.meetingNotes(job.id), kept.content_md);
      queryClient.setQueryData(queryKeys.replacedMeetingNotes(job.id), null);
      setEditors((e) => ({ ...e, raw: e.raw + 1, rawText: kept.content_md }));
    } catch (error) {
      console.error("[meeting] restoreReplacedMeetingNotes failed:", error);
      setRestoreError(errorMessage(error));
    } finally {
      setRestoring(false);
    }
  };

  const typed = (markdown: string) => {
    typedNotes.current = markdown;
    setEditors((e) => ({ ...e, rawText: markdown }));
    raw.change(markdown);
  };

  // What the raw notes hold now: as typed, else as stored.
  const notesNow = () => typedNotes.current ?? enhanced.notes ?? "";

  return {
    notesNow,
    raw,
    enhancedSave,
    contextSave,
    editors,
    typed,
    prepLinked,
    replaced,
    restoring,
    restoreError,
    restoreNotes,
  };
}

function NotesTabMeta({
  tab,
  job,
  prep,
  enhanced,
  canGenerate,
  now,
}: {
  tab: NotesTab;
  job: MeetingJob;
  prep: MeetingPrepLink | null;
  enhanced: ReturnType<typeof useEnhancedNotes>;
  canGenerate: boolean;
  now: number;
}) {
  const hasEnhanced = !blank(job.enhanced_notes_md);
  if (tab === "enhanced") {
    return (
      <>
        <span className="text-xs text-(--mute-col)">
          {byline(job.enhanced_notes_by, job.enhanced_notes_generated_at, "generated", now)}
        </span>
        {enhanced.consentDialog}
        {canGenerate &&
          (enhanced.running ? (
            <span className="flex items-center gap-1 text-xs">
              <Loader2 className="size-3 animate-spin" />
              Generating…
            </span>
          ) : (
            <Button size="sm" variant="outline" onClick={enhanced.generateAsked}>
              {hasEnhanced ? "Regenerate" : "Generate"}
            </Button>
          ))}
      </>
    );
  } else if (tab === "context" && prep) {
    return (
      <span className="text-xs text-(--mute-col)">
        {byline(prep.context_updated_by, prep.context_updated_at, "edited", now)}
      </span>
    );
  }

  return null;
}

function ReplacedNotesNote({
  line,
  restoring,
  error,
  onRestore,
}: {
  line: string;
  restoring: boolean;
  error: string | null;
  onRestore: () => void;
}) {
  return (
    <div
      role="note"
      aria-label="Replaced notes"
      className="flex flex-col gap-1 rounded border border-(--line) p-2 text-sm"
    >
      <div className="flex items-center gap-2">
        <span className="flex-1">{line}</span>
        <Button size="sm" variant="outline" disabled={restoring} onClick={onRestore}>
          {restoring ? "Restoring…" : "Restore my notes"}
        </Button>
      </div>
      {error && (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {error}
        </p>
      )}
    </div>
  );
}

function EnhancedNotesTab({
  job,
  title,
  editorBuild,
  noNotesError,
  onChange,
  onRenamed,
}: {
  job: MeetingJob;
  title: string | null;
  editorBuild: number;
  noNotesError: string | null;
  onChange: (markdown: string) => void;
  onRenamed: () => void;
}) {
  const [renaming, setRenaming] = useState(false);
  const [renameError, setRenameError] = useState<string | null>(null);
  const hasEnhanced = !blank(job.enhanced_notes_md);
  const applyTitle = async () => {
    if (!title) return;
    setRenaming(true);
    setRenameError(null);
    try {
      await renameJob({ jobId: job.id, name: title });
      onRenamed();
    } catch (error) {
      setRenameError(errorMessage(error));
    } finally {
      setRenaming(false);
    }
  };

  return (
    <>
      {title && (
        <div className="flex flex-col gap-1 text-sm">
          <div className="flex items-center gap-2">
            <span className="flex-1">Suggested title: “{title}”</span>
            <Button
              size="sm"
              variant="outline"
              disabled={renaming}
              onClick={() => void applyTitle()}
            >
              {renaming ? "Renaming…" : "Use"}
            </Button>
          </div>
          {renameError && (
            <p role="alert" className="text-red-700 dark:text-red-400">
              {renameError}
            </p>
          )}
        </div>
      )}
      {hasEnhanced ? (
        <NotesEditor
          key={`enhanced:${job.id}:${job.enhanced_notes_generated_at ?? 0}:${editorBuild}`}
          initialMarkdown={job.enhanced_notes_md ?? ""}
          placeholder="No enhanced notes yet."
          label="Enhanced notes"
          onChange={onChange}
        />
      ) : noNotesError ? (
        <p className="text-sm">{noNotesError}</p>
      ) : job.follow_up === "waiting" ? (
        <p className="text-sm">
          Waiting for your assistant. Run <code>/vornik:follow-up</code> in your assistant to write
          them.
        </p>
      ) : (
        <p className="text-sm">No enhanced notes yet.</p>
      )}
    </>
  );
}

export function MeetingNotesPanel({
  job,
  prep,
  enhanced,
  requestedTab,
  onClose,
  onRenamed,
  onOpenPrep,
  onAssistantChanged,
  onPrepLinked,
  now: fixedNow,
}: MeetingNotesPanelProps) {
  const clock = useNow(30_000);
  const now = fixedNow ?? clock;
  const [picked, setPicked] = useState<NotesTab | null>(requestedTab);
  const [request, setRequest] = useState(requestedTab);
  if (request !== requestedTab) {
    setRequest(requestedTab);
    if (requestedTab) setPicked(requestedTab);
  }
  const notes = useNotesEditors({ job, prep, enhanced, onAssistantChanged, onPrepLinked });
  const { raw, editors, replaced, restoring, restoreError } = notes;

  const hasEnhanced = !blank(job.enhanced_notes_md);
  const enhancedShown = job.origin === "meeting" && (hasEnhanced || !blank(enhanced.notes));
  const contextShown = !!prep && !blank(prep.context_md);
  const tabs = enhancedShown || contextShown;
  const tab = activeTab({ picked, enhancedShown, contextShown, hasEnhanced });
  const title = suggestedTitle(job.enhanced_notes_md, job.name);
  const canGenerate = job.origin === "meeting" && !blank(enhanced.notes);
  const noNotesError = enhanced.error && enhanced.code === "not_found" ? enhanced.error : null;

  const tabButton = (id: NotesTab, label: string) => (
    <button
      key={id}
      type="button"
      role="tab"
      aria-selected={tab === id}
      className="rounded px-2 py-0.5 text-xs aria-selected:bg-(--line)"
      onClick={() => setPicked(id)}
    >
      {label}
    </button>
  );

  return (
    <aside aria-label="Notes" className="flex w-96 min-w-0 flex-col border-l border-(--line)">
      <div className="flex items-center gap-2 border-b border-(--line) px-3 py-2">
        <h2 className="flex-1 text-sm font-medium">Notes</h2>
        <button
          type="button"
          title="Close notes panel"
          aria-label="Close notes panel"
          onClick={onClose}
        >
          <X className="size-4" />
        </button>
      </div>
      {tabs && (
        <div className="flex items-center gap-1 px-3 py-1">
          <div role="tablist" className="flex flex-1 gap-1">
            {tabButton("raw", "Raw notes")}
            {enhancedShown && tabButton("enhanced", "Enhanced notes")}
            {contextShown && tabButton("context", "Context")}
          </div>
          <NotesTabMeta
            tab={tab}
            job={job}
            prep={prep}
            enhanced={enhanced}
            canGenerate={canGenerate}
            now={now}
          />
        </div>
      )}
      <div role="tabpanel" className="flex min-h-0 flex-1 flex-col gap-2 p-3">
        {tab === "raw" && (
          <PrepCard
            job={job}
            prep={prep}
            notesNow={notes.notesNow}
            flushNotes={raw.flush}
            onLinked={notes.prepLinked}
            onOpenPrep={onOpenPrep}
          />
        )}
        {tab === "raw" && replaced.data && (
          <ReplacedNotesNote
            line={replacedNotesLine(replaced.data.replaced_by, replaced.data.replaced_at, now)}
            restoring={restoring}
            error={restoreError}
            onRestore={() => void notes.restoreNotes()}
          />
        )}
        {(notes.raw.failed || notes.enhancedSave.failed || notes.contextSave.failed) && (
          <p role="status" className="text-xs text-red-700 dark:text-destructive">
            {NOTES_NOT_SAVED}
          </p>
        )}
        {tab === "raw" &&
          (enhanced.notesLoaded ? (
            <NotesEditor
              key={`raw:${job.id}:${editors.raw}`}
              initialMarkdown={editors.rawText ?? enhanced.notes ?? ""}
              placeholder="Notes…"
              label="Raw notes"
              onChange={(markdown) => {
                notes.typed(markdown);
              }}
            />
          ) : (
            <p className="text-sm">Loading notes…</p>
          ))}
        {tab === "enhanced" && (
          <EnhancedNotesTab
            job={job}
            title={title}
            editorBuild={editors.enhanced}
            noNotesError={noNotesError}
            onChange={notes.enhancedSave.change}
            onRenamed={onRenamed}
          />
        )}
        {tab === "context" && prep && (
          <NotesEditor
            key={`context:${prep.id}:${editors.context}`}
            initialMarkdown={prep.context_md ?? ""}
            placeholder="No context yet."
            label="Context"
            readOnly={!prep}
            onChange={notes.contextSave.change}
          />
        )}
      </div>
    </aside>
  );
}
