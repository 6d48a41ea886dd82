// The main window's shell over the mock bridge, with a quiet backend unless told otherwise.
import { render } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { Shell } from "../app/Shell";
import { createQueryClient } from "../lib/queryClient";
import type { Folder, JobRow } from "../ipc/types";
import { installMockBridge, type MockBridge } from "./mockBridge";

export function renderShell(options: {
  jobs?: JobRow[] | (() => JobRow[]);
  folders?: Folder[];
  configure?: (mock: MockBridge) => void;
}): MockBridge {
  const mock = installMockBridge("main");
  mock.on("list_jobs", options.jobs ?? []);
  mock.on("list_folders", options.folders ?? []);
  mock.on("take_pending_open_files", []);
  mock.on("take_pending_job_links", []);
  options.configure?.(mock);
  render(
    <QueryClientProvider client={createQueryClient()}>
      <Shell />
    </QueryClientProvider>,
  );
  return mock;
}
