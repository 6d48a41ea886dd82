// Starting a meeting recording in the format the settings choose: a screen recording (the
// desktop with the microphone and the computer's audio) when the format is "video", else audio.
// A screen recording that cannot start falls back to audio; the note says why the recording is
// audio only.
import {
  getActiveMeetingPid,
  getMeetingRecordingFormat,
  startRecording,
  startVideoRecording,
} from "../ipc/commands";
import { errorMessage } from "../ipc/core";

export type RecordingFormat = "audio" | "video";

export interface MeetingRecordingStart {
  recordingId: string;
  format: RecordingFormat;
  /** Why the recording is audio although video was chosen, or null. */
  note: string | null;
}

export async function startMeetingRecording(options: {
  micDevice: string | null;
  /** The detected meeting application's label, for the log. */
  label: string | null;
  /** Told when the screen recording failed and the recording falls back to audio. */
  onVideoFailed?: (error: unknown) => void;
}): Promise<MeetingRecordingStart> {
  const audio = () => startRecording({ micDevice: options.micDevice, includeSystemAudio: true });
  const info = await getMeetingRecordingFormat();
  let note: string | null = null;
  if (info?.downgraded) {
    note =
      info.downgrade_reason === "low_disk"
        ? `Low disk (${info.free_human}) — recording audio`
        : "Audio only";
  }
  if (info?.format !== "video") {
    return { recordingId: (await audio()).recording_id, format: "audio", note };
  }
  const pid = await getActiveMeetingPid().catch(() => null);
  try {
    const reply = await startVideoRecording({
      meetingPid: pid,
      includeMic: true,
      meetingLabel: options.label,
    });
    return { recordingId: reply.recording_id, format: "video", note };
  } catch (videoError) {
    options.onVideoFailed?.(videoError);
    note = `Audio only — video unavailable (${errorMessage(videoError).slice(0, 40)})`;
    return { recordingId: (await audio()).recording_id, format: "audio", note };
  }
}
