#!/usr/bin/python3
"""Exports that meet a deletion or a kill in the real application: a job deleted 30 ms after its
export started gets no file in the user's folder (the export says so, or it succeeded and the file
is whole); the program killed between writing an export and giving it its name leaves a hidden
temporary, which the next start removes; and exports in the user's folders take the user's usual
mode, under a umask of 022 in the first run and of 002 in the second, while the program's own
folders stay private. Driven like run_editing_e2e.py (see harness.py); the first run stretches the
moment between writing and naming with TOLVANMERE_EXPORT_PAUSE_MS.

    /usr/bin/python3 run_export_faults_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import os
import signal
import stat
import sys
import tempfile
import time

from harness import (WAIT, app_process, check, check_private_files, invoke, parse_options, run,
                     same_profile, save_screenshot)
import library_tables as tables
from run_editing_e2e import (JOB_ID, SEGMENTS, data_dir, make_recording, seed_library,
                             wait_for_page, words_of)

PAUSE_MS = 400
TRIES = 6

# Starts the export, deletes the job `delay` ms later and answers both replies.
EXPORT_THEN_DELETE = """
const [request, delay, done] = arguments;
const ipc = window.__TOLVANMERE_IPC__;
const settle = (p) => p.then((value) => ({ ok: true, value }),
                             (error) => ({ ok: false, error: String(error.message || error) }));
const exported = settle(ipc.invoke("export_job", { request }));
const deleted = new Promise((resolve) => setTimeout(
  () => settle(ipc.invoke("delete_job", { jobId: request.job_id })).then(resolve), delay));
Promise.all([exported, deleted]).then(([e, d]) => done({ exported: e, deleted: d }));
"""

# Starts an export and answers at once, without waiting for it.
EXPORT_AND_GO_ON = """
const [request, done] = arguments;
window.__TOLVANMERE_IPC__.invoke("export_job", { request }).catch(() => {});
done(true);
"""


def documents(context, name):
    return os.path.join(context["env"]["HOME"], "Documents", name)


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def seed_race_jobs(context, prefix):
    """Jobs with a transcript each, one per try of the race."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        for n in range(TRIES):
            job = f"{prefix}-{n}"
            tables.insert(library, "jobs", id=job, name=f"Race {n}",
                          original_path=context["recording"], language="en",
                          diarization_enabled=1, max_speakers=0, status="done", created_at=now,
                          updated_at=now, finished_at=now)
            tables.insert_rows(
                library, "segments",
                ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
                 "words_json"],
                [(job, i, start, end, speaker, text, json.dumps(words_of(start, end, text)))
                 for i, (speaker, start, end, text) in enumerate(SEGMENTS)])
    library.close()


def race_with_deletes(driver, context, prefix, delays):
    seed_race_jobs(context, prefix)
    for n in range(TRIES):
        job = f"{prefix}-{n}"
        folder = documents(context, job)
        delay = delays[n % len(delays)]
        request = {"job_id": job, "format": "docx" if n % 3 else "json", "dest_dir": folder}
        replies = driver.execute_async_script(EXPORT_THEN_DELETE, request, delay)
        exported, deleted = replies["exported"], replies["deleted"]
        check(deleted["ok"], f"try {n}: the job is deleted ({deleted})")
        left = listing(folder)
        if exported["ok"]:
            check(left == [os.path.basename(exported["value"]["path"])],
                  f"try {n}: the export that succeeded left its whole file alone: {left}")
        else:
            check(exported["error"] == f"job not found: {job}" and left == [],
                  f"try {n}: the export that lost the race says so and leaves nothing: "
                  f"{exported['error']!r}, {left}")


def export_modes(driver, context, folder_name, umask):
    folder = documents(context, folder_name)
    reply = invoke(driver, "export_job", {"request": {"job_id": JOB_ID, "format": "txt",
                                                      "dest_dir": os.path.join(folder, "new")}})
    check(reply["ok"], f"the export under umask {umask:03o} succeeds: {reply}")
    path = reply["value"]["path"]
    check(mode_of(path) == 0o666 & ~umask and mode_of(os.path.dirname(path)) == 0o777 & ~umask,
          f"under umask {umask:03o} the export is {oct(mode_of(path))} and its new folder "
          f"{oct(mode_of(os.path.dirname(path)))}, as the user's own files would be")


def first_run(driver, context):
    wait_for_page(driver)
    seed_library(context)
    # Deleted at once, or while the written file waits for its name.
    race_with_deletes(driver, context, "paused", (30, PAUSE_MS // 2))
    export_modes(driver, context, "modes-022", 0o022)
    save_screenshot(driver, context["screenshot"])

    folder = documents(context, "killed")
    driver.execute_async_script(EXPORT_AND_GO_ON, {"job_id": JOB_ID, "format": "docx",
                                                   "dest_dir": folder})
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not any(n.startswith(".tmp") for n in listing(folder)):
        time.sleep(0.01)
    program = app_process(context)
    os.kill(program, signal.SIGKILL)
    left = listing(folder)
    check(len(left) == 1 and left[0].startswith(".tmp"),
          f"the program was killed between writing the export and naming it: {left}")


def second_run(driver, context):
    wait_for_page(driver)
    left = listing(documents(context, "killed"))
    check(left == [], f"the next start removed what the killed export left: {left}")
    race_with_deletes(driver, context, "quick", (30, 0, 5, 60))
    export_modes(driver, context, "modes-002", 0o002)
    check_private_files(context)
    save_screenshot(driver, context["screenshot"])


def with_pause(prepare):
    def prepared(env):
        context = prepare(env)
        env["TOLVANMERE_EXPORT_PAUSE_MS"] = str(PAUSE_MS)
        return context
    return prepared


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-export-faults-") as profile:
        prepare = same_profile(profile, {"recording": make_recording(profile), "kept": {}},
                               sound=True)
        was = os.umask(0o022)
        try:
            status = run("e2e export faults", options.binary,
                         os.path.join(out, "export_faults_first.png"), first_run,
                         prepare=with_pause(prepare), deadline=options.deadline)
            os.umask(0o002)
            return status or run("e2e export faults after a restart", options.binary,
                                 options.screenshot, second_run, prepare=prepare,
                                 deadline=options.deadline)
        finally:
            os.umask(was)


if __name__ == "__main__":
    sys.exit(main())
