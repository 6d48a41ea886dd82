// The warning beside the personal-data panel when the last run found names without the
// on-device model.
import type { LlmSkippedReason } from "../ipc/replies";

const CLOUD = "Cloud AI wasn't used, so names may be missed. Pick a local model in Settings → AI.";

/** None when the model was used, or had no name to look for (the profile asks it for no
 * category). */
export function skipWarning(reason: LlmSkippedReason | null | undefined): string | undefined {
  switch (reason) {
    case null:
    case undefined:
    case "no_llm_categories":
      return undefined;
    case "disabled":
      return "AI is off in Settings → AI, so names may be missed.";
    case "no_provider":
      return "No AI model, so names may be missed. Download it in Settings → AI.";
    default:
      // "remote_provider:" and the provider's id.
      return CLOUD;
  }
}
