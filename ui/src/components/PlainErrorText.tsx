// A failure in plain words, with the raw text one click away.
import type { ReactNode } from "react";
import { plainError, type FailureFacts } from "../lib/plainError";

export function PlainErrorText({
  message,
  facts,
  className,
  children,
}: {
  message: string;
  /** The failure's code and the server it names, when the backend sent them. */
  facts?: FailureFacts | null;
  className?: string;
  children?: ReactNode;
}) {
  const plain = plainError(message, facts ?? {});
  return (
    <span className={className} data-plain-error="">
      <span title={plain.details ? undefined : plain.text}>{plain.text}</span>
      {children}
      {plain.details && (
        <details
          className="mt-1 text-xs text-muted-foreground"
          onClick={(event) => event.stopPropagation()}
        >
          <summary className="cursor-pointer select-none">Details</summary>
          <pre className="mt-1 max-h-40 overflow-auto font-mono text-[11px] whitespace-pre-wrap break-words">
            {plain.details}
          </pre>
        </details>
      )}
    </span>
  );
}
