// Event payloads, limited to the fields the interface reads; every payload tolerates extra fields.
// Command replies are generated from the backend's reply shapes (replies.ts).

type Extra = { [key: string]: unknown };

export type {
  EngineFamily,
  JobRecord,
  JobRow,
  Folder,
  Segment,
  Speaker,
  JobDetail,
  JobLink,
  HotkeyStatus,
  ActiveRecording,
  RecordingFormatInfo,
  StopRecordingReply,
  MeetingPrepSummary,
  SpeechModelInfo,
  SpeechModels,
  HardwareInfo,
  RecommendedProfile,
  HardwareReport,
  ModelSpec,
  ModelStatus,
  ModelListEntry,
  DownloadedModel,
  SpeakerModelStatus,
  FreeSpace,
  ParagraphStyle,
  VocabularyRow,
  MediaDuration,
  MediaKind,
} from "./replies";

export type SpeakerModelState = "ready" | "missing" | "stand_in" | "upgrade";

export interface TranscriptionEventPayload extends Extra {
  event: string;
  job_id?: string | null;
  stage?: string;
  percent?: number;
  /** progress: the job's seconds left, once its run has measured its pace. */
  remaining_s?: number;
  model_id?: string;
  level?: string;
  message?: string;
  code?: string | null;
  /** error: the failure's own code beside `code`, which names the step. */
  failure_code?: string | null;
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
