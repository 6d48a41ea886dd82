// What the Meeting tab's record bar shows of the backend's audio settings: whether recordings
// take the screen too, the input devices with the chosen one, and that device's volume. A change
// shows at once and is then persisted; a format that cannot be saved flips back.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  getInputVolume,
  getMicDevice,
  listInputDevices,
  setInputVolume,
  setMeetingRecordingFormat,
  setMicDevice,
} from "../ipc/commands";
import { queryKeys } from "../queryKeys";
import { useScreenRecordingOn } from "./screenState";

export interface AudioInputs {
  devices: { name: string }[];
  /** The chosen device when it is among those listed, else null for the system default. */
  selected: string | null;
}

async function readAudioInputs(): Promise<AudioInputs> {
  const [listed, chosen] = await Promise.all([
    listInputDevices().catch(() => []),
    getMicDevice().catch(() => null),
  ]);
  const devices = Array.isArray(listed) ? listed : [];
  return { devices, selected: chosen && devices.some((d) => d.name === chosen) ? chosen : null };
}

export function useAudioInputs() {
  const queryClient = useQueryClient();
  // Read afresh whenever the tab opens: the settings window may have changed any of them.
  const screen = useScreenRecordingOn();
  const inputs = useQuery({
    queryKey: queryKeys.audioInputs,
    queryFn: readAudioInputs,
    staleTime: 0,
  });
  const devices = inputs.data?.devices ?? [];
  const selected = inputs.data?.selected ?? null;
  const volume = useQuery({
    queryKey: queryKeys.inputVolume(selected),
    queryFn: () =>
      getInputVolume({ device: selected }).then(
        (level) => (typeof level === "number" ? level : null),
        () => null,
      ),
    enabled: devices.length > 0,
    staleTime: 0,
    // Another device's volume shows until this one's is read.
    placeholderData: (previous) => previous,
  });

  const chooseScreen = (on: boolean) => {
    queryClient.setQueryData(queryKeys.meetingScreenRecording, on);
    setMeetingRecordingFormat({ format: on ? "video" : "audio" }).catch((failure) => {
      console.error("persist recording format", failure);
      queryClient.setQueryData(queryKeys.meetingScreenRecording, !on);
    });
  };

  const chooseDevice = (name: string | null) => {
    queryClient.setQueryData<AudioInputs>(queryKeys.audioInputs, (held) =>
      held ? { ...held, selected: name } : held,
    );
    setMicDevice({ device: name }).catch((failure) => console.error("persist mic device", failure));
  };

  const changeVolume = (percent: number) => {
    queryClient.setQueryData(queryKeys.inputVolume(selected), percent / 100);
    setInputVolume({ device: selected, level: percent / 100 }).catch((failure) =>
      console.error("set input volume", failure),
    );
  };

  return {
    /** Null until known. */
    screen,
    devices,
    selected,
    volume: devices.length > 0 ? (volume.data ?? null) : null,
    chooseScreen,
    chooseDevice,
    changeVolume,
  };
}
