// Settings › Performance: how new jobs share the machine, and what the hardware probe found.
import { useQuery } from "@tanstack/react-query";
import { ReportLink } from "../components/ReportLink";
import { detectHardware } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { preferenceStore, usePreferences, type PerformanceMode } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { hardwareLines } from "./format";
import { Block, ChoiceSelect, type Choice } from "./SectionParts";

const MODES: readonly Choice<PerformanceMode>[] = [
  { value: "auto", label: "Auto (recommended)" },
  { value: "maxspeed", label: "Maximum speed" },
  { value: "maxresponsiveness", label: "Maximum responsiveness" },
];

export const HARDWARE_STALE_MS = 60_000;

function HardwareBox() {
  const query = useQuery({
    queryKey: queryKeys.detectHardware,
    queryFn: () => detectHardware(),
    staleTime: HARDWARE_STALE_MS,
  });
  let body;
  if (query.isPending) body = <p>Probing…</p>;
  else if (query.isError || !query.data) {
    const message = query.isError ? errorMessage(query.error) : "The hardware probe gave no answer.";
    body = (
      <p className="text-destructive">
        {message} <ReportLink context="Settings — hardware probe failed" error={message} />
      </p>
    );
  } else {
    const { machine, recommended } = hardwareLines(query.data);
    body = (
      <>
        {machine.map((line) => (
          <p key={line}>{line}</p>
        ))}
        {recommended && (
          <>
            <hr className="my-1 border-(--line)" />
            <p>{recommended}</p>
          </>
        )}
      </>
    );
  }
  return (
    <div data-testid="hardware-box" className="rounded-md border border-(--line) bg-card p-3 font-mono text-xs leading-5">
      {body}
    </div>
  );
}

export default function PerformanceSection() {
  const mode = usePreferences((p) => p.performanceMode);
  return (
    <>
      <Block title="Mode">
        <ChoiceSelect
          label="Mode"
          value={mode}
          choices={MODES}
          onChange={(next) => preferenceStore.getState().setPerformanceMode(next)}
        />
      </Block>
      <Block title="Detected hardware">
        <HardwareBox />
      </Block>
    </>
  );
}
