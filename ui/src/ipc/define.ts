import { invoke } from "./core";
import type { CommandName, Replies } from "./replies";

export type Args = Record<string, unknown> | undefined;

/** A command wrapper: builds the argument object from named options and invokes. */
export interface CommandWrapper<O, R> {
  (options: O): Promise<R>;
  readonly command: string;
  readonly buildArgs: (options: O) => Args;
}

/** The wrapper of command `name`; its reply type is the one generated for that command. */
export function command<N extends CommandName, O = void>(
  name: N,
  build: (options: O) => Args = () => undefined,
): CommandWrapper<O, Replies[N]> {
  const wrapper = (options: O) => invoke<Replies[N]>(name, build(options));
  Object.defineProperty(wrapper, "command", { value: name });
  Object.defineProperty(wrapper, "buildArgs", { value: build });
  return wrapper as CommandWrapper<O, Replies[N]>;
}

/** A key sent as null when the caller gives no value. */
export function orNull<T>(value: T | null | undefined): T | null {
  return value ?? null;
}

/** A key left out when the caller gives no value (null counts as no value). */
export function orOmit<T>(value: T | null | undefined): T | undefined {
  return value ?? undefined;
}

export function isWrapper(value: unknown): value is CommandWrapper<unknown, unknown> {
  return (
    typeof value === "function" && typeof (value as { command?: unknown }).command === "string"
  );
}
