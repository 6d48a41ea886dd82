import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import * as commands from "./commands";
import { isWrapper } from "./define";
import { errorCodesSource, readErrorCodes } from "./errorCodeList";
import * as meetingPreps from "./meetingPreps";
import { parseReplyShapes, parseShape, replyTypesSource } from "./replyShapes";

const SHAPES = resolve(process.cwd(), "../tests/commands/command_replies.txt");
const TABLE = resolve(process.cwd(), "../tests/commands/command_table.txt");
const GENERATED = resolve(process.cwd(), "src/ipc/replies.ts");
const RESULT_HEADER = resolve(process.cwd(), "../src/util/result.hpp");
const GENERATED_CODES = resolve(process.cwd(), "src/ipc/errorCodes.ts");

function tableCommands(): string[] {
  return readFileSync(TABLE, "utf8")
    .split("\n")
    .filter((line) => line.trim() && !line.startsWith("#"))
    .map((line) => line.split("|")[0].trim());
}

describe("reply types", () => {
  const text = readFileSync(SHAPES, "utf8");

  it("are the ones generated from the backend's reply shapes", () => {
    const source = replyTypesSource(text);
    if (process.env.UPDATE_REPLIES === "1") writeFileSync(GENERATED, source);
    expect(readFileSync(GENERATED, "utf8"), "replies.ts is stale: run npm run replies").toBe(
      source,
    );
  });

  it("give one reply shape to every command of the table, in its order", () => {
    expect([...parseReplyShapes(text).commands.keys()]).toEqual(tableCommands());
  });

  it("cover every command the interface calls", () => {
    const known = parseReplyShapes(text).commands;
    const called = Object.values({ ...commands, ...meetingPreps })
      .filter(isWrapper)
      .map((wrapper) => wrapper.command);
    expect(called.length).toBeGreaterThan(0);
    expect(called.filter((name) => !known.has(name))).toEqual([]);
  });
});

describe("error codes", () => {
  it("are the ones generated from the backend's code list", () => {
    const source = errorCodesSource(readFileSync(RESULT_HEADER, "utf8"));
    if (process.env.UPDATE_REPLIES === "1") writeFileSync(GENERATED_CODES, source);
    expect(
      readFileSync(GENERATED_CODES, "utf8"),
      "errorCodes.ts is stale: run npm run replies",
    ).toBe(source);
  });

  const header = (members: string, cases: string) =>
    `// enum class ErrorCode { commented_out };\nenum class ErrorCode {\n${members}\n};\n` +
    `constexpr std::string_view code_name(ErrorCode code) {\n  switch (code) {\n${cases}\n  }\n` +
    `  return "internal";\n}\n`;

  it("names each member as code_name does, the one left to the switch's end included", () => {
    const text = header(
      "  internal,\n  not_found,  // absent\n  io = 7",
      '    case ErrorCode::not_found:\n      return "not_found";\n    case ErrorCode::io:\n' +
        '      return "input_output";\n    case ErrorCode::internal:\n      break;',
    );
    expect(readErrorCodes(text)).toEqual(["internal", "not_found", "input_output"]);
  });

  it.each([
    [
      "a member code_name leaves out",
      header("  internal,\n  stale", "    case ErrorCode::internal:\n      break;"),
      "code_name gives ErrorCode::stale no name",
    ],
    [
      "two members of one name",
      header(
        "  internal,\n  io",
        '    case ErrorCode::io:\n      return "internal";\n    case ErrorCode::internal:\n      break;',
      ),
      "two codes the name internal",
    ],
    ["a header without the enum", "int x;", "enum class ErrorCode not found"],
  ])("fail on %s", (_case, text, message) => {
    expect(() => readErrorCodes(text)).toThrow(message);
  });
});

describe("reply shape language", () => {
  it.each([
    ["text", "string"],
    ["integer[] | null", "number[] | null"],
    ["(text | integer)[]", "(string | number)[]"],
    ["map<flag>", "Record<string, boolean>"],
    ['"done" | "stale"', '"done" | "stale"'],
    ['"off" | "remote:*"', '"off" | `remote:${string}`'],
    ["{ id: integer, note?: text | null }", "{\n  id: number;\n  note?: string | null;\n}"],
  ])("writes %s as %s", (shape, type) => {
    const source = replyTypesSource(`probe | ${shape}\n`);
    expect(source).toContain(`  probe: ${type.replaceAll("\n", "\n  ")};`);
  });

  it("writes a command that replies nothing as void and a record as an interface", () => {
    const source = replyTypesSource(
      "probe | null\nother | Thing[]\n\nrecord Thing\n  id: text\n  size?: integer\n",
    );
    expect(source).toContain("  probe: void;");
    expect(source).toContain("export interface Thing {\n  id: string;\n  size?: number;\n}");
    expect(source).toContain("  other: Thing[];");
  });

  it.each([
    ["a name never declared", "probe | Missing", "Missing is used but never declared"],
    ["a command listed twice", "probe | text\nprobe | flag", "probe is listed twice"],
    [
      "a record declared twice",
      "record A\n  x: text\n\nrecord A\n  y: text",
      "A is declared twice",
    ],
    ["a key given twice", "record A\n  x: text\n  x: flag", "A names x twice"],
    ["a key outside a record", "  x: text", "a key outside a record"],
    ["an unknown scalar", "probe | string", "unknown shape string"],
    ["an unclosed object", "probe | { id: text", 'expected ",", found the end'],
    ["a line of no kind", "Probe: text", "neither a command"],
  ])("rejects %s", (_case, text, message) => {
    expect(() => parseReplyShapes(text)).toThrow(message);
  });

  it("reads nested lists and objects", () => {
    expect(parseShape("{ rows: { id: integer }[][] }")).toEqual({
      kind: "object",
      fields: [
        {
          key: "rows",
          optional: false,
          shape: {
            kind: "list",
            item: {
              kind: "list",
              item: {
                kind: "object",
                fields: [
                  { key: "id", optional: false, shape: { kind: "scalar", name: "integer" } },
                ],
              },
            },
          },
        },
      ],
    });
  });
});
