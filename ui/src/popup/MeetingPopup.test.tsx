import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import MeetingPopup from "./MeetingPopup";

const NOW = new Date(2025, 2, 3, 12, 0).getTime();
const MINUTE = 60_000;
let mock: MockBridge;

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const detect = (apps: string[]) =>
  act(() => mock.emit("meeting-state-changed", { detected: apps.length > 0, apps }));
const tick = (extra: Record<string, unknown> = {}) =>
  act(() =>
    mock.emit("transcription-event", {
      event: "recording_tick",
      recording_id: "r1",
      elapsed_ms: 65_000,
      mic_level: 0.5,
      system_level: 0.1,
      ...extra,
    }),
  );

async function mount() {
  render(<MeetingPopup />);
  await flush();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  mock = installMockBridge("meeting-popup");
  mock.on("get_active_recording", null);
  mock.on("list_meeting_preps", []);
  mock.on("get_mic_device", "mic-1");
  mock.on("get_meeting_recording_format", { format: "audio", downgraded: false });
  mock.on("start_recording", { recording_id: "r1" });
});

describe("meeting pop-up offer", () => {
  it("names a single detected app and offers to snooze it", async () => {
    await mount();
    await detect(["Zoom"]);
    expect(screen.getByText("Zoom")).toBeTruthy();
    expect(screen.getByText(/Start recording\?/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Don't ask for Zoom" }));
    await flush();
    expect(mock.callsOf("set_meeting_snoozed_app")).toStrictEqual([
      { request: { label: "Zoom", snoozed: true } },
    ]);
    expect(mock.callsOf("dismiss_meeting_popup")).toStrictEqual([{ label: "Zoom" }]);
  });

  it("uses the general title and no snooze link for two apps", async () => {
    await mount();
    await detect(["Zoom", "Teams"]);
    expect(screen.getByText("Want to record a meeting?")).toBeTruthy();
    expect(screen.queryByText(/Don't ask for/)).toBeNull();
  });

  it("offers to link a prep planned 29 minutes ago", async () => {
    mock.on("list_meeting_preps", [{ id: "p1", title: "Standup", planned_at: NOW - 29 * MINUTE }]);
    await mount();
    const record = screen.getByRole("button", { name: "Record · Standup" });
    expect(record.getAttribute("title")).toBe("Record and link to “Standup”");
    fireEvent.click(record);
    await flush();
    expect(mock.callsOf("start_recording")).toStrictEqual([
      { request: { mic_device: "mic-1", include_system_audio: true } },
    ]);
    expect(mock.callsOf("link_recording_to_prep")).toStrictEqual([
      { recordingId: "r1", prepId: "p1" },
    ]);
  });

  it("with preps but none nearby, records plainly and opens the prep menu from the chevron", async () => {
    mock.on("list_meeting_preps", [
      { id: "p1", title: "Later", planned_at: NOW + 31 * MINUTE },
      { id: "p2", title: null, planned_at: null },
    ]);
    await mount();
    await detect(["Zoom"]);
    expect(screen.getByRole("button", { name: "Record" })).toBeTruthy();
    const chevron = screen.getByRole("button", { name: "Choose the meeting prep" });
    fireEvent.click(chevron);
    expect(chevron.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Later")).toBeTruthy();
    expect(screen.getByText("Untitled meeting")).toBeTruthy();
    expect(screen.queryByTestId("countdown")).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: /No prep, just record/ }));
    await flush();
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(mock.callsOf("link_recording_to_prep")).toHaveLength(0);
  });

  it("reads the preps again when a meeting is detected and when a recording stops", async () => {
    let preps: unknown[] = [];
    mock.on("list_meeting_preps", () => preps);
    await mount();
    expect(screen.getByRole("button", { name: "Record" })).toBeTruthy();
    preps = [{ id: "p1", title: "Standup", planned_at: NOW + 10 * MINUTE }];
    await detect(["Zoom"]);
    await flush();
    expect(screen.getByRole("button", { name: "Record · Standup" })).toBeTruthy();

    preps = [{ id: "p2", title: "Retro", planned_at: NOW + 5 * MINUTE }];
    await tick();
    await act(() =>
      mock.emit("transcription-event", { event: "recording_stopped", recording_id: "r1" }),
    );
    await flush();
    expect(screen.getByRole("button", { name: "Record · Retro" })).toBeTruthy();
    expect(mock.callsOf("list_meeting_preps")).toHaveLength(3);
  });

  it("dismisses itself after 20 s without an answer", async () => {
    await mount();
    await detect(["Zoom"]);
    await advance(19_900);
    expect(mock.callsOf("dismiss_meeting_popup")).toHaveLength(0);
    await advance(100);
    expect(mock.callsOf("dismiss_meeting_popup")).toStrictEqual([{ label: "Zoom" }]);
  });

  it("dismisses on Escape with no label when nothing was detected", async () => {
    await mount();
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(mock.callsOf("dismiss_meeting_popup")).toStrictEqual([{ label: null }]);
    expect(mock.callsOf("set_meeting_popup_height").at(-1)).toStrictEqual({ height: 80 });
  });
});

describe("meeting pop-up recording", () => {
  it("reports a start without a first tick after 5 s, and not when the tick comes", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    await flush();
    expect(screen.getByRole("button", { name: "Starting…" })).toBeTruthy();
    await advance(5000);
    expect(screen.getByText("Recording didn't start. Check the mic.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Record" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    await flush();
    await tick();
    await advance(6000);
    expect(screen.queryByText("Recording didn't start. Check the mic.")).toBeNull();
    expect(screen.getByText("1:05")).toBeTruthy();
  });

  it("falls back to audio when the screen recording fails", async () => {
    mock.on("get_meeting_recording_format", { format: "video", downgraded: false });
    mock.on("get_active_meeting_pid", 4242);
    mock.fail("start_video_recording", "ffmpeg: x11grab is not available on this display server");
    await mount();
    await detect(["Zoom"]);
    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    await flush();
    expect(mock.callsOf("start_video_recording")).toStrictEqual([
      { request: { meeting_pid: 4242, include_mic: true, meeting_label: "Zoom" } },
    ]);
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    await tick();
    expect(
      screen.getByText("Audio only — video unavailable (ffmpeg: x11grab is not available on this)"),
    ).toBeTruthy();
    expect(screen.getByLabelText("Audio")).toBeTruthy();
  });

  it("warns below 1 GB free and clears the warning above it", async () => {
    await mount();
    await tick({ free_bytes_remaining: 999_999_999 });
    expect(screen.getByText("Only 953.7 MB free — recording stops soon.")).toBeTruthy();
    await tick({ free_bytes_remaining: 1_000_000_000, system_audio_stalled: true });
    expect(screen.queryByText(/free — recording stops soon/)).toBeNull();
    expect(screen.getByText("System audio lost — others may show up as you.")).toBeTruthy();
  });

  it("stops with the apps seen at start and announces the ingested recording", async () => {
    mock.on("stop_recording", {
      recording_id: "r1",
      output_path: "/rec/r1/recording.wav",
      job_id: "j1",
      bytes_written: 10,
    });
    await mount();
    await detect(["Zoom"]);
    fireEvent.click(screen.getByRole("button", { name: "Record" }));
    await flush();
    await tick();
    await detect(["Zoom", "Slack"]);
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await flush();
    expect(mock.callsOf("stop_recording")).toStrictEqual([
      { meetingApps: { recording_id: "r1", apps: ["Zoom"] } },
    ]);
    expect(mock.callsOf("plugin:event|emit")).toStrictEqual([
      {
        event: "meeting-recording-ingested",
        payload: { path: "/rec/r1/recording.wav", recording_id: "r1", job_id: "j1" },
      },
    ]);
  });

  it("says nothing was recorded when the stop brings no job", async () => {
    mock.on("get_active_recording", { recording_id: "r7", elapsed_ms: 1000 });
    mock.on("stop_recording", {
      recording_id: "r7",
      output_path: "/rec/r7/recording.wav",
      bytes_written: 44,
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await flush();
    expect(mock.callsOf("stop_recording")).toStrictEqual([{ meetingApps: null }]);
    expect(screen.getByText("Nothing recorded. Check the mic.")).toBeTruthy();
  });

  it("asks the main window for notes and hides without stopping", async () => {
    mock.on("get_active_recording", { recording_id: "r7", elapsed_ms: 1000 });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: /Take notes/ }));
    await flush();
    expect(mock.calls.map((c) => c.name)).toEqual(
      expect.arrayContaining(["activate_main_window", "plugin:event|emit"]),
    );
    expect(mock.callsOf("plugin:event|emit")).toStrictEqual([{ event: "open-meeting-notes" }]);
    const hide = screen.getByRole("button", { name: "Hide" });
    expect(hide.getAttribute("title")).toBe("Hide (Esc) — recording continues");
    fireEvent.click(hide);
    await flush();
    expect(mock.callsOf("stop_recording")).toHaveLength(0);
    expect(mock.callsOf("dismiss_meeting_popup")).toHaveLength(1);
  });

  it("ignores a late tick of a recording it saw stopped", async () => {
    await mount();
    await tick();
    await act(() =>
      mock.emit("transcription-event", { event: "recording_stopped", recording_id: "r1" }),
    );
    await tick();
    expect(screen.queryByRole("button", { name: "Stop" })).toBeNull();
  });
});
