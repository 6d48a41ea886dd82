const STAGE_LABELS: Record<string, string> = {
  decode: "Decoding audio",
  vad: "Detecting speech",
  diarize: "Identifying speakers",
  chunk: "Preparing chunks",
  transcribe: "Transcribing",
  fusion: "Aligning transcript",
  export: "Writing files",
  embed: "Preparing search",
  embed_library: "Preparing search",
  ingesting: "Reading the document",
  translate: "Translating",
  "pii-detect": "Finding personal data",
  "pii-detect-job": "Finding personal data",
  "redact-detect": "Finding personal data",
  "redact-export": "Exporting redacted copies",
};

/** The label of a pipeline stage; a stage without a label reads "Working", never its name. */
export function stageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? "Working";
}

export const PARAKEET_UNWRITABLE_TERM =
  "Parakeet Orvex can't write a character in this term, so it skips the term. Whisper uses it.";
