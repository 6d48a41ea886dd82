import { describe, expect, it } from "vitest";
import type { LlmSkippedReason } from "../ipc/replies";
import { skipWarning } from "./skipWarning";

describe("the warning for a run without the on-device model", () => {
  it.each([
    ["remote_provider:openai_compatible", "Cloud AI wasn't used, so names may be missed."],
    ["remote_provider:", "Cloud AI wasn't used, so names may be missed."],
    ["disabled", "AI is off in Settings → AI, so names may be missed."],
    ["no_provider", "No AI model, so names may be missed. Download it in Settings → AI."],
    ["no_llm_categories", undefined],
    [null, undefined],
    [undefined, undefined],
  ] as [LlmSkippedReason | null | undefined, string | undefined][])("%s", (reason, start) => {
    const warning = skipWarning(reason);
    if (start === undefined) expect(warning).toBeUndefined();
    else expect(warning?.startsWith(start)).toBe(true);
  });
});
