import { afterEach, beforeEach } from "vitest";
import { commandAvailability } from "../ipc/availability";

/** Treats `names` as registered for the tests of the calling block. */
export function withCommandsAvailable(...names: string[]) {
  beforeEach(() => names.forEach((name) => commandAvailability.pending.delete(name)));
  afterEach(() => names.forEach((name) => commandAvailability.pending.add(name)));
}
