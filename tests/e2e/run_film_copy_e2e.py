#!/usr/bin/python3
"""A project's film copy (the copy the player plays of a film it cannot play as it is) is tied to
its project for its whole life, on the real program: a WMV film is transcribed, and while the
copy the program then makes of it is being written,

- the project is deleted, with a second attempt at the copy already asked for: the copy's
  converter is stopped, and nothing any attempt wrote is left in the playback folder, then or
  later;
- the source is renamed and the project pointed at the new name: the copy being made becomes
  the copy of the renamed source, which the player is given, and no second copy is made.

    /usr/bin/python3 run_film_copy_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

from harness import (WAIT, check, invoke, live_children, parse_options, run, save_screenshot,
                     wait_for_app_page)
from run_app_e2e import DATA, install_speech_models, job_rows

FILM_SECONDS = 50
LANDS_WITHIN = 20  # how long a stopped attempt might still take to write, were it not stopped


def make_film(path):
    """A film the player cannot play as it is (WMV), large enough that its copy takes a while."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate=30:duration={FILM_SECONDS}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=16000:duration="
                    f"{FILM_SECONDS}",
                    "-c:v", "wmv2", "-b:v", "6M", "-c:a", "wmav2", "-shortest", path], check=True)


def prepare(env):
    root = tempfile.mkdtemp(prefix="film-copy-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
    install_speech_models(env, root)
    films = {}
    for name in ("deleted", "renamed"):
        films[name] = os.path.join(root, f"{name}.wmv")
        make_film(films[name])
    return {"films": films}


def playback_dir(context):
    return os.path.join(context["env"]["XDG_DATA_HOME"], DATA, "playback")


def copies_of(context, job_id):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(playback_dir(context),
                                                                      f"{job_id}-*")))


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for child in live_children(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def converters_for(context, job_id):
    """The program's processes writing a copy of the job (found below the program's pid)."""
    running = []
    for pid in descendants(context["app_pid"]):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if any(os.path.basename(a).startswith(f"{job_id}-") and ".partial" in a for a in argv):
            running.append(pid)
    return running


def transcribed(driver, context, film):
    reply = invoke(driver, "enqueue_job", {"request": {"path": film}})
    check(reply["ok"], f"{os.path.basename(film)} was taken: {reply}")
    job_id = reply["value"]["job_id"]
    deadline = time.monotonic() + 240
    while time.monotonic() < deadline:
        rows = job_rows(context, "jobs", ["status"], {"id": job_id})
        if rows and rows[0][0] in ("done", "error", "cancelled"):
            return job_id
        time.sleep(0.5)
    raise AssertionError(f"the job {job_id} never ended")


def copy_under_way(driver, context, job_id):
    """Asks for the player's file and waits until the copy's converter writes."""
    reply = invoke(driver, "playback_source", {"jobId": job_id})
    check(reply["ok"], f"the player asks for the project's file: {reply}")
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if converters_for(context, job_id) and any(c.endswith(".partial")
                                                    for c in copies_of(context, job_id)):
            return
        time.sleep(0.1)
    raise AssertionError(f"no copy of the film was being made: {copies_of(context, job_id)}")


def deleted_while_copied(driver, context):
    job_id = transcribed(driver, context, context["films"]["deleted"])
    copy_under_way(driver, context, job_id)
    # A second attempt, asked for before the delete, waits for its turn.
    reply = invoke(driver, "playback_source", {"jobId": job_id})
    check(reply["ok"], f"a second attempt is asked for: {reply}")
    converters = converters_for(context, job_id)
    reply = invoke(driver, "delete_job", {"jobId": job_id})
    check(reply["ok"], f"the project is deleted: {reply}")
    deadline = time.monotonic() + WAIT
    while converters_for(context, job_id) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not converters_for(context, job_id),
          f"the copy's converter was stopped (it was {converters})")
    # Whenever a stopped or waiting attempt would still land, nothing it wrote stays.
    deadline = time.monotonic() + LANDS_WITHIN
    while time.monotonic() < deadline:
        check(not converters_for(context, job_id), "no later attempt starts a converter")
        time.sleep(0.5)
    check(copies_of(context, job_id) == [],
          f"nothing of the copy is left: {copies_of(context, job_id)}")
    print("  deleted during its copy: converter stopped, nothing left", flush=True)


def renamed_while_copied(driver, context):
    film = context["films"]["renamed"]
    job_id = transcribed(driver, context, film)
    copy_under_way(driver, context, job_id)
    moved = os.path.join(os.path.dirname(film), "renamed, the final cut.wmv")
    os.rename(film, moved)
    reply = invoke(driver, "relink_job_media",
                   {"request": {"job_id": job_id, "path": moved, "copy_into_library": False}})
    check(reply["ok"], f"the project is pointed at the renamed film: {reply}")
    deadline = time.monotonic() + 240
    while converters_for(context, job_id) and time.monotonic() < deadline:
        time.sleep(0.2)
    reply = invoke(driver, "playback_source", {"jobId": job_id})
    check(reply["ok"] and os.path.dirname(reply["value"]) == playback_dir(context),
          f"the player is given the copy, not the film to copy again: {reply}")
    time.sleep(3)  # a second copy would be under way by now
    check(not converters_for(context, job_id), "no second copy is being made")
    copies = copies_of(context, job_id)
    check(copies == [os.path.basename(reply["value"])] and copies[0].endswith(".mp4"),
          f"the one copy in the playback folder is the one played: {copies}")
    print(f"  renamed during its copy: {copies[0]} plays", flush=True)


def checks(driver, context):
    wait_for_app_page(driver)
    deleted_while_copied(driver, context)
    renamed_while_copied(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    return run("e2e a film's copy and its project", options.binary, options.screenshot, checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
