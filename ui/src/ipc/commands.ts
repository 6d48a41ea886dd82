// One wrapper per backend command. Each builds the argument object exactly as the backend
// expects it: top-level camelCase keys for single ids and values, snake_case fields inside
// `request`, null or left out for unset values as each command requires.
import { command, orNull, orOmit } from "./define";
import type {
  ActiveRecording,
  DownloadedModel,
  Folder,
  FreeSpace,
  HardwareReport,
  HotkeyStatus,
  JobDetail,
  JobLink,
  JobRow,
  MediaDuration,
  ModelListEntry,
  ParagraphStyle,
  RecordingFormatInfo,
  SpeakerModelStatus,
  SpeechModels,
  StopRecordingReply,
  VocabularyRow,
} from "./types";

type Id = { jobId: string };

// --- Start-up hand-over and diagnostics

export const exportDiagnostics = command<number, { dest: string }>("export_diagnostics", (o) => ({
  dest: o.dest,
}));
export const takePendingJobLinks = command<JobLink[]>("take_pending_job_links");
export const takePendingOpenFiles = command<string[]>("take_pending_open_files");

// --- Settings

export interface AnalyzeSettings {
  auto_short_jobs: boolean;
  auto_long_jobs: boolean;
  vocab_extraction: boolean;
  speaker_auto_labeling: boolean;
  auto_add_corrections_to_vocab: boolean;
  remote_consent: Record<string, boolean>;
}

export const activateMainWindow = command("activate_main_window");
export const dismissMeetingPopup = command<void, { label?: string | null } | void>(
  "dismiss_meeting_popup",
  (o) => ({ label: orNull(o ? o.label : null) }),
);
export const getActiveLlmProviderId = command<string>("get_active_llm_provider_id");
export const getActiveMeetingPid = command<number | null>("get_active_meeting_pid");
export const getAnalyzeSettings = command<AnalyzeSettings>("get_analyze_settings");
export const getAutoUpdateEnabled = command<boolean>("get_auto_update_enabled");
export const getMeetingDetection = command<boolean>("get_meeting_detection");
export const getMeetingRecordingFullHd = command<boolean>("get_meeting_recording_full_hd");
export const getMeetingSnoozedApps = command<string[]>("get_meeting_snoozed_apps");
export const setAnalyzeSettings = command<
  void,
  {
    autoShortJobs: boolean;
    autoLongJobs: boolean;
    vocabExtraction: boolean;
    speakerAutoLabeling: boolean;
    autoAddCorrectionsToVocab: boolean;
  }
>("set_analyze_settings", (o) => ({
  request: {
    auto_short_jobs: o.autoShortJobs,
    auto_long_jobs: o.autoLongJobs,
    vocab_extraction: o.vocabExtraction,
    speaker_auto_labeling: o.speakerAutoLabeling,
    auto_add_corrections_to_vocab: o.autoAddCorrectionsToVocab,
  },
}));
export const setAutoUpdateEnabled = command<void, { enabled: boolean }>(
  "set_auto_update_enabled",
  (o) => ({ request: { enabled: o.enabled } }),
);
export const setMeetingDetection = command<void, { enabled: boolean }>(
  "set_meeting_detection",
  (o) => ({ request: { enabled: o.enabled } }),
);
export const setMeetingRecordingFullHd = command<void, { enabled: boolean }>(
  "set_meeting_recording_full_hd",
  (o) => ({ request: { enabled: o.enabled } }),
);
export const setMeetingSnoozedApp = command<void, { label: string; snoozed: boolean }>(
  "set_meeting_snoozed_app",
  (o) => ({ request: { label: o.label, snoozed: o.snoozed } }),
);
export const setRemoteConsent = command<void, { providerId: string; granted: boolean }>(
  "set_remote_consent",
  (o) => ({ request: { provider_id: o.providerId, granted: o.granted } }),
);

// --- Library database and jobs

export interface EnqueueJobOptions {
  path: string;
  modelId?: string | null;
  /** A code of the language list; empty (or the mixed pseudo-code) for automatic detection. */
  language?: string | null;
  /** Vocabulary terms; sent joined by ", ". */
  terms?: string[];
  verbatim?: boolean;
  useVad?: boolean;
  enableDiarization?: boolean;
  maxSpeakers?: number;
  parallel?: boolean;
  performanceMode?: "auto" | "maxspeed" | "maxresponsiveness";
  name?: string;
  folderId?: string | null;
  /** Native names of the chosen languages; sent only when two or more were chosen. */
  multilingualLanguages?: string[];
  /** Codes of the chosen languages; sent only when two or more were chosen. */
  spokenLanguageCodes?: string[];
  globalVocabResolved?: boolean;
  origin?: string;
  sessionId?: string | null;
}

const MIXED_LANGUAGE = "__mixed__";

function atLeastTwo(list: string[] | undefined): string[] | undefined {
  return list && list.length >= 2 ? list : undefined;
}

export const bulkDeleteJobs = command<{ deleted: number; errors: string[] }, { jobIds: string[] }>(
  "bulk_delete_jobs",
  (o) => ({ request: { job_ids: o.jobIds } }),
);
export const bulkRenameJobs = command<
  { renamed: number; errors: string[] },
  { jobIds: string[]; prefix?: string | null; suffix?: string | null }
>("bulk_rename_jobs", (o) => ({
  request: { job_ids: o.jobIds, prefix: orNull(o.prefix), suffix: orNull(o.suffix) },
}));
export const cancelJob = command<void, Id>("cancel_job", (o) => ({ jobId: o.jobId }));
export const createFolder = command<void, { name: string; parentId?: string | null }>(
  "create_folder",
  (o) => ({ request: { name: o.name, parent_id: o.parentId } }),
);
export const deleteFolder = command<void, { folderId: string }>("delete_folder", (o) => ({
  folderId: o.folderId,
}));
export const deleteJob = command<void, Id>("delete_job", (o) => ({ jobId: o.jobId }));
export const enqueueDocumentJob = command<
  { job_id: string },
  { path: string; folderId?: string | null; name?: string | null }
>("enqueue_document_job", (o) => ({
  request: { path: o.path, folder_id: orOmit(o.folderId), name: orOmit(o.name) },
}));
export const enqueueJob = command<void, EnqueueJobOptions>("enqueue_job", (o) => {
  const diarize = o.enableDiarization ?? false;
  const language = o.language && o.language !== MIXED_LANGUAGE ? o.language : undefined;
  return {
    request: {
      path: o.path,
      model_id: orNull(o.modelId),
      language,
      hotwords: o.terms && o.terms.length > 0 ? o.terms.join(", ") : undefined,
      verbatim: o.verbatim ?? false,
      use_vad: o.useVad ?? true,
      enable_diarization: diarize,
      max_speakers: diarize ? o.maxSpeakers : undefined,
      parallel: o.parallel ?? true,
      performance_mode: o.performanceMode,
      name: o.name,
      folder_id: orNull(o.folderId),
      multilingual_languages: atLeastTwo(o.multilingualLanguages),
      spoken_language_codes: atLeastTwo(o.spokenLanguageCodes),
      global_vocab_resolved: o.globalVocabResolved ?? false,
      origin: o.origin ?? "batch",
      session_id: orNull(o.sessionId),
    },
  };
});
export const getJob = command<JobDetail, Id>("get_job", (o) => ({ jobId: o.jobId }));
export const listFolders = command<Folder[]>("list_folders");
export const listJobs = command<JobRow[]>("list_jobs");
export const moveJobsToFolder = command<void, { jobIds: string[]; folderId: string | null }>(
  "move_jobs_to_folder",
  (o) => ({ request: { job_ids: o.jobIds, folder_id: o.folderId } }),
);
export const renameFolder = command<void, { folderId: string; name: string }>(
  "rename_folder",
  (o) => ({ request: { folder_id: o.folderId, name: o.name } }),
);
export const renameJob = command<void, { jobId: string; name: string }>("rename_job", (o) => ({
  jobId: o.jobId,
  name: o.name,
}));
export const retryJob = command<void, Id>("retry_job", (o) => ({ jobId: o.jobId }));
export const transcribeAgain = command<
  { job_id: string },
  { jobId: string; engine?: "whisper" | "parakeet" | null }
>("transcribe_again", (o) => ({ request: { jobId: o.jobId, engine: orNull(o.engine) } }));

// --- Command table

export const assistantExtensionPath = command<string>("assistant_extension_path");
export const assistantServerPath = command<string | null>("assistant_server_path");

// --- Media tools and speech models

export const detectHardware = command<HardwareReport | null>("detect_hardware");
/** Replies once the model and its parts are installed and verified. */
export const downloadModel = command<DownloadedModel, { modelId: string }>("download_model", (o) => ({
  request: { model_id: o.modelId },
}));
export const extractVocabularyCandidates = command<
  { candidates: { term: string; kind: string; count: number }[] },
  { path: string; language?: string | null }
>("extract_vocabulary_candidates", (o) => ({ path: o.path, language: o.language || null }));
export const getDefaultParagraphStyle = command<ParagraphStyle>("get_default_paragraph_style");
export const getSpeakerModelStatus = command<SpeakerModelStatus>("get_speaker_model_status");
export const getSpeechModels = command<SpeechModels | null>("get_speech_models");
export const listModels = command<ModelListEntry[]>("list_models");
export const playbackSource = command<string, Id>("playback_source", (o) => ({ jobId: o.jobId }));
export const probeMediaDurations = command<MediaDuration[] | null, { paths: string[] }>(
  "probe_media_durations",
  (o) => ({ request: { paths: o.paths } }),
);
export const setAsrEngine = command<void, { engine: "whisper" | "parakeet" }>(
  "set_asr_engine",
  (o) => ({ request: { engine: o.engine } }),
);
export const setDefaultParagraphStyle = command<void, { style: ParagraphStyle }>("set_default_paragraph_style", (o) => ({ request: { style: o.style } }));
export const unwritableVocabularyTerms = command<string[], { terms: string[] }>(
  "unwritable_vocabulary_terms",
  (o) => ({ terms: o.terms }),
);

// --- Speech recognition engines

export const prewarmAsr = command("prewarm_asr", () => ({ modelId: null }));
export const setDictationPrewarm = command<void, { enabled: boolean }>(
  "set_dictation_prewarm",
  (o) => ({ enabled: o.enabled }),
);

// --- Transcript editing

export const addHighlight = command<
  { id: number },
  {
    jobId: string;
    segmentId: number;
    startChar: number;
    endChar: number;
    color: string;
    note?: string | null;
  }
>("add_highlight", (o) => ({
  request: {
    job_id: o.jobId,
    segment_id: o.segmentId,
    start_char: o.startChar,
    end_char: o.endChar,
    color: o.color,
    note: orNull(o.note),
  },
}));
export const addSpeaker = command<void, { jobId: string; speakerKey: string; displayName: string }>(
  "add_speaker",
  (o) => ({
    request: {
      job_id: o.jobId,
      speaker_key: o.speakerKey,
      display_name: o.displayName,
      color: null,
    },
  }),
);
export const deleteAcrossSegments = command<
  { edit_version: number },
  {
    jobId: string;
    headId: number;
    removedIds: number[];
    mergedText: string;
    mergedWordsJson: string;
    mergedEndSeconds: number;
  }
>("delete_across_segments", (o) => ({
  request: {
    job_id: o.jobId,
    head_id: o.headId,
    removed_ids: o.removedIds,
    merged_text: o.mergedText,
    merged_words_json: o.mergedWordsJson,
    merged_end_seconds: o.mergedEndSeconds,
  },
}));
export const deleteHighlight = command<void, { highlightId: number; jobId: string }>(
  "delete_highlight",
  (o) => ({ request: { highlight_id: o.highlightId, job_id: o.jobId } }),
);
export const mergeSegments = command<
  { edit_version: number },
  {
    jobId: string;
    leftId: number;
    rightId: number;
    mergedText: string;
    mergedWordsJson: string;
    mergedEndSeconds: number;
    leftTextLen: number;
    joinerLen: number;
  }
>("merge_segments", (o) => ({
  request: {
    job_id: o.jobId,
    left_id: o.leftId,
    right_id: o.rightId,
    merged_text: o.mergedText,
    merged_words_json: o.mergedWordsJson,
    merged_end_seconds: o.mergedEndSeconds,
    left_text_len: o.leftTextLen,
    joiner_len: o.joinerLen,
  },
}));
export const mergeSpeakers = command<
  { updated_segments: number },
  { jobId: string; srcSpeakerKey: string; dstSpeakerKey: string }
>("merge_speakers", (o) => ({
  request: {
    job_id: o.jobId,
    src_speaker_key: o.srcSpeakerKey,
    dst_speaker_key: o.dstSpeakerKey,
  },
}));
export const pruneOrphanSpeakers = command<{ removed: number }, Id>(
  "prune_orphan_speakers",
  (o) => ({ request: { job_id: o.jobId } }),
);
export const reformatParagraphs = command<{ segments_before: number; segments_after: number }, Id>(
  "reformat_paragraphs",
  (o) => ({ request: { job_id: o.jobId } }),
);
export const renameSpeaker = command<
  void,
  { jobId: string; speakerKey: string; displayName: string }
>("rename_speaker", (o) => ({
  request: { job_id: o.jobId, speaker_key: o.speakerKey, display_name: o.displayName },
}));
export const setWordChecked = command<
  void,
  { jobId: string; startMs: number; endMs: number; checked: boolean }
>("set_word_checked", (o) => ({
  request: { job_id: o.jobId, start_ms: o.startMs, end_ms: o.endMs, checked: o.checked },
}));
export const splitSegment = command<
  { right_id: number; left_edit_version: number; right_edit_version: number },
  {
    jobId: string;
    leftId: number;
    leftText: string;
    leftWordsJson: string;
    leftEndSeconds: number;
    rightText: string;
    rightWordsJson: string;
    rightStartSeconds: number;
    rightEndSeconds: number;
    rightSpeakerKey: string | null;
  }
>("split_segment", (o) => ({
  request: {
    job_id: o.jobId,
    left_id: o.leftId,
    left_text: o.leftText,
    left_words_json: o.leftWordsJson,
    left_end_seconds: o.leftEndSeconds,
    right_text: o.rightText,
    right_words_json: o.rightWordsJson,
    right_start_seconds: o.rightStartSeconds,
    right_end_seconds: o.rightEndSeconds,
    right_speaker_key: o.rightSpeakerKey,
  },
}));
export const updateHighlightColor = command<
  void,
  { highlightId: number; jobId: string; color: string }
>("update_highlight_color", (o) => ({
  request: { highlight_id: o.highlightId, job_id: o.jobId, color: o.color },
}));
export const updateHighlightNote = command<
  void,
  { highlightId: number; jobId: string; note: string | null }
>("update_highlight_note", (o) => ({
  request: { highlight_id: o.highlightId, job_id: o.jobId, note: o.note },
}));
export const updateParagraphStyle = command<
  { appliedToExisting: boolean },
  { jobId: string; style: string }
>("update_paragraph_style", (o) => ({ request: { jobId: o.jobId, style: o.style } }));
export const updateProjectTimecode = command<
  void,
  {
    jobId: string;
    enabled: boolean;
    offsetSeconds: number;
    frameRate?: number | null;
    dropFrame?: boolean | null;
  }
>("update_project_timecode", (o) => ({
  request: {
    jobId: o.jobId,
    enabled: o.enabled,
    offsetSeconds: o.offsetSeconds,
    frameRate: orNull(o.frameRate),
    dropFrame: orNull(o.dropFrame),
  },
}));
export const updateSegment = command<
  { edit_version: number },
  {
    jobId: string;
    segmentId: number;
    text: string;
    wordsJson: string;
    highlights: { id: number; startChar: number; endChar: number }[];
  }
>("update_segment", (o) => ({
  request: {
    job_id: o.jobId,
    segment_id: o.segmentId,
    text: o.text,
    words_json: o.wordsJson,
    highlights: o.highlights.map((h) => ({
      id: h.id,
      start_char: h.startChar,
      end_char: h.endChar,
    })),
  },
}));
export const updateSegmentSpeaker = command<
  { edit_version: number },
  { jobId: string; segmentId: number; speakerKey: string | null }
>("update_segment_speaker", (o) => ({
  request: { job_id: o.jobId, segment_id: o.segmentId, speaker_key: o.speakerKey },
}));

// --- Recording and meeting detection

export const cancelRecording = command("cancel_recording");
export const getActiveRecording = command<ActiveRecording | null>("get_active_recording");
export const getFreeSpace = command<FreeSpace>("get_free_space");
export const getInputVolume = command<number | null, { device: string | null }>(
  "get_input_volume",
  (o) => ({ device: o.device }),
);
export const getMeetingRecordingFormat = command<RecordingFormatInfo>(
  "get_meeting_recording_format",
);
export const getMicDevice = command<string | null>("get_mic_device");
export const getVideoFormatSupport = command<{ reason?: string | null }>(
  "get_video_format_support",
);
export const listInputDevices = command<{ name: string }[]>("list_input_devices");
export const setInputVolume = command<void, { device: string | null; level: number }>(
  "set_input_volume",
  (o) => ({ device: o.device, level: o.level }),
);
export const setMeetingRecordingFormat = command<void, { format: "audio" | "video" }>(
  "set_meeting_recording_format",
  (o) => ({ request: { format: o.format } }),
);
export const setMicDevice = command<void, { device: string | null }>("set_mic_device", (o) => ({
  device: o.device,
}));
export const startRecording = command<
  { recording_id: string },
  { micDevice?: string | null; includeSystemAudio: boolean }
>("start_recording", (o) => ({
  request: { mic_device: orNull(o.micDevice), include_system_audio: o.includeSystemAudio },
}));
export const startVideoRecording = command<
  { recording_id: string },
  { meetingPid?: number | null; includeMic?: boolean; meetingLabel?: string | null } | void
>("start_video_recording", (o) => {
  const options = o || {};
  return {
    request: {
      meeting_pid: orNull(options.meetingPid),
      include_mic: options.includeMic ?? true,
      meeting_label: orNull(options.meetingLabel),
    },
  };
});
export const stopRecording = command<
  StopRecordingReply,
  { meetingApps?: { recordingId: string; apps: string[] } | null } | void
>("stop_recording", (o) => {
  const apps = o ? o.meetingApps : undefined;
  return { meetingApps: apps ? { recording_id: apps.recordingId, apps: apps.apps } : null };
});

// --- Dictation

export const cancelDictation = command("cancel_dictation");
export const checkDictationAccessibility = command<"granted" | "not_granted" | "not_applicable">(
  "check_dictation_accessibility",
);
export const dictationAccessibilitySettingsUrl = command<string | null>(
  "dictation_accessibility_settings_url",
);
export const getDictationHotkeyStatus = command<HotkeyStatus>("get_dictation_hotkey_status");
export const pasteDictationText = command<void, { text: string }>("paste_dictation_text", (o) => ({
  text: o.text,
}));
export const setDictationConfig = command<
  void,
  {
    mode: "tap" | "push_to_talk";
    silenceToEndMs: number;
    pasteMode: "auto_paste" | "clipboard_only";
    trigger: "shortcut";
  }
>("set_dictation_config", (o) => ({
  config: {
    mode: o.mode,
    silence_to_end_ms: o.silenceToEndMs,
    paste_mode: o.pasteMode,
    trigger: o.trigger,
  },
}));

// --- Document ingest and vocabulary

export interface VocabularyImportReply {
  inserted: number;
  merged: number;
  skipped: number;
  errors: string[];
}

export const deleteVocabularyTerm = command<void, { id: number }>("delete_vocabulary_term", (o) => ({
  id: o.id,
}));
export const exportVocabulary = command<{ version: number; rows: unknown[] }, { path?: string } | void>(
  "export_vocabulary",
  (o) => (o && o.path ? { path: o.path } : {}),
);
export const importVocabulary = command<VocabularyImportReply, { rows: unknown[] }>(
  "import_vocabulary",
  (o) => ({ request: { rows: o.rows } }),
);
export const importVocabularyCsv = command<VocabularyImportReply, { csv: string }>(
  "import_vocabulary_csv",
  (o) => ({ request: { csv: o.csv } }),
);
export const listVocabulary = command<
  VocabularyRow[] | null,
  { scopeKind?: string | null; scopeId?: string | null } | void
>("list_vocabulary", (o) => ({
  request: { scope_kind: orNull(o ? o.scopeKind : null), scope_id: orNull(o ? o.scopeId : null) },
}));
export const updateVocabularyTerm = command<
  void,
  {
    id: number;
    term?: string;
    variants?: string[];
    scopeKind?: string | null;
    scopeId?: string | null;
  }
>("update_vocabulary_term", (o) => ({
  request: {
    id: o.id,
    term: o.term,
    variants: o.variants,
    scope_kind: o.scopeKind,
    scope_id: o.scopeId,
  },
}));

// --- Language-model providers

export type KeyProvider = "anthropic" | "gemini" | "openai_compat";

export const clearLlmApiKey = command<void, { provider: KeyProvider }>(
  "clear_llm_api_key",
  (o) => ({ request: { provider: o.provider } }),
);
export const generateEnhancedNotes = command<
  { enhanced_notes_md: string; generated_at_ms: number },
  Id
>("generate_enhanced_notes", (o) => ({ jobId: o.jobId }));
export const getLlmSettings = command<Record<string, unknown>>("get_llm_settings");
export const hasLlmApiKey = command<boolean, { provider: KeyProvider }>(
  "has_llm_api_key",
  (o) => ({ request: { provider: o.provider } }),
);
export const setLlmApiKey = command<void, { provider: KeyProvider; key: string }>(
  "set_llm_api_key",
  (o) => ({ request: { provider: o.provider, key: o.key } }),
);
export const setLlmSettings = command<void, { config: Record<string, unknown> }>(
  "set_llm_settings",
  (o) => ({ request: { config: o.config } }),
);
export const testLlmProvider = command<{ model: string; latency_ms: number }>(
  "test_llm_provider",
);

// --- Transcript analysis

export const acceptCorrection = command<
  { segments_modified: number; vocabulary_id: number | null },
  {
    jobId: string;
    original: string;
    correction: string;
    addToVocab?: boolean;
    /** The occurrence the suggestion points at; without it every occurrence is replaced. */
    exampleSegmentId?: number;
    segmentEditVersion?: number;
    exampleExcerpt?: string;
    replaceAll?: boolean;
  }
>("accept_correction", (o) => ({
  request: {
    job_id: o.jobId,
    original: o.original,
    correction: o.correction,
    add_to_vocab: o.addToVocab ?? false,
    ...(o.exampleSegmentId !== undefined ? { example_segment_id: o.exampleSegmentId } : {}),
    ...(o.segmentEditVersion !== undefined ? { segment_edit_version: o.segmentEditVersion } : {}),
    ...(o.exampleExcerpt !== undefined ? { example_excerpt: o.exampleExcerpt } : {}),
    replace_all: o.replaceAll ?? false,
  },
}));
export const acceptSpeakerLabel = command<
  void,
  { jobId: string; speakerKey: string; proposedName: string }
>("accept_speaker_label", (o) => ({
  request: { job_id: o.jobId, speaker_key: o.speakerKey, proposed_name: o.proposedName },
}));
export const analyzeTranscript = command<
  void,
  { jobId: string; vocab?: boolean; speakers?: boolean }
>("analyze_transcript", (o) => ({
  request: { job_id: o.jobId, vocab: o.vocab ?? true, speakers: o.speakers ?? true },
}));
export const cancelAnalysis = command<void, Id>("cancel_analysis", (o) => ({ jobId: o.jobId }));
export const dismissCorrection = command<void, { jobId: string; original: string }>(
  "dismiss_correction",
  (o) => ({ request: { job_id: o.jobId, original: o.original } }),
);
export const dismissSpeakerLabel = command<void, { jobId: string; speakerKey: string }>(
  "dismiss_speaker_label",
  (o) => ({ request: { job_id: o.jobId, speaker_key: o.speakerKey } }),
);
export const getPendingAnalysis = command<Record<string, unknown>, Id>(
  "get_pending_analysis",
  (o) => ({ jobId: o.jobId }),
);

// --- Summaries and translation

type Translation = { jobId: string; targetLang: string };

export const deleteTranslation = command<void, Translation>("delete_translation", (o) => ({
  request: { job_id: o.jobId, target_lang: o.targetLang },
}));
export const listTranslations = command<
  { segment_id: number; text: string; edited: boolean; edit_version: number }[],
  Translation
>("list_translations", (o) => ({ request: { job_id: o.jobId, target_lang: o.targetLang } }));
export const cancelSummary = command<void, Id>("cancel_summary", (o) => ({ jobId: o.jobId }));
export const cancelTranslation = command<void, Id>("cancel_translation", (o) => ({ jobId: o.jobId }));
export const summarizeJob = command<{ summary: string; generated_at_ms: number }, Id>(
  "summarize_job",
  (o) => ({ request: { job_id: o.jobId } }),
);
export const translateJob = command<void, Translation>("translate_job", (o) => ({
  request: { job_id: o.jobId, target_lang: o.targetLang },
}));
export const updateSegmentTranslation = command<
  { edit_version: number },
  { segmentId: number; targetLang: string; text: string }
>("update_segment_translation", (o) => ({
  request: { segment_id: o.segmentId, target_lang: o.targetLang, text: o.text },
}));

// --- Semantic index and library search

export const embeddingStatus = command<{
  auto_embed: boolean;
  dirty_segments_total: number;
  model_version?: string;
  /** The embedding model's files are on this computer (indexing waits without them). */
  model_ready?: boolean;
}>(
  "embedding_status",
  () => ({ request: { job_id: null } }),
);
export const indexJobDirty = command<void, Id>("index_job_dirty", (o) => ({ jobId: o.jobId }));
/** One hit of the library's content search, best first. */
export interface LibrarySearchHit {
  segment_id: number;
  job_id: string;
  job_name: string;
  folder_id: string | null;
  folder_name: string | null;
  speaker_key: string;
  speaker_display_name: string | null;
  start_seconds: number;
  end_seconds: number;
  text: string;
  source_kind: string;
  page: number | null;
  semantic_rank: number | null;
  semantic_similarity: number | null;
  fts_rank: number | null;
  score: number;
}
export const librarySearch = command<
  LibrarySearchHit[],
  { query: string; folderScope?: string[] | null; k?: number }
>("library_search", (o) => ({
  request: { query: o.query, folder_scope: orOmit(o.folderScope), k: o.k ?? 20 },
}));
/** One retrieved passage an answer rests on. */
export interface AnswerSource {
  job_id: string;
  job_name: string;
  folder_id: string | null;
  folder_name: string | null;
  speaker_display_name: string | null;
  speaker_key: string;
  start_seconds: number;
  end_seconds: number;
  text: string;
  source_kind: string;
  page: number | null;
  score: number;
}
export interface AskAnythingReply {
  answer: string;
  elapsed_ms: number;
  auto_detected_speakers: string[];
  sources: AnswerSource[];
  scope_folder_count: number;
}
export const askAnything = command<AskAnythingReply, { query: string; folderScope?: string[] | null }>(
  "ask_anything",
  (o) => ({ request: { query: o.query, folder_scope: orOmit(o.folderScope) } }),
);
const prewarmModelsCall = command<void, { target: "chat" | "askAnything" }>(
  "prewarm_models",
  (o) => ({ target: o.target }),
);
/** Pre-warming is a hint; its failures are ignored here. */
export const prewarmModels = Object.assign(
  (o: { target: "chat" | "askAnything" }) => prewarmModelsCall(o).catch(() => undefined),
  { command: prewarmModelsCall.command, buildArgs: prewarmModelsCall.buildArgs },
);
export const retroIndexAll = command("retro_index_all");
export const setAutoEmbed = command<void, { enabled: boolean }>("set_auto_embed", (o) => ({
  request: { enabled: o.enabled },
}));

// --- Chat

export const chatWithLibraryStreaming = command<
  Record<string, unknown>,
  {
    threadId: string;
    query: string;
    streamId: string;
    contextMode: "library" | "none";
    folderScope?: string[] | null;
    speakerFilter?: unknown;
    jobFilter?: string[] | null;
  }
>("chat_with_library_streaming", (o) => ({
  request: {
    thread_id: o.threadId,
    query: o.query,
    stream_id: o.streamId,
    context_mode: o.contextMode,
    folder_scope: orOmit(o.folderScope),
    speaker_filter: o.speakerFilter,
    job_filter: orOmit(o.jobFilter),
  },
}));
export const chatWithTranscriptStreaming = command<
  Record<string, unknown>,
  { jobId: string; threadId: string; query: string; streamId: string }
>("chat_with_transcript_streaming", (o) => ({
  request: { job_id: o.jobId, thread_id: o.threadId, query: o.query, stream_id: o.streamId },
}));
/** Stops a running answer; false when it had already ended. */
export const cancelChatStream = command<boolean, { streamId: string }>("cancel_chat_stream", (o) => ({
  streamId: o.streamId,
}));
export const deleteChatThread = command<void, { jobId: string; threadId: string }>(
  "delete_chat_thread",
  (o) => ({ jobId: o.jobId, threadId: o.threadId }),
);
export const deleteLibraryChatThread = command<void, { threadId: string }>(
  "delete_library_chat_thread",
  (o) => ({ threadId: o.threadId }),
);
export const getChatThread = command<Record<string, unknown> | null, { threadId: string }>(
  "get_chat_thread",
  (o) => ({ threadId: o.threadId }),
);
export const getChatThreadMessages = command<
  { role: string; content: string; created_at: number }[],
  { threadId: string }
>("get_chat_thread_messages", (o) => ({ threadId: o.threadId }));
export const listChatThreads = command<Record<string, unknown>[], Id>(
  "list_chat_threads",
  (o) => ({ jobId: o.jobId }),
);
export const listLibraryChatThreads = command<Record<string, unknown>[]>(
  "list_library_chat_threads",
);

// --- Personal-data detection and registry

type PiiState = Record<string, unknown>;
type PiiVariant = { jobId: string; entityId: string; text: string };

export const bulkRunPiiDetection = command<
  { total_created: number; results: { job_id: string; error: string | null }[] },
  { jobIds: string[] }
>("bulk_run_pii_detection", (o) => ({ request: { job_ids: o.jobIds } }));
export const getPiiState = command<PiiState, Id>("get_pii_state", (o) => ({
  request: { job_id: o.jobId },
}));
export const runPiiDetection = command<{ state: PiiState; report: unknown }, Id>(
  "run_pii_detection",
  (o) => ({ request: { job_id: o.jobId } }),
);
export const addPiiEntity = command<PiiState, { jobId: string; category: string; text: string }>(
  "add_pii_entity",
  (o) => ({ request: { job_id: o.jobId, category: o.category, text: o.text } }),
);
export const addPiiVariant = command<PiiState, PiiVariant>("add_pii_variant", (o) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const clearPiiRegistry = command<PiiState, Id>("clear_pii_registry", (o) => ({
  request: { job_id: o.jobId },
}));
export const dismissPiiFinding = command<PiiState, { jobId: string; index: number; runAt: number }>(
  "dismiss_pii_finding",
  (o) => ({ request: { job_id: o.jobId, index: o.index, run_at: o.runAt } }),
);
export const getPiiProfile = command<Record<string, unknown>>("get_pii_profile");
export const mergePiiEntities = command<
  PiiState,
  { jobId: string; fromId: string; intoId: string }
>("merge_pii_entities", (o) => ({
  request: { job_id: o.jobId, from_id: o.fromId, into_id: o.intoId },
}));
export const removePiiVariant = command<PiiState, PiiVariant>("remove_pii_variant", (o) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const runPiiControl = command<PiiState, Id>("run_pii_control", (o) => ({
  request: { job_id: o.jobId },
}));
export const setPiiOccurrenceOverride = command<
  PiiState,
  {
    jobId: string;
    segmentId: number;
    entityId: string;
    surfaceNorm: string;
    ordinal: number;
    decision: string;
  }
>("set_pii_occurrence_override", (o) => ({
  request: {
    job_id: o.jobId,
    segment_id: o.segmentId,
    entity_id: o.entityId,
    surface_norm: o.surfaceNorm,
    ordinal: o.ordinal,
    decision: o.decision,
  },
}));
export const setPiiProfile = command<Record<string, unknown>, { profile: Record<string, unknown> }>(
  "set_pii_profile",
  (o) => ({ request: o.profile }),
);
export const splitPiiVariant = command<PiiState, PiiVariant>("split_pii_variant", (o) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const updatePiiEntity = command<
  PiiState,
  {
    jobId: string;
    entityId: string;
    status?: string | null;
    label?: string | null;
    canonical?: string | null;
    category?: string | null;
    isParticipant?: boolean | null;
  }
>("update_pii_entity", (o) => ({
  request: {
    job_id: o.jobId,
    entity_id: o.entityId,
    status: orNull(o.status),
    label: orNull(o.label),
    canonical: orNull(o.canonical),
    category: orNull(o.category),
    is_participant: orNull(o.isParticipant),
  },
}));

// --- Redaction and redacted export

export type MarkerStyle = "black_box" | "labeled_bracket";

export const bulkExportRedactedJobs = command<
  { results: Record<string, unknown>[] },
  {
    jobIds: string[];
    outputFolder: string;
    suffix?: string;
    markerStyle?: MarkerStyle;
    includeSuggested?: boolean;
    skipClean?: boolean;
  }
>("bulk_export_redacted_jobs", (o) => ({
  request: {
    job_ids: o.jobIds,
    output_folder: o.outputFolder,
    suffix: o.suffix ?? "_redacted",
    marker_style: o.markerStyle ?? "black_box",
    include_suggested: o.includeSuggested ?? false,
    skip_clean: o.skipClean ?? true,
  },
}));
export const exportRedactedJob = command<
  {
    output_path: string;
    applied_count: number;
    warnings: { kind: string; redaction_id: number; detail: string }[];
    partial?: boolean;
  },
  { jobId: string; outputPath: string }
>("export_redacted_job", (o) => ({
  request: {
    job_id: o.jobId,
    output_path: o.outputPath,
    marker_style: "black_box",
    include_suggested: false,
  },
}));
export const detectRedactions = command<{ inserted: number; total: number; names_searched: boolean }, Id>(
  "detect_redactions",
  (o) => ({ request: { job_id: o.jobId } }),
);
export const bulkDetectRedactions = command<
  { total_inserted: number; errors: { job_id: string; message: string }[] },
  { jobIds: string[] }
>("bulk_detect_redactions", (o) => ({ request: { job_ids: o.jobIds } }));
export const confirmRedaction = command<void, { jobId: string; redactionId: number }>(
  "confirm_redaction",
  (o) => ({ request: { redaction_id: o.redactionId, job_id: o.jobId } }),
);
export const rejectRedaction = command<void, { jobId: string; redactionId: number }>(
  "reject_redaction",
  (o) => ({ request: { redaction_id: o.redactionId, job_id: o.jobId } }),
);
export const getRedactExportDefaults = command<{ marker_style: MarkerStyle; suffix: string }>(
  "get_redact_export_defaults",
);
export const setRedactExportDefaults = command<void, { markerStyle: MarkerStyle; suffix: string }>(
  "set_redact_export_defaults",
  (o) => ({ request: { marker_style: o.markerStyle, suffix: o.suffix } }),
);

// --- Transcript export

export type ExportFormat =
  | "txt"
  | "srt"
  | "vtt"
  | "csv"
  | "json"
  | "docx"
  | "maxqda_docx"
  | "nvivo_csv"
  | "pdf";

export const exportChatToDocx = command<
  { path: string },
  {
    jobId: string;
    jobName: string;
    question: string;
    answerMarkdown: string;
    destDir?: string | null;
  }
>("export_chat_to_docx", (o) => ({
  request: {
    job_id: o.jobId,
    job_name: o.jobName,
    question: o.question.trim() === "" ? "(no question)" : o.question,
    answer_markdown: o.answerMarkdown,
    dest_dir: orNull(o.destDir),
  },
}));
export const exportJob = command<
  { path: string },
  {
    jobId: string;
    format: ExportFormat;
    destDir?: string | null;
    options?: Record<string, unknown> | null;
    /** The file chosen in the save dialog; it replaces the folder and the name. */
    destPath?: string | null;
  }
>("export_job", (o) => ({
  request: {
    job_id: o.jobId,
    format: o.format,
    dest_dir: orNull(o.destDir),
    options: orOmit(o.options),
    ...(o.destPath ? { dest_path: o.destPath } : {}),
  },
}));
export const exportJobText = command<
  string,
  { jobId: string; options?: Record<string, unknown> | null }
>("export_job_text", (o) => ({ request: { job_id: o.jobId, options: orOmit(o.options) } }));

// --- Project bundles

export const cancelBundleTransfer = command("cancel_bundle_transfer");
export const exportVnkBundle = command<
  { bundles: { path: string; bytes: number }[]; warnings: string[] },
  { jobIds: string[]; destination: string; includeMedia: boolean; separateFiles: boolean }
>("export_vnk_bundle", (o) => ({
  request: {
    job_ids: o.jobIds,
    destination: o.destination,
    include_media: o.includeMedia,
    separate_files: o.separateFiles,
  },
}));
export const importVnkBundle = command<
  { results: Record<string, unknown>[] },
  {
    path: string;
    jobIds?: string[] | null;
    conflictPolicy: "copy" | "replace" | "skip";
    targetFolderId?: string | null;
    keepFolderStructure: boolean;
    includeMedia: boolean;
  }
>("import_vnk_bundle", (o) => ({
  request: {
    path: o.path,
    job_ids: orNull(o.jobIds),
    conflict_policy: o.conflictPolicy,
    target_folder_id: orNull(o.targetFolderId),
    keep_folder_structure: o.keepFolderStructure,
    include_media: o.includeMedia,
  },
}));
export const inspectVnkBundle = command<{ projects: Record<string, unknown>[] }, { path: string }>(
  "inspect_vnk_bundle",
  (o) => ({ request: { path: o.path } }),
);
export const previewVnkExport = command<
  Record<string, unknown>,
  { jobIds: string[]; includeMedia: boolean }
>("preview_vnk_export", (o) => ({
  request: { job_ids: o.jobIds, include_media: o.includeMedia },
}));
export const relinkJobMedia = command<
  void,
  { jobId: string; path: string; copyIntoLibrary: boolean }
>("relink_job_media", (o) => ({
  request: { job_id: o.jobId, path: o.path, copy_into_library: o.copyIntoLibrary },
}));

// --- Assistant tools and edits

export const getAssistantAccess = command<Record<string, unknown>>("get_assistant_access");
export const listAssistantActivity = command<Record<string, unknown>[], { limit?: number } | void>(
  "list_assistant_activity",
  (o) => ({ limit: (o ? o.limit : undefined) ?? 100 }),
);
export const listAssistantEdits = command<Record<string, unknown>[], Id>(
  "list_assistant_edits",
  (o) => ({ jobId: o.jobId }),
);
export const resolveAllAssistantEdits = command<void, { jobId: string; action: string }>(
  "resolve_all_assistant_edits",
  (o) => ({ jobId: o.jobId, action: o.action }),
);
export const resolveAssistantEdit = command<unknown, { id: number; action: string }>(
  "resolve_assistant_edit",
  (o) => ({ id: o.id, action: o.action }),
);
export const setAssistantAccess = command<
  Record<string, unknown>,
  { access: Record<string, unknown> }
>("set_assistant_access", (o) => ({ access: o.access }));

// --- Command-line service modes

export const browserExtensionHostInstalled = command<boolean, { browser: string }>(
  "browser_extension_host_installed",
  (o) => ({ browser: o.browser }),
);
export const installBrowserExtensionHost = command<void, { browser: string; extensionId: string }>(
  "install_browser_extension_host",
  (o) => ({ browser: o.browser, extensionId: o.extensionId }),
);
export const uninstallBrowserExtensionHost = command<void, { browser: string }>(
  "uninstall_browser_extension_host",
  (o) => ({ browser: o.browser }),
);
