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

// The document has no layout here: ranges measure as empty boxes, so an editor that scrolls its
// caret into view finds nothing to scroll instead of failing.
if (typeof Range !== "undefined" && !Range.prototype.getClientRects) {
  const empty = () => new DOMRect(0, 0, 0, 0);
  Range.prototype.getBoundingClientRect = empty;
  Range.prototype.getClientRects = (): DOMRectList =>
    Object.assign([] as DOMRect[], { item: () => null });
}
