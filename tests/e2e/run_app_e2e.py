#!/usr/bin/python3
"""Drives the real Tolvanmere application end to end: the built executable with the embedded
interface in its main window, under Xvfb through WebKitWebDriver (see harness.py).

    /usr/bin/python3 run_app_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import argparse
import functools
import hashlib
import http.server
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import APP_ORIGIN, WAIT, check, invoke, run, save_screenshot

DATA = "com.tolvanmere.offline"
JOB_ID = "6f1c2a9e-2b7d-4c1e-9a51-0d3f4b7e8c21"

# Records every event the shell hands the page and passes it on to the interface, also when the
# interface installs its own dispatch later.
RECORD_EVENTS = """
const ipc = window.__TOLVANMERE_IPC__;
if (!window.__events) {
  window.__events = [];
  let deliver = ipc.dispatch;
  const recorder = function (event, payload, target) {
    window.__events.push({ event, payload });
    return deliver ? deliver.apply(this, arguments) : undefined;
  };
  Object.defineProperty(ipc, "dispatch", {
    configurable: true,
    get: () => recorder,
    set: (next) => { deliver = next; },
  });
}
"""


def recorded(driver, name):
    return driver.execute_script(
        "return window.__events.filter((e) => e.event === arguments[0]);", name)


def wait_for_recorded(driver, name):
    return WebDriverWait(driver, WAIT).until(lambda d: recorded(d, name) or False,
                                             f"event {name} never arrived")


def data_dir(context):
    return os.path.join(context["env"]["XDG_DATA_HOME"], DATA)


def second_launch(context, *args, cwd):
    """Starts the program again as a user would; it must hand over and end by itself."""
    done = subprocess.run([context["binary"], *args], env=context["env"], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    return done.returncode


def add_job(context):
    """A job row written beside the running application, as another writer of the library."""
    library = sqlite3.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        library.execute(
            "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
            "max_speakers, status, created_at, updated_at) "
            "VALUES (?, 'Linked job', '/nowhere/a.wav', 'en', 0, 0, 'done', ?, ?)",
            (JOB_ID, now, now))
    library.close()


def check_page_and_commands(driver):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return document.readyState") == "complete",
        "the main window never showed the application page")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return document.querySelector('nav, aside') !== null"),
        "the application shell never rendered its navigation")
    check(True, "the main window shows the embedded interface with its navigation")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[role=dialog][data-onboarding-step]"),
        "the first-run tour never opened on the first start")
    click(driver, "//*[@role='dialog']//button[@aria-label='Close onboarding']",
          "the tour offered no way to close it")
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-onboarding-step]"),
        "the tour never closed")
    check(True, "the first-run tour opens on the first start and closes when asked")
    driver.execute_script(RECORD_EVENTS)
    check(invoke(driver, "get_meeting_detection") == {"ok": True, "value": True},
          "a settings command answers through the bridge")
    check(invoke(driver, "set_meeting_detection", {"request": {"enabled": False}})
          == {"ok": True, "value": None}, "a settings change is accepted")
    change = wait_for_recorded(driver, "meeting-state-changed")
    check(change[0]["payload"] == {"detected": False, "apps": []},
          "the backend's event reaches the page")
    check(invoke(driver, "no_such_command") == {"ok": False,
                                                "error": "Command no_such_command not found"},
          "an unknown command is refused by name")


def check_second_launch(driver, context):
    folder = os.path.join(context["root"], "documents")
    os.makedirs(folder)
    with open(os.path.join(folder, "interview.wav"), "wb") as f:
        f.write(b"RIFF")
    check(second_launch(context, "interview.wav", cwd=folder) == 0,
          "a second launch hands its file over and ends")
    wait_for_recorded(driver, "open-files")
    # The running instance works elsewhere: the file is found only through the launch's own
    # folder. The interface takes the list on the event and lists the file for transcription.
    WebDriverWait(driver, WAIT).until(
        lambda d: "interview.wav" in d.execute_script("return document.body.innerText"),
        "the handed-over file never reached the interface")
    check(invoke(driver, "take_pending_open_files") == {"ok": True, "value": []},
          "the handed-over file reached the interface once, resolved where it was launched")

    add_job(context)
    check(second_launch(context, f"vornik://job/{JOB_ID}?t=12.5", cwd=folder) == 0,
          "a second launch with a job link ends")
    wait_for_recorded(driver, "open-job-link")
    check(invoke(driver, "take_pending_job_links") == {"ok": True, "value": []},
          "the job link was queued and taken by the interface")


def library(context):
    return sqlite3.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)


def job_rows(context, sql, *args):
    db = library(context)
    try:
        return db.execute(sql, args).fetchall()
    finally:
        db.close()


def wait_for_rows(driver, context, sql, expected, message, *args):
    WebDriverWait(driver, WAIT).until(lambda _: job_rows(context, sql, *args) == expected, message)


def click(driver, xpath, message):
    element = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, xpath) if e.is_displayed()), None),
        message)
    element.click()
    return element


def row_menu(driver, job_id, item):
    click(driver, f"//tr[@data-job-id='{job_id}']//button[@aria-label='Job actions']",
          f"the actions of job {job_id} never showed")
    return click(driver, f"//*[@role='menuitem'][normalize-space()='{item}']",
                 f"the menu never offered {item}")


def check_library_view(driver, context):
    """The handed-over file goes through the Transcribe dialog into the library, and the view's
    own actions rename, file, delete and bulk-delete jobs."""
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 job')]",
          "the Transcribe dialog never offered to add the file")
    # The job link handed over before opened its job: the library is one page load away.
    # The worker takes the job at once; the file is no recording, so it ends as a failed job.
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "SELECT COUNT(*) FROM jobs WHERE original_path LIKE ?",
                           "%/documents/interview.wav") == [(1,)],
        "confirming the dialog never added a job")
    driver.refresh()
    driver.execute_script(RECORD_EVENTS)
    try:
        row = WebDriverWait(driver, WAIT).until(
            lambda d: next(iter(d.find_elements(By.CSS_SELECTOR,
                                                "tr[data-job-id][data-status=error]")), None))
    except TimeoutException:
        raise AssertionError(
            "the new job never showed in the library as failed; library: "
            + repr(job_rows(context, "SELECT status, original_path FROM jobs")) + "; page: "
            + driver.execute_script("return document.body.innerText")[:800]) from None
    job_id = row.get_attribute("data-job-id")
    stored = job_rows(context, "SELECT status, original_path FROM jobs WHERE id = ?", job_id)
    check(len(stored) == 1 and stored[0][0] == "error"
          and stored[0][1].endswith("/documents/interview.wav"),
          "confirming the Transcribe dialog adds a job for the file, which the worker runs")

    row_menu(driver, job_id, "Rename…")
    field = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//*[@role='dialog']//input"), "no rename field")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("Renamed interview")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Save']", "no Save button")
    wait_for_rows(driver, context, "SELECT name FROM jobs WHERE id = ?", [("Renamed interview",)],
                  "renaming through the view never reached the library", job_id)
    check(True, "a job is renamed through the library view")

    check(invoke(driver, "create_folder", {"request": {"name": "Interviews"}})["ok"],
          "a folder is created")
    driver.refresh()
    driver.execute_script(RECORD_EVENTS)
    # By keyboard, as menus are meant to be walked: the submenu's first entry is Unfiled.
    click(driver, f"//tr[@data-job-id='{job_id}']//button[@aria-label='Job actions']",
          "the job's actions never showed")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@role='menuitem'][normalize-space()='Move to folder…']"),
        "the menu never offered to move the job")
    for key in (Keys.ARROW_DOWN, Keys.ARROW_RIGHT):
        ActionChains(driver).send_keys(key).perform()
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@role='menuitemcheckbox'][normalize-space()='Interviews']"),
        "the folder was never offered")
    for key in (Keys.ARROW_DOWN, Keys.ENTER):
        ActionChains(driver).send_keys(key).perform()
    wait_for_rows(driver, context,
                  "SELECT f.name FROM jobs j JOIN folders f ON f.id = j.folder_id WHERE j.id = ?",
                  [("Interviews",)], "moving through the view never filed the job", job_id)
    check(True, "a job is moved into a folder through the library view")

    row_menu(driver, JOB_ID, "Delete…")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Delete']",
          "no confirmation to delete")
    wait_for_rows(driver, context, "SELECT COUNT(*) FROM jobs WHERE id = ?", [(0,)],
                  "deleting through the view never removed the job", JOB_ID)
    check(True, "a job is deleted through the library view")

    for name in ("Second.wav", "Third.wav"):
        check(invoke(driver, "enqueue_job", {"request": {"path": f"/nowhere/{name}"}})["ok"],
              f"{name} is enqueued")
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "tr[data-job-id]")) == 3,
        "the enqueued jobs never showed")
    click(driver, "//*[@aria-label='Select all']", "no way to select every job")
    click(driver, "//*[@role='toolbar']//button[starts-with(normalize-space(), 'Delete 3')]",
          "no bulk delete for the selection")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Delete 3']",
          "no confirmation to delete the selection")
    wait_for_rows(driver, context, "SELECT COUNT(*) FROM jobs", [(0,)],
                  "the bulk deletion never emptied the library")
    check(True, "selected jobs are deleted together through the library view")


def leave_jobs_behind(context):
    """Rows as a closed application leaves them: one was running, one still waited."""
    db = library(context)
    now = int(time.time() * 1000)
    with db:
        for job_id, status in (("left-running", "running"), ("left-queued", "queued")):
            db.execute(
                "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
                "max_speakers, status, created_at, updated_at) "
                "VALUES (?, ?, '/nowhere/left.wav', 'en', 0, 0, ?, ?, ?)",
                (job_id, job_id, status, now, now))
    db.close()


def keep_library(context):
    """The library as the application left it, for the next start."""
    kept = os.path.join(os.path.dirname(context["screenshot"]), "library_after_exit.sqlite3")
    if os.path.exists(kept):
        os.remove(kept)
    source, copy = library(context), sqlite3.connect(kept)
    try:
        source.backup(copy)  # with what still sits in the write-ahead log
    finally:
        copy.close()
        source.close()
    return kept


MODEL_FILE = "silero-vad-v5.onnx"


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_models(env, root):
    """A model source on loopback, for this process's lifetime only: one generated file under
    the catalogue name of the voice-detection model, with its size and digest published to the
    application as a deployment publishes its own."""
    source = os.path.join(root, "model-source")
    os.makedirs(source)
    body = os.urandom(3 * 1024 * 1024)
    with open(os.path.join(source, MODEL_FILE), "wb") as f:
        f.write(body)
    digests = os.path.join(root, "model-digests.txt")
    with open(digests, "w") as f:
        f.write(f"silero-vad {len(body)} {hashlib.sha256(body).hexdigest()}\n")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietFiles, directory=source))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env["TOLVANMERE_MODEL_BASE_URL"] = f"http://127.0.0.1:{server.server_address[1]}"
    env["TOLVANMERE_MODEL_DIGESTS"] = digests
    return len(body)


def check_model_download(driver, context):
    """The missing-models notice offers the voice-detection model; its download from the model
    source shows progress and ends with the model installed."""
    button = "//*[@data-model-notice='missing-models']//button[@data-model-id='silero-vad']"
    click(driver, button, "the notice never offered the voice-detection model")
    installed = os.path.join(data_dir(context), "models", MODEL_FILE)
    WebDriverWait(driver, WAIT).until(
        lambda _: os.path.exists(installed) and os.path.getsize(installed) == context["model_size"],
        "the model file never arrived whole")
    progress = [e["payload"] for e in recorded(driver, "transcription-event")
                if e["payload"].get("event") == "download_progress"
                and e["payload"].get("model_id") == "silero-vad"]
    check(progress and progress[-1]["percent"] == 100,
          "the download reported its progress up to the end")
    models = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    check(models["silero-vad"]["status"]["state"] == "ready",
          "the model list shows the downloaded model as installed")
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.XPATH, button),
        "the notice still offered the installed model")
    check(True, "the notice no longer offers the installed model")


def check_close_to_tray(driver, context):
    settings = os.path.join(data_dir(context), "settings.json")
    subprocess.run([context["close_request"], "Tolvanmere Vornik"], env=context["env"],
                   check=True, timeout=WAIT)

    def hint_marked(_):
        with open(settings) as f:
            return json.load(f).get("tray_hint_shown") is True
    WebDriverWait(driver, WAIT).until(hint_marked, "closing never marked the tray hint")
    check(driver.execute_script("return document.visibilityState") == "hidden"
          and invoke(driver, "get_meeting_detection")["ok"],
          "closing the main window hides it and the application keeps running")
    check(invoke(driver, "show_main_window") == {"ok": True, "value": None},
          "the main window is asked to come back")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return document.visibilityState") == "visible",
        "the main window never came back")
    check(True, "the main window is shown again")


def check_exit(driver, context):
    app = find_app_process(context)
    started = descendants(app)
    # The page asks to exit and does not wait: the answer cannot outlive the application.
    try:
        driver.execute_script("setTimeout(() => window.__TOLVANMERE_IPC__.invoke("
                              "'plugin:process|exit', { code: 0 }), 100); return true;")
    except WebDriverException:
        pass  # the application may already be on its way out
    # The web view's helper processes follow the application out once their channel closes.
    everything = [app, *started]
    deadline = time.time() + WAIT
    while time.time() < deadline and not all(ended(p) for p in everything):
        time.sleep(0.2)
    check(ended(app), "exit ends the application")
    check(started and all(ended(child) for child in started),
          "exit leaves none of the application's child processes behind")


def find_app_process(context):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and argv[0].decode(errors="replace") == context["binary"]:
                return int(entry)
    raise AssertionError("the application process was not found")


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        children = children_of(todo.pop())
        found += children
        todo += children
    return found


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid and fields[0] != "Z":
                found.append(int(entry))
    return found


FONTS_AND_FRAMES = """
const done = arguments[0];
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


def run_checks(driver, context):
    check_page_and_commands(driver)
    check_model_download(driver, context)
    check_palette(driver, dark=False)
    driver.execute_async_script(FONTS_AND_FRAMES)
    save_screenshot(driver, context["screenshot"])
    check_second_launch(driver, context)
    check_library_view(driver, context)
    check_close_to_tray(driver, context)
    leave_jobs_behind(context)
    check_exit(driver, context)
    context["kept_library"] = keep_library(context)


PALETTE = """
const rgb = getComputedStyle(document.body).backgroundColor.match(/[0-9.]+/g).map(Number);
return { dark: document.documentElement.classList.contains("dark"),
         light_background: (rgb[0] + rgb[1] + rgb[2]) / 3 > 128 };
"""

SMALL_WINDOW_PAGE = """
const rgba = (el) => getComputedStyle(el).backgroundColor;
return { children: document.getElementById("root").childElementCount,
         transparent: rgba(document.documentElement) === "rgba(0, 0, 0, 0)"
           && rgba(document.body) === "rgba(0, 0, 0, 0)" };
"""


def check_palette(driver, dark):
    palette = driver.execute_script(PALETTE)
    check(palette == {"dark": dark, "light_background": not dark},
          f"the {'dark' if dark else 'light'} system scheme gives the "
          f"{'dark' if dark else 'light'} palette")


def check_small_window_pages(driver):
    # The pop-up shows its card at once; the widget draws nothing until dictation starts.
    for view, draws in (("meeting-popup", True), ("dictation-widget", False)):
        driver.get(f"{APP_ORIGIN}/index.html?view={view}")
        WebDriverWait(driver, WAIT).until(
            lambda d: d.execute_script("return document.readyState") == "complete"
            and (d.execute_script(SMALL_WINDOW_PAGE)["children"] > 0) == draws,
            f"the {view} page never rendered its root")
        check(driver.execute_script(SMALL_WINDOW_PAGE)["transparent"],
              f"the {view} page renders its root over a transparent background")


def run_background_checks(driver, context):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return document.readyState") == "complete"
        and d.execute_script("return document.querySelector('nav, aside') !== null"),
        "the page never rendered")
    check_recovered_jobs(driver, context)
    check(driver.execute_script("return document.visibilityState") == "hidden",
          "--background starts with the main window hidden")
    check(invoke(driver, "get_meeting_detection") == {"ok": True, "value": True},
          "the hidden application answers commands")
    check_palette(driver, dark=True)
    check_small_window_pages(driver)


def check_recovered_jobs(driver, context):
    """The library left by the first run: its running job failed as interrupted, its waiting job
    runs again."""
    jobs = {row["job"]["id"]: row["job"] for row in invoke(driver, "list_jobs")["value"]}
    check(jobs["left-running"]["status"] == "error"
          and jobs["left-running"]["error_code"] == "interrupted",
          "a job left running is an interrupted error after a restart")
    # Queued again, the worker runs it: its file is gone, so it fails on its own terms.
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "SELECT status, error_code FROM jobs WHERE id = ?",
                           "left-queued") == [("error", "pipeline")],
        "a job left queued never ran again after a restart: "
        + repr(job_rows(context, "SELECT status, error_code FROM jobs")))
    check(True, "a job left queued runs again after a restart")


def dark_desktop_with_library(kept):
    def prepare(env):
        env["GTK_THEME"] = "Adwaita:dark"
        data = os.path.join(env["XDG_DATA_HOME"], DATA)
        os.makedirs(data, exist_ok=True)
        shutil.copyfile(kept, os.path.join(data, "library.sqlite3"))
        return {}
    return prepare


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--close-request", required=True)
    parser.add_argument("--deadline", type=int, default=240)
    options = parser.parse_args()
    close_request = os.path.abspath(options.close_request)
    kept = os.path.join(os.path.dirname(os.path.abspath(options.screenshot)),
                        "library_after_exit.sqlite3")
    def prepare(env):
        # Inside the run's own folder, which goes with it.
        root = tempfile.mkdtemp(prefix="model-source-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
        return {"close_request": close_request, "model_size": serve_models(env, root)}
    status = run("e2e application", options.binary, options.screenshot, run_checks,
                 prepare=prepare, deadline=options.deadline)
    hidden_shot = os.path.join(os.path.dirname(options.screenshot), "app_background.png")
    return status or run("e2e application in the background, dark, restarted on its library",
                         options.binary, hidden_shot, run_background_checks,
                         prepare=dark_desktop_with_library(kept),
                         extra_args=("--background",), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
