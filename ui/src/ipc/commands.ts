// One wrapper per backend command. Each builds the argument object exactly as the backend
// expects it: top-level camelCase keys for single ids and values, snake_case fields inside
// `request`, null or left out for unset values as each command requires.
import { command, orNull, orOmit } from "./define";
import type { LlmConfig, MarkerStyle, ParagraphStyle } from "./replies";

export type {
  AnalyzeSettings,
  AnswerSource,
  AskAnythingReply,
  LibrarySearchHit,
  MarkerStyle,
  VocabularyImportReply,
} from "./replies";

type Id = { jobId: string };

// --- Start-up hand-over and diagnostics

export const exportDiagnostics = command("export_diagnostics", (o: { dest: string }) => ({
  dest: o.dest,
}));
export const getLibraryNotices = command("get_library_notices");
export const takePendingJobLinks = command("take_pending_job_links");
export const takePendingOpenFiles = command("take_pending_open_files");

// --- Settings

export const activateMainWindow = command("activate_main_window");
export const dismissMeetingPopup = command(
  "dismiss_meeting_popup",
  (o: { label?: string | null } | void) => ({ label: orNull(o ? o.label : null) }),
);
export const getActiveLlmProviderId = command("get_active_llm_provider_id");
export const getActiveMeetingPid = command("get_active_meeting_pid");
export const getAnalyzeSettings = command("get_analyze_settings");
export const getAutoUpdateEnabled = command("get_auto_update_enabled");
export const getMeetingDetection = command("get_meeting_detection");
export const getMeetingRecordingFullHd = command("get_meeting_recording_full_hd");
export const getMeetingSnoozedApps = command("get_meeting_snoozed_apps");
export const setAnalyzeSettings = command(
  "set_analyze_settings",
  (o: {
    autoShortJobs: boolean;
    autoLongJobs: boolean;
    vocabExtraction: boolean;
    speakerAutoLabeling: boolean;
    autoAddCorrectionsToVocab: boolean;
  }) => ({
    request: {
      auto_short_jobs: o.autoShortJobs,
      auto_long_jobs: o.autoLongJobs,
      vocab_extraction: o.vocabExtraction,
      speaker_auto_labeling: o.speakerAutoLabeling,
      auto_add_corrections_to_vocab: o.autoAddCorrectionsToVocab,
    },
  }),
);
export const setAutoUpdateEnabled = command(
  "set_auto_update_enabled",
  (o: { enabled: boolean }) => ({ request: { enabled: o.enabled } }),
);
export const setMeetingDetection = command("set_meeting_detection", (o: { enabled: boolean }) => ({
  request: { enabled: o.enabled },
}));
export const setMeetingRecordingFullHd = command(
  "set_meeting_recording_full_hd",
  (o: { enabled: boolean }) => ({ request: { enabled: o.enabled } }),
);
export const setMeetingSnoozedApp = command(
  "set_meeting_snoozed_app",
  (o: { label: string; snoozed: boolean }) => ({ request: { label: o.label, snoozed: o.snoozed } }),
);
export const setRemoteConsent = command(
  "set_remote_consent",
  (o: { providerId: string; granted: boolean }) => ({
    request: { provider_id: o.providerId, granted: o.granted },
  }),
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

export const bulkDeleteJobs = command("bulk_delete_jobs", (o: { jobIds: string[] }) => ({
  request: { job_ids: o.jobIds },
}));
export const bulkRenameJobs = command(
  "bulk_rename_jobs",
  (o: { jobIds: string[]; prefix?: string | null; suffix?: string | null }) => ({
    request: { job_ids: o.jobIds, prefix: orNull(o.prefix), suffix: orNull(o.suffix) },
  }),
);
export const cancelJob = command("cancel_job", (o: Id) => ({ jobId: o.jobId }));
export const createFolder = command(
  "create_folder",
  (o: { name: string; parentId?: string | null }) => ({
    request: { name: o.name, parent_id: o.parentId },
  }),
);
export const deleteFolder = command("delete_folder", (o: { folderId: string }) => ({
  folderId: o.folderId,
}));
export const deleteJob = command("delete_job", (o: Id) => ({ jobId: o.jobId }));
export const enqueueDocumentJob = command(
  "enqueue_document_job",
  (o: { path: string; folderId?: string | null; name?: string | null }) => ({
    request: { path: o.path, folder_id: orOmit(o.folderId), name: orOmit(o.name) },
  }),
);
export const enqueueJob = command("enqueue_job", (o: EnqueueJobOptions) => {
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
export const getJob = command("get_job", (o: Id) => ({ jobId: o.jobId }));
export const getJobSegments = command(
  "get_job_segments",
  (o: Id & { offset: number; limit: number }) => ({
    jobId: o.jobId,
    offset: o.offset,
    limit: o.limit,
  }),
);
export const listFolders = command("list_folders");
export const listJobs = command("list_jobs");
export const moveJobsToFolder = command(
  "move_jobs_to_folder",
  (o: { jobIds: string[]; folderId: string | null }) => ({
    request: { job_ids: o.jobIds, folder_id: o.folderId },
  }),
);
export const renameFolder = command("rename_folder", (o: { folderId: string; name: string }) => ({
  request: { folder_id: o.folderId, name: o.name },
}));
export const renameJob = command("rename_job", (o: { jobId: string; name: string }) => ({
  jobId: o.jobId,
  name: o.name,
}));
export const retryJob = command("retry_job", (o: Id) => ({ jobId: o.jobId }));
export const transcribeAgain = command(
  "transcribe_again",
  (o: { jobId: string; engine?: "whisper" | "parakeet" | null }) => ({
    request: { jobId: o.jobId, engine: orNull(o.engine) },
  }),
);

// --- Command table

export const assistantExtensionPath = command("assistant_extension_path");
export const assistantServerPath = command("assistant_server_path");

// --- Media tools and speech models

export const detectHardware = command("detect_hardware");
/** Replies once the model and its parts are installed and verified. */
export const downloadModel = command("download_model", (o: { modelId: string }) => ({
  request: { model_id: o.modelId },
}));
export const extractVocabularyCandidates = command(
  "extract_vocabulary_candidates",
  (o: { path: string; language?: string | null }) => ({
    path: o.path,
    language: o.language || null,
  }),
);
export const getDefaultParagraphStyle = command("get_default_paragraph_style");
export const getSpeakerModelStatus = command("get_speaker_model_status");
export const getSpeechModels = command("get_speech_models");
export const listModels = command("list_models");
export const playbackSource = command("playback_source", (o: Id) => ({ jobId: o.jobId }));
export const probeMediaDurations = command("probe_media_durations", (o: { paths: string[] }) => ({
  request: { paths: o.paths },
}));
export const probeMediaKinds = command("probe_media_kinds", (o: { paths: string[] }) => ({
  request: { paths: o.paths },
}));
export const setAsrEngine = command("set_asr_engine", (o: { engine: "whisper" | "parakeet" }) => ({
  request: { engine: o.engine },
}));
export const setDefaultParagraphStyle = command(
  "set_default_paragraph_style",
  (o: { style: ParagraphStyle }) => ({ request: { style: o.style } }),
);
export const unwritableVocabularyTerms = command(
  "unwritable_vocabulary_terms",
  (o: { terms: string[] }) => ({ terms: o.terms }),
);

// --- Speech recognition engines

export const prewarmAsr = command("prewarm_asr", () => ({ modelId: null }));
export const setDictationPrewarm = command("set_dictation_prewarm", (o: { enabled: boolean }) => ({
  enabled: o.enabled,
}));

// --- Transcript editing

export const addHighlight = command(
  "add_highlight",
  (o: {
    jobId: string;
    segmentId: number;
    startChar: number;
    endChar: number;
    color: string;
    note?: string | null;
  }) => ({
    request: {
      job_id: o.jobId,
      segment_id: o.segmentId,
      start_char: o.startChar,
      end_char: o.endChar,
      color: o.color,
      note: orNull(o.note),
    },
  }),
);
export const addSpeaker = command(
  "add_speaker",
  (o: { jobId: string; speakerKey: string; displayName: string }) => ({
    request: {
      job_id: o.jobId,
      speaker_key: o.speakerKey,
      display_name: o.displayName,
      color: null,
    },
  }),
);
export const deleteAcrossSegments = command(
  "delete_across_segments",
  (o: {
    jobId: string;
    headId: number;
    removedIds: number[];
    mergedText: string;
    mergedWordsJson: string;
    mergedEndSeconds: number;
  }) => ({
    request: {
      job_id: o.jobId,
      head_id: o.headId,
      removed_ids: o.removedIds,
      merged_text: o.mergedText,
      merged_words_json: o.mergedWordsJson,
      merged_end_seconds: o.mergedEndSeconds,
    },
  }),
);
export const deleteHighlight = command(
  "delete_highlight",
  (o: { highlightId: number; jobId: string }) => ({
    request: { highlight_id: o.highlightId, job_id: o.jobId },
  }),
);
export const mergeSegments = command(
  "merge_segments",
  (o: {
    jobId: string;
    leftId: number;
    rightId: number;
    mergedText: string;
    mergedWordsJson: string;
    mergedEndSeconds: number;
    leftTextLen: number;
    joinerLen: number;
  }) => ({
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
  }),
);
export const mergeSpeakers = command(
  "merge_speakers",
  (o: { jobId: string; srcSpeakerKey: string; dstSpeakerKey: string }) => ({
    request: {
      job_id: o.jobId,
      src_speaker_key: o.srcSpeakerKey,
      dst_speaker_key: o.dstSpeakerKey,
    },
  }),
);
export const pruneOrphanSpeakers = command("prune_orphan_speakers", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const reformatParagraphs = command("reformat_paragraphs", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const renameSpeaker = command(
  "rename_speaker",
  (o: { jobId: string; speakerKey: string; displayName: string }) => ({
    request: { job_id: o.jobId, speaker_key: o.speakerKey, display_name: o.displayName },
  }),
);
export const restoreSegments = command(
  "restore_segments",
  (o: {
    jobId: string;
    headId: number;
    headText: string;
    headWordsJson: string;
    headEndSeconds: number;
    headHighlights: RestoredHighlight[];
    restored: {
      text: string;
      wordsJson: string;
      startSeconds: number;
      endSeconds: number;
      speakerKey: string | null;
      highlights: RestoredHighlight[];
    }[];
  }) => ({
    request: {
      job_id: o.jobId,
      head_id: o.headId,
      head_text: o.headText,
      head_words_json: o.headWordsJson,
      head_end_seconds: o.headEndSeconds,
      head_highlights: o.headHighlights.map(restoredHighlight),
      restored: o.restored.map((r) => ({
        text: r.text,
        words_json: r.wordsJson,
        start_seconds: r.startSeconds,
        end_seconds: r.endSeconds,
        speaker_key: r.speakerKey ?? "",
        highlights: r.highlights.map(restoredHighlight),
      })),
    },
  }),
);

/** A highlight a deletion across paragraphs dropped, as its undo puts it back. */
export interface RestoredHighlight {
  startChar: number;
  endChar: number;
  color: string;
  note: string | null;
}

function restoredHighlight(h: RestoredHighlight) {
  return { start_char: h.startChar, end_char: h.endChar, color: h.color, note: h.note };
}
export const setWordChecked = command(
  "set_word_checked",
  (o: { jobId: string; startMs: number; endMs: number; checked: boolean }) => ({
    request: { job_id: o.jobId, start_ms: o.startMs, end_ms: o.endMs, checked: o.checked },
  }),
);
export const splitSegment = command(
  "split_segment",
  (o: {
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
  }) => ({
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
  }),
);
export const updateHighlightColor = command(
  "update_highlight_color",
  (o: { highlightId: number; jobId: string; color: string }) => ({
    request: { highlight_id: o.highlightId, job_id: o.jobId, color: o.color },
  }),
);
export const updateHighlightNote = command(
  "update_highlight_note",
  (o: { highlightId: number; jobId: string; note: string | null }) => ({
    request: { highlight_id: o.highlightId, job_id: o.jobId, note: o.note },
  }),
);
export const updateParagraphStyle = command(
  "update_paragraph_style",
  (o: { jobId: string; style: string }) => ({ request: { jobId: o.jobId, style: o.style } }),
);
export const updateProjectTimecode = command(
  "update_project_timecode",
  (o: {
    jobId: string;
    enabled: boolean;
    offsetSeconds: number;
    frameRate?: number | null;
    dropFrame?: boolean | null;
  }) => ({
    request: {
      jobId: o.jobId,
      enabled: o.enabled,
      offsetSeconds: o.offsetSeconds,
      frameRate: orNull(o.frameRate),
      dropFrame: orNull(o.dropFrame),
    },
  }),
);
export const updateSegment = command(
  "update_segment",
  (o: {
    jobId: string;
    segmentId: number;
    text: string;
    wordsJson: string;
    highlights: { id: number; startChar: number; endChar: number }[];
  }) => ({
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
  }),
);
/** Many segments' new texts stored together, or none of them. */
export const updateSegments = command(
  "update_segments",
  (o: {
    jobId: string;
    edits: {
      segmentId: number;
      text: string;
      wordsJson: string;
      highlights: { id: number; startChar: number; endChar: number }[];
    }[];
  }) => ({
    request: {
      job_id: o.jobId,
      edits: o.edits.map((e) => ({
        segment_id: e.segmentId,
        text: e.text,
        words_json: e.wordsJson,
        highlights: e.highlights.map((h) => ({
          id: h.id,
          start_char: h.startChar,
          end_char: h.endChar,
        })),
      })),
    },
  }),
);
export const updateSegmentSpeaker = command(
  "update_segment_speaker",
  (o: { jobId: string; segmentId: number; speakerKey: string | null }) => ({
    request: { job_id: o.jobId, segment_id: o.segmentId, speaker_key: o.speakerKey },
  }),
);

// --- Recording and meeting detection

export const cancelRecording = command("cancel_recording");
export const getActiveRecording = command("get_active_recording");
export const getFreeSpace = command("get_free_space");
export const getInputVolume = command("get_input_volume", (o: { device: string | null }) => ({
  device: o.device,
}));
export const getMeetingRecordingFormat = command("get_meeting_recording_format");
export const getMicDevice = command("get_mic_device");
export const getVideoFormatSupport = command("get_video_format_support");
export const listInputDevices = command("list_input_devices");
export const setInputVolume = command(
  "set_input_volume",
  (o: { device: string | null; level: number }) => ({ device: o.device, level: o.level }),
);
export const setMeetingRecordingFormat = command(
  "set_meeting_recording_format",
  (o: { format: "audio" | "video" }) => ({ request: { format: o.format } }),
);
export const setMicDevice = command("set_mic_device", (o: { device: string | null }) => ({
  device: o.device,
}));
export const startRecording = command(
  "start_recording",
  (o: { micDevice?: string | null; includeSystemAudio: boolean }) => ({
    request: { mic_device: orNull(o.micDevice), include_system_audio: o.includeSystemAudio },
  }),
);
export const startVideoRecording = command(
  "start_video_recording",
  (
    o: { meetingPid?: number | null; includeMic?: boolean; meetingLabel?: string | null } | void,
  ) => {
    const options = o || {};
    return {
      request: {
        meeting_pid: orNull(options.meetingPid),
        include_mic: options.includeMic ?? true,
        meeting_label: orNull(options.meetingLabel),
      },
    };
  },
);
export const stopRecording = command(
  "stop_recording",
  (o: { meetingApps?: { recordingId: string; apps: string[] } | null } | void) => {
    const apps = o ? o.meetingApps : undefined;
    return { meetingApps: apps ? { recording_id: apps.recordingId, apps: apps.apps } : null };
  },
);

// --- Dictation

export const cancelDictation = command("cancel_dictation");
export const checkDictationAccessibility = command("check_dictation_accessibility");
export const dictationAccessibilitySettingsUrl = command("dictation_accessibility_settings_url");
export const getDictationHotkeyStatus = command("get_dictation_hotkey_status");
export const pasteDictationText = command("paste_dictation_text", (o: { text: string }) => ({
  text: o.text,
}));
export const setDictationConfig = command(
  "set_dictation_config",
  (o: {
    mode: "tap" | "push_to_talk";
    silenceToEndMs: number;
    pasteMode: "auto_paste" | "clipboard_only";
    trigger: "shortcut";
  }) => ({
    config: {
      mode: o.mode,
      silence_to_end_ms: o.silenceToEndMs,
      paste_mode: o.pasteMode,
      trigger: o.trigger,
    },
  }),
);

// --- Document ingest and vocabulary

export const deleteVocabularyTerm = command("delete_vocabulary_term", (o: { id: number }) => ({
  id: o.id,
}));
export const exportVocabulary = command("export_vocabulary", (o: { path?: string } | void) =>
  o && o.path ? { path: o.path } : {},
);
export const importVocabulary = command("import_vocabulary", (o: { rows: unknown[] }) => ({
  request: { rows: o.rows },
}));
export const importVocabularyCsv = command("import_vocabulary_csv", (o: { csv: string }) => ({
  request: { csv: o.csv },
}));
export const listVocabulary = command(
  "list_vocabulary",
  (o: { scopeKind?: string | null; scopeId?: string | null } | void) => ({
    request: { scope_kind: orNull(o ? o.scopeKind : null), scope_id: orNull(o ? o.scopeId : null) },
  }),
);
export const updateVocabularyTerm = command(
  "update_vocabulary_term",
  (o: {
    id: number;
    term?: string;
    variants?: string[];
    scopeKind?: string | null;
    scopeId?: string | null;
  }) => ({
    request: {
      id: o.id,
      term: o.term,
      variants: o.variants,
      scope_kind: o.scopeKind,
      scope_id: o.scopeId,
    },
  }),
);

// --- Language-model providers

export type KeyProvider = "anthropic" | "gemini" | "openai_compat";

export const clearLlmApiKey = command("clear_llm_api_key", (o: { provider: KeyProvider }) => ({
  request: { provider: o.provider },
}));
export const generateEnhancedNotes = command("generate_enhanced_notes", (o: Id) => ({
  jobId: o.jobId,
}));
export const getLlmSettings = command("get_llm_settings");
export const hasLlmApiKey = command("has_llm_api_key", (o: { provider: KeyProvider }) => ({
  request: { provider: o.provider },
}));
export const setLlmApiKey = command(
  "set_llm_api_key",
  (o: { provider: KeyProvider; key: string }) => ({
    request: { provider: o.provider, key: o.key },
  }),
);
export const setLlmSettings = command("set_llm_settings", (o: { config: LlmConfig }) => ({
  request: { config: o.config },
}));
export const testLlmProvider = command("test_llm_provider");
export const findLlamaServer = command("find_llama_server");

// --- Transcript analysis

export const acceptCorrection = command(
  "accept_correction",
  (o: {
    jobId: string;
    original: string;
    correction: string;
    addToVocab?: boolean;
    /** The occurrence the suggestion points at; without it every occurrence is replaced. */
    exampleSegmentId?: number;
    segmentEditVersion?: number;
    exampleExcerpt?: string;
    replaceAll?: boolean;
  }) => ({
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
  }),
);
export const acceptSpeakerLabel = command(
  "accept_speaker_label",
  (o: { jobId: string; speakerKey: string; proposedName: string }) => ({
    request: { job_id: o.jobId, speaker_key: o.speakerKey, proposed_name: o.proposedName },
  }),
);
export const analyzeTranscript = command(
  "analyze_transcript",
  (o: { jobId: string; vocab?: boolean; speakers?: boolean }) => ({
    request: { job_id: o.jobId, vocab: o.vocab ?? true, speakers: o.speakers ?? true },
  }),
);
export const cancelAnalysis = command("cancel_analysis", (o: Id) => ({ jobId: o.jobId }));
export const dismissCorrection = command(
  "dismiss_correction",
  (o: { jobId: string; original: string }) => ({
    request: { job_id: o.jobId, original: o.original },
  }),
);
export const dismissSpeakerLabel = command(
  "dismiss_speaker_label",
  (o: { jobId: string; speakerKey: string }) => ({
    request: { job_id: o.jobId, speaker_key: o.speakerKey },
  }),
);
export const getPendingAnalysis = command("get_pending_analysis", (o: Id) => ({ jobId: o.jobId }));

// --- Summaries and translation

type Translation = { jobId: string; targetLang: string };

export const deleteTranslation = command("delete_translation", (o: Translation) => ({
  request: { job_id: o.jobId, target_lang: o.targetLang },
}));
export const listTranslations = command("list_translations", (o: Translation) => ({
  request: { job_id: o.jobId, target_lang: o.targetLang },
}));
export const cancelSummary = command("cancel_summary", (o: Id) => ({ jobId: o.jobId }));
export const cancelTranslation = command("cancel_translation", (o: Id) => ({ jobId: o.jobId }));
export const summarizeJob = command("summarize_job", (o: Id) => ({ request: { job_id: o.jobId } }));
export const translateJob = command("translate_job", (o: Translation) => ({
  request: { job_id: o.jobId, target_lang: o.targetLang },
}));
export const updateSegmentTranslation = command(
  "update_segment_translation",
  (o: { segmentId: number; targetLang: string; text: string }) => ({
    request: { segment_id: o.segmentId, target_lang: o.targetLang, text: o.text },
  }),
);

// --- Semantic index and library search

export const embeddingStatus = command("embedding_status", () => ({ request: { job_id: null } }));
export const indexJobDirty = command("index_job_dirty", (o: Id) => ({ jobId: o.jobId }));
export const librarySearch = command(
  "library_search",
  (o: { query: string; folderScope?: string[] | null; k?: number }) => ({
    request: { query: o.query, folder_scope: orOmit(o.folderScope), k: o.k ?? 20 },
  }),
);
export const askAnything = command(
  "ask_anything",
  (o: { query: string; folderScope?: string[] | null }) => ({
    request: { query: o.query, folder_scope: orOmit(o.folderScope) },
  }),
);
const prewarmModelsCall = command("prewarm_models", (o: { target: "chat" | "askAnything" }) => ({
  target: o.target,
}));
/** Pre-warming is a hint; its failures are ignored here. */
export const prewarmModels = Object.assign(
  (o: { target: "chat" | "askAnything" }) => prewarmModelsCall(o).catch(() => undefined),
  { command: prewarmModelsCall.command, buildArgs: prewarmModelsCall.buildArgs },
);
export const retroIndexAll = command("retro_index_all");
export const setAutoEmbed = command("set_auto_embed", (o: { enabled: boolean }) => ({
  request: { enabled: o.enabled },
}));

// --- Chat

export const chatWithLibraryStreaming = command(
  "chat_with_library_streaming",
  (o: {
    threadId: string;
    query: string;
    streamId: string;
    contextMode: "library" | "none";
    folderScope?: string[] | null;
    speakerFilter?: unknown;
    jobFilter?: string[] | null;
  }) => ({
    request: {
      thread_id: o.threadId,
      query: o.query,
      stream_id: o.streamId,
      context_mode: o.contextMode,
      folder_scope: orOmit(o.folderScope),
      speaker_filter: o.speakerFilter,
      job_filter: orOmit(o.jobFilter),
    },
  }),
);
export const chatWithTranscriptStreaming = command(
  "chat_with_transcript_streaming",
  (o: { jobId: string; threadId: string; query: string; streamId: string }) => ({
    request: { job_id: o.jobId, thread_id: o.threadId, query: o.query, stream_id: o.streamId },
  }),
);
/** Stops a running answer; false when it had already ended. */
export const cancelChatStream = command("cancel_chat_stream", (o: { streamId: string }) => ({
  streamId: o.streamId,
}));
export const deleteChatThread = command(
  "delete_chat_thread",
  (o: { jobId: string; threadId: string }) => ({ jobId: o.jobId, threadId: o.threadId }),
);
export const deleteLibraryChatThread = command(
  "delete_library_chat_thread",
  (o: { threadId: string }) => ({ threadId: o.threadId }),
);
export const getChatThread = command("get_chat_thread", (o: { threadId: string }) => ({
  threadId: o.threadId,
}));
export const getChatThreadMessages = command(
  "get_chat_thread_messages",
  (o: { threadId: string }) => ({ threadId: o.threadId }),
);
export const listChatThreads = command("list_chat_threads", (o: Id) => ({ jobId: o.jobId }));
export const listLibraryChatThreads = command("list_library_chat_threads");

// --- Personal-data detection and registry

type PiiVariant = { jobId: string; entityId: string; text: string };

export const bulkRunPiiDetection = command("bulk_run_pii_detection", (o: { jobIds: string[] }) => ({
  request: { job_ids: o.jobIds },
}));
export const getPiiState = command("get_pii_state", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const runPiiDetection = command("run_pii_detection", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const addPiiEntity = command(
  "add_pii_entity",
  (o: { jobId: string; category: string; text: string }) => ({
    request: { job_id: o.jobId, category: o.category, text: o.text },
  }),
);
export const addPiiVariant = command("add_pii_variant", (o: PiiVariant) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const clearPiiRegistry = command("clear_pii_registry", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const dismissPiiFinding = command(
  "dismiss_pii_finding",
  (o: { jobId: string; index: number; runAt: number }) => ({
    request: { job_id: o.jobId, index: o.index, run_at: o.runAt },
  }),
);
export const getPiiProfile = command("get_pii_profile");
export const mergePiiEntities = command(
  "merge_pii_entities",
  (o: { jobId: string; fromId: string; intoId: string }) => ({
    request: { job_id: o.jobId, from_id: o.fromId, into_id: o.intoId },
  }),
);
export const removePiiVariant = command("remove_pii_variant", (o: PiiVariant) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const runPiiControl = command("run_pii_control", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const setPiiOccurrenceOverride = command(
  "set_pii_occurrence_override",
  (o: {
    jobId: string;
    segmentId: number;
    entityId: string;
    surfaceNorm: string;
    ordinal: number;
    decision: string;
  }) => ({
    request: {
      job_id: o.jobId,
      segment_id: o.segmentId,
      entity_id: o.entityId,
      surface_norm: o.surfaceNorm,
      ordinal: o.ordinal,
      decision: o.decision,
    },
  }),
);
export const setPiiProfile = command(
  "set_pii_profile",
  (o: { profile: Record<string, unknown> }) => ({ request: o.profile }),
);
export const splitPiiVariant = command("split_pii_variant", (o: PiiVariant) => ({
  request: { job_id: o.jobId, entity_id: o.entityId, text: o.text },
}));
export const updatePiiEntity = command(
  "update_pii_entity",
  (o: {
    jobId: string;
    entityId: string;
    status?: string | null;
    label?: string | null;
    canonical?: string | null;
    category?: string | null;
    isParticipant?: boolean | null;
  }) => ({
    request: {
      job_id: o.jobId,
      entity_id: o.entityId,
      status: orNull(o.status),
      label: orNull(o.label),
      canonical: orNull(o.canonical),
      category: orNull(o.category),
      is_participant: orNull(o.isParticipant),
    },
  }),
);

// --- Redaction and redacted export

export const bulkExportRedactedJobs = command(
  "bulk_export_redacted_jobs",
  (o: {
    jobIds: string[];
    outputFolder: string;
    suffix?: string;
    markerStyle?: MarkerStyle;
    includeSuggested?: boolean;
    skipClean?: boolean;
  }) => ({
    request: {
      job_ids: o.jobIds,
      output_folder: o.outputFolder,
      suffix: o.suffix ?? "_redacted",
      marker_style: o.markerStyle ?? "black_box",
      include_suggested: o.includeSuggested ?? false,
      skip_clean: o.skipClean ?? true,
    },
  }),
);
export const exportRedactedJob = command(
  "export_redacted_job",
  (o: { jobId: string; outputPath: string }) => ({
    request: {
      job_id: o.jobId,
      output_path: o.outputPath,
      marker_style: "black_box",
      include_suggested: false,
    },
  }),
);
export const detectRedactions = command("detect_redactions", (o: Id) => ({
  request: { job_id: o.jobId },
}));
export const bulkDetectRedactions = command(
  "bulk_detect_redactions",
  (o: { jobIds: string[] }) => ({ request: { job_ids: o.jobIds } }),
);
export const confirmRedaction = command(
  "confirm_redaction",
  (o: { jobId: string; redactionId: number }) => ({
    request: { redaction_id: o.redactionId, job_id: o.jobId },
  }),
);
export const rejectRedaction = command(
  "reject_redaction",
  (o: { jobId: string; redactionId: number }) => ({
    request: { redaction_id: o.redactionId, job_id: o.jobId },
  }),
);
export const getRedactExportDefaults = command("get_redact_export_defaults");
export const setRedactExportDefaults = command(
  "set_redact_export_defaults",
  (o: { markerStyle: MarkerStyle; suffix: string }) => ({
    request: { marker_style: o.markerStyle, suffix: o.suffix },
  }),
);

// --- Transcript export

export type ExportFormat =
  "txt" | "srt" | "vtt" | "csv" | "json" | "docx" | "maxqda_docx" | "nvivo_csv" | "pdf";

export const exportChatToDocx = command(
  "export_chat_to_docx",
  (o: {
    jobId: string;
    jobName: string;
    question: string;
    answerMarkdown: string;
    destDir?: string | null;
  }) => ({
    request: {
      job_id: o.jobId,
      job_name: o.jobName,
      question: o.question.trim() === "" ? "(no question)" : o.question,
      answer_markdown: o.answerMarkdown,
      dest_dir: orNull(o.destDir),
    },
  }),
);
export const exportJob = command(
  "export_job",
  (o: {
    jobId: string;
    format: ExportFormat;
    destDir?: string | null;
    options?: Record<string, unknown> | null;
    /** The file chosen in the save dialog; it replaces the folder and the name. */
    destPath?: string | null;
  }) => ({
    request: {
      job_id: o.jobId,
      format: o.format,
      dest_dir: orNull(o.destDir),
      options: orOmit(o.options),
      ...(o.destPath ? { dest_path: o.destPath } : {}),
    },
  }),
);
export const exportJobText = command(
  "export_job_text",
  (o: { jobId: string; options?: Record<string, unknown> | null }) => ({
    request: { job_id: o.jobId, options: orOmit(o.options) },
  }),
);

// --- Project bundles

export const cancelBundleTransfer = command("cancel_bundle_transfer");
export const exportVnkBundle = command(
  "export_vnk_bundle",
  (o: {
    jobIds: string[];
    destination: string;
    includeMedia: boolean;
    separateFiles: boolean;
  }) => ({
    request: {
      job_ids: o.jobIds,
      destination: o.destination,
      include_media: o.includeMedia,
      separate_files: o.separateFiles,
    },
  }),
);
export const importVnkBundle = command(
  "import_vnk_bundle",
  (o: {
    path: string;
    jobIds?: string[] | null;
    conflictPolicy: "copy" | "replace" | "skip";
    targetFolderId?: string | null;
    keepFolderStructure: boolean;
    includeMedia: boolean;
  }) => ({
    request: {
      path: o.path,
      job_ids: orNull(o.jobIds),
      conflict_policy: o.conflictPolicy,
      target_folder_id: orNull(o.targetFolderId),
      keep_folder_structure: o.keepFolderStructure,
      include_media: o.includeMedia,
    },
  }),
);
export const inspectVnkBundle = command("inspect_vnk_bundle", (o: { path: string }) => ({
  request: { path: o.path },
}));
export const previewVnkExport = command(
  "preview_vnk_export",
  (o: { jobIds: string[]; includeMedia: boolean }) => ({
    request: { job_ids: o.jobIds, include_media: o.includeMedia },
  }),
);
export const relinkJobMedia = command(
  "relink_job_media",
  (o: { jobId: string; path: string; copyIntoLibrary: boolean }) => ({
    request: { job_id: o.jobId, path: o.path, copy_into_library: o.copyIntoLibrary },
  }),
);

// --- Assistant tools and edits

export const getAssistantAccess = command("get_assistant_access");
export const listAssistantActivity = command(
  "list_assistant_activity",
  (o: { limit?: number } | void) => ({ limit: (o ? o.limit : undefined) ?? 100 }),
);
export const listAssistantEdits = command("list_assistant_edits", (o: Id) => ({ jobId: o.jobId }));
export const resolveAllAssistantEdits = command(
  "resolve_all_assistant_edits",
  (o: { jobId: string; action: string }) => ({ jobId: o.jobId, action: o.action }),
);
export const resolveAssistantEdit = command(
  "resolve_assistant_edit",
  (o: { id: number; action: string }) => ({ id: o.id, action: o.action }),
);
export const setAssistantAccess = command(
  "set_assistant_access",
  (o: { access: Record<string, unknown> }) => ({ access: o.access }),
);

// --- Command-line service modes

export const browserExtensionHostInstalled = command(
  "browser_extension_host_installed",
  (o: { browser: string }) => ({ browser: o.browser }),
);
export const installBrowserExtensionHost = command(
  "install_browser_extension_host",
  (o: { browser: string; extensionId: string }) => ({
    browser: o.browser,
    extensionId: o.extensionId,
  }),
);
export const uninstallBrowserExtensionHost = command(
  "uninstall_browser_extension_host",
  (o: { browser: string }) => ({ browser: o.browser }),
);
