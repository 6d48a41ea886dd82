// "Transcribe files": the options for the audio and video files waiting in the intake.
import { useCallback, useMemo, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { FileAudio, FileVideo, X } from "lucide-react";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { Checkbox, RadioGroup, RadioItem } from "../components/ui/controls";
import { Dialog, DialogContent, DialogFooter, DialogTitle } from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { detectHardware, getSpeechModels, probeMediaDurations } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import type { EngineFamily, JobRow, SpeechModels } from "../ipc/types";
import { findLanguage, MIXED_LANGUAGE_CODE } from "../lib/languages";
import { useModelDownload } from "../models/useModelDownload";
import { usePreferences } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { TermsInput } from "../vocabulary/TermsInput";
import { estimateLine } from "./estimate";
import { readablePath } from "../lib/pathText";
import { baseName, isVideo, shortPath } from "../lib/fileKinds";
import { LanguagePicker, SpokenLanguagesMenu } from "./LanguagePicker";
import type { IntakeOptions } from "./submit";

// The maker's online service: product configuration, set at build time like the support address.
const DEFAULT_SPEAKERS = 10;
const HARDWARE_FRESH_MS = 60_000;

/** Whether a language is one the Parakeet engine cannot take, so Whisper runs it. */
export function languageNeedsWhisper(
  models: SpeechModels | null | undefined,
  code: string,
): boolean {
  if (!models || models.engine !== "parakeet") return false;
  if (code === "" || code === MIXED_LANGUAGE_CODE) return false;
  return !(models.parakeet_languages ?? []).includes(code);
}

/** The speaker count typed, clamped to 2–20; anything that is not a number reads 10. */
export function speakerCount(text: string): number {
  const value = Number.parseInt(text, 10);
  if (!Number.isFinite(value)) return DEFAULT_SPEAKERS;
  return Math.min(20, Math.max(2, value));
}

export interface TranscribeFilesDialogProps {
  paths: string[];
  jobs: JobRow[];
  onAddMore(): void;
  onRemove(path: string): void;
  /** Opens a project already in the library; the dialog closes. */
  onOpenJob?(jobId: string): void;
  onClose(): void;
  onSubmit(options: IntakeOptions): Promise<void>;
}

/** The newest project of each media file the library holds, by its original path. */
function projectsOfFiles(jobs: JobRow[]): Map<string, JobRow> {
  const byPath = new Map<string, JobRow>();
  for (const row of jobs) {
    const path = row.job.original_path;
    if (path && !byPath.has(path)) byPath.set(path, row);
  }
  return byPath;
}

function useDurations(paths: string[]) {
  const sorted = useMemo(() => [...paths].sort(), [paths]);
  return useQuery({
    queryKey: queryKeys.mediaDurations(sorted),
    queryFn: () => probeMediaDurations({ paths: sorted }),
    staleTime: Infinity,
    gcTime: Infinity,
  });
}

function FileRow({
  path,
  name,
  onName,
  onRemove,
  existing,
  onOpen,
}: {
  path: string;
  name: string;
  onName(name: string): void;
  onRemove: (() => void) | null;
  /** The project this file already is, if any. */
  existing: JobRow | null;
  onOpen: ((jobId: string) => void) | null;
}) {
  const base = baseName(path);
  const Icon = isVideo(path) ? FileVideo : FileAudio;
  return (
    <li className="flex items-center gap-2" data-path={path}>
      <Icon aria-hidden className="size-4 shrink-0 text-(--mute-col)" />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <Input
          aria-label={`Rename ${base}`}
          placeholder={base}
          value={name}
          onChange={(event) => onName(event.target.value)}
          className="h-8"
        />
        <span title={readablePath(path)} className="truncate text-xs text-muted-foreground">
          {shortPath(path)}
        </span>
        {existing && (
          <span className="text-xs text-amber-700 dark:text-amber-300" data-already="">
            Already in the library as “{existing.job.name}”.{" "}
            {onOpen && (
              <button
                type="button"
                className="underline underline-offset-2"
                onClick={() => onOpen(existing.job.id)}
              >
                Open it
              </button>
            )}
            {onOpen ? " or add another copy." : " Adding it makes another copy."}
          </span>
        )}
      </div>
      {onRemove && (
        <Button
          variant="ghost"
          size="icon"
          className="size-8"
          aria-label={`Remove ${base}`}
          onClick={onRemove}
        >
          <X className="size-4" />
        </Button>
      )}
    </li>
  );
}

/** The language, the languages spoken in a mixed recording, and Whisper where one needs it. */
function LanguageSection({ choices }: { choices: TranscribeChoices }) {
  const { language, chooseLanguage: onLanguage, spoken, toggleSpoken: onToggleSpoken } = choices;
  const { needsWhisper, choiceNeedsWhisper } = choices;
  const whisper = choices.models?.whisper;
  const download = useModelDownload();
  const mixed = language === MIXED_LANGUAGE_CODE;
  return (
    <div className="flex flex-col gap-2">
      <span className="text-sm font-medium">Language</span>
      <LanguagePicker value={language} onChange={onLanguage} needsWhisper={needsWhisper} />
      {mixed && (
        <div className="flex flex-col gap-1.5">
          <span className="text-sm">Languages spoken</span>
          <div className="flex flex-wrap items-center gap-1.5">
            {spoken.map((code) => {
              const own = findLanguage(code)?.native ?? code;
              return (
                <span
                  key={code}
                  className="inline-flex items-center gap-1 rounded-full bg-secondary px-2 py-0.5 text-xs"
                >
                  {own}
                  <button
                    type="button"
                    aria-label={`Remove ${own}`}
                    onClick={() => onToggleSpoken(code)}
                  >
                    <X className="size-3" />
                  </button>
                </span>
              );
            })}
            <SpokenLanguagesMenu
              chosen={spoken}
              onToggle={onToggleSpoken}
              needsWhisper={needsWhisper}
            />
          </div>
        </div>
      )}
      {choiceNeedsWhisper && (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <span>Uses Whisper.</span>
          {whisper && !whisper.installed && (
            <Button
              variant="outline"
              size="sm"
              disabled={download.isPending}
              onClick={() => download.start(whisper.id)}
            >
              {download.isPending
                ? `Downloading… ${Math.round(download.percent ?? 0)}%`
                : `Download it (${Math.round((whisper.download_bytes ?? 0) / 1_000_000)} MB)`}
            </Button>
          )}
          {download.error && (
            <span className="text-red-700 dark:text-destructive">{download.error}</span>
          )}
        </div>
      )}
    </div>
  );
}

function SpeakersSection({ choices }: { choices: TranscribeChoices }) {
  const {
    diarize,
    setDiarize: onDiarize,
    exactSpeakers: exact,
    setExactSpeakers: onExact,
  } = choices;
  const { speakersText: countText, setSpeakersText: onCountText } = choices;
  return (
    <div className="flex flex-col gap-2">
      <label className="flex items-center gap-2 text-sm">
        <Checkbox checked={diarize} onCheckedChange={(checked) => onDiarize(checked === true)} />
        Label speakers
      </label>
      {diarize && (
        <div className="flex items-center gap-3 pl-6 text-sm">
          <span className="whitespace-nowrap">Speaker count</span>
          <RadioGroup
            aria-label="Speaker count"
            className="flex items-center gap-3"
            value={exact ? "exact" : "auto"}
            onValueChange={(mode) => onExact(mode === "exact")}
          >
            <label className="flex items-center gap-1.5">
              <RadioItem value="auto" />
              Auto-detect
            </label>
            <label className="flex items-center gap-1.5">
              <RadioItem value="exact" />
              Exactly
            </label>
          </RadioGroup>
          <Input
            type="number"
            aria-label="Number of speakers"
            min={2}
            max={20}
            step={1}
            className="h-8 w-16!"
            value={countText}
            onFocus={() => onExact(true)}
            onChange={(event) => onCountText(event.target.value)}
            onBlur={() => onCountText(String(speakerCount(countText)))}
          />
          <span>speakers</span>
        </div>
      )}
    </div>
  );
}

/** The dialog's choices for the new jobs, what they cost, and their submission. */
function useTranscribeChoices({ paths, jobs, onSubmit }: TranscribeFilesDialogProps) {
  const performanceMode = usePreferences((p) => p.performanceMode);

  const [names, setNames] = useState<Record<string, string>>({});
  const [language, setLanguage] = useState("");
  const [spoken, setSpoken] = useState<string[]>([]);
  const [diarize, setDiarize] = useState(true);
  const [exactSpeakers, setExactSpeakers] = useState(false);
  const [speakersText, setSpeakersText] = useState(String(DEFAULT_SPEAKERS));
  const [hotwords, setHotwords] = useState<string[]>([]);
  const [verbatim, setVerbatim] = useState(false);
  const [queuing, setQueuing] = useState(false);
  const [submitError, setSubmitError] = useState<string | null>(null);

  const models =
    useQuery({ queryKey: queryKeys.speechModels, queryFn: () => getSpeechModels() }).data ?? null;
  const hardware = useQuery({
    queryKey: queryKeys.detectHardware,
    queryFn: () => detectHardware(),
    staleTime: HARDWARE_FRESH_MS,
  }).data;
  const durations = useDurations(paths).data;

  const mixed = language === MIXED_LANGUAGE_CODE;
  const needsWhisper = useCallback((code: string) => languageNeedsWhisper(models, code), [models]);
  const choiceNeedsWhisper = mixed ? spoken.some(needsWhisper) : needsWhisper(language);
  // The engine the next job runs on, unless its language is one Parakeet cannot take.
  const family: EngineFamily = choiceNeedsWhisper || !models ? "whisper" : models.engine;
  const markUnwritable =
    models?.engine === "parakeet" && models.parakeet?.installed === true && !choiceNeedsWhisper;

  const estimate = durations
    ? estimateLine({
        paths,
        durations,
        jobs,
        family,
        diarize,
        hardware: hardware?.hardware ?? null,
      })
    : null;

  const chooseLanguage = (code: string) => {
    setLanguage(code);
    if (code !== MIXED_LANGUAGE_CODE) setSpoken([]);
  };
  const toggleSpoken = (code: string) =>
    setSpoken((list) => (list.includes(code) ? list.filter((c) => c !== code) : [...list, code]));

  const submit = async () => {
    setQueuing(true);
    setSubmitError(null);
    const customNames: Record<string, string> = {};
    for (const path of paths) {
      const typed = (names[path] ?? "").trim();
      if (typed !== "" && typed !== baseName(path)) customNames[path] = typed;
    }
    try {
      await onSubmit({
        language,
        multilingualLanguages: mixed ? spoken : [],
        enableDiarization: diarize,
        maxSpeakers: diarize && exactSpeakers ? speakerCount(speakersText) : undefined,
        hotwords,
        verbatim,
        performanceMode,
        names: customNames,
      });
    } catch (error) {
      setSubmitError(errorMessage(error));
      setQueuing(false);
    }
  };

  return {
    names,
    setNames,
    language,
    chooseLanguage,
    spoken,
    toggleSpoken,
    mixed,
    needsWhisper,
    choiceNeedsWhisper,
    models,
    markUnwritable,
    diarize,
    setDiarize,
    exactSpeakers,
    setExactSpeakers,
    speakersText,
    setSpeakersText,
    hotwords,
    setHotwords,
    verbatim,
    setVerbatim,
    queuing,
    submitError,
    estimate,
    submit,
  };
}

type TranscribeChoices = ReturnType<typeof useTranscribeChoices>;

export function TranscribeFilesDialog(props: TranscribeFilesDialogProps) {
  const { paths, jobs, onAddMore, onRemove, onOpenJob, onClose } = props;
  const inLibrary = useMemo(() => projectsOfFiles(jobs), [jobs]);
  const choices = useTranscribeChoices(props);
  const { names, setNames, language, mixed, queuing, submitError, estimate } = choices;
  const { hotwords, setHotwords, verbatim, setVerbatim } = choices;
  const count = paths.length;

  return (
    <Dialog open onOpenChange={(open) => !open && !queuing && onClose()}>
      <DialogContent className="max-h-[90vh] max-w-2xl! overflow-y-auto">
        <DialogTitle>Transcribe files</DialogTitle>
        <div className="flex items-center justify-between text-sm">
          <span>
            {count} {count === 1 ? "file" : "files"}
          </span>
          <Button variant="outline" size="sm" onClick={onAddMore}>
            Add more
          </Button>
        </div>
        <ul
          className="flex max-h-60 flex-col gap-2 overflow-y-auto"
          aria-label="Files to transcribe"
        >
          {paths.map((path) => (
            <FileRow
              key={path}
              path={path}
              name={names[path] ?? baseName(path)}
              onName={(name) => setNames((all) => ({ ...all, [path]: name }))}
              onRemove={count > 1 ? () => onRemove(path) : null}
              existing={inLibrary.get(path) ?? null}
              onOpen={onOpenJob ?? null}
            />
          ))}
        </ul>
        {/* The line keeps its room while the lengths are probed: text pushed in later would move
            the buttons below it away from a pointer already on its way to them. */}
        <p className="min-h-4 text-xs text-muted-foreground" data-estimate-line="">
          {estimate && <span data-estimate="">{estimate}</span>}
        </p>

        <LanguageSection choices={choices} />

        <SpeakersSection choices={choices} />

        <div className="flex flex-col gap-2">
          <span className="text-sm font-medium">Vocabulary</span>
          <TermsInput
            value={hotwords}
            onChange={setHotwords}
            language={mixed ? null : language || null}
            markUnwritable={choices.markUnwritable}
            label="Vocabulary"
          />
        </div>

        <label className="flex items-start gap-2 text-sm">
          <Checkbox
            className="mt-0.5"
            checked={verbatim}
            onCheckedChange={(checked) => setVerbatim(checked === true)}
          />
          <span className="flex flex-col">
            Verbatim mode
            <span className="text-xs text-muted-foreground">
              Keeps "um", "uh" and false starts.
            </span>
          </span>
        </label>

        {submitError && (
          <div role="alert" className="text-sm text-red-700 dark:text-destructive">
            {submitError} <ReportLink context="Import dialog" error={submitError} />
          </div>
        )}

        <DialogFooter>
          <Button variant="outline" disabled={queuing} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={count === 0 || queuing} onClick={() => void choices.submit()}>
            {queuing ? "Queuing…" : `Add ${count} ${count === 1 ? "project" : "projects"}`}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
