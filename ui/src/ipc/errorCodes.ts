// Generated from src/util/result.hpp (ErrorCode, code_name) by errorCodeList.ts; do not edit.
// `npm run replies` writes it again after that file changed.

/** A code a rejected command carries. */
export type ErrorCode =
  | "internal"
  | "not_found"
  | "cancelled"
  | "invalid_args"
  | "stale"
  | "unavailable"
  | "io"
  | "no_output"
  | "bad_media"
  | "disk_full"
  | "too_large"
  | "out_of_memory";

/** Every code, in the backend's order. */
export const CODES: readonly ErrorCode[] = [
  "internal",
  "not_found",
  "cancelled",
  "invalid_args",
  "stale",
  "unavailable",
  "io",
  "no_output",
  "bad_media",
  "disk_full",
  "too_large",
  "out_of_memory",
];
