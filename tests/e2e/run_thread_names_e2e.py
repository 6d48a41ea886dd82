#!/usr/bin/python3
"""Every thread the program starts carries a name of its own, and no process idles with a BLAS
pool: the real window, idle under Xvfb, and `--mcp` started beside it in the same private
folders, each read from /proc/<pid>/task/*/comm of the process this test started.

    /usr/bin/python3 run_thread_names_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import subprocess
import sys
import time

from harness import app_process, check, parse_options, run, wait_for_app_page

# Threads that libraries start and name themselves: Mesa's software renderer under Xvfb.
RENDERER_PREFIXES = ("llvmpipe",)
# Threads that libraries start while they are loaded, before the program's own code runs (the
# JavaScript engine's), began before the program's first thread, its log writer.
FIRST_OWN_THREAD = "log-writer"


def thread_names(pid):
    names = []
    task = f"/proc/{pid}/task"
    for tid in sorted(os.listdir(task), key=int):
        try:
            with open(f"{task}/{tid}/comm") as f:
                names.append((int(tid), f.read().rstrip("\n")))
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    return names


def start_ticks(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def unnamed_threads(pid):
    """The threads the program started that still carry the process's own name."""
    names = thread_names(pid)
    own = dict(names)[pid]
    # A start time counts in ticks of 10 ms: a library's load-time thread often shares its tick
    # with the log writer, so within one tick the kernel's thread ids, given out in order, decide.
    firsts = [(start_ticks(pid, tid), tid) for tid, name in names if name == FIRST_OWN_THREAD]
    began = min(firsts) if firsts else (start_ticks(pid, pid), pid)
    return [(tid, name) for tid, name in names
            if tid != pid and name == own and not name.startswith(RENDERER_PREFIXES)
            and (start_ticks(pid, tid), tid) > began], names


def check_window(driver, context):
    wait_for_app_page(driver)
    time.sleep(3)  # idle: whatever starts at start-up has started
    pid = app_process(context)
    # On a loaded machine start-up's short-lived work may still be running: the idle window is
    # the one once it has ended, so an unnamed thread counts only if it stays.
    deadline = time.monotonic() + 20
    unnamed, names = unnamed_threads(pid)
    while unnamed and time.monotonic() < deadline:
        time.sleep(0.5)
        unnamed, names = unnamed_threads(pid)
    print(f"window threads: {len(names)}: {sorted({n for _, n in names})}")
    check(not unnamed, f"every thread of the idle window is named ({unnamed})")
    check_mcp(context["binary"], context["env"])


def check_mcp(binary, env):
    proc = subprocess.Popen([binary, "--mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, start_new_session=True)
    try:
        proc.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n')
        proc.stdin.flush()
        reply = proc.stdout.readline()
        check(b'"id":1' in reply, f"--mcp answers a ping ({reply!r})")
        time.sleep(1)
        unnamed, names = unnamed_threads(proc.pid)
        print(f"--mcp threads: {len(names)}: {[n for _, n in names]}")
        # --mcp starts no log writer to tell load-time threads by: the JavaScript engine's one
        # thread may stay; OpenBLAS's pool would be one unnamed thread per processor.
        check(len(unnamed) <= 1, f"every thread of --mcp is named, no BLAS pool idles ({unnamed})")
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()


def main():
    options = parse_options(__doc__)

    def prepare(env):
        # Mesa's single-threaded software renderer: the threaded one starts a pool it leaves
        # unnamed, which is not the program's.
        env["GALLIUM_DRIVER"] = "softpipe"
        return {}

    return run("thread names", options.binary, options.screenshot, check_window, prepare=prepare,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
