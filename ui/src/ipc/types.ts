// Reply and payload shapes, limited to the fields the interface reads. The backend may send
// more; every shape tolerates extra fields.

type Extra = { [key: string]: unknown };

export interface JobRecord extends Extra {
  id: string;
  name: string;
  status: string;
  stage?: string | null;
  original_path?: string | null;
  folder_id?: string | null;
  source_kind?: string | null;
  origin?: string | null;
  created_at?: string | number | null;
  updated_at?: string | number | null;
  finished_at?: string | number | null;
  progress_pct?: number | null;
  source_format?: string | null;
  pipeline_profile_json?: string | null;
  duration_seconds?: number | null;
  model_id?: string | null;
  language?: string | null;
  detected_language?: string | null;
  error_code?: string | null;
  error_message?: string | null;
}

export interface JobRow extends Extra {
  job: JobRecord;
  segment_count?: number;
  preview_text?: string | null;
  redaction_count?: number;
}

export interface Folder extends Extra {
  id: string;
  name: string;
  parent_id: string | null;
}

export interface Segment extends Extra {
  id: number;
  start_seconds: number;
  end_seconds: number;
  text: string;
  speaker_key?: string | null;
}

export interface Speaker extends Extra {
  speaker_key: string;
  display_name?: string | null;
}

export interface JobDetail extends Extra {
  job: JobRecord;
  segments: Segment[];
  speakers: Speaker[];
}

export interface JobLink extends Extra {
  job_id: string;
  seconds: number;
}

export interface HotkeyStatus extends Extra {
  registered: boolean;
  shortcut_label: string;
  error?: string | null;
}

export interface ActiveRecording extends Extra {
  recording_id: string;
  elapsed_ms: number;
}

export interface RecordingFormatInfo extends Extra {
  format: "audio" | "video";
  downgraded: boolean;
  downgrade_reason?: string | null;
  free_human?: string | null;
}

export interface StopRecordingReply extends Extra {
  recording_id: string;
  output_path: string;
  job_id?: string | null;
  bytes_written?: number;
}

export interface MeetingPrepSummary extends Extra {
  id: string;
  title: string | null;
  planned_at: number | null;
  term_count?: number;
}

export interface TranscriptionEventPayload extends Extra {
  event: string;
  job_id?: string | null;
  stage?: string;
  percent?: number;
  model_id?: string;
  level?: string;
  message?: string;
  code?: string | null;
  recording_id?: string;
  elapsed_ms?: number;
  mic_level?: number;
  system_level?: number;
  free_bytes_remaining?: number;
  system_audio_stalled?: boolean;
  reason?: string;
  outcome?: string;
}

export interface MeetingStatePayload extends Extra {
  detected: boolean;
  apps: string[];
}

export interface MeetingIngestedPayload extends Extra {
  job_id?: string | null;
  recording_id?: string | null;
  path?: string | null;
}

export interface SpeechModelInfo extends Extra {
  id: string;
  label?: string;
  installed: boolean;
  download_bytes?: number | null;
}

export interface SpeechModels extends Extra {
  engine: "whisper" | "parakeet" | string;
  next_job_model: string;
  parakeet_languages?: string[];
  parakeet_recommended?: boolean;
  whisper?: SpeechModelInfo;
  parakeet?: SpeechModelInfo;
}

export interface HardwareInfo extends Extra {
  n_cpus?: number;
  n_physical_cpus?: number | null;
  n_perf_cores?: number | null;
  total_mem_mib?: number;
  avail_mem_mib?: number;
  cpu_brand?: string | null;
  /** The operating system's name in lower case, such as "linux" or "windows". */
  os?: string;
  on_ac_power?: boolean | null;
  /** Only true counts as fanless. */
  fanless?: boolean | null;
  is_laptop?: boolean | null;
}

export interface RecommendedProfile extends Extra {
  profile: string;
  parallel: boolean;
  whisper_threads: number | null;
  diarize_threads: number;
  model_override: string | null;
}

export interface HardwareReport extends Extra {
  hardware?: HardwareInfo;
  recommended_profile?: string;
  recommended?: RecommendedProfile;
  /** Bytes free on the volume of the application data; 0 when unknown. */
  free_disk_bytes?: number;
}

export interface ModelSpec extends Extra {
  id: string;
  label: string;
  filename?: string;
  /** This file alone; `download_bytes` of the list entry counts the model's parts too. */
  size_bytes: number;
  kind?: string;
  note?: string;
  /** The published file's SHA-256 digest; empty when none is published. */
  sha256?: string;
}

export interface ModelStatus extends Extra {
  state: "ready" | "missing" | string;
  path?: string | null;
  size_bytes?: number | null;
}

export interface ModelListEntry extends Extra {
  spec: ModelSpec;
  status: ModelStatus;
  /** What is still to fetch for the model and all its parts. */
  download_bytes: number;
  /** False when a missing file of the model has no published digest: it must be placed by hand. */
  downloadable?: boolean;
  /** The models folder, where a file placed by hand goes. */
  folder?: string;
  /** The file comes with the program (the voice-activity model): never offered for download. */
  with_program?: boolean;
  /** Bytes an interrupted download of the model already holds; it continues from there. */
  partial_bytes?: number;
}

export interface DownloadedModel extends Extra {
  model_id: string;
  path: string;
  size_bytes: number;
  sha256: string;
  wall_ms: number;
}

export type SpeakerModelState = "ready" | "missing" | "stand_in" | "upgrade";

export interface SpeakerModelStatus extends Extra {
  state: SpeakerModelState | string;
  model_id: string;
  size_bytes: number;
}

export interface FreeSpace extends Extra {
  free_bytes: number;
  free_human?: string;
  threshold_human?: string;
}

export type ParagraphStyle = "sentence" | "balanced" | "speaker";

export interface VocabularyRow extends Extra {
  id: number;
  term: string;
  kind?: string;
  scope_kind?: string;
  scope_id?: string | null;
  variants?: string[];
}

export interface MediaDuration extends Extra {
  path: string;
  duration_s: number | null;
}
