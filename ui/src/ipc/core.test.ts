import { describe, expect, it, vi } from "vitest";
import { installMockBridge, settle } from "../test/mockBridge";
import {
  Channel,
  emit,
  emitTo,
  errorMessage,
  invoke,
  listen,
  liveRegistrations,
  once,
  Resource,
} from "./core";

describe("invoke", () => {
  it("leaves out undefined keys, keeps null, and sends channels as their reference", async () => {
    const mock = installMockBridge();
    const channel = new Channel<number>();
    await invoke("some_command", {
      request: { kept: null, gone: undefined, nested: { also_gone: undefined, zero: 0 } },
      onEvent: channel,
    });
    expect(mock.calls[0]).toStrictEqual({
      name: "some_command",
      args: { request: { kept: null, nested: { zero: 0 } }, onEvent: `__CHANNEL__:${channel.id}` },
    });
  });

  it("sends an empty object for a command without arguments and passes the reply through", async () => {
    const mock = installMockBridge();
    mock.on("list_jobs", [{ job: { id: "a" } }]);
    await expect(invoke("list_jobs")).resolves.toStrictEqual([{ job: { id: "a" } }]);
    expect(mock.callsOf("list_jobs")).toStrictEqual([{}]);
  });

  it("rejects with the backend's error value unchanged", async () => {
    const mock = installMockBridge();
    mock.fail("get_job", "get job x: no such job");
    await expect(invoke("get_job", { jobId: "x" })).rejects.toBe("get job x: no such job");
  });

  it("rejects when the page runs without the shell", async () => {
    await expect(invoke("list_jobs")).rejects.toThrow("bridge is not available");
  });
});

describe("errorMessage", () => {
  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    [{ message: "from an object" }, "from an object"],
    [42, "42"],
  ])("shows %o as %s", (error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});

describe("events", () => {
  it("registers with the shell, delivers {event, id, payload}, and unlistens with the same id", async () => {
    const mock = installMockBridge();
    const heard: unknown[] = [];
    const unlisten = await listen("open-files", (message) => heard.push(message));
    const [registration] = mock.callsOf("plugin:event|listen");
    expect(registration).toMatchObject({ event: "open-files", target: { kind: "Any" } });
    const id = registration.handler as number;

    mock.emit("open-files", { n: 1 });
    mock.emit("other-event", { n: 2 });
    expect(heard).toStrictEqual([{ event: "open-files", id, payload: { n: 1 } }]);

    unlisten();
    unlisten();
    mock.emit("open-files", { n: 3 });
    expect(heard).toHaveLength(1);
    expect(mock.callsOf("plugin:event|unlisten")).toStrictEqual([
      { event: "open-files", eventId: id },
    ]);
  });

  it("delivers events sent to another window only to listeners without a label", async () => {
    const mock = installMockBridge("main");
    const any = vi.fn();
    const mine = vi.fn();
    const off = [await listen("e", any), await listen("e", mine, { target: "main" })];
    expect(mock.callsOf("plugin:event|listen")[1]).toMatchObject({
      target: { kind: "AnyLabel", label: "main" },
    });

    mock.emit("e", 1, "meeting-popup");
    expect(any).toHaveBeenCalledTimes(1);
    expect(mine).not.toHaveBeenCalled();
    mock.emit("e", 2, "main");
    mock.emit("e", 3);
    expect(mine).toHaveBeenCalledTimes(2);
    off.forEach((f) => f());
  });

  it("keeps delivering to other listeners when one handler throws", async () => {
    const mock = installMockBridge();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const second = vi.fn();
    const off = [
      await listen("e", () => {
        throw new Error("bad handler");
      }),
      await listen("e", second),
    ];
    mock.emit("e", "x");
    expect(second).toHaveBeenCalledOnce();
    expect(error).toHaveBeenCalled();
    off.forEach((f) => f());
  });

  it("once hears a single event and then unregisters", async () => {
    const mock = installMockBridge();
    const handler = vi.fn();
    await once("dictation-event", handler);
    mock.emit("dictation-event", 1);
    mock.emit("dictation-event", 2);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(mock.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("drops the local handler when the shell refuses the registration", async () => {
    const mock = installMockBridge();
    mock.fail("plugin:event|listen", "Command plugin:event|listen not allowed by ACL");
    const before = liveRegistrations().listeners;
    await expect(listen("e", () => {})).rejects.toContain("not allowed");
    expect(liveRegistrations().listeners).toBe(before);
  });

  it("emit and emit_to send the event, payload and target", async () => {
    const mock = installMockBridge();
    await emit("open-meeting-notes");
    await emitTo("main", "meeting-recording-ingested", { job_id: "j" });
    expect(mock.calls.map((c) => [c.name, c.args])).toStrictEqual([
      ["plugin:event|emit", { event: "open-meeting-notes" }],
      [
        "plugin:event|emit_to",
        {
          target: { kind: "AnyLabel", label: "main" },
          event: "meeting-recording-ingested",
          payload: { job_id: "j" },
        },
      ],
    ]);
  });
});

describe("channels", () => {
  it("delivers messages in index order, holding early ones", () => {
    const mock = installMockBridge();
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    mock.channel(channel.id, { index: 2, message: "c" });
    mock.channel(channel.id, { index: 0, message: "a" });
    expect(seen).toStrictEqual(["a"]);
    mock.channel(channel.id, { index: 1, message: "b" });
    expect(seen).toStrictEqual(["a", "b", "c"]);
  });

  it("closes on end only once every earlier message was delivered", () => {
    const mock = installMockBridge();
    const seen: number[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    const open = liveRegistrations().channels;
    mock.channel(channel.id, { index: 0, message: 10 });
    mock.channel(channel.id, { index: 2, end: true });
    expect(liveRegistrations().channels).toBe(open);
    mock.channel(channel.id, { index: 1, message: 11 });
    expect(seen).toStrictEqual([10, 11]);
    expect(liveRegistrations().channels).toBe(open - 1);
    mock.channel(channel.id, { index: 2, message: 12 });
    expect(seen).toStrictEqual([10, 11]);
  });

  it("goes on after a throwing handler and rethrows the error on a later tick", () => {
    vi.useFakeTimers();
    const mock = installMockBridge();
    const seen: number[] = [];
    const channel = new Channel<number>((m) => {
      seen.push(m);
      if (m === 0) throw new Error("handler failed");
    });
    mock.channel(channel.id, { index: 0, message: 0 });
    mock.channel(channel.id, { index: 1, message: 1 });
    expect(seen).toStrictEqual([0, 1]);
    expect(() => vi.runOnlyPendingTimers()).toThrow("handler failed");
  });
});

describe("resources", () => {
  it("are released by id", async () => {
    const mock = installMockBridge();
    await new Resource(7).close();
    expect(mock.calls).toStrictEqual([{ name: "plugin:resources|close", args: { rid: 7 } }]);
  });
});

describe("receiver", () => {
  it("re-attaches when the shell's bridge object is replaced", async () => {
    installMockBridge();
    const first = await listen("e", () => {});
    const fresh = installMockBridge();
    const handler = vi.fn();
    const second = await listen("e", handler);
    fresh.emit("e", 1);
    await settle();
    expect(handler).toHaveBeenCalledOnce();
    first();
    second();
  });
});
