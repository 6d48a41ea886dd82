import { describe, expect, it } from "vitest";
import { installMockBridge } from "../test/mockBridge";
import { errorMessage, invoke } from "./core";
import { CommandError, errorCode } from "./errors";

async function rejection(reason: unknown): Promise<unknown> {
  const mock = installMockBridge();
  mock.fail("some_command", reason);
  return invoke("some_command").then(
    () => {
      throw new Error("the call did not reject");
    },
    (error: unknown) => error,
  );
}

describe("a rejected command", () => {
  it.each([
    [{ code: "not_found", message: "job j1 not found" }, "not_found", "job j1 not found"],
    [{ code: "cancelled", message: "cancelled" }, "cancelled", "cancelled"],
    [{ code: "something_new", message: "odd" }, "internal", "odd"],
  ])("carries the code of %j and shows its message unchanged", async (reason, code, message) => {
    const error = await rejection(reason);
    expect(error).toBeInstanceOf(CommandError);
    expect(errorCode(error)).toBe(code);
    expect(errorMessage(error)).toBe(message);
    expect(String(error)).toBe(message);
    expect(`failed: ${String(error)}`).toBe(`failed: ${message}`);
  });

  it.each([["Command x not allowed by ACL"], [{ message: "no code" }], [new Error("thrown")]])(
    "passes a rejection without a code (%j) on as it came",
    async (reason) => {
      const error = await rejection(reason);
      expect(error).toBe(reason);
      expect(errorCode(error)).toBeNull();
    },
  );
});
