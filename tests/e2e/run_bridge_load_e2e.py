#!/usr/bin/python3
"""The running program's assistant bridge under a burst of calls: 2,000 `search` calls from ten
real `tolvanmere --mcp` processes while each waits in the program on the local language model
that judges the search's passages (the program's own model server, a stand-in the test holds),
with the program held to 1,024 open files. Its descriptors stay below half that limit (each
waiting call holds its bridge connection and its request to the model server), its own exports work
meanwhile, every call is answered (its result or a busy answer) within the relay's bound, no call
asks the model hub for the search model, and once the clients leave the program is back to its
idle descriptors within 5 s.

    /usr/bin/python3 run_bridge_load_e2e.py --binary build/bin/tolvanmere \
        --seed build/bin/assistant_seed_library --screenshot out.png
"""
import json
import os
import resource
import select
import subprocess
import sys
import threading
import time
import zipfile

from harness import WAIT, app_process, check, invoke, parse_options, run
from run_app_e2e import SOURCE
from run_editing_e2e import wait_for_page

sys.path.insert(0, os.path.join(SOURCE, "tests", "scripts"))
from model_hub import ModelHub  # noqa: E402

MODEL_PATH = "/Xenova/bge-m3/resolve/main/onnx/model_int8.onnx"
MODEL_SERVER = os.path.join(SOURCE, "tests", "scripts", "held_model_server.py")
CLIENTS = 10
CALLS_EACH = 200
FILE_LIMIT = 1024
# The relay's limit on one call, and a little for the busy wait in front of it.
ANSWER_BOUND_S = 120 + 10
MCP_BUSY = -32000
BRIDGE_BUSY = "Vornik's bridge pipe stayed busy"
WORDS_ONLY = "These results match the words of the query only"


def open_files(pid):
    """What the program's descriptors point at. The web engine's memory sampler opens files
    under /proc and /sys for a moment on a schedule of its own; those are left out."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if not target.startswith(("/proc/", "/sys/")):
            found.append(target)
    return sorted(found)


def kinds(files):
    """How many of each kind: sockets, pipes, event descriptors, files."""
    counted = {}
    for target in files:
        kind = target.split(":")[0] if ":" in target else "file"
        counted[kind] = counted.get(kind, 0) + 1
    return counted


def descriptors(pid):
    return len(open_files(pid))


class Client:
    """One `--mcp` process with `count` search calls sent at once; its replies by id, with the
    time each took."""

    def __init__(self, context, first_id, count):
        self.proc = subprocess.Popen([context["binary"], "--mcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=context["env"])
        self.ids = range(first_id, first_id + count)
        self.replies = {}
        self.leaving = threading.Event()
        self.sent = time.monotonic()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        for i in self.ids:
            line = {"jsonrpc": "2.0", "id": i, "method": "tools/call",
                    "params": {"name": "search", "arguments": {"query": "segment"}}}
            self.proc.stdin.write((json.dumps(line) + "\n").encode())
        self.proc.stdin.flush()

    def read(self):
        # Never blocked in a read, so that the pipe can be closed when the client leaves.
        fd, pending = self.proc.stdout.fileno(), b""
        while not self.leaving.is_set():
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return
            *lines, pending = (pending + chunk).split(b"\n")
            for line in lines:
                reply = json.loads(line)
                self.replies[reply["id"]] = (reply, time.monotonic() - self.sent)

    def leave(self):
        """The assistant goes away: both its pipes close, as when it ends."""
        self.leaving.set()
        self.reader.join()
        self.proc.stdin.close()
        self.proc.stdout.close()

    def finish(self):
        self.proc.stdin.close()
        self.reader.join(ANSWER_BOUND_S)
        self.proc.wait(WAIT)


def busy(reply):
    if "error" in reply:
        return reply["error"]["code"] == MCP_BUSY
    return reply["result"]["content"][0]["text"] == BRIDGE_BUSY


def wait_until(condition, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def exports_work(driver, context, name):
    archive = os.path.join(context["root"], f"{name}.zip")
    made = invoke(driver, "export_diagnostics", {"dest": archive})
    check(made["ok"] and zipfile.ZipFile(archive).testzip() is None,
          f"the diagnostics archive is written meanwhile ({made})")
    folder = os.path.join(context["root"], name)
    os.makedirs(folder)
    done = invoke(driver, "export_job", {"request": {"job_id": "job-done", "format": "txt",
                                                     "dest_dir": folder}})
    check(done["ok"] and os.listdir(folder), f"a transcript is exported meanwhile ({done})")


def run_checks(driver, context):
    wait_for_page(driver)
    pid = app_process(context)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))
    hub = context["hub"]

    def judged():
        try:
            with open(context["server_log"], encoding="utf-8") as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    # The first search starts the model server and waits on its judgement.
    first = Client(context, 0, 1)
    check(wait_until(lambda: judged() >= 1, WAIT),
          "the first call waits on the local model's judgement")
    # Once, so that what an export keeps open for the next one counts as idle.
    exports_work(driver, context, "before")
    idle = descriptors(pid)
    idle_files = open_files(pid)

    # A burst whose assistants leave while their calls wait on the lock.
    burst = [Client(context, 1000 * (n + 1), CALLS_EACH) for n in range(CLIENTS)]
    check(wait_until(lambda: all(len(c.replies) >= CALLS_EACH // 2 for c in burst), 20),
          "the calls there is no room for are answered busy at once")
    held = descriptors(pid)
    check(idle + 100 < held <= FILE_LIMIT // 2,
          f"the waiting calls hold a bounded share of the open files ({idle} idle, {held} now: "
          f"{kinds(open_files(pid))})")
    exports_work(driver, context, "during-burst")
    for client in burst:
        client.leaving.set()
    for client in burst:
        client.leave()
    left = time.monotonic()
    check(wait_until(lambda: descriptors(pid) <= idle, 5),
          f"back to {idle} descriptors {time.monotonic() - left:.1f} s after the clients left "
          f"({descriptors(pid)} now; new: "
          f"{sorted(set(open_files(pid)) - set(idle_files))})")
    for client in burst:
        client.proc.wait(WAIT)

    # 2,000 calls that stay: all answered once the download gives up its lock.
    clients = [Client(context, 100_000 * (n + 1), CALLS_EACH) for n in range(CLIENTS)]
    check(wait_until(lambda: descriptors(pid) > idle + 100, 20),
          "calls wait on the model again")
    exports_work(driver, context, "during-calls")
    os.remove(context["hold"])
    for client in clients + [first]:
        client.finish()
    replies = [r for c in clients for r in c.replies.values()]
    check(all(sorted(c.replies) == list(c.ids) for c in clients),
          f"all {CLIENTS * CALLS_EACH} calls are answered once "
          f"({sum(len(c.replies) for c in clients)} replies)")
    slowest = max(took for _, took in replies)
    check(slowest < ANSWER_BOUND_S, f"each within the bound (the slowest {slowest:.1f} s)")
    waited = [reply for reply, _ in replies if not busy(reply)]
    check(waited and all(not r["result"]["isError"] and WORDS_ONLY in
                         r["result"]["content"][0]["text"] for r in waited),
          f"the calls that waited get the search's own answer ({len(waited)}: "
          f"{waited[0]['result']['content'][0]['text'] if waited else ''})")
    check(first.replies and 0 in first.replies, "and so does the first")
    check(not hub.requests, f"no call asks for the search model ({hub.requests[:3]})")
    check(wait_until(lambda: descriptors(pid) <= idle, 5), "the program is back to idle")


def main():
    options = parse_options(__doc__, "--seed")

    def prepare(env):
        seeded = subprocess.run([options.seed, "20"], env=env, capture_output=True, text=True)
        check(seeded.returncode == 0, f"library seeded: {seeded.stderr}")
        data = os.path.join(env["XDG_DATA_HOME"], "com.tolvanmere.offline")
        # The local model the search's judge asks: the program starts the stand-in server for
        # it, whose answers wait while the hold file is there.
        gguf = os.path.join(data, "judge.gguf")
        with open(gguf, "wb") as f:
            f.write(b"GGUF")
        with open(os.path.join(data, "settings.json"), "w") as settings:
            json.dump({"assistant_access": {"enabled": True, "folder_ids": ["f-shared"]},
                       "llm": {"kind": "local_gguf", "path": gguf, "template": "qwen3"}},
                      settings)
        hold, server_log = os.path.join(data, "hold"), os.path.join(data, "judged.log")
        open(hold, "w").close()
        env.update(TOLVANMERE_LLAMA_SERVER=MODEL_SERVER, HELD_SERVER_HOLD=hold,
                   HELD_SERVER_LOG=server_log)
        # Only to see that no call downloads the search model.
        hub = ModelHub(lifetime_s=options.deadline + 30)
        hub.files[MODEL_PATH] = b"\0" * (256 << 10)
        env["TOLVANMERE_MODEL_BASE_URL"] = hub.base
        return {"hub": hub, "hold": hold, "server_log": server_log}

    return run("e2e bridge load", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
