#!/usr/bin/python3
"""Start-up benchmark: launches the real program under Xvfb five times, each on a fresh home, and
prints the time from the program's exec to the first drawn library view (the page's
"library-drawn" mark), then the idle memory of all its processes (the program and the web
processes it started): the sum of their RSS and of their PSS.

    bench/startup_bench.py build/bin/tolvanmere [--runs 5] [--idle 8]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

TARGET_START_S = 1.5
TARGET_MEMORY_MIB = 500
CLK_TCK = os.sysconf("SC_CLK_TCK")

DRAWN = """
const mark = performance.getEntriesByName("library-drawn")[0];
return mark ? performance.timeOrigin + mark.startTime : null;
"""
# Where the page's own time went, in ms after its time origin (the navigation's start).
PAGE_STEPS = """
const nav = performance.getEntriesByType("navigation")[0];
const at = (name) => (nav && nav[name] > 0 ? Math.round(nav[name]) : null);
return { origin: performance.timeOrigin, response_end: at("responseEnd"),
         dom_content_loaded: at("domContentLoadedEventEnd"), load: at("loadEventEnd") };
"""


def parents():
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    found[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return found


def descendants(root):
    tree = parents()
    family, grew = {root}, True
    while grew:
        grew = False
        for pid, ppid in tree.items():
            if ppid in family and pid not in family:
                family.add(pid)
                grew = True
    return family


def program_pid(binary):
    for pid in descendants(os.getpid()):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == binary:
                return pid
        except OSError:
            pass
    raise RuntimeError("the program's process was not found")


def started_at(pid):
    """The process's start on the boot clock, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[19]) / CLK_TCK


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as status:
                rss += next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                pss += next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass  # a process without memory of its own (a zombie, a kernel thread) adds nothing
    return rss, pss


def names(pids):
    out = []
    for pid in sorted(pids):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                out.append(comm.read().strip())
        except OSError:
            pass
    return out


def measure(binary, idle_s, figures):
    def checks(driver, context):
        pid = program_pid(context["binary"])
        drawn_epoch = WebDriverWait(driver, harness.WAIT).until(
            lambda d: d.execute_script(DRAWN), "the library view was never drawn") / 1000
        boot_to_epoch = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
        exec_at = started_at(pid)
        start = drawn_epoch - boot_to_epoch - exec_at
        steps = driver.execute_script(PAGE_STEPS)
        page_start = steps["origin"] / 1000 - boot_to_epoch - exec_at
        print(f"  exec to the page's navigation {page_start * 1000:.0f} ms; then response end "
              f"{steps['response_end']} ms, DOM content loaded {steps['dom_content_loaded']} ms, "
              f"library drawn {(drawn_epoch - steps['origin'] / 1000) * 1000:.0f} ms", flush=True)
        time.sleep(idle_s)
        family = descendants(pid)
        rss, pss = memory_kib(family)
        figures.append({"start_s": start, "rss_kib": rss, "pss_kib": pss, "processes": names(family)})
        print(f"run {len(figures)}: first library view after {start * 1000:.0f} ms; "
              f"idle memory RSS {rss / 1024:.0f} MiB, PSS {pss / 1024:.0f} MiB "
              f"over {len(family)} processes ({', '.join(names(family))})", flush=True)

    screenshot = os.path.join(os.path.dirname(binary), "..", "bench", "startup.png")
    return harness.run("startup run", binary, screenshot, checks, deadline=180)


def verdict(met):
    """What the C++ benches print beside a target (bench/bench_check.hpp)."""
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=float, default=8.0, help="seconds of idle before memory is read")
    args = parser.parse_args()
    binary = os.path.realpath(args.binary)
    figures = []
    for _ in range(args.runs):
        if measure(binary, args.idle, figures) != 0:
            return 1
    start = statistics.median(f["start_s"] for f in figures)
    rss = statistics.median(f["rss_kib"] for f in figures) / 1024
    pss = statistics.median(f["pss_kib"] for f in figures) / 1024
    verdicts = [start < TARGET_START_S, pss < TARGET_MEMORY_MIB]
    print(f"start-up to the first drawn library view, median of {len(figures)}: {start * 1000:.0f} ms "
          f"(target under {TARGET_START_S * 1000:.0f} ms: {verdict(verdicts[0])})")
    print(f"idle memory across all processes, median: RSS sum {rss:.0f} MiB, PSS sum {pss:.0f} MiB "
          f"(target under {TARGET_MEMORY_MIB} MiB: {verdict(verdicts[1])})")
    if not all(verdicts):
        print("MISSED: at least one target above was not met")
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main())
