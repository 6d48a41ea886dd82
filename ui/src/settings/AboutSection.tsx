// Settings › Help & About: reporting a problem, the welcome tour, diagnostics, quitting and the
// online service.
import { useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { ReportLink, SUPPORT_ADDRESS } from "../components/ReportLink";
import { Button } from "../components/ui/button";
import { ONLINE_ADDRESS } from "../lib/online";
import { exportDiagnostics } from "../ipc/commands";
import { errorMessage } from "../ipc/core";
import { exitApp, openUrl, revealItemInDir, saveDialog } from "../ipc/shell";
import { preferenceStore, usePreferences } from "../prefs/store";
import { diagnosticsFileName, formatArchiveSize } from "./format";
import { Block, ErrorLine, SwitchRow } from "./SectionParts";

type Export =
  | { step: "idle" }
  | { step: "running" }
  | { step: "saved"; path: string; bytes: number }
  | { step: "failed"; message: string };

function Diagnostics() {
  const [state, setState] = useState<Export>({ step: "idle" });
  const running = useRef(false);
  const run = async () => {
    if (running.current) return;
    running.current = true;
    try {
      const dest = await saveDialog({
        title: "Save diagnostics archive",
        defaultPath: diagnosticsFileName(new Date()),
        filters: [{ name: "Zip archive", extensions: ["zip"] }],
      });
      if (!dest) {
        setState({ step: "idle" });
        return;
      }
      setState({ step: "running" });
      const bytes = await exportDiagnostics({ dest });
      setState({ step: "saved", path: dest, bytes });
    } catch (failure) {
      setState({ step: "failed", message: errorMessage(failure) });
    } finally {
      running.current = false;
    }
  };
  return (
    <Block title="Diagnostics">
      <p className="text-sm text-muted-foreground">
        Logs and system info for a bug report. Nothing is uploaded.
      </p>
      <div>
        <Button
          size="sm"
          variant="outline"
          disabled={state.step === "running"}
          onClick={() => void run()}
        >
          {state.step === "running" && <Loader2 className="size-4 animate-spin" />}
          {state.step === "running" ? "Exporting…" : "Export diagnostics ZIP"}
        </Button>
      </div>
      {state.step === "saved" && (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <p className="break-all">
            Saved {formatArchiveSize(state.bytes)} to {state.path}
          </p>
          <Button
            size="sm"
            variant="ghost"
            onClick={() =>
              revealItemInDir(state.path).catch((e: unknown) =>
                setState({ step: "failed", message: errorMessage(e) }),
              )
            }
          >
            Reveal in file manager
          </Button>
        </div>
      )}
      {state.step === "failed" && (
        <ErrorLine>Couldn't export diagnostics: {state.message}</ErrorLine>
      )}
    </Block>
  );
}

function Quit() {
  const [error, setError] = useState<string | null>(null);
  const quit = () => {
    setError(null);
    exitApp(0).catch((failure: unknown) => setError(errorMessage(failure)));
  };
  return (
    <Block title="Quit">
      <div>
        <Button size="sm" variant="outline" onClick={quit}>
          Quit Tolvanmere Vornik
        </Button>
      </div>
      <p className="text-xs text-muted-foreground">
        Closing the window keeps it running in the background; start Tolvanmere Vornik again to
        bring the window back.
      </p>
      {error && (
        <ErrorLine>
          {error} <ReportLink context="Settings — quit failed" error={error} />
        </ErrorLine>
      )}
    </Block>
  );
}

function OnlineCard() {
  const enabled = usePreferences((p) => p.onlineRecommendationsEnabled);
  return (
    <section
      aria-label="Tolvanmere Online"
      className="flex flex-col gap-2 rounded-lg border border-(--line) bg-card p-4"
    >
      <h3 className="text-sm font-semibold text-(--slate)">Tolvanmere Online</h3>
      <p className="text-sm text-muted-foreground">
        Our cloud service: more accurate and faster. It never shares data with Vornik.
      </p>
      <div>
        <button
          type="button"
          className="text-sm underline underline-offset-2 outline-none focus-visible:ring-2 focus-visible:ring-ring"
          onClick={() =>
            openUrl(ONLINE_ADDRESS).catch((e: unknown) =>
              console.error("[Tolvanmere] open online page failed:", e),
            )
          }
        >
          Visit Tolvanmere Online
        </button>
      </div>
      <SwitchRow
        label="Show contextual Online recommendations"
        checked={enabled}
        onChange={(on) => preferenceStore.getState().setOnlineRecommendationsEnabled(on)}
      />
    </section>
  );
}

export default function AboutSection() {
  return (
    <>
      <Block title="Contact us">
        <div>
          <ReportLink variant="button" label="Report an issue" context="Settings — Help & About" />
        </div>
        <p className="text-sm text-muted-foreground">Or email {SUPPORT_ADDRESS}</p>
      </Block>
      <Block title="Onboarding tour">
        <div>
          <Button
            size="sm"
            variant="outline"
            onClick={() => preferenceStore.getState().resetOnboarding()}
          >
            Re-run welcome tour
          </Button>
        </div>
      </Block>
      <Diagnostics />
      <Quit />
      <OnlineCard />
    </>
  );
}
