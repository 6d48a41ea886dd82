#!/usr/bin/python3
"""The program inside a memory limit, in the real window: a cgroup of 1 GiB made below this
test's own (version 2, else the version 1 memory controller) holds the program and what it
starts. The program reports the limit as its memory (detect_hardware) and chooses the low-memory
profile; a 200 MB text, whose reading cannot fit, is refused before it starts in words that name
memory, the program still running; a text that fits imports whole within the limit.

Where no such cgroup can be made (no rights, no memory controller), the test says why and passes
as skipped.

    /usr/bin/python3 run_memory_limit_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import shutil
import stat
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

from harness import app_process, check, invoke, parse_options, run, save_screenshot, wait_until
from run_editing_e2e import wait_for_page
from run_app_e2e import job_rows
from run_import_faults_e2e import hand_over, whole_once, write_text

LIMIT = 1 << 30
CGROUP = "/sys/fs/cgroup"


def own_cgroups():
    """{controller or "": path} of this process, from /proc/self/cgroup."""
    found = {}
    with open("/proc/self/cgroup", encoding="utf-8") as lines:
        for line in lines:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            if number == "0":
                found[""] = path
            for name in controllers.split(","):
                found[name] = path
    return found


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


class LimitedCgroup:
    """A child cgroup with a memory limit; `procs` is the file a process joins it through."""

    def __init__(self, name):
        self.dir = None
        self.procs = None
        self.why_not = None
        own = own_cgroups()
        tries = []
        if "" in own:
            tries.append(("version 2", self._v2, os.path.join(CGROUP, own[""].lstrip("/"))))
        if "memory" in own:
            tries.append(("version 1", self._v1,
                          os.path.join(CGROUP, "memory", own["memory"].lstrip("/"))))
        reasons = []
        for label, make, parent in tries:
            try:
                make(parent, name)
                return
            except OSError as error:
                self.remove()
                reasons.append(f"{label} under {parent}: {error}")
        self.why_not = "; ".join(reasons) or "this process is in no cgroup"

    def _v2(self, parent, name):
        with open(os.path.join(parent, "cgroup.controllers"), encoding="utf-8") as f:
            if "memory" not in f.read().split():
                raise OSError("the memory controller is not given to this cgroup")
        self.dir = os.path.join(parent, name)
        os.mkdir(self.dir)
        with open(os.path.join(self.dir, "cgroup.controllers"), encoding="utf-8") as f:
            if "memory" not in f.read().split():
                write(os.path.join(parent, "cgroup.subtree_control"), "+memory")
        write(os.path.join(self.dir, "memory.max"), str(LIMIT))
        if os.path.exists(os.path.join(self.dir, "memory.swap.max")):
            write(os.path.join(self.dir, "memory.swap.max"), "0")
        self.procs = os.path.join(self.dir, "cgroup.procs")

    def _v1(self, parent, name):
        self.dir = os.path.join(parent, name)
        os.mkdir(self.dir)
        write(os.path.join(self.dir, "memory.limit_in_bytes"), str(LIMIT))
        self.procs = os.path.join(self.dir, "cgroup.procs")

    def remove(self):
        """Removes the cgroup once the processes the run started have left it."""
        if not self.dir or not os.path.isdir(self.dir):
            return
        deadline = time.monotonic() + 30
        while True:
            try:
                os.rmdir(self.dir)
                return
            except OSError:
                if time.monotonic() > deadline:
                    print(f"warning: cgroup {self.dir} could not be removed", file=sys.stderr)
                    return
                time.sleep(0.2)


def launcher(folder, binary, procs):
    """A script that puts itself into the cgroup and becomes the program (same process id)."""
    path = os.path.join(folder, "tolvanmere-limited")
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"#!/bin/sh\necho $$ > '{procs}' || exit 97\nexec '{os.path.abspath(binary)}' \"$@\"\n")
    os.chmod(path, stat.S_IRWXU)
    return path


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def finished(context, job_id, seconds):
    """(status, failure code, message) of the import once it has ended."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        rows = job_rows(context, "jobs", ["status", "failure_code", "error_message"],
                        {"id": job_id})
        if rows and rows[0][0] in ("done", "error", "cancelled"):
            return rows[0]
        time.sleep(0.5)
    raise AssertionError(f"the import {job_id} never ended")


def within_limit(driver, context):
    wait_for_page(driver)
    reply = invoke(driver, "detect_hardware")
    check(reply["ok"], f"detect_hardware answered: {reply}")
    hardware = reply["value"]["hardware"]
    print(f"  detect_hardware: total {hardware['total_mem_mib']} MiB, available "
          f"{hardware['avail_mem_mib']} MiB", flush=True)
    check(hardware["total_mem_mib"] <= LIMIT >> 20,
          f"the limit is the program's memory ({hardware['total_mem_mib']} MiB)")
    check(hardware["avail_mem_mib"] < LIMIT >> 20, "less than the limit is free")
    check(reply["value"]["recommended_profile"] == "LowMemory",
          f"the profile fits the limit ({reply['value']['recommended_profile']})")

    big = os.path.join(context["root"], "harbour-archive.txt")
    write_text(big, 700_000)  # about 200 MB
    job_id = hand_over(context, big)
    status, code, message = finished(context, job_id, 240)
    print(f"  the 200 MB text: {status}, {code}, {message!r}", flush=True)
    check(alive(app_process(context)), "the program is still running")
    check(status == "error" and code == "out_of_memory"
          and (message or "").startswith("Not enough memory to import harbour-archive.txt"),
          f"the text that cannot fit is refused in words that name memory ({status}, {code})")
    row = f"tr[data-job-id='{job_id}'][data-status=error]"
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, row),
               "the library never showed the refused import")
    shown = driver.execute_script("return arguments[0].textContent",
                                  driver.find_element(By.CSS_SELECTOR, row))
    check("memory" in shown.lower() and "Report this" not in shown,
          f"the library says memory, not a fault to report: {shown!r}")

    small = os.path.join(context["root"], "short-note.txt")
    write_text(small, 40_000)  # about 12 MB
    small_id = hand_over(context, small)
    status, code, _ = finished(context, small_id, 240)
    check(status == "done", f"a text that fits imports within the limit ({status}, {code})")
    check(whole_once(context, small_id, 40_000), "every paragraph of it is stored once")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    cgroup = LimitedCgroup(f"tolvanmere-e2e-{os.getpid()}")
    if cgroup.why_not:
        print(f"e2e memory limit: skipped, no memory-limited cgroup can be made here "
              f"({cgroup.why_not})")
        return 0
    folder = tempfile.mkdtemp(prefix="tolvanmere-limit-")
    try:
        binary = launcher(folder, options.binary, cgroup.procs)
        return run("e2e memory limit", binary, options.screenshot, within_limit,
                   deadline=options.deadline)
    finally:
        cgroup.remove()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
