// Fails when the modules under src import each other in a loop, and when its folders do. Every
// relative import counts, `import type` and `import()` included: a loop through a lazy view or a
// type is still two modules that cannot be understood, moved or tested one without the other.
// The folders are layers: each folder (or module at the top) imports only folders below it, so
// that the interface reads from the top down. A test file imports from any layer and nothing
// imports it, so its imports are no tie between folders.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const extensions = [".ts", ".tsx"];

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return extensions.some((ext) => name.endsWith(ext)) ? [path] : [];
  });
}

function resolveImport(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  const candidates = [
    base,
    ...extensions.map((ext) => base + ext),
    ...extensions.map((ext) => join(base, "index" + ext)),
  ];
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null;
}

function importsOf(file) {
  const info = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
  const targets = info.importedFiles
    .map((ref) => resolveImport(file, ref.fileName))
    .filter((path) => path !== null && extensions.some((ext) => path.endsWith(ext)));
  return [...new Set(targets)];
}

// Tarjan's strongly connected components: every component of more than one module (or a module
// importing itself) is a loop.
function loops(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  function visit(node) {
    index.set(node, next);
    low.set(node, next);
    next += 1;
    stack.push(node);
    onStack.add(node);
    for (const target of graph.get(node) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(node, Math.min(low.get(node), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(node, Math.min(low.get(node), index.get(target)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const component = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      component.push(member);
    } while (member !== node);
    if (component.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(component);
  }
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

// One concrete path round a component, so the message names the imports to change.
function pathRound(graph, component) {
  const members = new Set(component);
  const start = [...component].sort()[0];
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const target of graph.get(node) ?? []) {
      if (!members.has(target)) continue;
      if (target === start) {
        const path = [start];
        for (let at = node; at !== null; at = previous.get(at)) path.unshift(at);
        return path;
      }
      if (!previous.has(target)) {
        previous.set(target, node);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

// The folder a module belongs to: the first folder below `dir`, or the module itself at the top.
function layerOf(dir, file) {
  return relative(dir, file).split(sep)[0];
}

const testFile = /\.test\.tsx?$/;

// The folders' graph, with one import that ties each pair, for the message.
function folderGraph(dir, graph) {
  const folders = new Map();
  const witness = new Map();
  for (const [file, targets] of graph) {
    const from = layerOf(dir, file);
    if (!folders.has(from)) folders.set(from, []);
    if (testFile.test(file)) continue;
    for (const target of targets) {
      const to = layerOf(dir, target);
      if (to === from || folders.get(from).includes(to)) continue;
      folders.get(from).push(to);
      witness.set(`${from}\n${to}`, [file, target]);
    }
  }
  return { folders, witness };
}

function main() {
  const dir = resolve(root, process.argv[2] ?? "src");
  const shown = (file) => relative(process.cwd(), file);
  const graph = new Map(sourceFiles(dir).map((file) => [file, importsOf(file)]));
  const found = loops(graph);
  for (const component of found) {
    const path = pathRound(graph, component).map(shown);
    console.error(`import cycle (${component.length} modules): ${path.join(" -> ")}`);
  }
  const { folders, witness } = folderGraph(dir, graph);
  const folderLoops = loops(folders);
  const tie = (from, to) => {
    const [file, target] = witness.get(`${from}\n${to}`);
    return `${shown(file)} imports ${shown(target)}`;
  };
  for (const component of folderLoops) {
    const members = [...component].sort();
    console.error(`folder loop (${members.length} folders): ${members.join(", ")}`);
    // Each pair that imports both ways is named; a loop without one is shown round its path.
    const pairs = members.flatMap((a) =>
      folders
        .get(a)
        .filter((b) => a < b && folders.get(b).includes(a))
        .map((b) => [a, b]),
    );
    for (const [a, b] of pairs) {
      console.error(`  folders importing each other: ${a} <-> ${b}`);
      console.error(`    ${tie(a, b)}`);
      console.error(`    ${tie(b, a)}`);
    }
    if (pairs.length > 0) continue;
    const path = pathRound(folders, component);
    console.error(`  ${path.join(" -> ")}`);
    for (let at = 0; at + 1 < path.length; at += 1) {
      console.error(`    ${tie(path[at], path[at + 1])}`);
    }
  }
  if (found.length > 0) {
    console.error(
      `${found.length} import cycle(s): make the imports between these modules run one way.`,
    );
  }
  if (folderLoops.length > 0) {
    console.error(
      `${folderLoops.length} folder loop(s): move what both sides need into the lower folder, ` +
        "or into one below both.",
    );
  }
  if (found.length > 0 || folderLoops.length > 0) process.exit(1);
}

main();
