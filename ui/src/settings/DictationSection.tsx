// Settings › Dictation: how system-wide dictation starts, ends and delivers its text. The choices
// are preferences; the shell pushes them to the backend as one configuration whenever they change.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { ReportLink } from "../components/ReportLink";
import { getDictationHotkeyStatus, setDictationPrewarm } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import {
  preferenceStore,
  usePreferences,
  type DictationMode,
  type PasteMode,
} from "../prefs/store";
import { Block, ChoiceSelect, ErrorLine, SwitchRow, type Choice } from "./SectionParts";

const SHORTCUT = "Ctrl+Shift+Space";

const MODES: readonly Choice<DictationMode>[] = [
  { value: "tap", label: "Tap to toggle" },
  { value: "push_to_talk", label: "Push-to-talk" },
];

const DELIVERY: readonly Choice<PasteMode>[] = [
  { value: "clipboard_only", label: "Clipboard (paste with Ctrl+V)" },
  { value: "auto_paste", label: "Auto-paste" },
];

function ShortcutNotice() {
  const status = useQuery({
    queryKey: ["dictationHotkeyStatus"],
    queryFn: () => getDictationHotkeyStatus(),
  });
  const problem =
    status.data && !status.data.registered
      ? (status.data.error ?? "The shortcut is not registered.")
      : null;
  return (
    <>
      <p className="text-sm text-muted-foreground">
        Press{" "}
        <kbd className="rounded border border-(--line) px-1 font-mono text-xs">{SHORTCUT}</kbd> to
        dictate anywhere.
      </p>
      {problem && <ErrorLine>The dictation shortcut is unavailable: {problem}</ErrorLine>}
    </>
  );
}

function PreloadSwitch() {
  const enabled = usePreferences((p) => p.dictationPreWarm);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = async (on: boolean) => {
    preferenceStore.getState().setDictationPreWarm(on);
    setError(null);
    setLoading(on);
    try {
      await setDictationPrewarm({ enabled: on });
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setLoading(false);
    }
  };
  return (
    <>
      <SwitchRow
        label="Pre-load the speech model at app start"
        hint="Faster first dictation. Uses about 1 GB of memory."
        checked={enabled}
        onChange={(on) => void change(on)}
      />
      {loading && <p className="text-sm text-muted-foreground">Loading model…</p>}
      {error && (
        <ErrorLine>
          {error} <ReportLink context="Settings — speech model pre-load failed" error={error} />
        </ErrorLine>
      )}
    </>
  );
}

export default function DictationSection() {
  const mode = usePreferences((p) => p.dictationMode);
  const pasteMode = usePreferences((p) => p.dictationPasteMode);
  const silenceMs = usePreferences((p) => p.dictationSilenceMs);
  const prefs = preferenceStore.getState();
  return (
    <>
      <Block title="Shortcut">
        <ShortcutNotice />
      </Block>
      <Block title="Mode">
        <ChoiceSelect
          label="Mode"
          value={mode}
          choices={MODES}
          onChange={(next) => prefs.setDictationMode(next)}
        />
        <p className="text-xs text-muted-foreground">
          {mode === "tap"
            ? "Press once, then pause to finish."
            : "Hold the shortcut while you talk."}
        </p>
      </Block>
      <Block title="Delivery">
        <ChoiceSelect
          label="Delivery"
          value={pasteMode}
          choices={DELIVERY}
          onChange={(next) => prefs.setDictationPasteMode(next)}
        />
      </Block>
      {mode === "tap" && (
        <Block title="Silence threshold">
          <label className="flex items-center gap-3 text-sm">
            <input
              type="range"
              className="w-64 accent-(--primary)"
              aria-label="Silence threshold"
              min={500}
              max={3000}
              step={100}
              value={silenceMs}
              onChange={(e) => prefs.setDictationSilenceMs(Number(e.target.value))}
            />
            <span className="font-mono">{(silenceMs / 1000).toFixed(1)} s</span>
          </label>
          <p className="text-xs text-muted-foreground">How long a pause ends dictation.</p>
        </Block>
      )}
      <Block title="Speech model">
        <PreloadSwitch />
      </Block>
    </>
  );
}
