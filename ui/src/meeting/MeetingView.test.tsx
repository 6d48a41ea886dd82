import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { installMockBridge, type MockBridge } from "../test/mockBridge";
import { settleQueries } from "../test/queryClient";
import MeetingView, { type MeetingViewProps } from "./MeetingView";
import { clockTime } from "../lib/format";
import { initialMeeting, meetingReducer } from "./meetingState";

let mock: MockBridge;

function mount(overrides: Partial<MeetingViewProps> = {}) {
  const props: MeetingViewProps = {
    autoStartNonce: 0,
    autoStartHandled: 0,
    onAutoStartHandled: vi.fn(),
    lastMeetingJob: null,
    onOpenJob: vi.fn(),
    ...overrides,
  };
  const client = new QueryClient();
  const wrap = (p: MeetingViewProps) => (
    <QueryClientProvider client={client}>
      <MeetingView {...p} />
    </QueryClientProvider>
  );
  const view = render(wrap(props));
  return { props, view, rerender: (p: MeetingViewProps) => view.rerender(wrap(p)) };
}

const openAudioSettings = () =>
  fireEvent.click(screen.getByRole("button", { name: "Audio input settings" }));

const event = (payload: Record<string, unknown>) =>
  act(() => mock.emit("transcription-event", payload));

beforeEach(() => {
  mock = installMockBridge("main");
  mock.on("get_active_recording", null);
  mock.on("list_input_devices", [{ name: "Test-Microphone" }, { name: "USB Headset" }]);
  mock.on("get_mic_device", "USB Headset");
  mock.on("get_input_volume", 0.5);
  mock.on("start_recording", { recording_id: "r1", output_path: "/rec/r1/recording.wav" });
  mock.on("stop_recording", {
    recording_id: "r1",
    output_path: "/rec/r1/recording.wav",
    duration_s: 3,
    bytes_written: 96044,
    job_id: "j1",
  });
});

describe("meeting view", () => {
  it("records with the chosen microphone, shows levels and time, and stops into a job", async () => {
    const { props, rerender } = mount();
    await settleQueries();
    openAudioSettings();
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("USB Headset");
    expect(screen.getByText("Also changes it for other apps.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    expect(mock.callsOf("start_recording")).toStrictEqual([
      { request: { mic_device: "USB Headset", include_system_audio: true } },
    ]);
    expect(screen.getByText("Recording")).toBeTruthy();
    if (!screen.queryByRole("combobox")) openAudioSettings();
    expect((screen.getByRole("combobox") as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByText("Locked while recording.")).toBeTruthy();
    await event({
      event: "recording_tick",
      recording_id: "r1",
      elapsed_ms: 65_000,
      mic_level: 1,
      system_level: 0,
    });
    expect(screen.getByLabelText("Elapsed time").textContent).toBe("1:05");
    expect(screen.getByRole("meter", { name: "Mic level" }).getAttribute("aria-valuenow")).toBe(
      "100",
    );
    expect(screen.getByRole("meter", { name: "System level" }).getAttribute("aria-valuenow")).toBe(
      "0",
    );

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settleQueries();
    expect(mock.callsOf("stop_recording")).toHaveLength(1);
    expect(screen.getByText("Transcribing…")).toBeTruthy();
    // The job finishes: its transcript opens from here.
    await event({ event: "done", job_id: "j1" });
    rerender({ ...props, lastMeetingJob: { recordingId: "r1", jobId: "j1" } });
    fireEvent.click(screen.getByRole("button", { name: "Open transcript" }));
    expect(props.onOpenJob).toHaveBeenCalledWith("j1");
  });

  it("asks before discarding and returns to idle when the recording is cancelled", async () => {
    mount();
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(screen.getByText("Discard recording?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    await settleQueries();
    expect(mock.callsOf("cancel_recording")).toHaveLength(1);
    expect(screen.getByText("Ready")).toBeTruthy();
  });

  it("shows why a start failed and starts once on a double click", async () => {
    mock.fail("start_recording", "no microphone device: no default input device");
    mount();
    await settleQueries();
    const button = screen.getByRole("button", { name: "Start recording" });
    fireEvent.click(button);
    fireEvent.click(button);
    await settleQueries();
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toContain("no microphone device");
    expect(screen.getByText("Ready")).toBeTruthy();
  });
});

describe("meeting view: screen and inputs", () => {
  it("records the screen when the switch is on, and falls back to audio when it cannot", async () => {
    let format = "audio";
    mock.on("get_meeting_recording_format", () => ({ format, downgraded: false }));
    mock.on("set_meeting_recording_format", (args: { request: { format: string } }) => {
      format = args.request.format;
      return null;
    });
    mock.on("get_active_meeting_pid", 4242);
    mock.on("start_video_recording", { recording_id: "v1", output_path: "/rec/v1/recording.mp4" });
    mock.on("stop_recording", {
      recording_id: "v1",
      output_path: "/rec/v1/recording.mp4",
      duration_s: 2,
      bytes_written: 96_000,
      job_id: "j2",
    });
    mount();
    await settleQueries();
    const toggle = screen.getByRole("switch", { name: "Record screen" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(document.querySelector("[data-screen-notice]")).toBeNull();
    fireEvent.click(toggle);
    await settleQueries();
    expect(mock.callsOf("set_meeting_recording_format")).toStrictEqual([
      { request: { format: "video" } },
    ]);
    // Before the start the bar says in words that the screen will be recorded, beside the switch.
    const notice = document.querySelector("[data-screen-notice]");
    expect(notice?.textContent).toBe("Your screen will be recorded too, not only the sound.");
    expect(notice?.previousElementSibling?.contains(toggle)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    expect(mock.callsOf("start_video_recording")).toStrictEqual([
      { request: { meeting_pid: 4242, include_mic: true, meeting_label: null } },
    ]);
    expect(mock.callsOf("start_recording")).toHaveLength(0);
    expect(screen.getByText("Recording")).toBeTruthy();
    expect(screen.getByText("Your screen is being recorded too.")).toBeTruthy();
    expect(
      (screen.getByRole("switch", { name: "Record screen" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    await event({
      event: "recording_tick",
      recording_id: "v1",
      elapsed_ms: 2_000,
      mic_level: 0.5,
      system_level: 0,
    });
    expect(screen.getByLabelText("Elapsed time").textContent).toBe("0:02");
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "New meeting" }));
    await settleQueries();

    mock.fail("start_video_recording", "no X display to record: DISPLAY is not set");
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(
      screen.getByText("Audio only — video unavailable (no X display to record: DISPLAY is not s)"),
    ).toBeTruthy();
  });

  it("reads the chosen device's volume, persists a device, a volume and a format, and flips a format back that cannot be saved", async () => {
    mock.on("get_input_volume", (args: { device: string | null }) =>
      args.device === "USB Headset" ? 0.5 : 0.8,
    );
    let refuseFormat: (reason: string) => void = () => {};
    mock.on(
      "set_meeting_recording_format",
      () => new Promise((_, reject) => (refuseFormat = reject)),
    );
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    mount();
    await settleQueries();
    openAudioSettings();
    expect(screen.getByText("Input volume 50%")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "Test-Microphone" } });
    await settleQueries();
    expect(mock.callsOf("set_mic_device")).toStrictEqual([{ device: "Test-Microphone" }]);
    expect(mock.callsOf("get_input_volume").at(-1)).toStrictEqual({ device: "Test-Microphone" });
    expect(screen.getByText("Input volume 80%")).toBeTruthy();
    fireEvent.change(screen.getByRole("slider"), { target: { value: "30" } });
    await settleQueries();
    expect(screen.getByText("Input volume 30%")).toBeTruthy();
    expect(mock.callsOf("set_input_volume")).toStrictEqual([
      { device: "Test-Microphone", level: 0.3 },
    ]);

    const toggle = screen.getByRole("switch", { name: "Record screen" });
    fireEvent.click(toggle);
    await settleQueries();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    refuseFormat("settings file is read-only");
    await settleQueries();
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(failures).toHaveBeenCalledWith("persist recording format", "settings file is read-only");
    failures.mockRestore();
  });

  it("attaches to a recording already running and starts on the sidebar's request", async () => {
    mock.on("get_active_recording", { recording_id: "r7", elapsed_ms: 4_000 });
    mount();
    await settleQueries();
    expect(screen.getByText("Recording")).toBeTruthy();
    expect(screen.getByLabelText("Elapsed time").textContent).toBe("0:04");

    mock.on("get_active_recording", null);
    const onAutoStartHandled = vi.fn();
    mount({ autoStartNonce: 1, autoStartHandled: 0, onAutoStartHandled });
    await settleQueries();
    expect(onAutoStartHandled).toHaveBeenCalledWith(1);
    expect(mock.callsOf("start_recording")).toHaveLength(1);
  });
});

describe("meeting view with preps", () => {
  const minutes = (n: number) => n * 60_000;

  it.each([
    ["29 minutes away is linked", 29, "p-near"],
    ["31 minutes away is not", 31, null],
  ])("a recording started without a prep: one planned %s", async (_, away, linked) => {
    mock.on("list_meeting_preps", [
      { id: "p-far", title: "Later", planned_at: Date.now() + minutes(90), term_count: 0 },
      { id: "p-near", title: "Soon", planned_at: Date.now() - minutes(away), term_count: 0 },
    ]);
    mock.on("link_recording_to_prep", "## Agenda");
    mount();
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    expect(mock.callsOf("link_recording_to_prep")).toStrictEqual(
      linked ? [{ recordingId: "r1", prepId: linked }] : [],
    );
  });

  it("records the open prep from its editor, heads with its title and unlinks it on Discard", async () => {
    mock.on("get_meeting_prep", {
      id: "p1",
      title: "Board",
      planned_at: null,
      notes_md: "## Agenda",
      language: null,
      folder_id: null,
      people: [],
      vocabulary: [],
      files: [],
    });
    mock.on("prep_vocabulary_candidates", { language: null, candidates: [] });
    mock.on("link_recording_to_prep", "## Agenda");
    mock.on("get_prep_for_recording", { id: "p1", title: "Board" });
    mock.on("list_meeting_preps", [{ id: "p1", title: "Board", planned_at: null, term_count: 0 }]);
    mount({ prepId: "p1" });
    await settleQueries();
    expect(screen.getByRole("textbox", { name: "Meeting title" })).toHaveProperty("value", "Board");
    fireEvent.click(screen.getByRole("button", { name: "Record this meeting" }));
    await settleQueries();
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(mock.callsOf("link_recording_to_prep")).toStrictEqual([
      { recordingId: "r1", prepId: "p1" },
    ]);
    await settleQueries();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Board");
    expect(
      screen.getByRole("button", { name: /Board/, description: undefined }).getAttribute("title"),
    ).toBe("Prep: Board");
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    await settleQueries();
    expect(mock.callsOf("cancel_recording")).toHaveLength(1);
    expect(mock.callsOf("link_recording_to_prep").at(-1)).toStrictEqual({
      recordingId: "r1",
      prepId: null,
    });
    // Nothing records: the tab is the prep editor again.
    expect(screen.getByRole("textbox", { name: "Meeting title" })).toBeTruthy();
  });

  it("records the open prep on the sidebar's Record", async () => {
    mock.on("get_meeting_prep", {
      id: "p1",
      title: "Board",
      planned_at: null,
      notes_md: "",
      language: null,
      folder_id: null,
      people: [],
      vocabulary: [],
      files: [],
    });
    mock.on("prep_vocabulary_candidates", { language: null, candidates: [] });
    mock.on("link_recording_to_prep", "");
    const onAutoStartHandled = vi.fn();
    mount({ prepId: "p1", autoStartNonce: 1, autoStartHandled: 0, onAutoStartHandled });
    await settleQueries();
    expect(onAutoStartHandled).toHaveBeenCalledWith(1);
    expect(mock.callsOf("start_recording")).toHaveLength(1);
    expect(mock.callsOf("link_recording_to_prep")).toStrictEqual([
      { recordingId: "r1", prepId: "p1" },
    ]);
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
  });

  it("follows a prep linked elsewhere and offers past meetings without a prep", async () => {
    const onShowPastMeetings = vi.fn();
    let prep: { id: string; title: string } | null = null;
    mock.on("get_prep_for_recording", () => prep);
    mock.on("get_meeting_note_draft", () => (prep ? "## From the pop-up" : ""));
    mount({ onShowPastMeetings });
    await settleQueries();
    fireEvent.click(screen.getByRole("button", { name: "View past meetings →" }));
    expect(onShowPastMeetings).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await settleQueries();
    expect(screen.getByRole("button", { name: /No prep/ }).getAttribute("title")).toBe(
      "Link to a prep",
    );
    prep = { id: "p2", title: "Retro" };
    await act(() => mock.emit("recording-prep-linked", { recording_id: "r1", prep_id: "p2" }));
    await settleQueries();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Retro");
    expect(screen.getByText("From the pop-up")).toBeTruthy();
  });

  it("offers no audio settings for one device without a known volume", async () => {
    mock.on("list_input_devices", [{ name: "Only" }]);
    mock.on("get_input_volume", null);
    mount();
    await settleQueries();
    expect(screen.queryByRole("button", { name: "Audio input settings" })).toBeNull();
  });
});

describe("meeting state", () => {
  it("ignores another recording's stop and formats the timer", () => {
    const recording = meetingReducer(initialMeeting, { type: "started", recordingId: "r1" });
    expect(
      meetingReducer(recording, { type: "stopped", recordingId: "r2", cancelled: false }),
    ).toBe(recording);
    expect(
      meetingReducer(recording, { type: "stopped", recordingId: "r1", cancelled: true }).phase,
    ).toBe("idle");
    expect(clockTime(59_999 / 1000)).toBe("0:59");
    expect(clockTime((3_600_000 + 61_000) / 1000)).toBe("1:01:01");
  });
});
