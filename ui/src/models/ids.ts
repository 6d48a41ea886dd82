// Catalogue ids of the models the interface asks for by name.
export const MODEL_IDS = {
  parakeet: "parakeet-orvex",
  whisperSmall: "whisper-small",
  /** For trying the program out only: never offered to a user. */
  whisperTiny: "whisper-tiny-en",
  vad: "silero-vad",
  speaker: "nemotron-3-diarization-int8",
  speakerSegmentation: "pyannote-segmentation-3.0",
  speakerEmbedding: "wespeaker-resnet34",
  search: "bge-m3-int8",
  searchTokenizer: "bge-m3-tokenizer",
  llm: "qwen3-4b-instruct-q4",
  piiDetector: "eu-pii-ner",
  piiTokenizer: "eu-pii-tokenizer",
} as const;

/** Voice detection, speakers and search, in the order a new installation fetches them. */
export const AUXILIARY_MODELS = [
  MODEL_IDS.vad,
  MODEL_IDS.speaker,
  MODEL_IDS.search,
  MODEL_IDS.searchTokenizer,
] as const;
