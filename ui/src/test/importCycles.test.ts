import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = resolve(__dirname, "../../scripts/import-cycles.mjs");
let dirs: string[] = [];

function check(files: Record<string, string>) {
  const dir = mkdtempSync(join(tmpdir(), "import-cycles-"));
  dirs.push(dir);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  const run = spawnSync(process.execPath, [script, dir], { cwd: dir, encoding: "utf8" });
  return { status: run.status, stderr: run.stderr };
}

afterEach(() => {
  for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

describe("the import cycle check", () => {
  it.each([
    ["plain imports", { "a.ts": 'import { b } from "./b";', "b.tsx": 'import { a } from "./a";' }],
    [
      "a type-only import",
      { "a.ts": 'import type { B } from "./b";', "b.ts": 'export { a } from "./a";' },
    ],
    [
      "a lazy import",
      {
        "view/View.tsx": 'import { useShell } from "../app/Shell";',
        "app/Shell.tsx": 'const View = lazy(() => import("../view/View"));',
      },
    ],
    [
      "a folder's index",
      { "lib/index.ts": 'import "../main";', "main.ts": 'import { x } from "./lib";' },
    ],
    ["a module importing itself", { "a.ts": 'import { a } from "./a";' }],
  ])("fails on a loop through %s", (_name, files) => {
    const { status, stderr } = check(files);
    expect(status).toBe(1);
    expect(stderr).toContain("import cycle");
  });

  it("passes imports that run one way, shared and outside ones included", () => {
    const { status, stderr } = check({
      "app.tsx": 'import { a } from "./a";\nimport { b } from "./b";\nimport React from "react";',
      "a.ts": 'import { c } from "./c";',
      "b.ts": 'import type { C } from "./c";',
      "c.ts": 'import "./styles.css";',
    });
    expect(stderr).toBe("");
    expect(status).toBe(0);
  });

  it("names the modules of the loop in import order", () => {
    const { stderr } = check({
      "a.ts": 'import "./b";',
      "b.ts": 'import "./c";',
      "c.ts": 'import "./a";',
      "d.ts": 'import "./a";',
    });
    expect(stderr).toContain("(3 modules): a.ts -> b.ts -> c.ts -> a.ts");
  });
});
