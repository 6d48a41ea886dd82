import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { commandAvailability, commandAvailable } from "./availability";

// The backend's expected command table, one "name | arguments | states | mode" line a command.
const TABLE = resolve(process.cwd(), "../tests/commands/command_table.txt");

function registeredCommands(): Set<string> {
  return new Set(
    readFileSync(TABLE, "utf8")
      .split("\n")
      .filter((line) => line.trim() && !line.startsWith("#"))
      .map((line) => line.split("|")[0].trim()),
  );
}

describe("command availability", () => {
  it("holds back only commands the backend does not register", () => {
    const registered = registeredCommands();
    expect(registered.has("get_job")).toBe(true);
    for (const name of commandAvailability.pending) {
      expect(registered.has(name), `${name} is registered now: drop it from the pending list`).toBe(false);
    }
  });

  it("answers by name", () => {
    expect(commandAvailable("get_job")).toBe(true);
    commandAvailability.pending.add("not_registered_yet");
    try {
      expect(commandAvailable("not_registered_yet")).toBe(false);
    } finally {
      commandAvailability.pending.delete("not_registered_yet");
    }
  });
});
