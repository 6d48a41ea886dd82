// The audio input popover beside the meters: the input device and, where the system exposes it,
// its volume. The device is locked while a recording runs.
import { SlidersHorizontal } from "lucide-react";
import { Button } from "../components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import type { useAudioInputs } from "./useAudioInputs";

export function AudioInputSettings({
  inputs,
  recording,
}: {
  inputs: ReturnType<typeof useAudioInputs>;
  recording: boolean;
}) {
  const { devices, selected, volume } = inputs;
  if (devices.length === 0 || (devices.length === 1 && volume === null)) return null;
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button size="sm" variant="ghost" aria-label="Audio input settings" title="Audio input">
          <SlidersHorizontal className="size-4" aria-hidden />
        </Button>
      </PopoverTrigger>
      <PopoverContent className="flex w-72 flex-col gap-2 text-xs">
        <label className="flex flex-col gap-1">
          Input device
          <select
            value={selected ?? ""}
            disabled={recording}
            onChange={(event) => inputs.chooseDevice(event.target.value || null)}
          >
            <option value="">System default</option>
            {devices.map((device) => (
              <option key={device.name} value={device.name}>
                {device.name}
              </option>
            ))}
          </select>
        </label>
        {recording && <span className="text-muted-foreground">Locked while recording.</span>}
        {volume !== null && (
          <label className="flex flex-col gap-1">
            <span>Input volume {Math.round(volume * 100)}%</span>
            <input
              type="range"
              min={0}
              max={100}
              value={Math.round(volume * 100)}
              onChange={(event) => inputs.changeVolume(Number(event.target.value))}
            />
            <span className="text-muted-foreground">Also changes it for other apps.</span>
          </label>
        )}
      </PopoverContent>
    </Popover>
  );
}
