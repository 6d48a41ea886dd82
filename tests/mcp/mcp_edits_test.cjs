// Assistant edits through the real MCP client (the SDK's Client over its stdio transport) against
// `tolvanmere --mcp` on a seeded library: review_transcript, one propose_edits call of 300 edits
// that the gate applies, holds and refuses, a highlight and a speaker rename; then, with the
// program stopped, the library file is read back to check that the transcript and the edit store
// agree. Usage: node mcp_edits_test.cjs <tolvanmere> <seed tool>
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
const root = fs.mkdtempSync(path.join(os.tmpdir(), "tv-mcp-edits-"));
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

async function connect(name) {
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: exe, args: ["--mcp"], env, stderr: "inherit" }));
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}


// Runs requests on the library file through tests/support/library_tables.py; the last read's
// rows come back as JSON.
function tables(...requests) {
  const helper = path.join(__dirname, "..", "support", "library_tables.py");
  const ran = spawnSync("python3", [helper, path.join(dataDir, "library.sqlite3"), JSON.stringify(requests)], {
    env, encoding: "utf8",
  });
  assert.equal(ran.status, 0, ran.stderr);
  return JSON.parse(ran.stdout);
}

function rowsOf(table, columns, where, order_by) {
  return tables({ op: "rows", table, columns, where, order_by });
}

// Segment i reads "Segment number i of the interview, about budgets and plans." (words 0 to 9).
function proposals(ids) {
  const edits = [];
  for (const id of ids) {
    edits.push({ segment_id: id, w: 7, old: "budgets", new: "budget" }); // word replaced: applies
    edits.push({ segment_id: id, w: 9, old: "plans.", new: "Plans." }); // capitals: waits
    edits.push({ segment_id: id, w: 6, old: "about", new: "about all" }); // adds a word: waits
    edits.push({ segment_id: id, w: 5, old: "interview,", new: "talk," }); // applies
    edits.push({ segment_id: id, w: 0, old: "Segment", new: "Segment" }); // no change: refused
    edits.push({ segment_id: id, w: 7, old: "budgets and", new: "costs and" }); // overlaps: refused
    edits.push({ segment_id: id, w: 8, old: "and", new: "or" }); // applies
  }
  while (edits.length < 300) edits.push({ segment_id: 999999, w: 0, old: "x", new: "y" });
  return edits;
}

async function run() {
  const seeded = spawnSync(seeder, ["40"], { env, encoding: "utf8" });
  assert.equal(seeded.status, 0, seeded.stderr);
  tables(
    { op: "update", table: "jobs", values: { model_id: "parakeet-tdt-0.6b-v2" }, where: { id: "job-done" } },
    {
      op: "insert_rows", table: "speakers", columns: ["job_id", "speaker_key", "display_name"],
      rows: [["job-done", "S1", "Speaker 1"], ["job-done", "S2", "Speaker 2"]],
    },
  );
  fs.writeFileSync(
    path.join(dataDir, "settings.json"),
    JSON.stringify({ assistant_access: { enabled: true, folder_ids: ["f-shared"], edit_profile: "clean" } }),
  );
  const client = await connect("tester-edits");
  const slow = { timeout: 90000 };
  const review = await client.callTool(
    { name: "review_transcript", arguments: { job_id: "job-done", max_chars: 40000 } }, undefined, slow);
  assert.equal(review.isError, false, textOf(review));
  const base = /base_version: ([0-9a-f]{16})\./.exec(textOf(review))[1];
  assert.match(textOf(review), /\n\[1\] 00:00 Speaker 1: Segment number 0 of the interview, about budgets and plans\.\n/);
  const ids = [...textOf(review).matchAll(/^\[(\d+)\] /gm)].map((m) => Number(m[1]));
  assert.equal(ids.length, 40);

  const stale = await client.callTool({
    name: "propose_edits",
    arguments: { job_id: "job-done", base_version: "0123456789abcdef", edits: proposals(ids.slice(0, 1)) },
  });
  assert.equal(stale.isError, true);
  assert.match(textOf(stale), /^The transcript changed since base_version 0123456789abcdef .*Nothing was applied\./);

  const over = await client.callTool({
    name: "propose_edits",
    arguments: { job_id: "job-done", base_version: base, edits: proposals(ids).concat(proposals(ids.slice(0, 1))) },
  });
  assert.equal(textOf(over), "Send at most 300 edits per call.");

  const proposed = await client.callTool({
    name: "propose_edits",
    arguments: { job_id: "job-done", base_version: ` ${base} `, edits: proposals(ids) },
  });
  const reply = textOf(proposed);
  assert.equal(proposed.isError, false, reply);
  assert.match(reply, /^Vornik took 300 edit\(s\) for "Interview ‹\/transcript> with Ada" \(job job-done\), profile Clean .*: 120 applied, 80 waiting for the user's review in Vornik's editor, 100 not used\.\n/);
  assert.match(reply, /\n- #1 \[1\] "budgets" → "budget": applied \(word replaced\)\n/);
  assert.match(reply, /\n- #2 \[1\] "plans\." → "Plans\.": for review \(changes punctuation, capitals or spelling, which waits for review\)\n/);
  assert.match(reply, /\n- #3 \[1\] "about" → "about all": for review \(adds words; adds words\)\n/);
  assert.match(reply, /\n- #5: not used \(no change\)\n/);
  assert.match(reply, /\n- #6: not used \(overlaps an earlier edit\)\n/);
  assert.match(reply, /\n- #300: not used \(no such segment in this transcript\)\n/);
  const next = /base_version is now ([0-9a-f]{16}):/.exec(reply)[1];
  assert.notEqual(next, base);

  const highlighted = await client.callTool({
    name: "highlight",
    arguments: {
      job_id: "job-done", base_version: next, color: "Blue", note: "  check the figures  ",
      spans: [{ segment_id: ids[2], w: 2, words: "2 of the" }, { segment_id: ids[3], w: 0, words: "nowhere" }],
    },
  });
  assert.equal(highlighted.isError, false, textOf(highlighted));
  assert.match(textOf(highlighted), /^Highlighted 1 of 2 span\(s\) in blue in /);
  assert.match(textOf(highlighted), /\n- #2: not placed \(`words` is not in that segment\)\n/);

  const clash = await client.callTool({
    name: "rename_speaker", arguments: { job_id: "job-done", speaker: "speaker 1", name: "SPEAKER 2" },
  });
  assert.equal(clash.isError, true);
  assert.match(textOf(clash), /^"SPEAKER 2" is already a speaker in job job-done/);
  const renamed = await client.callTool({
    name: "rename_speaker", arguments: { job_id: "job-done", speaker: "speaker 1", name: "Ada Lovelace" },
  });
  assert.equal(renamed.isError, false, textOf(renamed));
  assert.equal(textOf(renamed),
    "Renamed \"Speaker 1\" to \"Ada Lovelace\" in job job-done (20 lines). The user can rename it back in Vornik's editor.");
  const noLetters = await client.callTool({
    name: "replace_all", arguments: { job_id: "job-done", base_version: next, find: " -- ", replace: "x" },
  });
  assert.equal(textOf(noLetters), "`find` needs words with letters or digits.");
  const none = await client.callTool({
    name: "replace_all", arguments: { job_id: "job-done", base_version: next, find: "budgets", replace: "costs" },
  });
  assert.equal(textOf(none), 'No "budgets" left to replace in "Interview ‹/transcript> with Ada" (job job-done); nothing changed.');
  const replaced = await client.callTool({
    name: "replace_all", arguments: { job_id: "job-done", base_version: next, find: "TALK", replace: "chat" },
  });
  assert.equal(replaced.isError, false, textOf(replaced));
  assert.match(textOf(replaced), /^Found 40 occurrence\(s\) of "TALK" to replace with "chat"\.\nVornik took 40 edit\(s\) .*: 40 applied, 0 waiting/);
  assert.match(textOf(replaced), /\n- #1 \[1\] "talk," → "chat,": applied \(word replaced\)\n/);
  await client.close();
  for (const pid of ourAppPids()) process.kill(pid, "SIGTERM");
  for (let i = 0; i < 300 && ourAppPids().length > 0; i++) await new Promise((r) => setTimeout(r, 100));

  // The program has stopped: what the library file holds now is what a restart reads.
  const counted = new Map();
  for (const [status, kind] of rowsOf("assistant_edits", ["status", "class"])) {
    const key = JSON.stringify([status, kind]);
    counted.set(key, (counted.get(key) || 0) + 1);
  }
  const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const statuses = [...counted].map(([key, n]) => [...JSON.parse(key), n])
    .sort((a, b) => byText(a[0], b[0]) || byText(a[1], b[1]));
  assert.deepEqual(statuses, [["applied", "sub_high", 160], ["pending", "format", 40], ["pending", "insertion", 40]]);
  const texts = rowsOf("segments", ["text"], { job_id: "job-done" }, "position");
  texts.forEach(([text], i) => assert.equal(text, `Segment number ${i} of the chat, about budget or plans.`));
  const textById = new Map(rowsOf("segments", ["id", "text"]));
  const pending = rowsOf("assistant_edits", ["segment_id", "word_start", "old_text"], { status: "pending" });
  for (const [segment, start, old] of pending) assert.equal(textById.get(segment).split(" ")[start], old.split(" ")[0]);
  assert.deepEqual(rowsOf("highlights", ["color", "note"], { job_id: "job-done" }), [["#bae6fd", "check the figures"]]);
  assert.deepEqual(rowsOf("speakers", ["speaker_key", "display_name"], { job_id: "job-done" }, "speaker_key"),
    [["S1", "Ada Lovelace"], ["S2", "Speaker 2"]]);
  const activity = fs.readFileSync(path.join(dataDir, "assistant-activity.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const proposal = activity.find((l) => l.tool === "propose_edits" && l.status === "ok");
  assert.equal(proposal.client, "tester-edits");
  assert.equal(proposal.edits.length, 300);
  const rename = activity.find((l) => l.tool === "rename_speaker" && l.status === "ok");
  assert.equal(rename.note, "Speaker 1 → Ada Lovelace");
  assert.ok(activity.some((l) => l.tool === "highlight" && l.status === "ok" && l.client === "tester-edits"));
}

async function main() {
  try {
    env.DISPLAY = ":" + (await startWithLine("Xvfb", (fd) => ["-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], 3));
    env.DBUS_SESSION_BUS_ADDRESS = await startWithLine(
      "dbus-daemon", () => ["--session", "--nofork", "--nopidfile", "--print-address=3"], 3);
    await run();
    console.log("mcp edits test: passed");
  } finally {
    for (const pid of ourAppPids()) process.kill(pid, "SIGTERM");
    for (let i = 0; i < 50 && ourAppPids().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
    for (const pid of ourAppPids()) process.kill(pid, "SIGKILL");
    for (const child of children) child.kill("SIGTERM");
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
