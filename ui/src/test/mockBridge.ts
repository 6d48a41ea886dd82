// A stand-in for the desktop shell's bridge, for tests only.
import type { ChannelMessage, ShellBridge } from "../ipc/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export interface MockBridge {
  bridge: ShellBridge;
  calls: Call[];
  /** Answers a command with a value, or with what a function returns (a throw rejects). */
  on(name: string, reply: unknown): void;
  fail(name: string, error: unknown): void;
  callsOf(name: string): Record<string, unknown>[];
  /** The shell delivering an event to this window. */
  emit(event: string, payload?: unknown, target?: string): void;
  channel(id: number, message: ChannelMessage): void;
}

export function installMockBridge(label = "main"): MockBridge {
  const handlers = new Map<string, Handler>();
  const calls: Call[] = [];
  const bridge: ShellBridge = {
    label,
    invoke(name, args) {
      calls.push({ name, args });
      const handler = handlers.get(name);
      if (!handler) return Promise.resolve(null);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  window.__TOLVANMERE_IPC__ = bridge;
  return {
    bridge,
    calls,
    on(name, reply) {
      handlers.set(name, typeof reply === "function" ? (reply as Handler) : () => reply);
    },
    fail(name, error) {
      handlers.set(name, () => {
        throw error;
      });
    },
    callsOf(name) {
      return calls.filter((call) => call.name === name).map((call) => call.args);
    },
    emit(event, payload, target) {
      if (!bridge.dispatch) throw new Error("the page never attached its receiver");
      bridge.dispatch(event, payload, target);
    },
    channel(id, message) {
      if (!bridge.channel) throw new Error("the page never attached its receiver");
      bridge.channel(id, message);
    },
  };
}

/** Lets pending promise callbacks (and the renders they cause) run. */
export async function settle(rounds = 8): Promise<void> {
  const { act } = await import("@testing-library/react");
  await act(async () => {
    for (let i = 0; i < rounds; i += 1) await Promise.resolve();
  });
}
