import { describe, expect, it } from "vitest";
import { installMockBridge } from "../test/mockBridge";
import * as commands from "./commands";
import { isWrapper } from "./define";
import * as meetingPreps from "./meetingPreps";

type Wrapper = (options?: unknown) => Promise<unknown>;

const wrappers = new Map<string, Wrapper>();
for (const value of Object.values({ ...commands, ...meetingPreps })) {
  if (isWrapper(value)) wrappers.set(value.command, value);
}

const J = "job-1";
const P = "prep-1";
const R = "rec-1";

// [command, options given by the caller, argument object the backend must receive].
// The first row of each command gives only what the caller must give, so it shows which keys
// are sent as null and which are left out when not set.
const ROWS: [string, unknown, Record<string, unknown>][] = [
  // Start-up hand-over and diagnostics
  ["export_diagnostics", { dest: "/tmp/d.zip" }, { dest: "/tmp/d.zip" }],
  ["take_pending_job_links", undefined, {}],
  ["take_pending_open_files", undefined, {}],
  ["get_library_notices", undefined, {}],
  // Settings
  ["activate_main_window", undefined, {}],
  ["dismiss_meeting_popup", undefined, { label: null }],
  ["dismiss_meeting_popup", { label: "Zoom" }, { label: "Zoom" }],
  ["get_active_llm_provider_id", undefined, {}],
  ["get_active_meeting_pid", undefined, {}],
  ["get_analyze_settings", undefined, {}],
  ["get_auto_update_enabled", undefined, {}],
  ["get_meeting_detection", undefined, {}],
  ["get_meeting_recording_full_hd", undefined, {}],
  ["get_meeting_snoozed_apps", undefined, {}],
  [
    "set_analyze_settings",
    {
      autoShortJobs: true,
      autoLongJobs: false,
      vocabExtraction: true,
      speakerAutoLabeling: false,
      autoAddCorrectionsToVocab: true,
    },
    {
      request: {
        auto_short_jobs: true,
        auto_long_jobs: false,
        vocab_extraction: true,
        speaker_auto_labeling: false,
        auto_add_corrections_to_vocab: true,
      },
    },
  ],
  ["set_auto_update_enabled", { enabled: true }, { request: { enabled: true } }],
  ["set_meeting_detection", { enabled: false }, { request: { enabled: false } }],
  ["set_meeting_recording_full_hd", { enabled: true }, { request: { enabled: true } }],
  [
    "set_meeting_snoozed_app",
    { label: "Teams", snoozed: true },
    { request: { label: "Teams", snoozed: true } },
  ],
  [
    "set_remote_consent",
    { providerId: "anthropic", granted: true },
    { request: { provider_id: "anthropic", granted: true } },
  ],
  // Library database and jobs
  ["bulk_delete_jobs", { jobIds: [J] }, { request: { job_ids: [J] } }],
  ["bulk_rename_jobs", { jobIds: [J] }, { request: { job_ids: [J], prefix: null, suffix: null } }],
  [
    "bulk_rename_jobs",
    { jobIds: [J], prefix: "A ", suffix: " B" },
    { request: { job_ids: [J], prefix: "A ", suffix: " B" } },
  ],
  ["cancel_job", { jobId: J }, { jobId: J }],
  ["create_folder", { name: "Top", parentId: null }, { request: { name: "Top", parent_id: null } }],
  ["create_folder", { name: "Sub", parentId: "f1" }, { request: { name: "Sub", parent_id: "f1" } }],
  ["delete_folder", { folderId: "f1" }, { folderId: "f1" }],
  ["delete_job", { jobId: J }, { jobId: J }],
  ["enqueue_document_job", { path: "/a.md" }, { request: { path: "/a.md" } }],
  [
    "enqueue_document_job",
    { path: "/a.md", folderId: "f1", name: "Notes" },
    { request: { path: "/a.md", folder_id: "f1", name: "Notes" } },
  ],
  [
    "enqueue_job",
    { path: "/a.wav" },
    {
      request: {
        path: "/a.wav",
        model_id: null,
        verbatim: false,
        use_vad: true,
        enable_diarization: false,
        parallel: true,
        folder_id: null,
        global_vocab_resolved: false,
        origin: "batch",
        session_id: null,
      },
    },
  ],
  [
    "enqueue_job",
    {
      path: "/a.wav",
      modelId: "large-v3",
      language: "de",
      terms: ["Tolvanmere", "Vornik"],
      verbatim: true,
      useVad: false,
      enableDiarization: true,
      maxSpeakers: 4,
      parallel: false,
      performanceMode: "maxspeed",
      name: "Interview",
      folderId: "f1",
      multilingualLanguages: ["Deutsch", "English"],
      spokenLanguageCodes: ["de", "en"],
      globalVocabResolved: true,
    },
    {
      request: {
        path: "/a.wav",
        model_id: "large-v3",
        language: "de",
        hotwords: "Tolvanmere, Vornik",
        verbatim: true,
        use_vad: false,
        enable_diarization: true,
        max_speakers: 4,
        parallel: false,
        performance_mode: "maxspeed",
        name: "Interview",
        folder_id: "f1",
        multilingual_languages: ["Deutsch", "English"],
        spoken_language_codes: ["de", "en"],
        global_vocab_resolved: true,
        origin: "batch",
        session_id: null,
      },
    },
  ],
  [
    // Automatic detection, no terms, diarisation off, a single language: all left out.
    "enqueue_job",
    {
      path: "/b.wav",
      language: "",
      terms: [],
      maxSpeakers: 3,
      multilingualLanguages: ["Deutsch"],
      spokenLanguageCodes: ["de"],
    },
    {
      request: {
        path: "/b.wav",
        model_id: null,
        verbatim: false,
        use_vad: true,
        enable_diarization: false,
        parallel: true,
        folder_id: null,
        global_vocab_resolved: false,
        origin: "batch",
        session_id: null,
      },
    },
  ],
  ["get_job", { jobId: J }, { jobId: J }],
  [
    "get_job_segments",
    { jobId: J, offset: 2000, limit: 500 },
    { jobId: J, offset: 2000, limit: 500 },
  ],
  ["list_folders", undefined, {}],
  ["list_jobs", undefined, {}],
  [
    "move_jobs_to_folder",
    { jobIds: [J], folderId: null },
    { request: { job_ids: [J], folder_id: null } },
  ],
  ["rename_folder", { folderId: "f1", name: "N" }, { request: { folder_id: "f1", name: "N" } }],
  ["rename_job", { jobId: J, name: "N" }, { jobId: J, name: "N" }],
  ["retry_job", { jobId: J }, { jobId: J }],
  ["transcribe_again", { jobId: J }, { request: { jobId: J, engine: null } }],
  [
    "transcribe_again",
    { jobId: J, engine: "parakeet" },
    { request: { jobId: J, engine: "parakeet" } },
  ],
  // Command table
  ["assistant_extension_path", undefined, {}],
  ["assistant_server_path", undefined, {}],
  // Media tools and speech models
  ["detect_hardware", undefined, {}],
  ["download_model", { modelId: "silero-vad" }, { request: { model_id: "silero-vad" } }],
  [
    "extract_vocabulary_candidates",
    { path: "/d.pdf", language: "" },
    { path: "/d.pdf", language: null },
  ],
  [
    "extract_vocabulary_candidates",
    { path: "/d.pdf", language: "fr" },
    { path: "/d.pdf", language: "fr" },
  ],
  ["get_default_paragraph_style", undefined, {}],
  ["get_speaker_model_status", undefined, {}],
  ["get_speech_models", undefined, {}],
  ["list_models", undefined, {}],
  ["playback_source", { jobId: J }, { jobId: J }],
  ["probe_media_durations", { paths: ["/a"] }, { request: { paths: ["/a"] } }],
  ["probe_media_kinds", { paths: ["/a.ts"] }, { request: { paths: ["/a.ts"] } }],
  ["set_asr_engine", { engine: "whisper" }, { request: { engine: "whisper" } }],
  ["set_default_paragraph_style", { style: "sentence" }, { request: { style: "sentence" } }],
  ["unwritable_vocabulary_terms", { terms: ["ŋ"] }, { terms: ["ŋ"] }],
  // Speech recognition engines
  ["prewarm_asr", undefined, { modelId: null }],
  ["prewarm_asr", { modelId: "large-v3" }, { modelId: null }],
  ["set_dictation_prewarm", { enabled: true }, { enabled: true }],
  // Transcript editing
  [
    "add_highlight",
    { jobId: J, segmentId: 3, startChar: 1, endChar: 4, color: "yellow" },
    {
      request: {
        job_id: J,
        segment_id: 3,
        start_char: 1,
        end_char: 4,
        color: "yellow",
        note: null,
      },
    },
  ],
  [
    "add_speaker",
    { jobId: J, speakerKey: "SPEAKER_02", displayName: "Ana" },
    { request: { job_id: J, speaker_key: "SPEAKER_02", display_name: "Ana", color: null } },
  ],
  [
    "delete_across_segments",
    {
      jobId: J,
      headId: 1,
      removedIds: [2, 3],
      mergedText: "t",
      mergedWordsJson: "[]",
      mergedEndSeconds: 9.5,
    },
    {
      request: {
        job_id: J,
        head_id: 1,
        removed_ids: [2, 3],
        merged_text: "t",
        merged_words_json: "[]",
        merged_end_seconds: 9.5,
      },
    },
  ],
  ["delete_highlight", { highlightId: 5, jobId: J }, { request: { highlight_id: 5, job_id: J } }],
  [
    "restore_segments",
    {
      jobId: J,
      headId: 1,
      headText: "a",
      headWordsJson: "[]",
      headEndSeconds: 2,
      headHighlights: [{ startChar: 0, endChar: 1, color: "#fef08a", note: null }],
      restored: [
        {
          text: "b",
          wordsJson: "[]",
          startSeconds: 2,
          endSeconds: 3,
          speakerKey: "S",
          highlights: [{ startChar: 0, endChar: 1, color: "#bbf7d0", note: "n" }],
        },
        {
          text: "c",
          wordsJson: "[]",
          startSeconds: 3,
          endSeconds: 4,
          speakerKey: null,
          highlights: [],
        },
      ],
    },
    {
      request: {
        job_id: J,
        head_id: 1,
        head_text: "a",
        head_words_json: "[]",
        head_end_seconds: 2,
        head_highlights: [{ start_char: 0, end_char: 1, color: "#fef08a", note: null }],
        restored: [
          {
            text: "b",
            words_json: "[]",
            start_seconds: 2,
            end_seconds: 3,
            speaker_key: "S",
            highlights: [{ start_char: 0, end_char: 1, color: "#bbf7d0", note: "n" }],
          },
          {
            text: "c",
            words_json: "[]",
            start_seconds: 3,
            end_seconds: 4,
            speaker_key: "",
            highlights: [],
          },
        ],
      },
    },
  ],
  [
    "merge_segments",
    {
      jobId: J,
      leftId: 1,
      rightId: 2,
      mergedText: "a b",
      mergedWordsJson: "[]",
      mergedEndSeconds: 4,
      leftTextLen: 1,
      joinerLen: 1,
    },
    {
      request: {
        job_id: J,
        left_id: 1,
        right_id: 2,
        merged_text: "a b",
        merged_words_json: "[]",
        merged_end_seconds: 4,
        left_text_len: 1,
        joiner_len: 1,
      },
    },
  ],
  [
    "merge_speakers",
    { jobId: J, srcSpeakerKey: "A", dstSpeakerKey: "B" },
    { request: { job_id: J, src_speaker_key: "A", dst_speaker_key: "B" } },
  ],
  ["prune_orphan_speakers", { jobId: J }, { request: { job_id: J } }],
  ["reformat_paragraphs", { jobId: J }, { request: { job_id: J } }],
  [
    "rename_speaker",
    { jobId: J, speakerKey: "A", displayName: "Ana" },
    { request: { job_id: J, speaker_key: "A", display_name: "Ana" } },
  ],
  [
    "set_word_checked",
    { jobId: J, startMs: 10, endMs: 20, checked: true },
    { request: { job_id: J, start_ms: 10, end_ms: 20, checked: true } },
  ],
  [
    "split_segment",
    {
      jobId: J,
      leftId: 1,
      leftText: "a",
      leftWordsJson: "[1]",
      leftEndSeconds: 1,
      rightText: "b",
      rightWordsJson: "[2]",
      rightStartSeconds: 1,
      rightEndSeconds: 2,
      rightSpeakerKey: "S",
    },
    {
      request: {
        job_id: J,
        left_id: 1,
        left_text: "a",
        left_words_json: "[1]",
        left_end_seconds: 1,
        right_text: "b",
        right_words_json: "[2]",
        right_start_seconds: 1,
        right_end_seconds: 2,
        right_speaker_key: "S",
      },
    },
  ],
  [
    "update_highlight_color",
    { highlightId: 5, jobId: J, color: "green" },
    { request: { highlight_id: 5, job_id: J, color: "green" } },
  ],
  [
    "update_highlight_note",
    { highlightId: 5, jobId: J, note: "n" },
    { request: { highlight_id: 5, job_id: J, note: "n" } },
  ],
  [
    "update_paragraph_style",
    { jobId: J, style: "speaker" },
    { request: { jobId: J, style: "speaker" } },
  ],
  [
    "update_project_timecode",
    { jobId: J, enabled: true, offsetSeconds: 3600 },
    { request: { jobId: J, enabled: true, offsetSeconds: 3600, frameRate: null, dropFrame: null } },
  ],
  [
    "update_project_timecode",
    { jobId: J, enabled: true, offsetSeconds: 0, frameRate: 29.97, dropFrame: true },
    { request: { jobId: J, enabled: true, offsetSeconds: 0, frameRate: 29.97, dropFrame: true } },
  ],
  [
    "update_segment",
    {
      jobId: J,
      segmentId: 2,
      text: "t",
      wordsJson: "[]",
      highlights: [{ id: 9, startChar: 0, endChar: 1 }],
    },
    {
      request: {
        job_id: J,
        segment_id: 2,
        text: "t",
        words_json: "[]",
        highlights: [{ id: 9, start_char: 0, end_char: 1 }],
      },
    },
  ],
  [
    "update_segments",
    {
      jobId: J,
      edits: [
        {
          segmentId: 2,
          text: "t",
          wordsJson: "[]",
          highlights: [{ id: 9, startChar: 0, endChar: 1 }],
        },
        { segmentId: 5, text: "u", wordsJson: "[]", highlights: [] },
      ],
    },
    {
      request: {
        job_id: J,
        edits: [
          {
            segment_id: 2,
            text: "t",
            words_json: "[]",
            highlights: [{ id: 9, start_char: 0, end_char: 1 }],
          },
          { segment_id: 5, text: "u", words_json: "[]", highlights: [] },
        ],
      },
    },
  ],
  [
    "update_segment_speaker",
    { jobId: J, segmentId: 2, speakerKey: "B" },
    { request: { job_id: J, segment_id: 2, speaker_key: "B" } },
  ],
  // Recording and meeting detection
  ["cancel_recording", undefined, {}],
  ["get_active_recording", undefined, {}],
  ["get_free_space", undefined, {}],
  ["get_input_volume", { device: "mic" }, { device: "mic" }],
  ["get_meeting_recording_format", undefined, {}],
  ["get_mic_device", undefined, {}],
  ["get_video_format_support", undefined, {}],
  ["list_input_devices", undefined, {}],
  ["set_input_volume", { device: "mic", level: 0.5 }, { device: "mic", level: 0.5 }],
  ["set_meeting_recording_format", { format: "video" }, { request: { format: "video" } }],
  ["set_mic_device", { device: null }, { device: null }],
  [
    "start_recording",
    { includeSystemAudio: true },
    { request: { mic_device: null, include_system_audio: true } },
  ],
  [
    "start_video_recording",
    undefined,
    { request: { meeting_pid: null, include_mic: true, meeting_label: null } },
  ],
  [
    "start_video_recording",
    { meetingPid: 42, includeMic: false, meetingLabel: "Zoom" },
    { request: { meeting_pid: 42, include_mic: false, meeting_label: "Zoom" } },
  ],
  ["stop_recording", undefined, { meetingApps: null }],
  [
    "stop_recording",
    { meetingApps: { recordingId: R, apps: ["Zoom"] } },
    { meetingApps: { recording_id: R, apps: ["Zoom"] } },
  ],
  // Dictation
  ["cancel_dictation", undefined, {}],
  ["check_dictation_accessibility", undefined, {}],
  ["dictation_accessibility_settings_url", undefined, {}],
  ["get_dictation_hotkey_status", undefined, {}],
  ["paste_dictation_text", { text: "hello" }, { text: "hello" }],
  [
    "set_dictation_config",
    { mode: "tap", silenceToEndMs: 1500, pasteMode: "auto_paste", trigger: "shortcut" },
    {
      config: {
        mode: "tap",
        silence_to_end_ms: 1500,
        paste_mode: "auto_paste",
        trigger: "shortcut",
      },
    },
  ],
  // Document ingest and vocabulary
  ["delete_vocabulary_term", { id: 3 }, { id: 3 }],
  ["export_vocabulary", undefined, {}],
  ["export_vocabulary", { path: "/t.json" }, { path: "/t.json" }],
  ["import_vocabulary", { rows: [{ term: "a" }] }, { request: { rows: [{ term: "a" }] } }],
  ["import_vocabulary_csv", { csv: "Term\na" }, { request: { csv: "Term\na" } }],
  ["list_vocabulary", undefined, { request: { scope_kind: null, scope_id: null } }],
  [
    "list_vocabulary",
    { scopeKind: "global" },
    { request: { scope_kind: "global", scope_id: null } },
  ],
  ["update_vocabulary_term", { id: 3, term: "b" }, { request: { id: 3, term: "b" } }],
  [
    "update_vocabulary_term",
    { id: 3, variants: ["c"], scopeKind: "global", scopeId: null },
    { request: { id: 3, variants: ["c"], scope_kind: "global", scope_id: null } },
  ],
  // Language-model providers
  ["clear_llm_api_key", { provider: "gemini" }, { request: { provider: "gemini" } }],
  ["generate_enhanced_notes", { jobId: J }, { jobId: J }],
  ["get_llm_settings", undefined, {}],
  ["has_llm_api_key", { provider: "anthropic" }, { request: { provider: "anthropic" } }],
  [
    "set_llm_api_key",
    { provider: "openai_compat", key: "k" },
    { request: { provider: "openai_compat", key: "k" } },
  ],
  [
    "set_llm_settings",
    { config: { kind: "bundled_qwen" } },
    { request: { config: { kind: "bundled_qwen" } } },
  ],
  ["test_llm_provider", undefined, {}],
  ["find_llama_server", undefined, {}],
  // Transcript analysis
  [
    "accept_correction",
    { jobId: J, original: "teh", correction: "the" },
    {
      request: {
        job_id: J,
        original: "teh",
        correction: "the",
        add_to_vocab: false,
        replace_all: false,
      },
    },
  ],
  [
    "accept_correction",
    {
      jobId: J,
      original: "teh",
      correction: "the",
      exampleSegmentId: 7,
      segmentEditVersion: 2,
      exampleExcerpt: "teh cat",
      replaceAll: true,
    },
    {
      request: {
        job_id: J,
        original: "teh",
        correction: "the",
        add_to_vocab: false,
        example_segment_id: 7,
        segment_edit_version: 2,
        example_excerpt: "teh cat",
        replace_all: true,
      },
    },
  ],
  [
    "accept_speaker_label",
    { jobId: J, speakerKey: "A", proposedName: "Ana" },
    { request: { job_id: J, speaker_key: "A", proposed_name: "Ana" } },
  ],
  ["analyze_transcript", { jobId: J }, { request: { job_id: J, vocab: true, speakers: true } }],
  [
    "analyze_transcript",
    { jobId: J, speakers: false },
    { request: { job_id: J, vocab: true, speakers: false } },
  ],
  ["cancel_analysis", { jobId: J }, { jobId: J }],
  ["cancel_summary", { jobId: J }, { jobId: J }],
  ["cancel_translation", { jobId: J }, { jobId: J }],
  [
    "dismiss_correction",
    { jobId: J, original: "teh" },
    { request: { job_id: J, original: "teh" } },
  ],
  [
    "dismiss_speaker_label",
    { jobId: J, speakerKey: "A" },
    { request: { job_id: J, speaker_key: "A" } },
  ],
  ["get_pending_analysis", { jobId: J }, { jobId: J }],
  // Summaries and translation
  [
    "delete_translation",
    { jobId: J, targetLang: "fr" },
    { request: { job_id: J, target_lang: "fr" } },
  ],
  [
    "list_translations",
    { jobId: J, targetLang: "fr" },
    { request: { job_id: J, target_lang: "fr" } },
  ],
  ["summarize_job", { jobId: J }, { request: { job_id: J } }],
  ["translate_job", { jobId: J, targetLang: "fr" }, { request: { job_id: J, target_lang: "fr" } }],
  [
    "update_segment_translation",
    { segmentId: 2, targetLang: "fr", text: "t" },
    { request: { segment_id: 2, target_lang: "fr", text: "t" } },
  ],
  // Semantic index and library search
  ["embedding_status", undefined, { request: { job_id: null } }],
  ["embedding_status", { jobId: J }, { request: { job_id: null } }],
  ["index_job_dirty", { jobId: J }, { jobId: J }],
  ["library_search", { query: "q" }, { request: { query: "q", k: 20 } }],
  [
    "library_search",
    { query: "q", folderScope: ["f1"] },
    { request: { query: "q", folder_scope: ["f1"], k: 20 } },
  ],
  ["ask_anything", { query: "q" }, { request: { query: "q" } }],
  [
    "ask_anything",
    { query: "q", folderScope: ["f1"] },
    { request: { query: "q", folder_scope: ["f1"] } },
  ],
  ["prewarm_models", { target: "askAnything" }, { target: "askAnything" }],
  ["retro_index_all", undefined, {}],
  ["set_auto_embed", { enabled: false }, { request: { enabled: false } }],
  // Chat
  [
    "chat_with_library_streaming",
    { threadId: "t", query: "q", streamId: "s", contextMode: "library" },
    { request: { thread_id: "t", query: "q", stream_id: "s", context_mode: "library" } },
  ],
  [
    "chat_with_library_streaming",
    {
      threadId: "t",
      query: "q",
      streamId: "s",
      contextMode: "none",
      folderScope: ["f1"],
      speakerFilter: ["Ana"],
      jobFilter: [J],
    },
    {
      request: {
        thread_id: "t",
        query: "q",
        stream_id: "s",
        context_mode: "none",
        folder_scope: ["f1"],
        speaker_filter: ["Ana"],
        job_filter: [J],
      },
    },
  ],
  [
    "chat_with_transcript_streaming",
    { jobId: J, threadId: "t", query: "q", streamId: "s" },
    { request: { job_id: J, thread_id: "t", query: "q", stream_id: "s" } },
  ],
  ["cancel_chat_stream", { streamId: "s" }, { streamId: "s" }],
  ["delete_chat_thread", { jobId: J, threadId: "t" }, { jobId: J, threadId: "t" }],
  ["delete_library_chat_thread", { threadId: "t" }, { threadId: "t" }],
  ["get_chat_thread", { threadId: "t" }, { threadId: "t" }],
  ["get_chat_thread_messages", { threadId: "t" }, { threadId: "t" }],
  ["list_chat_threads", { jobId: J }, { jobId: J }],
  ["list_library_chat_threads", undefined, {}],
  // Personal-data detection and registry
  ["bulk_run_pii_detection", { jobIds: [J] }, { request: { job_ids: [J] } }],
  ["get_pii_state", { jobId: J }, { request: { job_id: J } }],
  ["run_pii_detection", { jobId: J }, { request: { job_id: J } }],
  [
    "add_pii_entity",
    { jobId: J, category: "person", text: "Ana" },
    { request: { job_id: J, category: "person", text: "Ana" } },
  ],
  [
    "add_pii_variant",
    { jobId: J, entityId: "e", text: "A." },
    { request: { job_id: J, entity_id: "e", text: "A." } },
  ],
  ["clear_pii_registry", { jobId: J }, { request: { job_id: J } }],
  [
    "dismiss_pii_finding",
    { jobId: J, index: 0, runAt: 7 },
    { request: { job_id: J, index: 0, run_at: 7 } },
  ],
  ["get_pii_profile", undefined, {}],
  [
    "merge_pii_entities",
    { jobId: J, fromId: "a", intoId: "b" },
    { request: { job_id: J, from_id: "a", into_id: "b" } },
  ],
  [
    "remove_pii_variant",
    { jobId: J, entityId: "e", text: "A." },
    { request: { job_id: J, entity_id: "e", text: "A." } },
  ],
  ["run_pii_control", { jobId: J }, { request: { job_id: J } }],
  [
    "set_pii_occurrence_override",
    { jobId: J, segmentId: 1, entityId: "e", surfaceNorm: "ana", ordinal: 0, decision: "keep" },
    {
      request: {
        job_id: J,
        segment_id: 1,
        entity_id: "e",
        surface_norm: "ana",
        ordinal: 0,
        decision: "keep",
      },
    },
  ],
  ["set_pii_profile", { profile: { prefixes: {} } }, { request: { prefixes: {} } }],
  [
    "split_pii_variant",
    { jobId: J, entityId: "e", text: "A." },
    { request: { job_id: J, entity_id: "e", text: "A." } },
  ],
  [
    "update_pii_entity",
    { jobId: J, entityId: "e" },
    {
      request: {
        job_id: J,
        entity_id: "e",
        status: null,
        label: null,
        canonical: null,
        category: null,
        is_participant: null,
      },
    },
  ],
  [
    "update_pii_entity",
    { jobId: J, entityId: "e", status: "confirmed", isParticipant: false },
    {
      request: {
        job_id: J,
        entity_id: "e",
        status: "confirmed",
        label: null,
        canonical: null,
        category: null,
        is_participant: false,
      },
    },
  ],
  // Redaction and redacted export
  [
    "bulk_export_redacted_jobs",
    { jobIds: [J], outputFolder: "/out" },
    {
      request: {
        job_ids: [J],
        output_folder: "/out",
        suffix: "_redacted",
        marker_style: "black_box",
        include_suggested: false,
        skip_clean: true,
      },
    },
  ],
  [
    "bulk_export_redacted_jobs",
    {
      jobIds: [J],
      outputFolder: "/out",
      suffix: "_r",
      markerStyle: "labeled_bracket",
      includeSuggested: true,
      skipClean: false,
    },
    {
      request: {
        job_ids: [J],
        output_folder: "/out",
        suffix: "_r",
        marker_style: "labeled_bracket",
        include_suggested: true,
        skip_clean: false,
      },
    },
  ],
  [
    // Whatever the caller passes: always the black box, never the suggested spans.
    "export_redacted_job",
    { jobId: J, outputPath: "/o.docx", markerStyle: "labeled_bracket", includeSuggested: true },
    {
      request: {
        job_id: J,
        output_path: "/o.docx",
        marker_style: "black_box",
        include_suggested: false,
      },
    },
  ],
  ["get_redact_export_defaults", undefined, {}],
  ["detect_redactions", { jobId: J }, { request: { job_id: J } }],
  ["bulk_detect_redactions", { jobIds: [J] }, { request: { job_ids: [J] } }],
  ["confirm_redaction", { jobId: J, redactionId: 7 }, { request: { redaction_id: 7, job_id: J } }],
  ["reject_redaction", { jobId: J, redactionId: 7 }, { request: { redaction_id: 7, job_id: J } }],
  [
    "set_redact_export_defaults",
    { markerStyle: "labeled_bracket", suffix: "_x" },
    { request: { marker_style: "labeled_bracket", suffix: "_x" } },
  ],
  // Transcript export
  [
    "export_chat_to_docx",
    { jobId: J, jobName: "N", question: "", answerMarkdown: "A" },
    {
      request: {
        job_id: J,
        job_name: "N",
        question: "(no question)",
        answer_markdown: "A",
        dest_dir: null,
      },
    },
  ],
  [
    "export_chat_to_docx",
    { jobId: J, jobName: "N", question: "Why?", answerMarkdown: "A", destDir: "/d" },
    {
      request: { job_id: J, job_name: "N", question: "Why?", answer_markdown: "A", dest_dir: "/d" },
    },
  ],
  [
    "export_job",
    { jobId: J, format: "srt" },
    { request: { job_id: J, format: "srt", dest_dir: null } },
  ],
  [
    "export_job",
    { jobId: J, format: "pdf", destDir: "/d", options: { speakers: true } },
    { request: { job_id: J, format: "pdf", dest_dir: "/d", options: { speakers: true } } },
  ],
  ["export_job_text", { jobId: J }, { request: { job_id: J } }],
  [
    "export_job_text",
    { jobId: J, options: { a: 1 } },
    { request: { job_id: J, options: { a: 1 } } },
  ],
  // Project bundles
  ["cancel_bundle_transfer", undefined, {}],
  [
    "export_vnk_bundle",
    { jobIds: [J], destination: "/b.vornik", includeMedia: true, separateFiles: false },
    {
      request: {
        job_ids: [J],
        destination: "/b.vornik",
        include_media: true,
        separate_files: false,
      },
    },
  ],
  [
    "import_vnk_bundle",
    { path: "/b.vornik", conflictPolicy: "copy", keepFolderStructure: true, includeMedia: false },
    {
      request: {
        path: "/b.vornik",
        job_ids: null,
        conflict_policy: "copy",
        target_folder_id: null,
        keep_folder_structure: true,
        include_media: false,
      },
    },
  ],
  ["inspect_vnk_bundle", { path: "/b.vornik" }, { request: { path: "/b.vornik" } }],
  [
    "preview_vnk_export",
    { jobIds: [J], includeMedia: true },
    { request: { job_ids: [J], include_media: true } },
  ],
  [
    "relink_job_media",
    { jobId: J, path: "/m.wav", copyIntoLibrary: true },
    { request: { job_id: J, path: "/m.wav", copy_into_library: true } },
  ],
  // Meeting preps and notes
  ["attach_prep_file", { prepId: P, path: "/f.pdf" }, { prepId: P, path: "/f.pdf" }],
  ["delete_meeting_prep", { prepId: P }, { prepId: P }],
  ["detach_prep_file", { prepId: P, path: "/f.pdf" }, { prepId: P, path: "/f.pdf" }],
  ["get_meeting_note_draft", { recordingId: R }, { recordingId: R }],
  ["get_meeting_notes", { jobId: J }, { jobId: J }],
  ["get_meeting_prep", { prepId: P }, { prepId: P }],
  ["get_prep_for_job", { jobId: J }, { jobId: J }],
  ["get_prep_for_recording", { recordingId: R }, { recordingId: R }],
  ["get_replaced_meeting_notes", { jobId: J }, { jobId: J }],
  ["link_job_to_prep", { jobId: J, prepId: P }, { jobId: J, prepId: P }],
  ["link_recording_to_prep", { recordingId: R, prepId: null }, { recordingId: R, prepId: null }],
  ["list_meeting_preps", undefined, {}],
  ["open_prep_file", { prepId: P, path: "/f.pdf" }, { prepId: P, path: "/f.pdf" }],
  [
    "prep_vocabulary_candidates",
    { prepId: P, notesMd: "- a", language: null },
    { prepId: P, notesMd: "- a", language: null },
  ],
  ["restore_replaced_meeting_notes", { jobId: J }, { jobId: J }],
  ["save_enhanced_notes", { jobId: J, contentMd: "# x" }, { jobId: J, contentMd: "# x" }],
  ["save_meeting_context", { prepId: P, contentMd: "c" }, { prepId: P, contentMd: "c" }],
  [
    "save_meeting_note_draft",
    { recordingId: R, contentMd: "d" },
    { recordingId: R, contentMd: "d" },
  ],
  ["save_meeting_notes", { jobId: J, contentMd: "n" }, { jobId: J, contentMd: "n" }],
  [
    "save_meeting_prep",
    { prep: { title: "T", planned_at: null } },
    { prep: { title: "T", planned_at: null } },
  ],
  ["set_meeting_popup_height", { height: 80 }, { height: 80 }],
  [
    "set_prep_file_library_job",
    { prepId: P, path: "/f.pdf", jobId: J },
    { prepId: P, path: "/f.pdf", jobId: J },
  ],
  // Assistant tools and edits
  ["get_assistant_access", undefined, {}],
  ["list_assistant_activity", undefined, { limit: 100 }],
  ["list_assistant_edits", { jobId: J }, { jobId: J }],
  ["resolve_all_assistant_edits", { jobId: J, action: "accept" }, { jobId: J, action: "accept" }],
  ["resolve_assistant_edit", { id: 4, action: "reject" }, { id: 4, action: "reject" }],
  ["set_assistant_access", { access: { enabled: true } }, { access: { enabled: true } }],
  // Command-line service modes
  ["browser_extension_host_installed", { browser: "firefox" }, { browser: "firefox" }],
  [
    "install_browser_extension_host",
    { browser: "chrome", extensionId: "abcdefghijklmnopabcdefghijklmnop" },
    { browser: "chrome", extensionId: "abcdefghijklmnopabcdefghijklmnop" },
  ],
  ["uninstall_browser_extension_host", { browser: "chrome" }, { browser: "chrome" }],
];

describe("command wrappers", () => {
  it("cover every backend command the interface calls, each once", () => {
    expect([...new Set(ROWS.map(([name]) => name))].sort()).toStrictEqual(
      [...wrappers.keys()].sort(),
    );
  });

  it.each(ROWS)(
    "%s sends the argument object the backend expects (%#)",
    async (name, options, expected) => {
      const mock = installMockBridge();
      const wrapper = wrappers.get(name);
      expect(wrapper, `no wrapper for ${name}`).toBeDefined();
      await wrapper!(options);
      expect(mock.calls).toStrictEqual([{ name, args: expected }]);
    },
  );

  it("pass the backend's reply and rejection through", async () => {
    const mock = installMockBridge();
    mock.on("list_jobs", [{ job: { id: J } }]);
    mock.fail("get_job", "get job x: not found");
    await expect(commands.listJobs()).resolves.toStrictEqual([{ job: { id: J } }]);
    await expect(commands.getJob({ jobId: "x" })).rejects.toBe("get job x: not found");
  });

  it("never send the mixed-language pseudo-code as a language", async () => {
    const mock = installMockBridge();
    await commands.enqueueJob({ path: "/a.wav", language: "__mixed__" });
    expect(mock.callsOf("enqueue_job")[0].request).not.toHaveProperty("language");
  });

  it("swallow the failures of model pre-warming", async () => {
    const mock = installMockBridge();
    mock.fail("prewarm_models", "no model");
    await expect(commands.prewarmModels({ target: "chat" })).resolves.toBeUndefined();
  });
});
