import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__TOLVANMERE_IPC__;
  window.localStorage.clear();
});
