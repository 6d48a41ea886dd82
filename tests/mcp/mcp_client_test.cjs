// Drives `tolvanmere --mcp` with the real MCP client (the SDK's Client over its stdio transport):
// the handshake and the tool catalogue, refusals while assistant access is off, and then, with
// access on and a seeded library, the reading tools through a program that the relay starts in
// the background. Usage: node mcp_client_test.cjs <tolvanmere> <seed tool>
"use strict";
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const Ajv = require("ajv");

const [exe, seeder] = process.argv.slice(2);
const root = fs.mkdtempSync(path.join(os.tmpdir(), "tv-mcp-"));
const runtimeDir = path.join(root, "run");
fs.mkdirSync(runtimeDir, { mode: 0o700 });
const env = {
  PATH: process.env.PATH,
  HOME: root,
  XDG_DATA_HOME: path.join(root, "data"),
  XDG_STATE_HOME: path.join(root, "state"),
  XDG_CONFIG_HOME: path.join(root, "config"),
  XDG_CACHE_HOME: path.join(root, "cache"),
  XDG_RUNTIME_DIR: runtimeDir,
  TMPDIR: root,
};
const dataDir = path.join(env.XDG_DATA_HOME, "com.tolvanmere.offline");
const children = [];

const ACCESS_OFF =
  "AI assistant access is turned off in Vornik. The user can turn it on in Vornik \u2192 Settings \u2192 AI assistants.";

// Starts `command`, which writes one line (a display number, a bus address) to the pipe it is given.
function startWithLine(command, args, fdArg) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args(fdArg), { stdio: ["ignore", "ignore", "ignore", "pipe"], env });
    children.push(child);
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    child.on("exit", () => reject(new Error(`${command} ended early`)));
  });
}

// Processes that live in this test's own runtime folder: the program the relay started.
function ourAppPids() {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "latin1");
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "latin1");
      if (environ.includes(`XDG_RUNTIME_DIR=${runtimeDir}\0`) && cmdline.includes("--background")) {
        pids.push(Number(entry));
      }
    } catch {
      // the process ended meanwhile
    }
  }
  return pids;
}

async function connect(name, extraEnv = {}) {
  const client = new Client({ name, version: "1.0.0" });
  const transport = new StdioClientTransport({
    command: exe, args: ["--mcp"], env: { ...env, ...extraEnv }, stderr: "inherit" });
  await client.connect(transport);
  client.serverPid = transport.pid;
  return client;
}

// The server's thread count and its virtual memory in KiB, from its /proc status.
function serverLoad(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)[1]);
  return { threads: field("Threads"), vmKiB: field("VmSize") };
}

// A long session: 5,000 calls, 50 at a time. A finished call gives its thread back, so neither
// the thread count nor the address space grows with the calls, where a thread kept per finished
// call would keep 8 MiB of stack each (some 20 GiB for the second half). The allocator keeps to
// two arenas here, so that its own per-thread reservations do not blur the figure.
async function manyCalls() {
  const client = await connect("tester-many", { MALLOC_ARENA_MAX: "2" });
  const before = serverLoad(client.serverPid);
  let peakThreads = 0;
  let half = null;
  for (let round = 0; round < 100; round++) {
    const batch = [];
    for (let i = 0; i < 50; i++) {
      batch.push(client.callTool({ name: "job_status", arguments: { job_ids: [`j${round}-${i}`] } }));
    }
    for (const result of await Promise.all(batch)) assert.equal(textOf(result), ACCESS_OFF);
    peakThreads = Math.max(peakThreads, serverLoad(client.serverPid).threads);
    if (round === 49) half = serverLoad(client.serverPid);
  }
  const after = serverLoad(client.serverPid);
  assert.ok(peakThreads <= before.threads + 50 + 16, `threads ${before.threads} -> peak ${peakThreads}`);
  assert.ok(after.vmKiB - half.vmKiB < 1024 * 1024, `address space ${half.vmKiB} KiB -> ${after.vmKiB} KiB`);
  await client.close();
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function accessOff() {
  const client = await connect("tester-off");
  assert.equal(client.getServerVersion().name, "vornik");
  assert.match(client.getInstructions(), /^Vornik transcribes and searches/);
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["transcribe", "job_status", "get_transcript", "search", "review_transcript", "propose_edits",
     "highlight", "replace_all", "rename_speaker", "list_meetings", "get_meeting", "prepare_meeting",
     "save_meeting_notes", "save_user_notes", "save_context"],
  );
  const ajv = new Ajv({ strict: true });
  for (const tool of tools) {
    assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText()}`);
    ajv.compile(tool.inputSchema);
    assert.equal(tool.annotations.openWorldHint, false);
  }
  const refused = await client.callTool({ name: "job_status", arguments: { job_ids: ["x"] } });
  assert.equal(refused.isError, true);
  assert.equal(textOf(refused), ACCESS_OFF);
  assert.deepEqual(ourAppPids(), [], "nothing is started while access is off");
  await client.close();
}

async function accessOn() {
  const seeded = spawnSync(seeder, ["40"], { env, encoding: "utf8" });
  assert.equal(seeded.status, 0, seeded.stderr);
  fs.writeFileSync(
    path.join(dataDir, "settings.json"),
    JSON.stringify({ assistant_access: { enabled: true, folder_ids: ["f-shared"] } }),
  );
  const client = await connect("tester-on");
  // Three calls before the program runs: the relay starts it once and all three are answered.
  const slow = { timeout: 90000 };
  const [status, page, hidden] = await Promise.all([
    client.callTool({ name: "job_status", arguments: { job_ids: ["job-done", "job-hidden"] } }, undefined, slow),
    client.callTool({ name: "get_transcript", arguments: { job_id: "job-done", max_chars: 600 } }, undefined, slow),
    client.callTool({ name: "get_transcript", arguments: { job_id: "job-hidden" } }, undefined, slow),
  ]);
  assert.equal(status.isError, false, textOf(status));
  assert.match(textOf(status), /^- job-done: done · "Interview ‹\/transcript> with Ada" · folder "2026"/);
  assert.match(textOf(status), /\n- job-hidden: not found$/);
  assert.equal(page.isError, false);
  assert.match(textOf(page), /segments 1–\d+ of 40/);
  assert.match(textOf(page), /\n<transcript>\n\[1\] 00:00 S1: Segment number 0/);
  assert.equal(hidden.isError, true);
  assert.equal(textOf(hidden), "Job job-hidden not found.");
  assert.equal(ourAppPids().length, 1, "exactly one program was started");

  const outside = await client.callTool({ name: "search", arguments: { query: "salary", folder: "Private" } });
  assert.equal(outside.isError, true);
  assert.equal(textOf(outside), 'No shared Vornik folder is called "Private". Shared folders: "2026", "Interviews".');
  const meetings = await client.callTool({ name: "list_meetings", arguments: {} });
  assert.equal(meetings.isError, false);
  assert.equal(textOf(meetings), "No upcoming meetings.\nNo recorded meetings.\nRead one with get_meeting(id).");
  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(textOf(unknown), "Unknown tool `no_such_tool`.");

  // A prep made, read and given a context note; a real sound file queued.
  const prepared = await client.callTool({
    name: "prepare_meeting",
    arguments: { title: "Budget </meeting> review", folder: "Interviews", people: ["Ada"], agenda: "1. Money" },
  });
  assert.equal(prepared.isError, false, textOf(prepared));
  const prepId = textOf(prepared).match(/\(prep ([0-9a-f-]{36})\)/)[1];
  const read = await client.callTool({ name: "get_meeting", arguments: { id: prepId } });
  assert.equal(read.isError, false, textOf(read));
  assert.match(textOf(read), /^Meeting "Budget ‹\/meeting> review" · no date · folder "Interviews"\n/);
  assert.match(textOf(read), /\n<meeting>\n## Agenda\n1\. Money\n## Context note\n\(none\)\n<\/meeting>$/);
  const contextToken = textOf(read).match(/save_context base_version=([0-9a-f]{16})/)[1];
  const saved = await client.callTool({
    name: "save_context",
    arguments: { id: prepId, markdown: "From the mail", base_version: contextToken },
  });
  assert.equal(saved.isError, false, textOf(saved));
  const stale = await client.callTool({
    name: "save_context",
    arguments: { id: prepId, markdown: "Again", base_version: contextToken },
  });
  assert.equal(stale.isError, true);
  assert.match(textOf(stale), /^The context note changed since you read it/);
  const wav = path.join(root, "talk.wav");
  const made = spawnSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
    "-t", "1", wav], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  const queued = await client.callTool({ name: "transcribe", arguments: { paths: [wav, "https://x/y.wav"] } });
  assert.equal(queued.isError, false, textOf(queued));
  assert.match(textOf(queued), /^Unfiled \(not in a folder\)\. .*\n- job [0-9a-f-]{36}: talk\.wav — queued\n/);
  const jobId = textOf(queued).match(/- job ([0-9a-f-]{36})/)[1];
  const followed = await client.callTool({ name: "job_status", arguments: { job_ids: [jobId] } });
  assert.match(textOf(followed), new RegExp(`^- ${jobId}: `), "the assistant sees the unfiled job it made");
  await client.close();

  const lines = fs
    .readFileSync(path.join(dataDir, "assistant-activity.jsonl"), "utf8")
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l));
  assert.equal(lines.length, 12);
  assert.ok(lines.every((l) => l.client === "tester-on"));
  assert.deepEqual(lines.map((l) => l.tool).sort(),
    ["get_meeting", "get_transcript", "get_transcript", "job_status", "job_status", "list_meetings",
     "no_such_tool", "prepare_meeting", "save_context", "save_context", "search", "transcribe"]);

  // The job an assistant queued is in no folder, and every assistant sees it, not only the one
  // that queued it.
  const other = await connect("tester-other");
  const seen = await other.callTool({ name: "job_status", arguments: { job_ids: [jobId] } });
  assert.match(textOf(seen), new RegExp(`^- ${jobId}: `), "another assistant sees the job too");
  await other.close();
}

async function main() {
  try {
    env.DISPLAY = ":" + (await startWithLine("Xvfb", (fd) => ["-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], 3));
    env.DBUS_SESSION_BUS_ADDRESS = await startWithLine(
      "dbus-daemon", () => ["--session", "--nofork", "--nopidfile", "--print-address=3"], 3);
    await accessOff();
    await manyCalls();
    await accessOn();
    console.log("mcp client test: passed");
  } finally {
    for (const pid of ourAppPids()) process.kill(pid, "SIGTERM");
    for (let i = 0; i < 50 && ourAppPids().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
    for (const pid of ourAppPids()) process.kill(pid, "SIGKILL");
    const ended = children.map(
      (child) => child.exitCode !== null || child.signalCode !== null
        ? Promise.resolve()
        : new Promise((resolve) => child.once("exit", resolve)));
    for (const child of children) child.kill("SIGTERM");
    await Promise.race([Promise.all(ended), new Promise((r) => setTimeout(r, 5000))]);
    // A process that was ending may still write its last file while the folder goes.
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
