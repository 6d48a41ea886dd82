import { useEffect, useState } from "react";
import { LifeBuoy } from "lucide-react";
import { appVersion, openUrl } from "../ipc/shell";
import { platformString } from "../lib/platform";
import { buttonClass } from "./ui/button";

export const SUPPORT_ADDRESS: string =
  import.meta.env.VITE_SUPPORT_ADDRESS ?? "support@tolvanmere.app";

export interface ReportDetails {
  context: string;
  error?: string | null;
  version?: string | null;
  platform?: string | null;
}

function reportLines({ context, error, version, platform }: ReportDetails): string[] {
  const lines = [
    "Hi — I'd like to report something about Tolvanmere Vornik.",
    "",
    "What happened:",
    "",
    "",
    "---",
  ];
  if (version) lines.push(`App version: ${version}`);
  if (platform) lines.push(`Platform: ${platform}`);
  lines.push(`Where: ${context}`);
  if (error) lines.push(`Error: ${error}`);
  return lines;
}

/** The mail link that prepares a problem report. */
export function reportMailto(details: ReportDetails): string {
  const subject = encodeURIComponent(`Vornik: ${details.context}`);
  const body = encodeURIComponent(reportLines(details).join("\n"));
  return `mailto:${SUPPORT_ADDRESS}?subject=${subject}&body=${body}`;
}

/** The report as text to paste into any mail program or web mail. */
export function reportText(details: ReportDetails): string {
  return [
    `To: ${SUPPORT_ADDRESS}`,
    `Subject: Vornik: ${details.context}`,
    "",
    ...reportLines(details),
  ].join("\n");
}

/**
 * Shown when the link is used, whether a mail program opened or not (a desktop may have none):
 * the report to copy and the address to send it to.
 */
function ReportPanel({ text, onClose }: { text: string; onClose(): void }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  const copy = () => {
    navigator.clipboard.writeText(text).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  return (
    <span
      role="group"
      aria-label="Problem report"
      className="mt-2 flex flex-col gap-2 rounded-md border border-(--line) bg-card p-3 text-left text-xs text-foreground"
    >
      <span>
        If no mail program opened, copy this report and send it to{" "}
        <span className="font-mono">{SUPPORT_ADDRESS}</span>.
      </span>
      <textarea
        readOnly
        value={text}
        rows={6}
        aria-label="Report text"
        className="w-full resize-none rounded border border-(--line) bg-transparent p-1 font-mono"
      />
      <span className="flex items-center gap-2">
        <button type="button" onClick={copy} className={buttonClass("outline", "sm")}>
          Copy report
        </button>
        <button type="button" onClick={onClose} className={buttonClass("ghost", "sm")}>
          Close
        </button>
        {copied === true && <span role="status">Copied.</span>}
        {copied === false && (
          <span role="status">Copying failed: select the text and copy it.</span>
        )}
      </span>
    </span>
  );
}

export function ReportLink({
  context,
  error,
  variant = "inline",
  label,
}: {
  context: string;
  error?: string | null;
  variant?: "inline" | "button";
  label?: string;
}) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    appVersion().then(
      (v) => {
        if (!gone) setVersion(v);
      },
      () => {
        // Without a version the report simply leaves that line out.
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const [shown, setShown] = useState<string | null>(null);
  const open = () => {
    const details = { context, error, version, platform: platformString() };
    setShown(reportText(details));
    openUrl(reportMailto(details)).catch((e: unknown) =>
      console.error("[Tolvanmere] report link failed:", e),
    );
  };
  const panel = shown !== null && <ReportPanel text={shown} onClose={() => setShown(null)} />;

  if (variant === "button") {
    return (
      <>
        <button type="button" onClick={open} className={buttonClass("outline", "sm")}>
          <LifeBuoy className="size-4" />
          {label ?? "Report an issue"}
        </button>
        {panel}
      </>
    );
  }
  return (
    <>
      <button type="button" onClick={open} className="underline underline-offset-2">
        {label ?? "Report this"}
      </button>
      {panel}
    </>
  );
}
