#!/usr/bin/python3
"""Runs late_reply_host on a display of its own, in temporary XDG folders.

    /usr/bin/python3 run_late_reply_e2e.py --binary build/bin/late_reply_host
"""
import argparse
import shutil
import subprocess
import sys
import tempfile

from harness import Processes, private_environment, start_xvfb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--deadline", type=int, default=240)
    args = parser.parse_args()
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="tolvanmere-late-reply-") as root:
        env = private_environment(root)
        try:
            env["DISPLAY"] = start_xvfb(procs, env)
            host = procs.start("late_reply_host", [args.binary], env=env)
            try:
                status = host.wait(timeout=args.deadline)
            except subprocess.TimeoutExpired:
                print("late reply host did not end in time", file=sys.stderr)
                status = 1
        finally:
            procs.stop_all()
            shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    print("late replies: " + ("passed" if status == 0 else f"FAILED (status {status})"))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
