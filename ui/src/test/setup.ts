import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// The whole suite runs in parallel: on a busy machine a view can take seconds to appear, and a
// wait only ends early when it succeeds.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TOLVANMERE_IPC__;
  window.localStorage.clear();
});
