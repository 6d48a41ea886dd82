// Settings › Recording: meeting detection and the apps it no longer prompts for, the meeting
// recording format with the disk space behind it, and the browser-extension hosts. Every control
// shows what the backend last said: a change that fails leaves it there and says why.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import {
  browserExtensionHostInstalled,
  getFreeSpace,
  getMeetingDetection,
  getMeetingRecordingFormat,
  getMeetingRecordingFullHd,
  getMeetingSnoozedApps,
  getVideoFormatSupport,
  installBrowserExtensionHost,
  setMeetingDetection,
  setMeetingRecordingFormat,
  setMeetingRecordingFullHd,
  setMeetingSnoozedApp,
  uninstallBrowserExtensionHost,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { openUrl } from "../ipc/shell";
import { Block, ChoiceSelect, ErrorLine, SwitchRow, type Choice } from "./SectionParts";

export const EXTENSION_DOCS_ADDRESS = "https://tolvanmere.app/browser-extension";

type RecordingFormat = "audio" | "video";

const FORMATS: readonly Choice<RecordingFormat>[] = [
  { value: "video", label: "Video — screen + audio (.mp4)" },
  { value: "audio", label: "Audio only — voice (.wav)" },
];

// The browsers that start a native-messaging host on Linux, each from a folder of its own.
export const BROWSER_HOSTS: readonly { kind: string; label: string; hint: string }[] = [
  { kind: "chrome", label: "Chrome", hint: "32 lowercase letters (chrome://extensions)" },
  { kind: "chromium", label: "Chromium", hint: "32 lowercase letters (chrome://extensions)" },
  { kind: "brave", label: "Brave", hint: "32 lowercase letters (brave://extensions)" },
  { kind: "edge", label: "Edge", hint: "32 lowercase letters (edge://extensions)" },
  { kind: "firefox", label: "Firefox", hint: "tolvanmere-meetings@tolvanmere.app" },
];

const KEYS = {
  detection: ["meetingDetection"],
  snoozed: ["meetingSnoozedApps"],
  format: ["meetingRecordingFormat"],
  fullHd: ["meetingRecordingFullHd"],
  freeSpace: ["freeSpace"],
  video: ["videoFormatSupport"],
  host: (kind: string) => ["browserExtensionHost", kind],
};

function DetectionBlock() {
  const client = useQueryClient();
  const detection = useQuery({ queryKey: KEYS.detection, queryFn: () => getMeetingDetection() });
  const change = useMutation({
    mutationFn: (enabled: boolean) => setMeetingDetection({ enabled }),
    onSettled: () => client.invalidateQueries({ queryKey: KEYS.detection }),
  });
  return (
    <Block title="Meeting detection">
      <SwitchRow
        label="Auto-detect meetings"
        hint="Offers to record when a call starts."
        checked={detection.data ?? true}
        disabled={detection.isPending || change.isPending}
        onChange={(on) => change.mutate(on)}
      />
      {change.isError && <ErrorLine>{errorMessage(change.error)}</ErrorLine>}
    </Block>
  );
}

function SnoozedAppsBlock() {
  const client = useQueryClient();
  const apps = useQuery({
    queryKey: KEYS.snoozed,
    queryFn: () => getMeetingSnoozedApps(),
    staleTime: 30_000,
  });
  const askAgain = useMutation({
    mutationFn: (label: string) => setMeetingSnoozedApp({ label, snoozed: false }),
    onSettled: () => client.invalidateQueries({ queryKey: KEYS.snoozed }),
  });
  const list = apps.data ?? [];
  return (
    <Block title="Apps you asked it not to prompt for">
      {list.length === 0 ? (
        <p className="text-sm text-muted-foreground">
          None yet. Choosing "Don't ask for …" on the meeting popup adds an app here. Detection
          keeps running for it either way — only the popup stops, and you can still record from the
          sidebar.
        </p>
      ) : (
        <ul className="flex flex-col gap-1" aria-label="Silenced apps">
          {list.map((label) => (
            <li key={label} className="flex items-center justify-between gap-3 text-sm">
              <span>{label}</span>
              <Button
                variant="outline"
                size="sm"
                disabled={askAgain.isPending}
                onClick={() => askAgain.mutate(label)}
              >
                Ask again
              </Button>
            </li>
          ))}
        </ul>
      )}
      {askAgain.isError && <ErrorLine>{errorMessage(askAgain.error)}</ErrorLine>}
    </Block>
  );
}

function FormatBlock() {
  const client = useQueryClient();
  const format = useQuery({ queryKey: KEYS.format, queryFn: () => getMeetingRecordingFormat() });
  const free = useQuery({ queryKey: KEYS.freeSpace, queryFn: () => getFreeSpace() });
  const video = useQuery({ queryKey: KEYS.video, queryFn: () => getVideoFormatSupport() });
  const fullHd = useQuery({ queryKey: KEYS.fullHd, queryFn: () => getMeetingRecordingFullHd() });
  const changeFormat = useMutation({
    mutationFn: (next: RecordingFormat) => setMeetingRecordingFormat({ format: next }),
    onSettled: () => client.invalidateQueries({ queryKey: KEYS.format }),
  });
  const changeFullHd = useMutation({
    mutationFn: (enabled: boolean) => setMeetingRecordingFullHd({ enabled }),
    onSettled: () => client.invalidateQueries({ queryKey: KEYS.fullHd }),
  });
  const current: RecordingFormat = format.data?.format ?? "audio";
  const space = free.data;
  return (
    <Block title="Recording format">
      <ChoiceSelect
        label="Recording format"
        value={current}
        choices={FORMATS}
        disabled={format.isPending || changeFormat.isPending}
        onChange={(next) => changeFormat.mutate(next)}
      />
      {space?.free_human && space.threshold_human && (
        <p className="text-xs text-muted-foreground">
          {space.free_human} free. Below {space.threshold_human}, video records as audio.
        </p>
      )}
      {format.data?.downgraded && (
        <p className="text-xs text-amber-700 dark:text-amber-300">
          Low disk space: the next recording will be audio only.
        </p>
      )}
      {video.data?.reason && <p className="text-xs text-muted-foreground">{video.data.reason}</p>}
      {changeFormat.isError && <ErrorLine>{errorMessage(changeFormat.error)}</ErrorLine>}
      {current === "video" && (
        <>
          <SwitchRow
            label="Record video in 1080p"
            hint="Sharper screen text, about 4× larger files."
            checked={fullHd.data ?? false}
            disabled={fullHd.isPending || changeFullHd.isPending}
            onChange={(on) => changeFullHd.mutate(on)}
          />
          {changeFullHd.isError && <ErrorLine>{errorMessage(changeFullHd.error)}</ErrorLine>}
        </>
      )}
    </Block>
  );
}

function HostRow({ kind, label, hint }: { kind: string; label: string; hint: string }) {
  const client = useQueryClient();
  const [extensionId, setExtensionId] = useState("");
  const installed = useQuery({
    queryKey: KEYS.host(kind),
    queryFn: () => browserExtensionHostInstalled({ browser: kind }),
    staleTime: 10_000,
  });
  const refresh = () => client.invalidateQueries({ queryKey: KEYS.host(kind) });
  const install = useMutation({
    mutationFn: (id: string) => installBrowserExtensionHost({ browser: kind, extensionId: id }),
    onSettled: refresh,
  });
  const remove = useMutation({
    mutationFn: () => uninstallBrowserExtensionHost({ browser: kind }),
    onSettled: refresh,
  });
  const failure = install.error ?? remove.error;
  const id = extensionId.trim();
  return (
    <li className="flex flex-col gap-1" aria-label={label}>
      <div className="flex items-center gap-3 text-sm">
        <span className="w-20 font-medium">{label}</span>
        {installed.data ? (
          <>
            <span className="text-muted-foreground">Installed</span>
            <Button
              variant="outline"
              size="sm"
              disabled={remove.isPending}
              onClick={() => remove.mutate()}
            >
              {remove.isPending ? "Removing…" : "Remove"}
            </Button>
          </>
        ) : (
          <>
            <span className="text-muted-foreground">Not installed</span>
            <Input
              aria-label={`${label} extension ID`}
              className="h-8 w-80 px-2"
              placeholder={hint}
              value={extensionId}
              onChange={(e) => setExtensionId(e.target.value)}
            />
            <Button
              size="sm"
              disabled={id === "" || install.isPending}
              onClick={() => install.mutate(id)}
            >
              {install.isPending ? "Installing…" : "Install"}
            </Button>
          </>
        )}
      </div>
      {failure && <ErrorLine>{errorMessage(failure)}</ErrorLine>}
    </li>
  );
}

function BrowserExtensionBlock() {
  return (
    <Block title="Browser extension">
      <p className="text-sm text-muted-foreground">
        Optional. Lets the browser tell Vornik which meeting page a tab is on, instead of Vornik
        working it out itself — so detection reacts instantly. The only option that works on
        Firefox. It doesn't loosen detection: the browser still has to be using your microphone
        before the popup appears. Add the extension to your browser as the{" "}
        <a
          href={EXTENSION_DOCS_ADDRESS}
          className="text-(--ink) underline underline-offset-2"
          onClick={(event) => {
            event.preventDefault();
            openUrl(EXTENSION_DOCS_ADDRESS).catch((e: unknown) =>
              console.error("[settings] open extension guide failed:", e),
            );
          }}
        >
          extension guide
        </a>{" "}
        shows, then paste the extension's ID below and click Install.
      </p>
      <p className="text-xs text-muted-foreground">
        Install puts a small file in the browser's settings folder in your home folder, which lets
        the browser start Vornik for the extension; Remove takes it away again.
      </p>
      <ul className="flex flex-col gap-2">
        {BROWSER_HOSTS.map((host) => (
          <HostRow key={host.kind} {...host} />
        ))}
      </ul>
    </Block>
  );
}

export default function RecordingSection() {
  return (
    <>
      <DetectionBlock />
      <SnoozedAppsBlock />
      <FormatBlock />
      <BrowserExtensionBlock />
    </>
  );
}
