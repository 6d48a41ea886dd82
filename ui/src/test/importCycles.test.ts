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

describe("the folder layers check", () => {
  it("fails on two folders importing each other, naming an import each way", () => {
    const { status, stderr } = check({
      "app/Shell.tsx": 'import { rows } from "../library/rules";',
      "library/rules.ts": 'import { UNFILED } from "../app/folders";',
      "app/folders.ts": "export const UNFILED = 1;",
    });
    expect(status).toBe(1);
    expect(stderr).not.toContain("import cycle");
    expect(stderr).toContain("folders importing each other: app <-> library");
    expect(stderr).toContain("app/Shell.tsx imports library/rules.ts");
    expect(stderr).toContain("library/rules.ts imports app/folders.ts");
  });

  it("fails on a loop of three folders, shown round its path", () => {
    const { status, stderr } = check({
      "a/one.ts": 'import "../b/two";',
      "b/two.ts": 'import "../c/three";',
      "c/three.ts": 'import type { X } from "../a/four";',
      "a/four.ts": "export type X = 1;",
    });
    expect(status).toBe(1);
    expect(stderr).toContain("folder loop (3 folders): a, b, c");
    expect(stderr).toContain("a -> b -> c -> a");
    expect(stderr).toContain("c/three.ts imports a/four.ts");
  });

  it("counts a module at the top as a layer of its own", () => {
    const { status, stderr } = check({
      "main.tsx": 'import "./entry/start";',
      "entry/start.tsx": 'import { keys } from "../queryKeys";',
      "queryKeys.ts": "export const keys = 1;",
    });
    expect(stderr).toBe("");
    expect(status).toBe(0);
  });

  it("leaves out a test file's imports, which reach any layer", () => {
    const { status, stderr } = check({
      "app/Shell.tsx": 'import { rows } from "../library/rules";',
      "library/rules.ts": "export const rows = 1;",
      "library/rules.test.ts": 'import { Shell } from "../app/Shell";',
      "test/render.tsx": 'import { Shell } from "../app/Shell";',
      "app/Shell.test.tsx": 'import { render } from "../test/render";',
    });
    expect(stderr).toBe("");
    expect(status).toBe(0);
  });
});
