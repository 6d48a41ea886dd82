/**
 * Commands the interface knows whose backend side is not registered yet. What needs one stays
 * out of sight, and timers that would call one do not run, so nothing fails with
 * "Command … not found". availability.test.ts holds this list against the backend's command
 * table: remove a name here once its command is registered.
 */
export const commandAvailability: { pending: Set<string> } = {
  pending: new Set<string>([]),
};

export function commandAvailable(name: string): boolean {
  return !commandAvailability.pending.has(name);
}
