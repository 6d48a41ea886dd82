/** Credential-store references written into a provider configuration's `api_key_ref`. */
export const API_KEY_REFS = {
  anthropic: "tolvanmere:llm:anthropic",
  gemini: "tolvanmere:llm:gemini",
  openai_compat: "tolvanmere:llm:openai_compat",
} as const;

/** Cloud model names filled into a new provider configuration. */
export const DEFAULT_CLOUD_MODELS = {
  anthropic: "claude-haiku-4-5",
  gemini: "gemini-2.5-flash-lite",
} as const;

/** A provider sends text off the machine unless it is the local server or switched off. */
export function isRemoteProvider(providerId: string): boolean {
  return providerId !== "local_llama" && providerId !== "disabled";
}

export function chatStreamEvent(streamId: string): string {
  return `llm:chat:${streamId}`;
}

export const BUNDLE_EXTENSIONS = ["tolvanmere", "vornik"] as const;

export const EVENTS = {
  openFiles: "open-files",
  openJobLink: "open-job-link",
  assistantEditsChanged: "assistant-edits-changed",
  assistantMeetingChanged: "assistant-meeting-changed",
  recordingPrepLinked: "recording-prep-linked",
  transcription: "transcription-event",
  meetingStateChanged: "meeting-state-changed",
  meetingRecordingIngested: "meeting-recording-ingested",
  openMeetingNotes: "open-meeting-notes",
  dictationStateChanged: "dictation-state-changed",
  dictationLevel: "dictation-level",
  dictationEvent: "dictation-event",
} as const;
