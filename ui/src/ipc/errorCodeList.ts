// Reads the backend's failure codes (`enum class ErrorCode` and the names `code_name` gives them,
// src/util/result.hpp) and writes them as the interface's code list (errorCodes.ts).

const COMMENTS = /\/\/[^\n]*|\/\*[\s\S]*?\*\//g;

function body(source: string, head: RegExp, what: string): string {
  const start = head.exec(source);
  if (!start) throw new Error(`${what} not found`);
  let depth = 0;
  for (let at = start.index + start[0].length - 1; at < source.length; at += 1) {
    if (source[at] === "{") depth += 1;
    if (source[at] === "}") depth -= 1;
    if (depth === 0) return source.slice(start.index + start[0].length, at);
  }
  throw new Error(`${what} is not closed`);
}

function members(source: string): string[] {
  const list = body(source, /enum class ErrorCode\s*(?::\s*\w+\s*)?\{/, "enum class ErrorCode")
    .split(",")
    .map((item) => item.replace(/=.*$/s, "").trim())
    .filter(Boolean);
  for (const name of list) {
    if (!/^[a-z_][a-z0-9_]*$/.test(name)) throw new Error(`ErrorCode member ${name} is unreadable`);
  }
  return list;
}

/** Each member's name as `code_name` returns it; a member left to the switch's end takes the
 * text returned after the switch. */
function wireNames(source: string): Map<string, string> {
  const text = body(source, /code_name\(ErrorCode \w+\)\s*\{/, "code_name(ErrorCode)");
  const after = /\}\s*return "([^"]*)";\s*$/.exec(text);
  const names = new Map<string, string>();
  let waiting: string[] = [];
  const step = /case ErrorCode::(\w+):|return "([^"]*)";|break;/g;
  for (let found = step.exec(text); found; found = step.exec(text)) {
    if (found[1]) {
      waiting.push(found[1]);
      continue;
    }
    const name = found[2] ?? after?.[1];
    if (name === undefined) throw new Error("code_name leaves a code without a name");
    waiting.forEach((member) => names.set(member, name));
    waiting = [];
  }
  return names;
}

/** The codes a failure reply can carry, in the enum's order; throws when a member has no name
 * in `code_name` or two members share one. */
export function readErrorCodes(header: string): string[] {
  const source = header.replace(COMMENTS, "");
  const listed = members(source);
  const names = wireNames(source);
  const codes = listed.map((member) => {
    const name = names.get(member);
    if (name === undefined) throw new Error(`code_name gives ErrorCode::${member} no name`);
    return name;
  });
  const twice = codes.find((code, index) => codes.indexOf(code) !== index);
  if (twice) throw new Error(`code_name gives two codes the name ${twice}`);
  return codes;
}

/** errorCodes.ts as generated from the header's text. */
export function errorCodesSource(header: string): string {
  const codes = readErrorCodes(header).map((code) => JSON.stringify(code));
  return [
    "// Generated from src/util/result.hpp (ErrorCode, code_name) by errorCodeList.ts; do not edit.",
    "// `npm run replies` writes it again after that file changed.",
    "",
    "/** A code a rejected command carries. */",
    "export type ErrorCode =",
    ...codes.map((code, index) => `  | ${code}${index === codes.length - 1 ? ";" : ""}`),
    "",
    "/** Every code, in the backend's order. */",
    "export const CODES: readonly ErrorCode[] = [",
    ...codes.map((code) => `  ${code},`),
    "];",
    "",
  ].join("\n");
}
