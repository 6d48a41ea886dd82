// The main window's interface preferences, mirrored in local storage under "tolvanmere.*".
import { createStore, useStore, type StoreApi } from "zustand";

export type PerformanceMode = "auto" | "maxspeed" | "maxresponsiveness";
export type DictationMode = "tap" | "push_to_talk";
export type PasteMode = "auto_paste" | "clipboard_only";
export type DictationTrigger = "shortcut";
export type StepStatus = "done" | "skipped";

export interface OnboardingState {
  completedAt: number | null;
  skipped: boolean;
  stepProgress: Record<string, StepStatus>;
}

export interface HotwordDictionary {
  id: string;
  name: string;
  words: string[];
}

export interface EventEntry {
  id: number;
  message: string;
  timestamp: number;
  /** The file of the job the line is about, when it names one. */
  subject?: string;
  /** The job the line is about, so that its file can be named once the job list has it. */
  jobId?: string;
}

export const SILENCE_MIN_MS = 500;
export const SILENCE_MAX_MS = 3000;
export const RECENT_EVENTS_LIMIT = 12;

export const KEYS = {
  performanceMode: "tolvanmere.performanceMode",
  dictationMode: "tolvanmere.dictationMode",
  dictationSilenceMs: "tolvanmere.dictationSilenceMs",
  dictationPreWarm: "tolvanmere.dictationPreWarm",
  dictationPasteMode: "tolvanmere.dictationPasteMode",
  dictationTrigger: "tolvanmere.dictationTrigger",
  onlineRecommendationsEnabled: "tolvanmere.onlineRecommendationsEnabled",
  onlineHintDismissed: "tolvanmere.onlineHintDismissed",
  showEditedMarker: "tolvanmere.showEditedMarker",
  searchInTranscriptContent: "tolvanmere.searchInTranscriptContent",
  privacyOnboardingSeen: "tolvanmere.privacyOnboardingSeen",
  onboardingState: "tolvanmere.onboardingState",
  hotwordDictionaries: "tolvanmere.hotwordDictionaries",
} as const;

export interface PreferenceValues {
  performanceMode: PerformanceMode;
  dictationMode: DictationMode;
  dictationSilenceMs: number;
  dictationPreWarm: boolean;
  dictationPasteMode: PasteMode;
  dictationTrigger: DictationTrigger;
  onlineRecommendationsEnabled: boolean;
  onlineHintDismissed: Record<string, true>;
  showEditedMarker: boolean;
  searchInTranscriptContent: boolean;
  privacyOnboardingSeen: boolean;
  onboarding: OnboardingState;
  hotwordDictionaries: HotwordDictionary[];
  recentEvents: EventEntry[];
  lastEventMessage: string | null;
}

export interface PreferenceActions {
  pushEventMessage(message: string, subject?: string, jobId?: string): void;
  clearEventMessage(): void;
  setPerformanceMode(mode: PerformanceMode): void;
  setDictationMode(mode: DictationMode): void;
  setDictationSilenceMs(ms: number): void;
  setDictationPreWarm(on: boolean): void;
  setDictationPasteMode(mode: PasteMode): void;
  setDictationTrigger(trigger: DictationTrigger): void;
  setOnlineRecommendationsEnabled(on: boolean): void;
  setShowEditedMarker(on: boolean): void;
  setSearchInTranscriptContent(on: boolean): void;
  dismissOnlineHint(surface: string, key: string): void;
  isOnlineHintDismissed(surface: string, key: string): boolean;
  markPrivacyOnboardingSeen(): void;
  markOnboardingStep(step: string, status: StepStatus): void;
  completeOnboarding(options: { skipped: boolean }): void;
  resetOnboarding(): void;
  addHotwordDictionary(name: string, words: string[]): HotwordDictionary;
  renameHotwordDictionary(id: string, name: string): void;
  updateHotwordDictionaryWords(id: string, words: string[]): void;
  deleteHotwordDictionary(id: string): void;
}

export type Preferences = PreferenceValues & PreferenceActions;

/** The storage the store uses: local storage, or none when the web view refuses it. */
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

export interface StoreEnvironment {
  storage: KeyValueStorage | null;
  now: () => number;
  randomId: () => string;
}

// --- Reading rules

function readText(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function readJson(storage: KeyValueStorage | null, key: string): unknown {
  const text = readText(storage, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function clampSilence(ms: number): number {
  return Math.min(SILENCE_MAX_MS, Math.max(SILENCE_MIN_MS, Math.round(ms)));
}

function parseSilence(text: string | null): number {
  const parsed = text === null ? NaN : Number.parseInt(text, 10);
  return Number.isNaN(parsed) ? 1500 : clampSilence(parsed);
}

function parseHintMap(value: unknown): Record<string, true> {
  if (!isPlainObject(value)) return {};
  const map: Record<string, true> = {};
  for (const [key, entry] of Object.entries(value)) if (entry === true) map[key] = true;
  return map;
}

const DEFAULT_ONBOARDING: OnboardingState = { completedAt: null, skipped: false, stepProgress: {} };

function parseOnboarding(value: unknown): OnboardingState {
  if (
    !isPlainObject(value) ||
    !("completedAt" in value) ||
    !("skipped" in value) ||
    !("stepProgress" in value)
  ) {
    return { ...DEFAULT_ONBOARDING, stepProgress: {} };
  }
  const stepProgress: Record<string, StepStatus> = {};
  if (isPlainObject(value.stepProgress)) {
    for (const [step, status] of Object.entries(value.stepProgress)) {
      if (status === "done" || status === "skipped") stepProgress[step] = status;
    }
  }
  return {
    completedAt: typeof value.completedAt === "number" ? value.completedAt : null,
    skipped: value.skipped === true,
    stepProgress,
  };
}

function parseDictionaries(value: unknown): HotwordDictionary[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is HotwordDictionary =>
      isPlainObject(entry) &&
      typeof entry.id === "string" &&
      typeof entry.name === "string" &&
      Array.isArray(entry.words) &&
      entry.words.every((word) => typeof word === "string"),
  );
}

/** Trimmed, without empty words or exact repeats, first occurrence kept. */
export function cleanWords(words: string[]): string[] {
  const seen = new Set<string>();
  const cleaned: string[] = [];
  for (const raw of words) {
    const word = raw.trim();
    if (word === "" || seen.has(word)) continue;
    seen.add(word);
    cleaned.push(word);
  }
  return cleaned;
}

function writer(storage: KeyValueStorage | null): (key: string, value: string) => void {
  return (key, value) => {
    try {
      storage?.setItem(key, value);
    } catch {
      // A full or refused storage only loses persistence.
    }
  };
}

function readValues(env: StoreEnvironment): PreferenceValues {
  const { storage } = env;
  const text = (key: string) => readText(storage, key);
  const write = writer(storage);

  const performance = text(KEYS.performanceMode);
  let pasteModeText = text(KEYS.dictationPasteMode);
  let onboarding: OnboardingState;
  if (text(KEYS.onboardingState) === null) {
    if (text(KEYS.privacyOnboardingSeen) === "true") {
      // Someone who saw the privacy introduction in an earlier version has finished the tour.
      onboarding = { completedAt: env.now(), skipped: false, stepProgress: { philosophy: "done" } };
      write(KEYS.onboardingState, JSON.stringify(onboarding));
      if (pasteModeText === null) {
        pasteModeText = "auto_paste";
        write(KEYS.dictationPasteMode, pasteModeText);
      }
    } else {
      onboarding = { ...DEFAULT_ONBOARDING, stepProgress: {} };
      // A new user meets the tour's recommended delivery already chosen.
      if (pasteModeText === null) {
        pasteModeText = "auto_paste";
        write(KEYS.dictationPasteMode, pasteModeText);
      }
    }
  } else {
    onboarding = parseOnboarding(readJson(storage, KEYS.onboardingState));
  }

  return {
    performanceMode:
      performance === "maxspeed" || performance === "maxresponsiveness" ? performance : "auto",
    dictationMode: text(KEYS.dictationMode) === "push_to_talk" ? "push_to_talk" : "tap",
    dictationSilenceMs: parseSilence(text(KEYS.dictationSilenceMs)),
    dictationPreWarm: text(KEYS.dictationPreWarm) === "true",
    dictationPasteMode: pasteModeText === "auto_paste" ? "auto_paste" : "clipboard_only",
    dictationTrigger: "shortcut",
    onlineRecommendationsEnabled: text(KEYS.onlineRecommendationsEnabled) !== "false",
    onlineHintDismissed: parseHintMap(readJson(storage, KEYS.onlineHintDismissed)),
    showEditedMarker: text(KEYS.showEditedMarker) === "true",
    searchInTranscriptContent: text(KEYS.searchInTranscriptContent) === "true",
    privacyOnboardingSeen: text(KEYS.privacyOnboardingSeen) === "true",
    onboarding,
    hotwordDictionaries: parseDictionaries(readJson(storage, KEYS.hotwordDictionaries)),
    recentEvents: [],
    lastEventMessage: null,
  };
}

function defaultRandomId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  const suffix = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join(
    "",
  );
  return `dict_${Date.now().toString(36)}_${suffix}`;
}

function browserStorage(): KeyValueStorage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function createPreferenceStore(
  overrides: Partial<StoreEnvironment> = {},
): StoreApi<Preferences> {
  const env: StoreEnvironment = {
    storage: "storage" in overrides ? (overrides.storage ?? null) : browserStorage(),
    now: overrides.now ?? Date.now,
    randomId: overrides.randomId ?? defaultRandomId,
  };
  const write = writer(env.storage);
  const writeBool = (key: string, value: boolean) => write(key, value ? "true" : "false");
  let nextEventId = 1;

  return createStore<Preferences>()((set, get) => {
    const setOnboarding = (onboarding: OnboardingState) => {
      set({ onboarding });
      write(KEYS.onboardingState, JSON.stringify(onboarding));
    };
    const setDictionaries = (hotwordDictionaries: HotwordDictionary[]) => {
      set({ hotwordDictionaries });
      write(KEYS.hotwordDictionaries, JSON.stringify(hotwordDictionaries));
    };

    return {
      ...readValues(env),

      pushEventMessage(message, subject, jobId) {
        const entry: EventEntry = { id: nextEventId++, message, timestamp: env.now() };
        if (subject) entry.subject = subject;
        if (jobId) entry.jobId = jobId;
        set({
          recentEvents: [...get().recentEvents, entry].slice(-RECENT_EVENTS_LIMIT),
          lastEventMessage: message,
        });
      },
      clearEventMessage() {
        set({ recentEvents: [], lastEventMessage: null });
      },
      setPerformanceMode(performanceMode) {
        set({ performanceMode });
        write(KEYS.performanceMode, performanceMode);
      },
      setDictationMode(dictationMode) {
        set({ dictationMode });
        write(KEYS.dictationMode, dictationMode);
      },
      setDictationSilenceMs(ms) {
        const dictationSilenceMs = clampSilence(ms);
        set({ dictationSilenceMs });
        write(KEYS.dictationSilenceMs, String(dictationSilenceMs));
      },
      setDictationPreWarm(dictationPreWarm) {
        set({ dictationPreWarm });
        writeBool(KEYS.dictationPreWarm, dictationPreWarm);
      },
      setDictationPasteMode(dictationPasteMode) {
        set({ dictationPasteMode });
        write(KEYS.dictationPasteMode, dictationPasteMode);
      },
      setDictationTrigger(dictationTrigger) {
        set({ dictationTrigger });
        write(KEYS.dictationTrigger, dictationTrigger);
      },
      setOnlineRecommendationsEnabled(onlineRecommendationsEnabled) {
        set({ onlineRecommendationsEnabled });
        writeBool(KEYS.onlineRecommendationsEnabled, onlineRecommendationsEnabled);
      },
      setShowEditedMarker(showEditedMarker) {
        set({ showEditedMarker });
        writeBool(KEYS.showEditedMarker, showEditedMarker);
      },
      setSearchInTranscriptContent(searchInTranscriptContent) {
        set({ searchInTranscriptContent });
        writeBool(KEYS.searchInTranscriptContent, searchInTranscriptContent);
      },
      dismissOnlineHint(surface, key) {
        const onlineHintDismissed = {
          ...get().onlineHintDismissed,
          [`${surface}:${key}`]: true as const,
        };
        set({ onlineHintDismissed });
        write(KEYS.onlineHintDismissed, JSON.stringify(onlineHintDismissed));
      },
      isOnlineHintDismissed(surface, key) {
        // Read afresh: another part of the page may have written it since.
        return (
          parseHintMap(readJson(env.storage, KEYS.onlineHintDismissed))[`${surface}:${key}`] ===
          true
        );
      },
      markPrivacyOnboardingSeen() {
        set({ privacyOnboardingSeen: true });
        write(KEYS.privacyOnboardingSeen, "true");
      },
      markOnboardingStep(step, status) {
        const current = get().onboarding;
        setOnboarding({ ...current, stepProgress: { ...current.stepProgress, [step]: status } });
      },
      completeOnboarding({ skipped }) {
        setOnboarding({ ...get().onboarding, completedAt: env.now(), skipped });
        get().markPrivacyOnboardingSeen();
      },
      resetOnboarding() {
        setOnboarding({ ...get().onboarding, completedAt: null, skipped: false });
      },
      addHotwordDictionary(name, words) {
        const dictionary = {
          id: env.randomId(),
          name: name.trim() === "" ? "Untitled" : name.trim(),
          words: cleanWords(words),
        };
        setDictionaries([...get().hotwordDictionaries, dictionary]);
        return dictionary;
      },
      renameHotwordDictionary(id, name) {
        const trimmed = name.trim();
        if (trimmed === "") return;
        setDictionaries(
          get().hotwordDictionaries.map((d) => (d.id === id ? { ...d, name: trimmed } : d)),
        );
      },
      updateHotwordDictionaryWords(id, words) {
        const cleaned = cleanWords(words);
        setDictionaries(
          get().hotwordDictionaries.map((d) => (d.id === id ? { ...d, words: cleaned } : d)),
        );
      },
      deleteHotwordDictionary(id) {
        setDictionaries(get().hotwordDictionaries.filter((d) => d.id !== id));
      },
    };
  });
}

/** The one store of the main window, created when this module is first evaluated. */
export const preferenceStore = createPreferenceStore();

export function usePreferences<T>(selector: (state: Preferences) => T): T {
  return useStore(preferenceStore, selector);
}
