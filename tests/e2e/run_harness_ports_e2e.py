#!/usr/bin/python3
"""Window sessions start on ports of their own and never hang.

Another process takes the port chosen for the program's automation connection, or the one chosen
for the driver, before they bind it: the session still reaches the program this harness started,
and the other listener is never connected to. A program that never listens, and one that listens
but never answers, end the start with a plain error instead of waiting for ever.

    /usr/bin/python3 run_harness_ports_e2e.py --binary build/bin/shell_test_host --screenshot p.png
"""
import contextlib
import io
import os
import socket
import sys
import tempfile

import harness
from harness import app_process, check, holds_listener, own_children, parse_options, run, \
    wait_for_app_page

# Which choice of a free port is handed one another process already listens on: the first is the
# program's automation port, the second the driver's.
TAKEN_CASES = (
    ("the program's automation port", 1),
    ("the driver's port", 2),
)

SILENT_PROGRAM = """#!/usr/bin/python3
import os, socket, time
port = int(os.environ["WEBKIT_INSPECTOR_SERVER"].rsplit(":", 1)[1])
s = socket.socket()
s.bind(("127.0.0.1", port))
s.listen()
time.sleep(600)
"""


def inspector_port(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry.startswith(b"WEBKIT_INSPECTOR_SERVER="):
                return int(entry.rsplit(b":", 1)[1])
    raise AssertionError(f"program {pid} was given no automation port")


def reaches_own_program(driver, context):
    wait_for_app_page(driver)
    pid = app_process(context)
    check(pid in own_children(), f"the window's program {pid} is this harness's own child")
    port = inspector_port(pid)
    check(holds_listener(pid, port), f"program {pid} itself serves its automation port {port}")


def taken_port_case(options, what, taken_call):
    squatter = socket.socket()
    squatter.bind(("127.0.0.1", 0))
    squatter.listen()
    taken = squatter.getsockname()[1]
    plain = harness.free_loopback_port
    calls = []

    def handing_out_a_taken_port():
        calls.append(1)
        return taken if len(calls) == taken_call else plain()

    harness.free_loopback_port = handing_out_a_taken_port
    try:
        status = run(f"e2e window session when {what} is taken", options.binary,
                     shot(options, f"taken-{taken_call}"), reaches_own_program,
                     deadline=options.deadline)
    finally:
        harness.free_loopback_port = plain
    check(status == 0, f"with {what} taken the session reached the program")
    check(len(calls) == 3, f"{what} was chosen again after the collision ({len(calls)} choices)")
    squatter.setblocking(False)
    try:
        squatter.accept()
        stranger_reached = True
    except BlockingIOError:
        stranger_reached = False
    squatter.close()
    check(not stranger_reached, f"nothing connected to the other process holding {what}")


def failing_start_case(options, what, binary, expected):
    captured = io.StringIO()
    with contextlib.redirect_stderr(captured):
        status = run(f"e2e window session with {what}", binary, shot(options, "failing"),
                     lambda driver, context: None, deadline=options.deadline)
    text = captured.getvalue()
    check(status == 1, f"a start with {what} failed")
    for words in expected:
        check(words in text, f"a start with {what} says {words!r}")


def shot(options, name):
    stem, ext = os.path.splitext(os.path.abspath(options.screenshot))
    return f"{stem}-{name}{ext}"


def main():
    options = parse_options(__doc__)
    for what, taken_call in TAKEN_CASES:
        taken_port_case(options, what, taken_call)
    failing_start_case(options, "a program that ends at once", "/bin/true",
                       ("the program did not listen on a loopback port of its own in 3 tries",))
    with tempfile.TemporaryDirectory(prefix="tolvanmere-silent-") as folder:
        silent = os.path.join(folder, "silent-program")
        with open(silent, "w") as f:
            f.write(SILENT_PROGRAM)
        os.chmod(silent, 0o700)
        harness.SESSION_START = 5
        failing_start_case(options, "a program that never answers", silent,
                           ("opened no session in 5 s", "trying once more with a fresh driver"))
    print("e2e window sessions on ports of their own: passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as error:
        print(f"FAILED: {error}", file=sys.stderr)
        sys.exit(1)
