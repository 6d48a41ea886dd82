// Settings › Performance: how new jobs share the machine, and what the hardware probe found.
import { useQuery } from "@tanstack/react-query";
import { ReportLink } from "../components/ReportLink";
import { detectHardware } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { preferenceStore, usePreferences, type PerformanceMode } from "../prefs/store";
import { queryKeys } from "../queryKeys";
import { hardwareRows } from "./format";
import { Block, ChoiceSelect, type Choice } from "./SectionParts";

const MODES: readonly Choice<PerformanceMode>[] = [
  { value: "auto", label: "Auto (recommended)" },
  { value: "maxspeed", label: "Maximum speed" },
  { value: "maxresponsiveness", label: "Maximum responsiveness" },
];

export const HARDWARE_STALE_MS = 60_000;

function Rows({ rows }: { rows: [string, string][] }) {
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-muted-foreground">{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function HardwareBox() {
  const query = useQuery({
    queryKey: queryKeys.detectHardware,
    queryFn: () => detectHardware(),
    staleTime: HARDWARE_STALE_MS,
  });
  let body;
  if (query.isPending) body = <p>Probing…</p>;
  else if (query.isError || !query.data) {
    const message = query.isError
      ? errorMessage(query.error)
      : "The hardware probe gave no answer.";
    body = (
      <p className="text-red-700 dark:text-destructive">
        {message} <ReportLink context="Settings — hardware probe failed" error={message} />
      </p>
    );
  } else {
    const { machine, recommended } = hardwareRows(query.data);
    body = (
      <>
        <Rows rows={machine} />
        {recommended.length > 0 && (
          <>
            <h4 className="mt-3 mb-1 text-xs font-medium text-muted-foreground">
              Recommended for this computer
            </h4>
            <Rows rows={recommended} />
          </>
        )}
      </>
    );
  }
  return (
    <div
      data-testid="hardware-box"
      className="rounded-md border border-(--line) bg-card p-3 text-sm leading-6"
    >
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
