import { invoke } from "./core";

export type Args = Record<string, unknown> | undefined;

/** A command wrapper: builds the argument object from named options and invokes. */
export interface CommandWrapper<O, R> {
  (options: O): Promise<R>;
  readonly command: string;
  readonly buildArgs: (options: O) => Args;
}

export function command<R = void, O = void>(
  name: string,
  build: (options: O) => Args = () => undefined,
): CommandWrapper<O, R> {
  const wrapper = (options: O) => invoke<R>(name, build(options));
  Object.defineProperty(wrapper, "command", { value: name });
  Object.defineProperty(wrapper, "buildArgs", { value: build });
  return wrapper as CommandWrapper<O, R>;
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
  return typeof value === "function" && typeof (value as { command?: unknown }).command === "string";
}
