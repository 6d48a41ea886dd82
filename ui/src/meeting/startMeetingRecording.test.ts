import { describe, expect, it } from "vitest";
import { installMockBridge } from "../test/mockBridge";
import { startMeetingRecording } from "./startMeetingRecording";

describe("a meeting recording whose screen recording cannot start", () => {
  // Only the backend's code could tell kinds of refusal apart, and no code names one: the words,
  // a browser meeting's included, never choose another note.
  it.each([
    ["unavailable", "no X display to record: DISPLAY is not set"],
    ["internal", "ffmpeg: x11grab is not available on this build"],
    ["internal", "Browser meeting tabs cannot be recorded"],
    ["unavailable", "the browser meeting is private"],
    ["io", "app_data_dir: no home folder"],
  ])("falls back to audio on code %s and quotes its text: %s", async (code, message) => {
    const mock = installMockBridge();
    mock.on("get_meeting_recording_format", { format: "video", downgraded: false });
    mock.on("get_active_meeting_pid", 42);
    mock.fail("start_video_recording", { code, message });
    mock.on("start_recording", { recording_id: "a1" });
    const failures: unknown[] = [];

    const started = await startMeetingRecording({
      micDevice: "USB Headset",
      label: "Zoom",
      onVideoFailed: (error) => failures.push(error),
    });

    expect(started).toEqual({
      recordingId: "a1",
      format: "audio",
      note: `Audio only — video unavailable (${message.slice(0, 40)})`,
    });
    expect(failures).toHaveLength(1);
    expect(mock.callsOf("start_recording")).toEqual([
      { request: { mic_device: "USB Headset", include_system_audio: true } },
    ]);
  });
});
