// Generated from tests/commands/command_replies.txt by replyShapes.ts; do not edit.
// `npm run replies` writes it again after that file changed.

export type EngineFamily = "whisper" | "parakeet";

export interface JobRecord {
  id: string;
  name: string;
  status: string;
  stage?: string | null;
  original_path?: string | null;
  local_copy_path?: string | null;
  folder_id?: string | null;
  source_kind?: string | null;
  media_kind?: string | null;
  origin?: string | null;
  created_at?: string | number | null;
  updated_at?: string | number | null;
  finished_at?: string | number | null;
  progress_pct?: number | null;
  source_format?: string | null;
  pipeline_profile_json?: string | null;
  hotwords_json?: string | null;
  metadata_json?: string;
  duration_seconds?: number | null;
  model_id?: string | null;
  language?: string | null;
  detected_language?: string | null;
  error_code?: string | null;
  error_message?: string | null;
  failure_code?: string | null;
  redaction_scanned_at?: number | null;
  enhanced_notes_md?: string | null;
  enhanced_notes_generated_at?: number | null;
  enhanced_notes_by?: string | null;
  follow_up?: string | null;
  timecode_offset_seconds?: number | null;
  timecode_offset_enabled?: boolean;
  timecode_frame_rate?: number | null;
  timecode_drop_frame?: boolean;
  paragraph_style?: string;
  engine_family: EngineFamily;
}

export interface RowFailure {
  id: string;
  text: string;
  code: string;
}

export interface JobRow {
  job: JobRecord;
  segment_count?: number;
  preview_text?: string | null;
  redaction_count?: number;
}

export interface Folder {
  id: string;
  name: string;
  parent_id: string | null;
}

export interface Segment {
  id: number;
  job_id?: string;
  position?: number;
  start_seconds: number;
  end_seconds: number;
  speaker_key?: string | null;
  text: string;
  words_json?: string | null;
  edited?: boolean | number;
  edit_version?: number;
}

export interface Speaker {
  speaker_key: string;
  display_name?: string | null;
  color?: string | null;
}

export interface Highlight {
  id: number;
  segment_id: number;
  start_char: number;
  end_char: number;
  color: string;
  note?: string | null;
}

export interface JobDetail {
  job: JobRecord;
  segment_count?: number;
  segments: Segment[];
  speakers: Speaker[];
  highlights?: Highlight[];
  redactions?: unknown[];
  available_languages?: string[];
  media_available?: boolean;
  checked_words?: number[][];
}

export interface SegmentRange {
  offset: number;
  total: number;
  segments: Segment[];
}

export interface JobLink {
  job_id: string;
  seconds: number;
}

export interface LibraryNotices {
  readOnly: boolean;
  notices: string[];
}

export interface HotkeyStatus {
  registered: boolean;
  shortcut_label: string;
  error?: string | null;
}

export interface ActiveRecording {
  recording_id: string;
  elapsed_ms: number;
}

export interface RecordingFormatInfo {
  format: "audio" | "video";
  downgraded: boolean;
  downgrade_reason?: string | null;
  free_human?: string | null;
}

export interface StopRecordingReply {
  recording_id: string;
  output_path: string;
  job_id?: string | null;
  bytes_written?: number;
}

export interface MeetingPrepSummary {
  id: string;
  title: string | null;
  planned_at: number | null;
  term_count?: number;
}

export interface SpeechModelInfo {
  id: string;
  label?: string;
  installed: boolean;
  download_bytes?: number | null;
}

export interface SpeechModels {
  engine: EngineFamily;
  next_job_model: string;
  parakeet_languages?: string[];
  parakeet_recommended?: boolean;
  whisper?: SpeechModelInfo;
  parakeet?: SpeechModelInfo;
}

export interface HardwareInfo {
  n_cpus?: number;
  n_physical_cpus?: number | null;
  n_perf_cores?: number | null;
  total_mem_mib?: number;
  avail_mem_mib?: number;
  cpu_brand?: string | null;
  os?: string;
  on_ac_power?: boolean | null;
  fanless?: boolean | null;
  is_laptop?: boolean | null;
}

export interface RecommendedProfile {
  profile: string;
  parallel: boolean;
  whisper_threads: number | null;
  diarize_threads: number;
  model_override: string | null;
}

export interface HardwareReport {
  hardware?: HardwareInfo;
  recommended_profile?: string;
  recommended?: RecommendedProfile;
  free_disk_bytes?: number;
}

export interface ModelSpec {
  id: string;
  label: string;
  filename?: string;
  url?: string;
  size_bytes: number;
  kind?: string;
  note?: string;
  sha256?: string;
  family?: EngineFamily;
}

export interface ModelStatus {
  state: "ready" | "missing" | "incomplete" | "unusable";
  path?: string | null;
  size_bytes?: number | null;
  problem?: string;
}

export interface ModelListEntry {
  spec: ModelSpec;
  status: ModelStatus;
  download_bytes: number;
  downloadable?: boolean;
  folder?: string;
  with_program?: boolean;
  partial_bytes?: number;
}

export interface DownloadedModel {
  model_id: string;
  path: string;
  size_bytes: number;
  sha256: string;
  wall_ms: number;
}

export interface SpeakerModelStatus {
  state: "missing" | "ready" | "upgrade" | "stand_in";
  model_id: string;
  size_bytes: number;
}

export interface FreeSpace {
  free_bytes: number;
  free_human?: string;
  threshold_human?: string;
}

export type ParagraphStyle = "sentence" | "balanced" | "speaker";

export interface VocabularyRow {
  id: number;
  term: string;
  kind?: string;
  scope_kind?: string;
  scope_id?: string | null;
  variants?: string[];
  added_at?: number | null;
}

export interface VocabularyImportReply {
  inserted: number;
  merged: number;
  skipped: number;
  errors: string[];
}

export interface MediaDuration {
  path: string;
  duration_s: number | null;
}

export interface MediaKind {
  path: string;
  kind: "media" | "folder" | "missing" | "other";
}

export interface AnalyzeSettings {
  auto_short_jobs: boolean;
  auto_long_jobs: boolean;
  vocab_extraction: boolean;
  speaker_auto_labeling: boolean;
  auto_add_corrections_to_vocab: boolean;
  remote_consent: Record<string, boolean>;
}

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

export interface ChatThread {
  id: string;
  title?: string | null;
  message_count?: number;
  updated_at?: number;
  context_mode?: string;
}

export type MarkerStyle = "black_box" | "labeled_bracket";

export type PermissionStatus = "granted" | "denied" | "not_determined" | "not_applicable";

export interface ReplacedMeetingNotes {
  content_md: string;
  replaced_at: number;
  replaced_by: string;
}

export interface PrepTerm {
  term: string;
  source: string;
  ticked: boolean;
  kind?: string;
  count?: number;
  chosen?: boolean;
}

export interface PrepFile {
  path: string;
  display_name: string;
  exists: boolean;
  library_job_id: string | null;
  terms?: {
    term: string;
    kind: string;
    count: number;
  }[];
}

export interface Prep {
  id: string;
  title: string;
  planned_at: number | null;
  notes_md: string;
  language: string | null;
  folder_id: string | null;
  people: string[];
  vocabulary: PrepTerm[];
  files: PrepFile[];
  context_md?: string | null;
  context_updated_at?: number | null;
  context_updated_by?: string | null;
}

export interface MeetingPrep {
  id: string;
  title: string;
  planned_at: number | null;
  notes_md: string;
  language: string | null;
  folder_id: string | null;
  people: string[];
  vocabulary: PrepTerm[];
  context_md?: string | null;
  context_updated_at?: number | null;
  context_updated_by?: string | null;
}

export type LlmKind = "disabled" | "bundled_qwen" | "local_gguf" | "openai_compatible" | "anthropic" | "gemini";

export interface LlmConfig {
  kind: LlmKind;
  path?: string;
  template?: string;
  base_url?: string;
  model?: string;
  api_key_ref?: string | null;
}

export interface AssistantAccess {
  enabled: boolean;
  folder_ids: string[];
  all_folders: boolean;
  unfiled: boolean;
  edit_profile: "verbatim" | "clean";
  meeting_follow_up: boolean;
  follow_up_command: string;
}

export interface ActivityEntry {
  at_ms: number;
  client: string;
  tool: string;
  status: "ok" | "refused" | "error";
  job_ids: string[];
  chars: number;
  note?: string;
  edits?: {
    old: string;
    new: string;
    outcome: string;
    reason?: string;
  }[];
}

export interface AssistantEdit {
  id: number;
  job_id: string;
  segment_id: number;
  word_start: number;
  old_text: string;
  new_text: string;
  class: string;
  reason: string | null;
  audio_check: string | null;
  status: AssistantEditStatus;
  client: string;
}

export type AssistantEditStatus = "pending" | "applied" | "accepted" | "kept" | "rejected" | "undone" | "stale";

export interface BundlePreview {
  media_count: number;
  media_bytes: number;
  missing_media: string[];
  suggested_file_name: string;
}

export interface InspectedProject {
  job_id: string;
  name: string;
  segment_count: number;
  folder_path: string[];
  has_media: boolean;
  media_bytes: number;
  conflicts: boolean;
  existing_name: string | null;
}

export interface BundleInspection {
  file_name: string;
  bytes: number;
  projects: InspectedProject[];
}

export interface BundleImportResult {
  source_job_id: string;
  name: string;
  status: "imported" | "replaced" | "skipped" | "error";
  error: string | null;
  renumbered_codes: RenumberedCode[];
  code: string | null;
}

export interface RenumberedCode {
  entity_id: string;
  from: string;
  to: string;
}

export interface ExportWarningRow {
  kind: string;
  redaction_id?: number;
  detail?: string;
}

export interface BulkRedactedResult {
  job_id: string;
  job_name: string;
  status: string;
  applied_count?: number;
  output_path?: string;
  error?: string;
  code?: string;
  warnings?: ExportWarningRow[];
}

export interface PiiCategoryRule {
  category: string;
  enabled: boolean;
  prefix: string;
}

export interface PiiProfile {
  profile: {
    policy: string;
    categories: PiiCategoryRule[];
  };
  llm_enabled: boolean;
}

export type PiiCategory = "PERSON" | "ORG" | "LOCATION" | "EMAIL" | "PHONE" | "ID" | "ACCOUNT" | "DATE" | "ROLE" | "AGE" | "OTHER";

export interface PiiVariant {
  text: string;
  norm: string;
  sweep_safe: boolean;
}

export interface PiiEntity {
  id: string;
  code: string;
  label?: string | null;
  category: PiiCategory;
  canonical: string;
  variants: PiiVariant[];
  status: "coded" | "suggested" | "excluded";
  is_participant: boolean;
}

export type MentionConfidence = "exact" | "suffix" | "lowercased" | "unsafe_form";

export interface Occurrence {
  entity_id: string;
  char_start: number;
  char_end: number;
  surface: string;
  surface_norm: string;
  ordinal: number;
  confidence: MentionConfidence;
  accepted: boolean;
}

export interface PiiFinding {
  index: number;
  surface: string;
  kind: string;
  category: PiiCategory;
  reason: string;
  severity: string;
}

export interface PiiState {
  has_registry: boolean;
  entities: PiiEntity[];
  overrides: {
    segment_id: number;
    entity_id: string;
    surface_norm: string;
    ordinal: number;
    decision: string;
  }[];
  occurrences: {
    segment_id: number;
    spans: Occurrence[];
  }[];
  run: {
    elapsed_ms?: number;
    llm_used?: boolean;
    ner_used?: boolean;
    llm_skipped_reason?: LlmSkippedReason | null;
  } | null;
  rev: number;
  control: {
    findings: PiiFinding[];
    chunks: number;
    failed_chunks: number;
    run_at: number;
  } | null;
  running_percent: number | null;
}

export interface Correction {
  original: string;
  correction: string;
  example_segment_id: number;
  segment_edit_version: number;
  example_excerpt: string;
  confidence: number;
}

export interface SpeakerLabel {
  speaker_key: string;
  proposed_name: string;
  evidence_segment_id: number;
  segment_edit_version: number;
  evidence_excerpt: string;
  confidence: number;
}

export interface PendingAnalysis {
  job_id: string;
  status: "idle" | "running" | "stale" | "completed";
  last_run_at: number | null;
  last_snapshot_hash_hex: string | null;
  corrections: Correction[];
  speaker_labels: SpeakerLabel[];
  speakers_snapshot: {
    speaker_key: string;
    display_name: string;
  }[];
}

export type LlmSkippedReason = `remote_provider:${string}` | "disabled" | "no_llm_categories" | "no_provider";

/** Each command's reply; void for a command that replies nothing. */
export interface Replies {
  list_models: ModelListEntry[];
  download_model: DownloadedModel;
  get_speaker_model_status: SpeakerModelStatus;
  transcribe_test: unknown;
  get_word_at: {
    word: unknown;
    segment_id: number | null;
    segment_start_s: number | null;
    segment_end_s: number | null;
    speaker_key: string | null;
  };
  detect_hardware: HardwareReport | null;
  probe_media_durations: MediaDuration[] | null;
  probe_media_kinds: MediaKind[];
  enqueue_job: {
    job_id: string;
  };
  enqueue_document_job: {
    job_id: string;
  };
  retry_job: void;
  transcribe_again: {
    job_id: string;
  };
  list_jobs: JobRow[];
  get_job: JobDetail;
  get_job_segments: SegmentRange;
  cancel_job: boolean;
  rename_job: void;
  delete_job: void;
  playback_source: string;
  update_segment: {
    edit_version: number;
  };
  update_segments: {
    edit_versions: number[];
  };
  split_segment: {
    right_id: number;
    left_edit_version: number;
    right_edit_version: number;
  };
  merge_segments: {
    edit_version: number;
  };
  delete_across_segments: {
    edit_version: number;
  };
  restore_segments: {
    head_edit_version: number;
    ids: number[];
    highlight_ids: number[];
  };
  reformat_paragraphs: {
    segments_before: number;
    segments_after: number;
  };
  update_project_timecode: void;
  update_paragraph_style: {
    appliedToExisting: boolean;
  };
  get_default_paragraph_style: ParagraphStyle;
  get_speech_models: SpeechModels | null;
  set_asr_engine: void;
  unwritable_vocabulary_terms: string[];
  extract_vocabulary_candidates: {
    candidates: {
      term: string;
      kind: string;
      count: number;
    }[];
  };
  set_default_paragraph_style: void;
  update_segment_speaker: {
    edit_version: number;
  };
  rename_speaker: void;
  add_speaker: void;
  merge_speakers: {
    updated_segments: number;
  };
  prune_orphan_speakers: {
    removed: number;
  };
  add_highlight: {
    id: number;
  };
  delete_highlight: void;
  update_highlight_color: void;
  update_highlight_note: void;
  set_word_checked: void;
  cancel_bundle_transfer: void;
  bulk_delete_jobs: {
    deleted: number;
    errors: RowFailure[];
  };
  bulk_rename_jobs: {
    renamed: number;
    errors: RowFailure[];
  };
  dismiss_meeting_popup: void;
  activate_main_window: void;
  get_active_meeting_pid: number | null;
  get_meeting_detection: boolean;
  set_meeting_detection: void;
  get_meeting_snoozed_apps: string[];
  set_meeting_snoozed_app: string[];
  get_meeting_recording_full_hd: boolean;
  set_meeting_recording_full_hd: void;
  get_auto_update_enabled: boolean;
  set_auto_update_enabled: void;
  show_main_window: void;
  check_microphone_permission: PermissionStatus;
  request_microphone_permission: PermissionStatus;
  check_screen_recording_permission: PermissionStatus;
  request_screen_recording_permission: PermissionStatus;
  check_automation_permission: PermissionStatus;
  settings_deeplink_for: void;
  get_fn_key_status: void;
  set_dictation_prewarm: void;
  prewarm_asr: void;
  list_folders: Folder[];
  assistant_server_path: string | null;
  assistant_extension_path: string;
  create_folder: Folder;
  rename_folder: void;
  delete_folder: void;
  move_folder: void;
  move_jobs_to_folder: {
    moved: number;
    errors: RowFailure[];
  };
  list_vocabulary: VocabularyRow[] | null;
  update_vocabulary_term: void;
  delete_vocabulary_term: void;
  export_vocabulary: {
    version: number;
    rows: unknown[];
  };
  import_vocabulary: VocabularyImportReply;
  import_vocabulary_csv: VocabularyImportReply;
  get_analyze_settings: AnalyzeSettings;
  set_analyze_settings: AnalyzeSettings;
  set_remote_consent: void;
  take_pending_open_files: string[];
  get_library_notices: LibraryNotices;
  take_pending_job_links: JobLink[];
  export_diagnostics: number;
  export_job: {
    path: string;
  };
  export_job_text: string;
  export_chat_to_docx: {
    path: string;
  };
  start_recording: {
    recording_id: string;
  };
  start_video_recording: {
    recording_id: string;
  };
  stop_recording: StopRecordingReply;
  cancel_recording: void;
  get_active_recording: ActiveRecording | null;
  list_input_devices: {
    name: string;
  }[];
  get_input_volume: number | null;
  set_input_volume: void;
  get_audio_routing: unknown;
  get_mic_device: string | null;
  set_mic_device: void;
  get_free_space: FreeSpace;
  get_video_format_support: {
    reason?: string | null;
  };
  get_meeting_recording_format: RecordingFormatInfo;
  set_meeting_recording_format: RecordingFormatInfo;
  get_llm_settings: LlmConfig;
  set_llm_settings: {
    provider_id: string;
  };
  test_llm_provider: {
    model: string;
    latency_ms: number;
  };
  find_llama_server: {
    found: boolean;
    path: string | null;
  };
  get_active_llm_provider_id: string;
  has_llm_api_key: boolean;
  set_llm_api_key: void;
  clear_llm_api_key: void;
  generate_enhanced_notes: {
    enhanced_notes_md: string;
    generated_at_ms: number;
  };
  analyze_transcript: void;
  get_pending_analysis: PendingAnalysis | null;
  cancel_analysis: void;
  accept_correction: {
    segments_modified: number;
    vocabulary_id: number | null;
  };
  dismiss_correction: void;
  accept_speaker_label: void;
  dismiss_speaker_label: void;
  summarize_job: {
    summary: string;
    generated_at_ms: number;
  };
  translate_job: void;
  cancel_summary: void;
  cancel_translation: void;
  list_translations: {
    segment_id: number;
    text: string;
    edited: boolean;
    edit_version: number;
  }[];
  update_segment_translation: {
    edit_version: number;
  };
  delete_translation: void;
  library_search: LibrarySearchHit[];
  ask_anything: AskAnythingReply;
  set_auto_embed: void;
  embedding_status: {
    auto_embed: boolean;
    dirty_segments_total: number;
    model_version?: string;
    model_ready?: boolean;
  };
  retro_index_all: {
    segments_indexed: number;
    jobs_visited: number;
    elapsed_ms: number;
  };
  index_job_dirty: void;
  list_library_speakers: {
    display_name: string;
    occurrences: number;
  }[];
  prewarm_models: void;
  browser_extension_host_installed: boolean;
  install_browser_extension_host: void;
  uninstall_browser_extension_host: void;
  preview_vnk_export: BundlePreview;
  export_vnk_bundle: {
    bundles: {
      path: string;
      bytes: number;
    }[];
    warnings: string[];
  };
  inspect_vnk_bundle: BundleInspection;
  import_vnk_bundle: {
    results: BundleImportResult[];
  };
  relink_job_media: {
    path: string;
    copied: boolean;
    bytes: number;
  };
  start_dictation: unknown;
  stop_dictation: unknown;
  cancel_dictation: void;
  dictation_snapshot: unknown;
  paste_dictation_text: "auto_pasted" | "clipboard" | "clipboard_no_window";
  set_dictation_config: void;
  get_dictation_config: unknown;
  get_dictation_hotkey_status: HotkeyStatus | null;
  check_dictation_accessibility: "granted" | "not_granted" | "not_applicable";
  dictation_accessibility_settings_url: string | null;
  chat_with_transcript: unknown;
  chat_with_transcript_streaming: Record<string, unknown>;
  chat_with_library_streaming: Record<string, unknown>;
  cancel_chat_stream: boolean;
  list_chat_threads: ChatThread[];
  get_chat_thread: ChatThread | null;
  get_chat_thread_messages: {
    role: string;
    content: string;
    created_at: number;
  }[];
  delete_chat_thread: void;
  list_library_chat_threads: ChatThread[];
  delete_library_chat_thread: void;
  get_prep_for_job: Prep | null;
  get_prep_for_recording: MeetingPrep | null;
  get_meeting_prep: Prep | null;
  list_meeting_preps: MeetingPrepSummary[];
  save_meeting_prep: MeetingPrep;
  delete_meeting_prep: void;
  save_meeting_context: void;
  link_job_to_prep: void;
  link_recording_to_prep: string | null;
  attach_prep_file: PrepFile;
  detach_prep_file: void;
  open_prep_file: void;
  set_prep_file_library_job: void;
  prep_vocabulary_candidates: {
    candidates: {
      term: string;
      kind: string;
      count: number;
    }[];
    language: string | null;
  };
  get_meeting_notes: string | null;
  save_meeting_notes: void;
  get_meeting_note_draft: string | null;
  save_meeting_note_draft: void;
  save_enhanced_notes: void;
  set_meeting_popup_height: void;
  get_assistant_access: AssistantAccess;
  set_assistant_access: AssistantAccess;
  list_assistant_activity: ActivityEntry[];
  detect_redactions: {
    inserted: number;
    total: number;
    names_searched: boolean;
  };
  bulk_detect_redactions: {
    total_inserted: number;
    errors: RowFailure[];
  };
  confirm_redaction: void;
  reject_redaction: void;
  export_redacted_job: {
    output_path: string;
    applied_count: number;
    warnings: {
      kind: string;
      redaction_id: number;
      detail: string;
    }[];
    partial?: boolean;
  };
  bulk_export_redacted_jobs: {
    results: BulkRedactedResult[];
  };
  set_redact_export_defaults: void;
  get_redact_export_defaults: {
    marker_style: MarkerStyle;
    suffix: string;
  };
  get_pii_profile: PiiProfile;
  set_pii_profile: PiiProfile;
  get_pii_state: PiiState;
  clear_pii_registry: PiiState;
  set_pii_occurrence_override: PiiState;
  add_pii_entity: PiiState;
  remove_pii_variant: PiiState;
  add_pii_variant: PiiState;
  split_pii_variant: PiiState;
  update_pii_entity: PiiState;
  merge_pii_entities: PiiState;
  dismiss_pii_finding: PiiState;
  run_pii_detection: {
    state: PiiState;
    report: unknown;
  };
  bulk_run_pii_detection: {
    total_created: number;
    results: {
      job_id: string;
      created: number;
      coded_entities: number;
    }[];
    errors: RowFailure[];
  };
  run_pii_control: PiiState;
  get_replaced_meeting_notes: ReplacedMeetingNotes | null;
  restore_replaced_meeting_notes: void;
  list_assistant_edits: AssistantEdit[];
  resolve_assistant_edit: "done" | "stale";
  resolve_all_assistant_edits: {
    done: number;
    stale: number;
  };
}

export type CommandName = keyof Replies;
