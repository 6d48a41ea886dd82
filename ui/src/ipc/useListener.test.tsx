import { describe, expect, it, vi } from "vitest";
import { render } from "@testing-library/react";
import { installMockBridge, settle } from "../test/mockBridge";
import { liveRegistrations } from "./core";
import { useListener } from "./useListener";

function Listener({ onEvent }: { onEvent: (payload: unknown) => void }) {
  useListener("open-files", ({ payload }) => onEvent(payload));
  return null;
}

describe("useListener", () => {
  it("leaves no listener behind when unmounted before registration completes", async () => {
    const mock = installMockBridge();
    let complete: () => void = () => {};
    mock.on("plugin:event|listen", () => new Promise<void>((resolve) => (complete = resolve)));
    const before = liveRegistrations().listeners;
    const handler = vi.fn();

    const view = render(<Listener onEvent={handler} />);
    view.unmount();
    complete();
    await settle();

    expect(mock.callsOf("plugin:event|unlisten")).toHaveLength(1);
    expect(liveRegistrations().listeners).toBe(before);
    mock.emit("open-files", 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("calls the newest handler without registering again, and unlistens on unmount", async () => {
    const mock = installMockBridge();
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Listener onEvent={first} />);
    await settle();
    view.rerender(<Listener onEvent={second} />);
    await settle();

    mock.emit("open-files", "x");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("x");
    expect(mock.callsOf("plugin:event|listen")).toHaveLength(1);

    view.unmount();
    expect(mock.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });
});
