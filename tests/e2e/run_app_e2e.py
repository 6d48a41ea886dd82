#!/usr/bin/python3
"""Drives the real Tolvanmere application end to end: the built executable with the embedded
interface in its main window, under Xvfb through WebKitWebDriver (see harness.py).

    /usr/bin/python3 run_app_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from selenium.common.exceptions import (ElementClickInterceptedException,
                                        ElementNotInteractableException,
                                        StaleElementReferenceException, TimeoutException,
                                        WebDriverException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (APP_ORIGIN, WAIT, app_process, check, check_private_files, invoke,
                     parse_options, run, save_screenshot)
import library_tables as tables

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


def blocked_launch(context):
    """Starts the program again where it cannot hand over: no runtime folder, and the fallback
    folder taken (as another local user could). It must not run on the same library."""
    tmp = tempfile.mkdtemp(prefix="blocked-", dir=os.path.dirname(context["env"]["XDG_DATA_HOME"]))
    os.mkdir(os.path.join(tmp, f"{DATA}-{os.geteuid()}"), 0o755)
    env = dict(context["env"], TMPDIR=tmp, XDG_RUNTIME_DIR=os.path.join(tmp, "missing"))
    env.pop("DISPLAY", None)
    done = subprocess.run([context["binary"]], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=4 * WAIT)
    return done.returncode, done.stderr.decode(errors="replace")


# Posts a message as the page's own script could, without the bridge and its token.
POST_RAW = """
const [text, done] = arguments;
window.webkit.messageHandlers.tolvanmere_ipc.postMessage(text).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error && error.message || error) }));
"""

NESTED = """
const [depth, done] = arguments;
const text = '{"token":"x","name":"list_jobs","args":{"a":' + "[".repeat(depth) +
  "]".repeat(depth) + "}}";
window.webkit.messageHandlers.tolvanmere_ipc.postMessage(text).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error && error.message || error) }));
"""


LONG_NAME = """
const done = arguments[0];
window.__TOLVANMERE_IPC__.invoke("rename_job", { jobId: "none", name: "n".repeat(10485760) }).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""


def check_hostile_requests(driver, context):
    """Requests no interface sends: each gets an error text, the program answers the next one
    and the library stays whole."""
    deep = driver.execute_async_script(NESTED, 100000)
    check(not deep["ok"] and "recursion limit exceeded" in deep["error"],
          f"a message nested 100,000 deep is refused: {deep!r}")
    twice = driver.execute_async_script(
        POST_RAW, '{"token":"x","name":"list_jobs","name":"delete_job"}')
    check(not twice["ok"] and "duplicate field `name`" in twice["error"],
          f"a key given twice is refused: {twice!r}")
    long_name = driver.execute_async_script(LONG_NAME)
    check(not long_name["ok"] and long_name["error"].startswith(
        "invalid args `name` for command `rename_job`: too long: 10485760 bytes"),
        f"a 10 MB name is refused: {long_name.get('error', '')[:200]!r}")
    target = os.path.join(os.path.dirname(context["env"]["XDG_DATA_HOME"]), "diag")
    nul = invoke(driver, "export_diagnostics", {"dest": target + "\u0000.zip"})
    check(not nul["ok"] and "must not contain a NUL character" in nul["error"]
          and not os.path.exists(target), f"a NUL in a path is refused: {nul!r}")
    check(invoke(driver, "list_jobs")["ok"], "the program answers the next request")
    db = library(context)
    try:
        check(tables.integrity(db) == "ok", "the library passes its integrity check")
    finally:
        db.close()


def add_job(context):
    """A job row written beside the running application, as another writer of the library."""
    db = library(context)
    now = int(time.time() * 1000)
    with db:
        tables.insert(db, "jobs", id=JOB_ID, name="Linked job", original_path="/nowhere/a.wav",
                      language="en", diarization_enabled=0, max_speakers=0, status="done",
                      created_at=now, updated_at=now)
    db.close()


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


def job_rows(context, table, columns, where=None, order_by=""):
    db = library(context)
    try:
        return tables.rows(db, table, columns, where, order_by)
    finally:
        db.close()


def wait_for_rows(driver, context, expected, message, table, columns, where=None, order_by=""):
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, table, columns, where, order_by) == expected, message)


# Jobs the user made: the help articles the program files as jobs of its own left out.
USER_JOBS = {"source_kind <>": "app_doc"}


# A click that did not reach the element: it was redrawn, not laid out yet, or covered for a
# moment (a busy machine draws the page later than it builds it).
NOT_CLICKED = (StaleElementReferenceException, ElementNotInteractableException,
               ElementClickInterceptedException)


def click(driver, locator, message, by=By.XPATH):
    """Clicks the first shown element for a locator, trying again until a click lands."""
    def clicked(d):
        for element in d.find_elements(by, locator):
            try:
                if element.is_displayed():
                    element.click()
                    return element
            except NOT_CLICKED:
                pass
        return None
    return WebDriverWait(driver, WAIT).until(clicked, message)


def open_done_job(driver, job_id, message):
    """Opens a finished job from its row in the library, as a click on its name does."""
    return click(driver, f"tr[data-job-id='{job_id}'][data-status=done] td:nth-child(5)", message,
                 By.CSS_SELECTOR)


def close_tour(driver):
    """Closes the first-run tour, which covers the page on a fresh home."""
    click(driver, "//*[@role='dialog']//button[@aria-label='Close onboarding']",
          "the first-run tour never offered to close")
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-onboarding-step]"),
        "the tour never closed")


def row_menu(driver, job_id, item):
    click(driver, f"//tr[@data-job-id='{job_id}']//button[@aria-label='Project actions']",
          f"the actions of job {job_id} never showed")
    return click(driver, f"//*[@role='menuitem'][normalize-space()='{item}']",
                 f"the menu never offered {item}")


def folder_of(context, job_id):
    """The name of the folder that holds the job, as [(name,)], or [] when it is unfiled."""
    filed = job_rows(context, "jobs", ["folder_id"], {"id": job_id})
    if not filed or filed[0][0] is None:
        return []
    return job_rows(context, "folders", ["name"], {"id": filed[0][0]})


def check_library_view(driver, context):
    """The handed-over file goes through the Transcribe dialog into the library, and the view's
    own actions rename, file, delete and bulk-delete jobs."""
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 project')]",
          "the Transcribe dialog never offered to add the file")
    # The job link handed over before opened its job: the library is one page load away.
    # The worker takes the job at once; the file is no recording, so it ends as a failed job.
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["COUNT(*)"],
                           {"original_path LIKE": "%/documents/interview.wav"}) == [(1,)],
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
            + repr(job_rows(context, "jobs", ["status", "original_path"], USER_JOBS)) + "; page: "
            + driver.execute_script("return document.body.innerText")[:800]) from None
    job_id = row.get_attribute("data-job-id")
    stored = job_rows(context, "jobs", ["status", "original_path"], {"id": job_id})
    check(len(stored) == 1 and stored[0][0] == "error"
          and stored[0][1].endswith("/documents/interview.wav"),
          "confirming the Transcribe dialog adds a job for the file, which the worker runs")

    row_menu(driver, job_id, "Rename…")
    field = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//*[@role='dialog']//input"), "no rename field")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("Renamed interview")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Save']", "no Save button")
    wait_for_rows(driver, context, [("Renamed interview",)],
                  "renaming through the view never reached the library", "jobs", ["name"],
                  {"id": job_id})
    check(True, "a job is renamed through the library view")

    check(invoke(driver, "create_folder", {"request": {"name": "Interviews"}})["ok"],
          "a folder is created")
    driver.refresh()
    driver.execute_script(RECORD_EVENTS)
    # By keyboard, as menus are meant to be walked: the submenu's first entry is Unfiled.
    click(driver, f"//tr[@data-job-id='{job_id}']//button[@aria-label='Project actions']",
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
    WebDriverWait(driver, WAIT).until(lambda _: folder_of(context, job_id) == [("Interviews",)],
                                      "moving through the view never filed the job")
    check(True, "a job is moved into a folder through the library view")

    row_menu(driver, JOB_ID, "Delete…")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Delete']",
          "no confirmation to delete")
    wait_for_rows(driver, context, [(0,)], "deleting through the view never removed the job",
                  "jobs", ["COUNT(*)"], {"id": JOB_ID})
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
    wait_for_rows(driver, context, [(0,)], "the bulk deletion never emptied the library", "jobs",
                  ["COUNT(*)"], USER_JOBS)
    check(True, "selected jobs are deleted together through the library view")


def leave_jobs_behind(context):
    """Rows as a closed application leaves them: one was running, one still waited."""
    db = library(context)
    now = int(time.time() * 1000)
    with db:
        for job_id, status in (("left-running", "running"), ("left-queued", "queued")):
            tables.insert(db, "jobs", id=job_id, name=job_id, original_path="/nowhere/left.wav",
                          language="en", diarization_enabled=0, max_speakers=0, status=status,
                          created_at=now, updated_at=now)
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


def check_voice_model_with_program(driver, context):
    """The voice-activity model comes with the program: on a fresh home it is in the models
    folder from the first start, byte for byte the file of the set-up, listed ready, and never
    offered for download."""
    installed = os.path.join(data_dir(context), "models", MODEL_FILE)
    with open(os.path.join(context["deps"], "models", "silero_vad_v5.onnx"), "rb") as f:
        shipped = f.read()
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(installed),
                                      "the voice-activity model was never installed")
    with open(installed, "rb") as f:
        check(f.read() == shipped, "the first start installs the voice-activity model it carries")
    models = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    vad = models["silero-vad"]
    check(vad["status"]["state"] == "ready" and vad["with_program"] is True
          and vad["spec"]["size_bytes"] == len(shipped)
          and vad["spec"]["sha256"] == hashlib.sha256(shipped).hexdigest(),
          "the model list shows it ready, with the size and digest of that file")
    check(not driver.find_elements(By.XPATH, "//*[@data-model-id='silero-vad']")
          and "Silero" not in driver.find_element(By.TAG_NAME, "body").text,
          "no notice offers it")
    check(not [e for e in recorded(driver, "transcription-event")
               if e["payload"].get("event") == "download_progress"],
          "nothing was downloaded for it")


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
    app = app_process(context)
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


SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Catalogue file names the stand-in models are installed under.
WHISPER_FILE = "ggml-small-q5_1.bin"
SEGMENTATION_FILE = "pyannote-segmentation-3.0.onnx"
EMBEDDING_FILE = "wespeaker-resnet34.onnx"
# Every chunk the synthetic Whisper model hears comes out as "Hi there." within its first second.
WHISPER_SCRIPT = "2:ts0,72,105,32,116,104,101,114,101,46,ts50"
DIALOGUE = (
    ("en+m3", 10, "Good morning, I wanted to talk about the quarterly numbers today."),
    ("en+f3", 90, "Of course, the sales team sent me their report yesterday evening."),
    ("en+m3", 10, "Great, then let us look at the figures for the northern region first."),
    ("en+f3", 90, "They grew by twelve percent, which is more than we expected."),
)


def deps_dir(binary):
    """The prebuilt dependencies the binary's build was configured with."""
    folder = os.path.dirname(os.path.abspath(binary))
    while folder != os.path.dirname(folder):
        cache = os.path.join(folder, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache) as f:
                for line in f:
                    if line.startswith("TOLVANMERE_DEPS_DIR:"):
                        return line.split("=", 1)[1].strip()
            return os.path.join(folder, "deps")
        folder = os.path.dirname(folder)
    raise AssertionError(f"no build folder above {binary}")


def install_speech_models(env, root):
    """The synthetic Whisper model and the stand-in diarisation models, in the data folder's
    models directory under their catalogue names."""
    models = os.path.join(env["XDG_DATA_HOME"], DATA, "models")
    os.makedirs(models, exist_ok=True)
    whisper, diarize = os.path.join(root, "whisper"), os.path.join(root, "diarize")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_ggml_whisper.py"),
                    whisper, "--ftype", "f16", "--no-refs", "--text-ctx", "64",
                    "--script", WHISPER_SCRIPT], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_diarize_models.py"),
                    diarize], check=True, stdout=subprocess.DEVNULL)
    shutil.copyfile(os.path.join(whisper, "model.bin"), os.path.join(models, WHISPER_FILE))
    shutil.copyfile(os.path.join(diarize, "segmentation.onnx"),
                    os.path.join(models, SEGMENTATION_FILE))
    shutil.copyfile(os.path.join(diarize, "embedding.onnx"), os.path.join(models, EMBEDDING_FILE))


def make_dialogue(root):
    """Two espeak-ng voices taking turns, a second of silence after each line, as a WAV."""
    folder = os.path.join(root, "recordings")
    os.makedirs(folder)
    parts = []
    for i, (voice, pitch, text) in enumerate(DIALOGUE):
        raw, part = os.path.join(folder, f"raw{i}.wav"), os.path.join(folder, f"part{i}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", "150", "-w", raw, text],
                       check=True)
        subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", part, "pad",
                        "0.5" if i == 0 else "0", "1.0"], check=True)
        parts.append(part)
    out = os.path.join(folder, "dialogue.wav")
    subprocess.run(["sox", *parts, out], check=True)
    for path in parts:
        os.remove(path)
    return out


# Keeps the page's media elements, which the player creates without placing them in the document.
RECORD_MEDIA = """
if (!window.__media) {
  window.__media = [];
  const create = document.createElement.bind(document);
  document.createElement = function (name, options) {
    const element = create(name, options);
    if (/^(audio|video)$/i.test(String(name))) window.__media.push(element);
    return element;
  };
}
"""

MEDIA_STATE = """
const m = window.__media[window.__media.length - 1];
return m ? { src: m.src, time: m.currentTime, paused: m.paused, ready: m.readyState,
             network: m.networkState, error: m.error ? m.error.code : null,
             message: m.error ? m.error.message : null } : null;
"""

# How the library view names the stages of a running job.
STAGE_LABELS = {"decode": "Decoding audio", "vad": "Detecting speech",
                "diarize": "Identifying speakers", "transcribe": "Transcribing"}

# Every text a running job's row shows in the library view, as it changes.
WATCH_RUNNING_ROWS = """
window.__runningRows = [];
new MutationObserver(() => {
  for (const row of document.querySelectorAll("tr[data-job-id][data-status=running]")) {
    const shown = { id: row.getAttribute("data-job-id"), text: row.innerText };
    const last = window.__runningRows[window.__runningRows.length - 1];
    if (!last || last.id !== shown.id || last.text !== shown.text) window.__runningRows.push(shown);
  }
}).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
"""

# What the player's address answers for the first bytes of the file.
FETCH_HEAD = """
const [url, done] = arguments;
fetch(url, { headers: { Range: "bytes=0-15" } })
  .then(async (r) => done({ status: r.status, type: r.headers.get("content-type"),
                            range: r.headers.get("content-range"),
                            body: r.ok ? (await r.arrayBuffer()).byteLength : await r.text() }))
  .catch((e) => done({ failed: String(e) }));
"""


def check_transcription(driver, context):
    """A two-voice recording handed over and confirmed with speaker labels runs through the real
    pipeline: progress reaches the page, the job ends done with two speakers, its transcript opens
    with its segments, and the player plays it."""
    driver.execute_script(RECORD_MEDIA)
    driver.execute_script(WATCH_RUNNING_ROWS)
    dialogue = context["dialogue"]
    check(second_launch(context, dialogue, cwd=os.path.dirname(dialogue)) == 0,
          "a second launch hands the recording over")
    speakers = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(
            By.XPATH, "//*[@role='dialog']//label[normalize-space()='Label speakers']"
            "//*[@role='checkbox']") if e.is_displayed()), None),
        "the Transcribe dialog offered no speaker labels")
    if speakers.get_attribute("aria-checked") != "true":
        speakers.click()
    check(speakers.get_attribute("aria-checked") == "true", "speaker labels are on")
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 project')]",
          "the Transcribe dialog never offered to add the recording")
    WebDriverWait(driver, WAIT).until(
        lambda _: len(job_rows(context, "jobs", ["id"], {"original_path": dialogue})) == 1,
        "confirming the dialog never added the recording")
    job_id = job_rows(context, "jobs", ["id"], {"original_path": dialogue})[0][0]
    code, said = blocked_launch(context)
    check(code == 1 and "Tolvanmere is already running." in said,
          f"a launch that can neither hand over nor take the library says so and ends: {code} "
          f"{said[-300:]!r}")
    try:
        WebDriverWait(driver, 4 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["status"], {"id": job_id})[0][0]
            in ("done", "error", "cancelled"))
    except TimeoutException:
        raise AssertionError("the recording's job never ended: " + repr(
            job_rows(context, "jobs", ["status"], {"id": job_id}))) from None
    stored = job_rows(context, "jobs",
                      ["status", "error_code", "error_message", "diarization_enabled"],
                      {"id": job_id})[0]
    check(stored[0] == "done", f"the recording's job ends done: {stored!r}")
    check(stored[3] == 1, "the job asked for speaker labels")
    progress = [e["payload"] for e in recorded(driver, "transcription-event")
                if e["payload"].get("event") == "progress"
                and e["payload"].get("job_id") == job_id]
    stages = {p.get("stage") for p in progress}
    check({"decode", "vad", "transcribe"} <= stages,
          f"the job's progress reached the page through its stages: {sorted(stages)}")
    shown = [row["text"] for row in driver.execute_script("return window.__runningRows;")
             if row["id"] == job_id]
    labels = [STAGE_LABELS[stage] for stage in stages if stage in STAGE_LABELS]
    check(any(re.search(re.escape(label) + r"\s+([1-9][0-9]*)%", text)
              for text in shown for label in labels),
          f"the library view showed the job's stage with its progress while it ran: {shown[-4:]!r}")
    keys = job_rows(context, "speakers", ["speaker_key"], {"job_id": job_id}, "speaker_key")
    check(keys == [("SPEAKER_00",), ("SPEAKER_01",)], f"the job has two speakers: {keys!r}")
    said = job_rows(context, "segments", ["speaker_key"], {"job_id": job_id})
    segments = (len({key for (key,) in said}), len(said))
    check(segments[0] == 2 and segments[1] >= len(DIALOGUE),
          f"its paragraphs carry both speakers: {segments!r}")

    # A cell without controls of its own opens the job.
    open_done_job(driver, job_id, "the library never showed the job as done")
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == segments[1],
        "the transcript view never showed the job's segments")
    shown = driver.execute_script(
        "return [...document.querySelectorAll('[data-segment-id] [data-text]')]"
        ".map((e) => e.innerText.trim());")
    check(all("Hi there" in text for text in shown),
          f"opening the job shows its transcript: {shown[:3]!r}")
    driver.execute_async_script(FONTS_AND_FRAMES)
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "transcript_view.png"))

    click(driver, "//button[@aria-label='Play']", "the player offered no Play button")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: (d.execute_script(MEDIA_STATE) or {}).get("time", 0) > 0.5)
    except TimeoutException:
        state = driver.execute_script(MEDIA_STATE)
        raise AssertionError("pressing Play never advanced the media element: " + repr(state)
                             + "; its address answers: "
                             + repr(driver.execute_async_script(FETCH_HEAD, state["src"]))) from None
    check(True, "pressing Play advances the recording's current time")
    source = driver.execute_script(MEDIA_STATE)["src"]
    head = driver.execute_async_script(FETCH_HEAD, source)
    check(head.get("status") == 206 and head.get("range", "").startswith("bytes 0-15/")
          and head.get("body") == 16 and head.get("type") == "audio/wav",
          f"the player's address serves byte ranges of the recording: {head!r}")
    click(driver, "//button[@aria-label='Pause']", "the player offered no Pause button")


FONTS_AND_FRAMES = """
const done = arguments[0];
document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
"""


def run_checks(driver, context):
    check_page_and_commands(driver)
    check_hostile_requests(driver, context)
    check_voice_model_with_program(driver, context)
    check_palette(driver, dark=False)
    driver.execute_async_script(FONTS_AND_FRAMES)
    save_screenshot(driver, context["screenshot"])
    check_second_launch(driver, context)
    check_library_view(driver, context)
    check_transcription(driver, context)
    check_close_to_tray(driver, context)
    check_private_files(context)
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
        lambda _: job_rows(context, "jobs", ["status", "error_code"], {"id": "left-queued"})
        == [("error", "pipeline")],
        "a job left queued never ran again after a restart: "
        + repr(job_rows(context, "jobs", ["status", "error_code"], USER_JOBS)))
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
    options = parse_options(__doc__, "--close-request")
    close_request = os.path.abspath(options.close_request)
    deps = deps_dir(options.binary)
    kept = os.path.join(os.path.dirname(os.path.abspath(options.screenshot)),
                        "library_after_exit.sqlite3")
    def prepare(env):
        # Inside the run's own folder, which goes with it.
        root = tempfile.mkdtemp(prefix="model-source-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
        install_speech_models(env, root)
        return {"close_request": close_request, "dialogue": make_dialogue(root), "deps": deps}
    status = run("e2e application", options.binary, options.screenshot, run_checks,
                 prepare=prepare, deadline=options.deadline)
    hidden_shot = os.path.join(os.path.dirname(options.screenshot), "app_background.png")
    return status or run("e2e application in the background, dark, restarted on its library",
                         options.binary, hidden_shot, run_background_checks,
                         prepare=dark_desktop_with_library(kept),
                         extra_args=("--background",), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
