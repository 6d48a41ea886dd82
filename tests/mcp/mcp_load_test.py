"""`tolvanmere --mcp` under load, against a stand-in of the running program's bridge on the same
per-user socket: ids echoed as the request wrote them, 5,000 calls at once under a 3 GB
address-space cap all answered by a bounded set of threads, a listener that stays busy answered
with the busy text instead of a launch, and a client that leaves while calls wait ending the
process and its connections at once.
Usage: mcp_load_test.py <tolvanmere>"""
import asyncio
import json
import os
import resource
import select
import subprocess
import sys
import tempfile
import threading
import time

EXE = sys.argv[1]
MCP_BUSY = -32000
STAYED_BUSY = "Vornik's bridge pipe stayed busy"


def check(name, condition, detail=""):
    if not condition:
        print(f"FAIL {name}: {detail}")
        sys.exit(1)
    print(f"ok: {name}")


class Bridge:
    """A loopback stand-in of the program's bridge: hello, then assistant.call_tool answered after
    `delay` s ("answer"), never ("hold": the connection is kept until the peer leaves), or every
    connection refused with the busy answer ("busy"). It stops by itself after `lifetime` s."""

    def __init__(self, path, mode, delay=0.0, lifetime=120):
        self.mode, self.delay = mode, delay
        self.open = self.peak = self.calls = 0
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self.loop)
            self.server = self.loop.run_until_complete(
                asyncio.start_unix_server(self.serve, path, backlog=4096))
            self.loop.call_later(lifetime, self.loop.stop)
            ready.set()
            self.loop.run_forever()

        threading.Thread(target=run, daemon=True).start()
        ready.wait()

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)

    async def serve(self, reader, writer):
        self.open += 1
        self.peak = max(self.peak, self.open)
        try:
            if self.mode == "busy":
                writer.write(b'{"jsonrpc":"2.0","id":null,'
                             b'"error":{"code":-32004,"message":"busy"}}\n')
                return
            while line := await reader.readline():
                request = json.loads(line)
                if request["method"] == "hello":
                    result = {"protocol": 1}
                else:
                    self.calls += 1
                    if self.mode == "hold":
                        await reader.read()
                        return
                    await asyncio.sleep(self.delay)
                    result = {"text": "did " + request["params"]["name"], "is_error": False}
                reply = {"jsonrpc": "2.0", "id": request["id"], "result": result}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            self.open -= 1
            writer.close()


def environment(home):
    run_dir = os.path.join(home, "run")
    os.mkdir(run_dir, 0o700)
    os.mkdir(os.path.join(run_dir, "com.tolvanmere.offline"), 0o700)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": home + "/data",
           "XDG_STATE_HOME": home + "/state", "XDG_CONFIG_HOME": home + "/config",
           "XDG_RUNTIME_DIR": run_dir, "TMPDIR": home}
    socket = os.path.join(run_dir, "com.tolvanmere.offline", f"bridge.{os.geteuid()}.sock")
    return env, socket


def call_line(request_id, name="job_status"):
    return (f'{{"jsonrpc":"2.0","id":{request_id},"method":"tools/call",'
            f'"params":{{"name":"{name}","arguments":{{}}}}}}\n').encode()


def mcp(env, stdin, limit_as=None, timeout=60):
    def limit():
        if limit_as:
            resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
    done = subprocess.run([EXE, "--mcp"], input=stdin, capture_output=True, env=env,
                          timeout=timeout, preexec_fn=limit)
    check("the server ends normally", done.returncode == 0, done.stderr)
    return done.stdout.decode().splitlines()


def threads_of(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def ids_are_echoed(env, socket):
    bridge = Bridge(socket, "answer")
    ids = ["18446744073709551616", "1e2", "-0", "-1.50E-3", "0", "null",
           r'"a\"b\\\u00e9\n"', '"caf\u00e9"', '[1,{"a":1e2}]']
    stdin = b""
    for raw in ids:
        stdin += f'{{"id":{raw},"method":"ping"}}\n'.encode()
        stdin += f'{{"id":{raw},"method":"nope"}}\n'.encode()
        stdin += call_line(raw)
    stdin += b'{ "id" : 12345678901234567890123 , "method" : "ping" }\n'
    lines = mcp(env, stdin)
    for raw in ids:
        for expected in (f'{{"id":{raw},"jsonrpc":"2.0","result":{{}}}}',
                         f'{{"error":{{"code":-32601,"message":"unknown method nope"}},"id":{raw},'
                         f'"jsonrpc":"2.0"}}',
                         f'{{"id":{raw},"jsonrpc":"2.0","result":{{"content":[{{"text":"did '
                         f'job_status","type":"text"}}],"isError":false}}}}'):
            check(f"id {raw} echoed", expected in lines, f"{expected!r} not in {lines!r}")
    check("a spaced request's id is echoed compact",
          '{"id":12345678901234567890123,"jsonrpc":"2.0","result":{}}' in lines, lines)
    bridge.stop()


def many_calls_under_an_address_space_cap(env, socket):
    bridge = Bridge(socket, "answer", delay=0.002)
    count = 5000
    stdin = b"".join(call_line(i) for i in range(count))
    proc = subprocess.Popen([EXE, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                  (3 << 30, 3 << 30)))
    peak = [0]

    def watch():
        while proc.poll() is None:
            peak[0] = max(peak[0], threads_of(proc.pid))
            time.sleep(0.05)
    watcher = threading.Thread(target=watch)
    watcher.start()
    began = time.monotonic()
    out, err = proc.communicate(stdin, timeout=120)
    took = time.monotonic() - began
    watcher.join()
    check("the capped server ends normally", proc.returncode == 0, err)
    replies = [json.loads(line) for line in out.decode().splitlines()]
    answered = sorted(r["id"] for r in replies)
    check(f"all {count} calls answered once ({took:.1f} s)", answered == list(range(count)),
          f"{len(answered)} replies")
    results = [r for r in replies if "result" in r]
    check("each answer is the tool's result or the busy error",
          all(r["result"]["content"][0]["text"] == "did job_status" for r in results)
          and all(r["error"]["code"] == MCP_BUSY and "busy" in r["error"]["message"]
                  for r in replies if "result" not in r), replies[:3])
    check(f"most calls went through ({len(results)} of {count})", len(results) > count // 2)
    check(f"calls run on a bounded pool ({peak[0]} threads at most)", 0 < peak[0] <= 40)
    check(f"and over a bounded set of connections ({bridge.peak})", bridge.peak <= 32)
    check("no process-level refusal reached stderr", b"not started" not in err, err)
    bridge.stop()


def a_busy_listener_answers_busy(env, socket):
    bridge = Bridge(socket, "busy")
    began = time.monotonic()
    lines = mcp(env, call_line(1))
    took = time.monotonic() - began
    reply = json.loads(lines[0])
    check("a listener that stays busy gives the busy text, not a start of the program",
          reply["result"] == {"content": [{"text": STAYED_BUSY, "type": "text"}], "isError": True},
          reply)
    check(f"after a brief wait ({took:.1f} s)", 1.5 <= took < 15)
    bridge.stop()


def a_client_that_leaves_ends_the_calls(env, socket):
    bridge = Bridge(socket, "hold")
    proc = subprocess.Popen([EXE, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    proc.stdin.write(b"".join(call_line(i) for i in range(20)))
    proc.stdin.flush()
    end = time.monotonic() + 30
    while bridge.calls < 20 and time.monotonic() < end:
        time.sleep(0.05)
    check("twenty calls wait at the bridge", bridge.calls == 20, bridge.calls)
    ready, _, _ = select.select([proc.stdout], [], [], 0)
    check("none answered yet", not ready)
    proc.stdin.close()
    proc.stdout.close()
    left = time.monotonic()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        check("the server ends once its client has gone", False)
    while bridge.open and time.monotonic() < left + 5:
        time.sleep(0.05)
    check(f"its connections close with it ({time.monotonic() - left:.1f} s)", bridge.open == 0,
          bridge.open)
    bridge.stop()


def main():
    for case in (ids_are_echoed, many_calls_under_an_address_space_cap,
                 a_busy_listener_answers_busy, a_client_that_leaves_ends_the_calls):
        with tempfile.TemporaryDirectory(dir="/tmp") as home:
            env, socket = environment(home)
            case(env, socket)
    print("mcp load test: passed")


if __name__ == "__main__":
    main()
