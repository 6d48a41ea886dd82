// What the Transcribe dialog asks for, and the enqueue request it makes of each file.
import { UNFILED } from "../shell/folders";
import type { EnqueueJobOptions } from "../ipc/commands";
import { findLanguage, MIXED_LANGUAGE_CODE } from "../lib/languages";
import type { PerformanceMode } from "../prefs/store";

export interface IntakeOptions {
  /** A language code; empty for automatic detection, or the mixed pseudo-code. */
  language: string;
  /** The languages spoken, when mixed is chosen. */
  multilingualLanguages: string[];
  enableDiarization: boolean;
  /** Set only when "Exactly" is chosen. */
  maxSpeakers?: number;
  hotwords: string[];
  verbatim: boolean;
  performanceMode: PerformanceMode;
  /** Per path, a name the user typed. */
  names: Record<string, string>;
}

/** The folder new jobs go to: none for All projects and Unfiled. */
export function targetFolder(selection: string | null): string | null {
  return selection === null || selection === UNFILED ? null : selection;
}

export function enqueueRequest(
  path: string,
  options: IntakeOptions,
  folderId: string | null,
): EnqueueJobOptions {
  const mixed = options.language === MIXED_LANGUAGE_CODE;
  const spoken = mixed ? options.multilingualLanguages : [];
  return {
    path,
    modelId: null,
    language: options.language,
    terms: options.hotwords,
    verbatim: options.verbatim,
    useVad: true,
    enableDiarization: options.enableDiarization,
    maxSpeakers: options.enableDiarization ? options.maxSpeakers : undefined,
    parallel: true,
    performanceMode: options.performanceMode,
    name: options.names[path],
    folderId,
    multilingualLanguages: spoken.map((code) => findLanguage(code)?.native ?? code),
    spokenLanguageCodes: spoken,
    globalVocabResolved: true,
    origin: "batch",
    sessionId: null,
  };
}
