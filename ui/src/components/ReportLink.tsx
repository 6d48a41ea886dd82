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

/** The mail link that prepares a problem report. */
export function reportMailto({ context, error, version, platform }: ReportDetails): string {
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
  const subject = encodeURIComponent(`Vornik: ${context}`);
  const body = encodeURIComponent(lines.join("\n"));
  return `mailto:${SUPPORT_ADDRESS}?subject=${subject}&body=${body}`;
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

  const open = () => {
    openUrl(reportMailto({ context, error, version, platform: platformString() })).catch(
      (e: unknown) => console.error("[Tolvanmere] report link failed:", e),
    );
  };

  if (variant === "button") {
    return (
      <button type="button" onClick={open} className={buttonClass("outline", "sm")}>
        <LifeBuoy className="size-4" />
        {label ?? "Report an issue"}
      </button>
    );
  }
  return (
    <button type="button" onClick={open} className="underline underline-offset-2">
      {label ?? "Report this"}
    </button>
  );
}
