import { describe, expect, it } from "vitest";
import { createPreferenceStore, KEYS, type KeyValueStorage } from "./store";

function memoryStorage(
  initial: Record<string, string> = {},
): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
  };
}

const NOW = 1_700_000_000_000;

function storeWith(initial: Record<string, string> = {}) {
  const storage = memoryStorage(initial);
  const store = createPreferenceStore({ storage, now: () => NOW, randomId: () => "id-1" });
  return { storage, store, state: () => store.getState() };
}

describe("reading stored preferences", () => {
  it.each([
    ["performanceMode", KEYS.performanceMode, "maxspeed", "maxspeed"],
    ["performanceMode", KEYS.performanceMode, "turbo", "auto"],
    ["dictationMode", KEYS.dictationMode, "push_to_talk", "push_to_talk"],
    ["dictationMode", KEYS.dictationMode, "hold", "tap"],
    ["dictationSilenceMs", KEYS.dictationSilenceMs, "200", 500],
    ["dictationSilenceMs", KEYS.dictationSilenceMs, "abc", 1500],
    ["dictationSilenceMs", KEYS.dictationSilenceMs, "9999", 3000],
    ["dictationSilenceMs", KEYS.dictationSilenceMs, "2100", 2100],
    ["dictationPreWarm", KEYS.dictationPreWarm, "TRUE", false],
    ["dictationPasteMode", KEYS.dictationPasteMode, "paste", "clipboard_only"],
    ["dictationPasteMode", KEYS.dictationPasteMode, "auto_paste", "auto_paste"],
    ["onlineRecommendationsEnabled", KEYS.onlineRecommendationsEnabled, "no", true],
    ["onlineRecommendationsEnabled", KEYS.onlineRecommendationsEnabled, "false", false],
    ["onlineHintDismissed", KEYS.onlineHintDismissed, '{"a:b":true,"c:d":"yes"}', { "a:b": true }],
    ["onlineHintDismissed", KEYS.onlineHintDismissed, "[true]", {}],
    ["onlineHintDismissed", KEYS.onlineHintDismissed, "{broken", {}],
    [
      "hotwordDictionaries",
      KEYS.hotwordDictionaries,
      '[{"id":"x","name":"N","words":["a"]},{"id":"y","name":"M","words":[1]},"z"]',
      [{ id: "x", name: "N", words: ["a"] }],
    ],
    ["hotwordDictionaries", KEYS.hotwordDictionaries, '{"id":"x"}', []],
  ])("%s from %s = %j", (field, key, stored, expected) => {
    const { state } = storeWith({ [key]: stored });
    expect(state()[field as keyof ReturnType<typeof state>]).toStrictEqual(expected);
  });

  it("uses the defaults on an empty storage and when storage is unavailable", () => {
    for (const store of [storeWith().store, createPreferenceStore({ storage: null })]) {
      expect(store.getState()).toMatchObject({
        performanceMode: "auto",
        dictationMode: "tap",
        dictationSilenceMs: 1500,
        dictationPreWarm: false,
        // A new user starts with the delivery the tour recommends.
        dictationPasteMode: "auto_paste",
        dictationTrigger: "shortcut",
        onlineRecommendationsEnabled: true,
        onboarding: { completedAt: null, skipped: false, stepProgress: {} },
        hotwordDictionaries: [],
        recentEvents: [],
        lastEventMessage: null,
      });
    }
  });

  it("keeps only the usable parts of a stored onboarding state", () => {
    const { state } = storeWith({
      [KEYS.onboardingState]: JSON.stringify({
        completedAt: "x",
        skipped: 1,
        stepProgress: { a: "done", b: "later" },
      }),
    });
    expect(state().onboarding).toStrictEqual({
      completedAt: null,
      skipped: false,
      stepProgress: { a: "done" },
    });
    // Someone who met the tour before keeps the stored default.
    expect(state().dictationPasteMode).toBe("clipboard_only");
  });

  it("treats an onboarding state missing a field as absent", () => {
    const { state } = storeWith({
      [KEYS.onboardingState]: JSON.stringify({ completedAt: 5, skipped: true }),
    });
    expect(state().onboarding).toStrictEqual({
      completedAt: null,
      skipped: false,
      stepProgress: {},
    });
  });

  it("finishes the tour for someone who saw the privacy introduction before it existed", () => {
    const { state, storage } = storeWith({ [KEYS.privacyOnboardingSeen]: "true" });
    const expected = { completedAt: NOW, skipped: false, stepProgress: { philosophy: "done" } };
    expect(state().onboarding).toStrictEqual(expected);
    expect(JSON.parse(storage.data.get(KEYS.onboardingState)!)).toStrictEqual(expected);
    expect(state().dictationPasteMode).toBe("auto_paste");
    expect(storage.data.get(KEYS.dictationPasteMode)).toBe("auto_paste");
  });

  it("keeps a stored paste mode through that migration", () => {
    const { state, storage } = storeWith({
      [KEYS.privacyOnboardingSeen]: "true",
      [KEYS.dictationPasteMode]: "clipboard_only",
    });
    expect(state().dictationPasteMode).toBe("clipboard_only");
    expect(storage.data.get(KEYS.dictationPasteMode)).toBe("clipboard_only");
  });

  it("does not rewrite a stored value only because it was invalid", () => {
    const { storage } = storeWith({ [KEYS.dictationSilenceMs]: "abc" });
    expect(storage.data.get(KEYS.dictationSilenceMs)).toBe("abc");
  });
});

describe("actions", () => {
  it("limit the silence to 500..3000 and write the integer", () => {
    const { state, storage } = storeWith();
    state().setDictationSilenceMs(3001.4);
    expect(state().dictationSilenceMs).toBe(3000);
    expect(storage.data.get(KEYS.dictationSilenceMs)).toBe("3000");
    state().setDictationSilenceMs(499.6);
    expect(storage.data.get(KEYS.dictationSilenceMs)).toBe("500");
  });

  it("write booleans as true and false", () => {
    const { state, storage } = storeWith();
    state().setDictationPreWarm(true);
    state().setOnlineRecommendationsEnabled(false);
    expect(storage.data.get(KEYS.dictationPreWarm)).toBe("true");
    expect(storage.data.get(KEYS.onlineRecommendationsEnabled)).toBe("false");
  });

  it("keep the last 12 events, numbered from 1, without persisting them", () => {
    const { state, storage } = storeWith();
    for (let i = 1; i <= 13; i += 1) state().pushEventMessage(`m${i}`);
    const events = state().recentEvents;
    expect(events).toHaveLength(12);
    expect(events[0]).toStrictEqual({ id: 2, message: "m2", timestamp: NOW });
    expect(events.at(-1)?.id).toBe(13);
    expect(state().lastEventMessage).toBe("m13");
    // Only the new user's paste mode is stored, no event.
    expect([...storage.data.keys()]).toStrictEqual([KEYS.dictationPasteMode]);
    state().clearEventMessage();
    expect(state().recentEvents).toStrictEqual([]);
    expect(state().lastEventMessage).toBeNull();
  });

  it("clean a new dictionary's name and words", () => {
    const { state, storage } = storeWith();
    const added = state().addHotwordDictionary("  ", [" a", "a", "", "B"]);
    expect(added).toStrictEqual({ id: "id-1", name: "Untitled", words: ["a", "B"] });
    expect(JSON.parse(storage.data.get(KEYS.hotwordDictionaries)!)).toStrictEqual([added]);
    state().renameHotwordDictionary("id-1", "   ");
    expect(state().hotwordDictionaries[0].name).toBe("Untitled");
    state().renameHotwordDictionary("id-1", " Names ");
    state().updateHotwordDictionaryWords("id-1", ["b", " b", "A", "a"]);
    expect(state().hotwordDictionaries).toStrictEqual([
      { id: "id-1", name: "Names", words: ["b", "A", "a"] },
    ]);
    state().deleteHotwordDictionary("id-1");
    expect(storage.data.get(KEYS.hotwordDictionaries)).toBe("[]");
  });

  it("read a dismissed hint from storage afresh", () => {
    const { state, storage } = storeWith();
    state().dismissOnlineHint("ingest", "x");
    expect(JSON.parse(storage.data.get(KEYS.onlineHintDismissed)!)).toStrictEqual({
      "ingest:x": true,
    });
    storage.setItem(KEYS.onlineHintDismissed, JSON.stringify({ "other:y": true }));
    expect(state().isOnlineHintDismissed("other", "y")).toBe(true);
    expect(state().isOnlineHintDismissed("ingest", "x")).toBe(false);
  });

  it("complete, mark and reset the tour", () => {
    const { state, storage } = storeWith();
    state().markOnboardingStep("models", "skipped");
    state().completeOnboarding({ skipped: true });
    expect(state().onboarding).toStrictEqual({
      completedAt: NOW,
      skipped: true,
      stepProgress: { models: "skipped" },
    });
    expect(storage.data.get(KEYS.privacyOnboardingSeen)).toBe("true");
    state().resetOnboarding();
    expect(JSON.parse(storage.data.get(KEYS.onboardingState)!)).toStrictEqual({
      completedAt: null,
      skipped: false,
      stepProgress: { models: "skipped" },
    });
  });
});
