#!/usr/bin/python3
"""The native-messaging host as a browser runs it: `tolvanmere --native-messaging-host <browser>`
with the browsers' framing (a 32-bit little-endian length, then that many bytes of JSON) on its
standard input and output, and the presence file it keeps in the application's data folder.

    /usr/bin/python3 run_host_framing.py --binary build/bin/tolvanmere
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

APP = "com.tolvanmere.offline"
FAILURES = []


def check(condition, message):
    print(("ok: " if condition else "FAILED: ") + message)
    if not condition:
        FAILURES.append(message)


def frame(payload: bytes) -> bytes:
    return struct.pack("<I", len(payload)) + payload


def read_frame(stream):
    header = stream.read(4)
    if len(header) < 4:
        return None
    (length,) = struct.unpack("<I", header)
    return stream.read(length)


class Host:
    def __init__(self, binary, home, browser):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.presence = os.path.join(home, "data", APP, f"meeting-extension-{browser.lower()}.json")
        self.process = subprocess.Popen([binary, "--native-messaging-host", browser], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def send(self, payload: bytes):
        self.process.stdin.write(frame(payload))
        self.process.stdin.flush()

    def ack(self):
        return read_frame(self.process.stdout)

    def finish(self, timeout=20):
        self.process.stdin.close()
        code = self.process.wait(timeout=timeout)
        return code, self.process.stderr.read().decode()

    def status(self):
        with open(self.presence) as f:
            return json.load(f)


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if condition():
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return False


def conversation(binary, home):
    host = Host(binary, home, "Chrome")
    check(wait_for(lambda: host.status()["label"] is None),
          "the host publishes no meeting as soon as it starts")
    folder = os.path.dirname(host.presence)
    check(os.stat(folder).st_mode & 0o777 == 0o700, "the presence file's folder is private")
    first = host.status()["updated_at_ms"]

    entered = json.dumps({"type": "meeting_entered", "tab_id": 42,
                          "url": "https://meet.google.com/abc-defg-hij"}).encode()
    host.send(entered)
    reply = host.ack()
    check(reply == b'{"bytes":%d,"type":"ack"}' % len(entered), f"a meeting tab is acknowledged: {reply!r}")
    status = host.status()
    check(status["label"] == "Google Meet" and status["updated_at_ms"] >= first,
          f"the presence file names the meeting and is refreshed: {status}")
    check(list(status) == ["label", "updated_at_ms"], "the file keeps its keys in order")

    for payload in (b"not json", b"", json.dumps({"type": "meeting_left"}).encode(),
                    "{\"type\":\"meeting_entered\",\"tab_id\":1,\"url\":\"\u00e9\"}".encode()):
        reply = host.ack() if host.send(payload) is None else None
        check(reply == b'{"bytes":%d,"type":"ack"}' % len(payload),
              f"an odd message of {len(payload)} bytes is acknowledged: {reply!r}")
    check(host.status()["label"] == "Google Meet", "odd messages leave the meeting as it was")

    host.send(json.dumps({"type": "meeting_left", "tab_id": 42}).encode())
    host.ack()
    check(host.status()["label"] is None, "leaving the meeting clears the label")
    host.send(entered)
    host.ack()
    code, errors = host.finish()
    check(code == 0, f"the host ends normally when the browser closes its input ({code}, {errors!r})")
    check(host.status()["label"] is None, "a closed host leaves no meeting behind")
    check("tab 42 entered Google Meet" in errors and "ignoring an unrecognised 8-byte message" in errors,
          "decisions are logged on standard error")
    check(not leftovers(host.presence), "no temporary file is left")


def leftovers(presence):
    folder, name = os.path.split(presence)
    return [f for f in os.listdir(folder) if f.startswith(name + ".tmp")]


def two_hosts(binary, home):
    """Two hosts of one browser (two profiles) publish at the same time; a reader beside them
    never finds the published file empty or half-written."""
    hosts = [Host(binary, home, "Brave") for _ in range(2)]
    check(wait_for(lambda: hosts[0].status()["label"] is None), "both hosts publish at start")
    stop = threading.Event()
    seen = {"reads": 0, "bad": []}

    def read_all_the_time():
        while not stop.is_set():
            try:
                with open(hosts[0].presence, "rb") as f:
                    body = f.read()
            except FileNotFoundError:
                continue
            seen["reads"] += 1
            try:
                json.loads(body)
            except ValueError:
                seen["bad"].append(body)

    def talk(host, tab):
        for i in range(400):
            kind = "meeting_entered" if i % 2 == 0 else "meeting_left"
            host.send(json.dumps({"type": kind, "tab_id": tab,
                                  "url": "https://meet.google.com/abc-defg-hij"}).encode())
            host.ack()

    reader = threading.Thread(target=read_all_the_time)
    reader.start()
    talkers = [threading.Thread(target=talk, args=(host, n)) for n, host in enumerate(hosts)]
    for t in talkers:
        t.start()
    for t in talkers:
        t.join()
    stop.set()
    reader.join()
    codes = [host.finish()[0] for host in hosts]
    check(codes == [0, 0], f"both hosts end normally ({codes})")
    check(seen["reads"] > 100 and not seen["bad"],
          f"{seen['reads']} reads during 1,600 publishes never found an empty or partial file"
          + (f": {seen['bad'][:3]!r}" if seen["bad"] else ""))
    check(not leftovers(hosts[0].presence), "no temporary file of either host is left")


def refusals(binary, home):
    # A length over 1 MiB ends the host at once; nothing is read or answered.
    host = Host(binary, home, "firefox")
    host.send(json.dumps({"type": "meeting_entered", "tab_id": 3, "url": "https://acme.zoom.us/j/1"}).encode())
    host.ack()
    host.process.stdin.write(struct.pack("<I", 1048577) + b"{}")
    host.process.stdin.flush()
    code, errors = host.finish()
    check(code == 1 and "native messaging host error: message too large: 1048577 bytes" in errors,
          f"an oversized message ends the host with its error ({code}, {errors!r})")
    check(host.process.stdout.read() == b"", "an oversized message is not answered")
    check(host.status()["label"] is None, "the host's end clears the meeting after an error")

    # A message cut short by the browser.
    host = Host(binary, home, "firefox")
    host.process.stdin.write(struct.pack("<I", 50) + b'{"type":')
    code, errors = host.finish()
    check(code == 1 and "native messaging host error: read payload:" in errors,
          f"a truncated message ends the host with its error ({code}, {errors!r})")

    # The largest message allowed is read and answered.
    host = Host(binary, home, "edge")
    big = b'{"type":"x","pad":"' + b"a" * (1048576 - 21) + b'"}'
    host.send(big)
    reply = host.ack()
    code, _ = host.finish()
    check(len(big) == 1048576 and reply == b'{"bytes":1048576,"type":"ack"}' and code == 0,
          f"a message of exactly 1 MiB is acknowledged ({reply!r}, {code})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvanmere-nm-") as home:
        conversation(os.path.abspath(options.binary), home)
        refusals(os.path.abspath(options.binary), home)
        two_hosts(os.path.abspath(options.binary), home)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    print("native-messaging framing: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
