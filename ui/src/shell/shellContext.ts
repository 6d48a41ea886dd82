// The main window's shell operations as a context of their own, so that the views the shell
// shows can reach it without importing the shell that imports them.
import { createContext, useContext } from "react";
import type { ExportFormat } from "../ipc/commands";
import type { MainView, ShellAction, ShellState } from "./shellState";

export type NavigateRequest = { settings: true; category?: string | null } | { view: MainView };

export interface ShellOperations {
  state: ShellState;
  dispatch: (action: ShellAction) => void;
  /** Opens a job at a time and makes closing it return to the library. */
  openJobAt(jobId: string, seconds: number): void;
  navigate(request: NavigateRequest): void;
  /** Exports one job, shows the written file, refreshes the lists. */
  exportOneJob(options: {
    jobId: string;
    format: ExportFormat;
    destDir?: string | null;
    destPath?: string | null;
    options?: Record<string, unknown> | null;
    /** How the export writes the project's coded names, for the confirmation. */
    note?: string | null;
  }): Promise<boolean>;
  /** Runs an action with the shell's error notice: cleared first, set on failure. True on success. */
  runAction(action: () => Promise<unknown>): Promise<boolean>;
}

export const ShellContext = createContext<ShellOperations | null>(null);

/** The shell's operations, or null in a view rendered on its own (tests, secondary windows). */
export function useOptionalShell(): ShellOperations | null {
  return useContext(ShellContext);
}

export function useShell(): ShellOperations {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error("useShell outside the main window's shell");
  return shell;
}
