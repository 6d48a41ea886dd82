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

// The names the interface gives the models that are not speech models, as their cards show
// them; a speech model goes by its catalogue label.
const CARD_NAMES: Record<string, string> = {
  [MODEL_IDS.vad]: "Voice detection",
  [MODEL_IDS.speaker]: "Speaker detection",
  [MODEL_IDS.speakerSegmentation]: "Speaker detection",
  [MODEL_IDS.speakerEmbedding]: "Speaker voices",
  [MODEL_IDS.search]: "Search",
  [MODEL_IDS.searchTokenizer]: "Search support file",
};

/** What the interface calls a model: its card's name, else its catalogue label. */
export function modelName(id: string, label: string): string {
  return CARD_NAMES[id] ?? label;
}
