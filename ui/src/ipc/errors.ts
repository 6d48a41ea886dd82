// A rejected application command carries a code beside its message; the interface decides on the
// code and shows the message as it always was. The codes are the backend's (errorCodes.ts).

import { CODES, type ErrorCode } from "./errorCodes";

export type { ErrorCode };

const KNOWN: ReadonlySet<string> = new Set(CODES);

export class CommandError extends Error {
  readonly code: ErrorCode;

  constructor(code: ErrorCode, message: string) {
    super(message);
    this.name = "CommandError";
    this.code = code;
  }

  /** The message alone, so that a failure written into a text reads as it always did. */
  override toString(): string {
    return this.message;
  }
}

/** The shell's rejection as the page sees it: `{code, message}` becomes a CommandError. */
export function commandError(reason: unknown): unknown {
  if (!reason || typeof reason !== "object" || reason instanceof Error) return reason;
  const { code, message } = reason as { code?: unknown; message?: unknown };
  if (typeof code !== "string" || typeof message !== "string") return reason;
  return new CommandError(KNOWN.has(code) ? (code as ErrorCode) : "internal", message);
}

/** The code of a rejection, or null for one without (a shell service's plain text). */
export function errorCode(error: unknown): ErrorCode | null {
  return error instanceof CommandError ? error.code : null;
}
