// Settings › Updates: the version, whether update checks are allowed, and the check itself.
import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ReportLink } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { getAutoUpdateEnabled, setAutoUpdateEnabled } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { appVersion, checkForUpdate, restartApp } from "../ipc/shell";
import { queryKeys } from "../queryKeys";
import { Block, ErrorLine, SwitchRow } from "./SectionParts";

type Check =
  | { step: "idle" }
  | { step: "checking" }
  | { step: "latest" }
  | { step: "downloading"; version: string }
  | { step: "installed"; version: string }
  | { step: "failed"; message: string };

function Failure({ message, context }: { message: string; context: string }) {
  return (
    <ErrorLine>
      {message} <ReportLink context={context} error={message} />
    </ErrorLine>
  );
}

function useRestart() {
  const [error, setError] = useState<string | null>(null);
  const restart = () => {
    setError(null);
    restartApp().catch((failure: unknown) => setError(errorMessage(failure)));
  };
  return { restart, error };
}

function UpdateCheck() {
  const [check, setCheck] = useState<Check>({ step: "idle" });
  const { restart, error: restartError } = useRestart();
  const run = async () => {
    setCheck({ step: "checking" });
    try {
      const update = await checkForUpdate();
      if (!update) {
        setCheck({ step: "latest" });
        return;
      }
      setCheck({ step: "downloading", version: update.version });
      await update.downloadAndInstall();
      setCheck({ step: "installed", version: update.version });
    } catch (failure) {
      setCheck({ step: "failed", message: errorMessage(failure) });
    }
  };
  const busy = check.step === "checking" || check.step === "downloading";
  const label =
    check.step === "checking"
      ? "Checking…"
      : check.step === "downloading"
        ? "Downloading…"
        : "Check for updates";
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div>
        <Button
          size="sm"
          variant="outline"
          disabled={busy || check.step === "installed"}
          onClick={() => void run()}
        >
          {label}
        </Button>
      </div>
      {check.step === "latest" && <p>You're on the latest version.</p>}
      {check.step === "downloading" && <p>v{check.version} available — downloading…</p>}
      {check.step === "installed" && (
        <div className="flex items-center gap-2">
          <p>v{check.version} installed — relaunch to apply.</p>
          <Button size="sm" onClick={restart}>
            Relaunch
          </Button>
        </div>
      )}
      {check.step === "failed" && (
        <Failure message={check.message} context="Settings — update check failed" />
      )}
      {restartError && (
        <Failure message={restartError} context="Settings — relaunch after update failed" />
      )}
    </div>
  );
}

export default function UpdatesSection() {
  const queryClient = useQueryClient();
  const version = useQuery({
    queryKey: queryKeys.appVersion,
    queryFn: () => appVersion(),
    staleTime: Infinity,
  });
  const allowed = useQuery({
    queryKey: queryKeys.autoUpdateEnabled,
    queryFn: () => getAutoUpdateEnabled(),
  });
  // The backend applies a change at the next start: compare with what this run started with.
  const [firstSeen, setFirstSeen] = useState<boolean | null>(null);
  if (firstSeen === null && typeof allowed.data === "boolean") setFirstSeen(allowed.data);
  const save = useMutation({
    mutationFn: (enabled: boolean) => setAutoUpdateEnabled({ enabled }),
    onSuccess: (_reply, enabled) => queryClient.setQueryData(queryKeys.autoUpdateEnabled, enabled),
  });
  const { restart, error: restartError } = useRestart();
  const stored = allowed.data === true;
  const changed = typeof allowed.data === "boolean" && allowed.data !== (firstSeen ?? allowed.data);

  return (
    <Block title="Software updates">
      <p className="text-sm">Current version: {version.data ? `v${version.data}` : "…"}</p>
      <SwitchRow
        label="Allow update checks"
        hint={
          stored && !changed
            ? "Vornik contacts the update server only when you click Check for updates."
            : "When on, a Check for updates button appears here. Vornik contacts the update server only when you click it."
        }
        checked={stored}
        disabled={allowed.isPending || save.isPending}
        onChange={(on) => save.mutate(on)}
      />
      {save.isError && <ErrorLine>{errorMessage(save.error)}</ErrorLine>}
      {allowed.isError && <ErrorLine>{errorMessage(allowed.error)}</ErrorLine>}
      {changed ? (
        <div className="flex flex-col gap-2 text-sm">
          <div className="flex items-center gap-2">
            <p>Restart to apply.</p>
            <Button size="sm" onClick={restart}>
              Restart now
            </Button>
          </div>
          {restartError && (
            <Failure message={restartError} context="Settings — relaunch after update failed" />
          )}
        </div>
      ) : (
        stored && <UpdateCheck />
      )}
    </Block>
  );
}
