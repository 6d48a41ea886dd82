// Reads the backend's reply shapes (tests/commands/command_replies.txt) and writes them as the
// interface's reply types (replies.ts). The shape language is described at the top of that file.

export type Shape =
  | { kind: "scalar"; name: "text" | "integer" | "number" | "flag" | "null" | "json" }
  | { kind: "named"; name: string }
  | { kind: "literal"; value: string }
  | { kind: "list"; item: Shape }
  | { kind: "map"; value: Shape }
  | { kind: "union"; options: Shape[] }
  | { kind: "object"; fields: Field[] };

export interface Field {
  key: string;
  optional: boolean;
  shape: Shape;
}

export interface ReplyShapes {
  /** Command name to reply shape, in the file's order. */
  commands: Map<string, Shape>;
  /** Record and alias names to their shapes (a record is an object shape), in the file's order. */
  named: Map<string, { record: boolean; shape: Shape }>;
}

const SCALARS = new Set(["text", "integer", "number", "flag", "null", "json"]);
const TOKEN = /\s*("[^"]*"|[A-Za-z_][A-Za-z0-9_]*|\[\]|[{}()<>:?,|])/y;

function tokens(text: string, where: string): string[] {
  const out: string[] = [];
  TOKEN.lastIndex = 0;
  while (TOKEN.lastIndex < text.length) {
    if (/^\s*$/.test(text.slice(TOKEN.lastIndex))) break;
    const start = TOKEN.lastIndex;
    const match = TOKEN.exec(text);
    if (!match) throw new Error(`${where}: cannot read "${text.slice(start).trim()}"`);
    out.push(match[1]);
  }
  return out;
}

/** One shape, e.g. `{ id: integer, note?: text | null }[]`. */
export function parseShape(text: string, where = "shape"): Shape {
  const list = tokens(text, where);
  let at = 0;
  const peek = () => list[at];
  const take = (want?: string) => {
    const token = list[at];
    if (token === undefined || (want !== undefined && token !== want)) {
      throw new Error(
        `${where}: expected ${want ? `"${want}"` : "a shape"}, found ${token ?? "the end"}`,
      );
    }
    at += 1;
    return token;
  };
  const union = (): Shape => {
    const options = [postfix()];
    while (peek() === "|") {
      take("|");
      options.push(postfix());
    }
    return options.length === 1 ? options[0] : { kind: "union", options };
  };
  const postfix = (): Shape => {
    let shape = primary();
    while (peek() === "[]") {
      take("[]");
      shape = { kind: "list", item: shape };
    }
    return shape;
  };
  const object = (): Shape => {
    const fields: Field[] = [];
    take("{");
    while (peek() !== "}") {
      const key = take();
      if (!/^[A-Za-z_]/.test(key)) throw new Error(`${where}: a key cannot be ${key}`);
      const optional = peek() === "?";
      if (optional) take("?");
      take(":");
      fields.push({ key, optional, shape: union() });
      if (peek() !== "}") take(",");
    }
    take("}");
    return { kind: "object", fields };
  };
  const primary = (): Shape => {
    const token = peek();
    if (token === "{") return object();
    if (token === "(") {
      take("(");
      const inner = union();
      take(")");
      return inner;
    }
    take();
    if (token.startsWith('"')) return { kind: "literal", value: token.slice(1, -1) };
    if (token === "map") {
      take("<");
      const value = union();
      take(">");
      return { kind: "map", value };
    }
    if (SCALARS.has(token)) return { kind: "scalar", name: token as never };
    if (/^[A-Z]/.test(token)) return { kind: "named", name: token };
    throw new Error(`${where}: unknown shape ${token}`);
  };
  const shape = union();
  if (at !== list.length) throw new Error(`${where}: unexpected ${list[at]}`);
  return shape;
}

function namesIn(shape: Shape, out: string[] = []): string[] {
  switch (shape.kind) {
    case "named":
      out.push(shape.name);
      break;
    case "list":
      namesIn(shape.item, out);
      break;
    case "map":
      namesIn(shape.value, out);
      break;
    case "union":
      shape.options.forEach((option) => namesIn(option, out));
      break;
    case "object":
      shape.fields.forEach((field) => namesIn(field.shape, out));
      break;
  }
  return out;
}

/** The whole file; a malformed line, a name given twice or a name never declared throws. */
export function parseReplyShapes(text: string): ReplyShapes {
  const commands = new Map<string, Shape>();
  const named = new Map<string, { record: boolean; shape: Shape }>();
  let record: { name: string; fields: Field[] } | null = null;
  const declare = (name: string, entry: { record: boolean; shape: Shape }, line: number) => {
    if (named.has(name)) throw new Error(`line ${line}: ${name} is declared twice`);
    named.set(name, entry);
  };
  text.split("\n").forEach((raw, index) => {
    const line = index + 1;
    const where = `line ${line}`;
    if (raw.trim() === "" || raw.startsWith("#")) {
      record = null;
      return;
    }
    const field = /^ {2}([A-Za-z_][A-Za-z0-9_]*)(\?)?: (.+)$/.exec(raw);
    if (field) {
      if (!record) throw new Error(`${where}: a key outside a record`);
      if (record.fields.some((f) => f.key === field[1])) {
        throw new Error(`${where}: ${record.name} names ${field[1]} twice`);
      }
      record.fields.push({
        key: field[1],
        optional: field[2] === "?",
        shape: parseShape(field[3], where),
      });
      return;
    }
    record = null;
    const head = /^record ([A-Z][A-Za-z0-9]*)$/.exec(raw);
    if (head) {
      record = { name: head[1], fields: [] };
      declare(head[1], { record: true, shape: { kind: "object", fields: record.fields } }, line);
      return;
    }
    const alias = /^alias ([A-Z][A-Za-z0-9]*) = (.+)$/.exec(raw);
    if (alias) {
      declare(alias[1], { record: false, shape: parseShape(alias[2], where) }, line);
      return;
    }
    const command = /^([a-z][a-z0-9_]*) \| (.+)$/.exec(raw);
    if (!command) throw new Error(`${where}: neither a command, a record nor an alias: ${raw}`);
    if (commands.has(command[1])) throw new Error(`${where}: ${command[1]} is listed twice`);
    commands.set(command[1], parseShape(command[2], where));
  });
  const shapes = [...commands.values(), ...[...named.values()].map((entry) => entry.shape)];
  for (const name of shapes.flatMap((shape) => namesIn(shape))) {
    if (!named.has(name)) throw new Error(`${name} is used but never declared`);
  }
  return { commands, named };
}

function typeOf(shape: Shape, indent: string): string {
  switch (shape.kind) {
    case "scalar":
      return {
        text: "string",
        integer: "number",
        number: "number",
        flag: "boolean",
        null: "null",
        json: "unknown",
      }[shape.name];
    case "named":
      return shape.name;
    case "literal":
      // "word*" stands for any text that begins with "word".
      return shape.value.endsWith("*")
        ? `\`${shape.value.slice(0, -1).replaceAll("`", "\\`")}\${string}\``
        : JSON.stringify(shape.value);
    case "list": {
      const item = typeOf(shape.item, indent);
      return shape.item.kind === "union" ? `(${item})[]` : `${item}[]`;
    }
    case "map":
      return `Record<string, ${typeOf(shape.value, indent)}>`;
    case "union":
      return shape.options.map((option) => typeOf(option, indent)).join(" | ");
    case "object":
      return objectType(shape.fields, indent);
  }
}

function objectType(fields: Field[], indent: string): string {
  if (fields.length === 0) return "Record<string, never>";
  const inner = indent + "  ";
  const lines = fields.map(
    (f) => `${inner}${f.key}${f.optional ? "?" : ""}: ${typeOf(f.shape, inner)};`,
  );
  return `{\n${lines.join("\n")}\n${indent}}`;
}

/** replies.ts as generated from the file's text. */
export function replyTypesSource(text: string): string {
  const { commands, named } = parseReplyShapes(text);
  const out = [
    "// Generated from tests/commands/command_replies.txt by replyShapes.ts; do not edit.",
    "// `npm run replies` writes it again after that file changed.",
    "",
  ];
  for (const [name, { record, shape }] of named) {
    if (record && shape.kind === "object")
      out.push(`export interface ${name} ${objectType(shape.fields, "")}`, "");
    else out.push(`export type ${name} = ${typeOf(shape, "")};`, "");
  }
  out.push("/** Each command's reply; void for a command that replies nothing. */");
  out.push("export interface Replies {");
  for (const [name, shape] of commands) {
    const type = shape.kind === "scalar" && shape.name === "null" ? "void" : typeOf(shape, "  ");
    out.push(`  ${name}: ${type};`);
  }
  out.push("}", "", "export type CommandName = keyof Replies;", "");
  return out.join("\n");
}
