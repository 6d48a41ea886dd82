#!/usr/bin/python3
"""A start that finds the library's lock left by a copy that ended without closing it, for each
way a lock is known stale: a process of this computer that is gone (a crash), a process of an
earlier boot of this computer (a power loss), another computer's copy whose heartbeat stopped
long ago. The start takes the lock over and opens the library; its main window says that it
did, whose lock it was and why it was stale; the lock names this copy from then on, and the
library works.

    /usr/bin/python3 run_lock_takeover_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import socket
import subprocess
import sys
import time
import uuid

from harness import check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import DATA

OTHER_HOST = "lab-pc-07"
TAKEN_OVER = "This copy has taken the library over."


def first_line(path):
    try:
        with open(path) as f:
            return f.readline().strip()
    except OSError:
        return ""


def this_machine():
    return {
        "host": socket.gethostname(),
        "machine_id": first_line("/etc/machine-id") or first_line("/var/lib/dbus/machine-id"),
        "boot_id": first_line("/proc/sys/kernel/random/boot_id"),
        "pid_ns": os.readlink("/proc/self/ns/pid"),
    }


def gone_pid():
    """The id of a process of this machine that has ended."""
    done = subprocess.Popen(["/bin/true"])
    done.wait()
    return done.pid


def crashed_here():
    holder = dict(this_machine(), pid=gone_pid(), start_ticks=1)
    words = (f"by Tolvanmere on this computer ({holder['host']}) (process {holder['pid']}), but "
             "that process is no longer running")
    return holder, words


def earlier_boot():
    holder = dict(this_machine(), boot_id=str(uuid.uuid4()), pid=os.getpid(), start_ticks=1)
    words = (f"by Tolvanmere on this computer ({holder['host']}) (process {holder['pid']}), but "
             "that process ran before this computer last started")
    return holder, words


def silent_elsewhere():
    holder = {"host": OTHER_HOST, "machine_id": "0" * 32, "boot_id": str(uuid.uuid4()),
              "pid_ns": "pid:[4026531836]", "pid": 4242, "start_ticks": 1234}
    words = (f"by Tolvanmere on {OTHER_HOST} (process 4242), but that copy has been silent for "
             "10 minutes")
    return holder, words


CASES = [
    ("a crash on this computer", crashed_here, 0),
    ("a power loss of this computer", earlier_boot, 0),
    ("another computer gone silent", silent_elsewhere, 10 * 60),
]


def write_lock(folder, holder, silent_s):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    fields = dict(holder, token=str(uuid.uuid4()), beat=17,
                  beat_at_ms=int((time.time() - silent_s) * 1000))
    order = ["host", "machine_id", "boot_id", "pid_ns", "pid", "start_ticks", "token", "beat",
             "beat_at_ms"]
    path = os.path.join(folder, "library.sqlite3.lock")
    with open(path, "w") as f:
        f.write("".join(f"{k}={fields[k]}\n" for k in order) + "end\n")
    if silent_s:
        then = time.time() - silent_s
        os.utime(path, (then, then))


def checks_for(words):
    def checks(driver, context):
        wait_for_app_page(driver)
        deadline = time.monotonic() + 30
        notices = []
        while time.monotonic() < deadline:
            notices = driver.execute_script(
                "return [...document.querySelectorAll('[data-plain-notice]')]"
                ".map(n => n.innerText)")
            if any(TAKEN_OVER in n for n in notices):
                break
            time.sleep(0.2)
        check(any(words in n and TAKEN_OVER in n and "ended without closing the library" in n
                  for n in notices),
              f"the window says whose lock was taken over and why ({words!r}): {notices}")
        lock_path = os.path.join(context["env"]["XDG_DATA_HOME"], DATA, "library.sqlite3.lock")
        with open(lock_path) as f:
            lock = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        check(lock.get("pid") == str(context["app_pid"]) and
              lock.get("host") == socket.gethostname(),
              f"the lock names this copy now: {lock}")
        reply = invoke(driver, "create_folder", {"request": {"name": "After the crash"}})
        check(reply["ok"], f"the library is written as usual: {reply}")
        save_screenshot(driver, context["screenshot"])
    return checks


def main():
    options = parse_options(__doc__)
    base = os.path.splitext(options.screenshot)[0]
    failed = 0
    for name, make, silent_s in CASES:
        holder, words = make()

        def prepare(env, holder=holder, silent_s=silent_s):
            write_lock(os.path.join(env["XDG_DATA_HOME"], DATA), holder, silent_s)
            return {}

        failed |= run(f"e2e a stale lock taken over: {name}", options.binary,
                      f"{base}_{name.replace(' ', '_')}.png", checks_for(words), prepare=prepare,
                      deadline=options.deadline)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
