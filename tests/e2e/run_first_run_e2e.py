#!/usr/bin/python3
"""A new user's first start, in the real window: a fresh home whose only change is the model host
pointed at a loopback stand-in of the hub (with the sizes and digests of its small generated
files given as a deployment gives its own). The first-run tour runs from its first step to its
last; the speech model's download meets a missing file, a body cut short, a wrong file and a
stalled connection, each told in plain words, and "Try again" continues until the file arrives
with its progress shown. The voice-activity model is never offered; once the models are in place
no notice is left, and a recording dropped onto the window is transcribed. The machine step reads
in words a user knows; a speaker file missing at first is named under its card as the card names
it, and the Activity list names each model it downloads. The AI step says, before any download,
whether llama.cpp's server is installed: without it the 2.5 GB model is not offered, with it (put
where a hand install puts it) it is. Last, the tour closes on each of its steps with its button and
with Esc, and Settings opens it again each time.

    /usr/bin/python3 run_first_run_e2e.py --binary build/bin/tolvanmere \
        --drag-source build/bin/shell_drag_source --screenshot out.png
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import plain_texts
from harness import WAIT, check, invoke, parse_options, run, save_screenshot, screen_point
from run_app_e2e import (DATA, RECORD_EVENTS, SOURCE, WHISPER_SCRIPT, click, job_rows,
                         make_dialogue, recorded)

sys.path.insert(0, os.path.join(SOURCE, "tests", "scripts"))
from model_hub import ModelHub  # noqa: E402

TOUR = "//*[@role='dialog'][@data-onboarding-step]"
STEPS = ["philosophy", "hardware", "asr-model", "auxiliary-models", "llm", "dictation", "all-set"]
SPEECH = "ggerganov/whisper.cpp/ggml-small-q5_1.bin"
# The files the tour downloads besides the speech model, where the hub publishes them, and the
# generated file each stands for.
AUXILIARY = {
    "pyannote-segmentation-3.0": ("onnx-community/pyannote-segmentation-3.0/onnx/model.onnx",
                                  "diarize/segmentation.onnx"),
    "wespeaker-resnet34": ("Wespeaker/wespeaker-voxceleb-resnet34-LM/voxceleb_resnet34_LM.onnx",
                           "diarize/embedding.onnx"),
    "bge-m3-int8": ("Xenova/bge-m3/onnx/model_int8.onnx", "search/bge-m3-int8.onnx"),
    "bge-m3-tokenizer": ("Xenova/bge-m3/tokenizer.json", "search/bge-m3-tokenizer.json"),
}


def generate_models(root):
    """Small generated models with the real inputs and outputs: Whisper, the two speaker models
    and the search model with its tokenizer."""
    scripts = os.path.join(SOURCE, "scripts")
    for args in (["make_ggml_whisper.py", os.path.join(root, "whisper"), "--ftype", "f16",
                  "--no-refs", "--text-ctx", "64", "--script", WHISPER_SCRIPT],
                 ["make_diarize_models.py", os.path.join(root, "diarize")],
                 ["make_embedding_model.py", os.path.join(root, "search")]):
        subprocess.run(["/usr/bin/python3", os.path.join(scripts, args[0]), *args[1:]],
                       check=True, stdout=subprocess.DEVNULL)
    files = {"whisper-small": (SPEECH, "whisper/model.bin")}
    files.update(AUXILIARY)
    out = {}
    for model_id, (source, generated) in files.items():
        with open(os.path.join(root, generated), "rb") as f:
            out[model_id] = (source, f.read())
    return out


def tour_step(driver):
    found = driver.find_elements(By.XPATH, TOUR)
    return found[0].get_attribute("data-onboarding-step") if found else None


def wait_step(driver, step):
    number = f"{STEPS.index(step) + 1} of 7"
    # The text counts once the dialog has faded in.
    WebDriverWait(driver, WAIT).until(
        lambda d: tour_step(d) == step and number in d.find_element(By.XPATH, TOUR).text,
        f"the tour never reached its {step} step")
    text = driver.find_element(By.XPATH, TOUR).text
    check("Silero" not in text and "Accessibility" not in text,
          f"step {number} ({step}) shows, without the voice-activity model")


def press_continue(driver, step):
    button = f"{TOUR}//button[normalize-space()='Continue' or normalize-space()='Start transcribing']"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_element(By.XPATH, button).is_enabled(),
                                      f"the tour's {step} step never let the user go on")
    click(driver, button, f"no way on from {step}")


def speech_card(driver):
    return driver.find_element(By.XPATH, f"{TOUR}//*[@data-model-id='whisper-small']")


def wait_card(driver, state, what):
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda d: speech_card(d).get_attribute("data-state") == state)
    except TimeoutException:
        raise AssertionError(f"{what}: the card stayed {speech_card(driver).get_attribute('data-state')}"
                             f": {speech_card(driver).text!r}") from None
    return speech_card(driver).text


def check_plain(text, words, what):
    # No address, port, status number or library text; the size still to fetch and the way on.
    check(words in text and "still to fetch" in text and "Try again" in text
          and not re.search(r"127\.0\.0\.1|:\d{2,5}\b|HTTP|curl|sha256", text),
          f"{what} is told in plain words: {text!r}")


def models_dir(context):
    return os.path.join(context["env"]["XDG_DATA_HOME"], DATA, "models")


def check_speech_model_downloads(driver, context):
    """The tour starts the recommended model by itself; every failure leaves "Try again", which
    goes on from what is already there once the stand-in serves the file."""
    hub, files = context["hub"], context["files"]
    path = hub.path_of(SPEECH)
    body = files["whisper-small"][1]
    partial = os.path.join(models_dir(context), "ggml-small-q5_1.partial")
    final = os.path.join(models_dir(context), "ggml-small-q5_1.bin")
    try_again = f"{TOUR}//*[@data-model-id='whisper-small']//button[normalize-space()='Try again']"

    check_plain(wait_card(driver, "error", "a missing file"),
                "the download server does not have this file right now", "a missing file (404)")

    hub.files[path] = body
    hub.truncate_once.add(path)
    click(driver, try_again, "no Try again after the missing file")
    check_plain(wait_card(driver, "error", "a body cut short"), "the connection broke off",
                "a body cut short")
    kept = os.path.getsize(partial)
    check(0 < kept < len(body) and f"{round((len(body) - kept) / 1e6)} MB still to fetch"
          in speech_card(driver).text, f"what arrived is kept, and the rest is named ({kept} bytes)")

    hub.files[path] = bytes(b ^ 0x5A for b in body)
    click(driver, try_again, "no Try again after the broken body")
    check_plain(wait_card(driver, "error", "a wrong file"),
                "the file that arrived was not the published one", "a file with the wrong digest")
    check(not os.path.exists(partial) and not os.path.exists(final),
          "the wrong file is thrown away and nothing counts as the model")

    hub.files[path] = body
    hub.stall_once.add(path)
    click(driver, try_again, "no Try again after the wrong file")
    check_plain(wait_card(driver, "error", "a stalled connection"), "the connection stalled",
                "a stalled connection")

    hub.slow.add(path)
    requests = len(hub.requests)
    click(driver, try_again, "no Try again after the stall")
    shown = WebDriverWait(driver, WAIT).until(
        lambda d: re.search(r"Downloading… ([1-9][0-9]?)%", speech_card(d).text),
        "the download never showed its progress")
    wait_card(driver, "ready", "the download once the file is served")
    with open(final, "rb") as f:
        check(f.read() == body, f"Try again completes the download (seen at {shown.group(1)}%)")
    check(any(rng and rng.startswith("bytes=") for _, rng in hub.requests[requests:]),
          "the last attempt continued from the partial file")
    percents = [e["payload"]["percent"] for e in recorded(driver, "transcription-event")
                if e["payload"].get("event") == "download_progress"
                and e["payload"].get("model_id") == "whisper-small"]
    check(percents and percents[-1] == 100 and any(0 < p < 100 for p in percents),
          "progress reached the page on the way to 100 %")


def aux_card(driver, model_id):
    return driver.find_element(By.XPATH, f"{TOUR}//*[@data-model-id='{model_id}']")


def check_aux_failure_named_as_card(driver, context):
    """The speaker-voices file is missing at first: its card says so under its own name, not the
    catalogue's, and Try again fetches it once it is there."""
    model_id = "wespeaker-resnet34"
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda d: aux_card(d, model_id).get_attribute("data-state") == "error")
    except TimeoutException:
        raise AssertionError("the missing speaker-voices file never failed: "
                             + repr(aux_card(driver, model_id).text)) from None
    text = aux_card(driver, model_id).text
    check("Speaker voices did not download" in text and "WeSpeaker" not in text,
          f"the failed download is named as its card names it: {text!r}")
    source, data = context["files"][model_id]
    context["hub"].publish(source, data)
    click(driver, f"{TOUR}//*[@data-model-id='{model_id}']//button[normalize-space()='Try again']",
          "no Try again under the failed speaker-voices card")


def check_llm_step_without_server(driver):
    text = driver.find_element(By.XPATH, TOUR).text
    check("llama-server program is not installed" in text and "OpenAI-compatible server" in text,
          f"the AI step says before any download that the server program is missing: {text!r}")
    download = driver.find_element(By.XPATH, f"{TOUR}//button[normalize-space()='Download Qwen']")
    check(not download.is_enabled(), "without the server program the 2.5 GB model is not offered")


def check_activity_names_models(driver):
    lines = plain_texts.activity_texts(driver)
    check("Downloading a model…" not in lines and "A model finished downloading." not in lines,
          f"no download line leaves out which model: {lines!r}")
    for name in ("Speaker voices", "Search"):
        check(f"{name} finished downloading." in lines,
              f"the Activity list names {name} as its card does: {lines!r}")


def check_llm_step_with_server(driver, context):
    """A server program where a hand install puts it (~/.local/bin, often not on a desktop's
    PATH) is found, named, and the download is offered."""
    folder = os.path.join(context["env"]["HOME"], ".local", "bin")
    os.makedirs(folder, exist_ok=True)
    server = os.path.join(folder, "llama-server")
    with open(server, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(server, 0o755)
    # Settings › Help & About is still open from the last check.
    click(driver, "//button[normalize-space()='Re-run welcome tour']", "no re-run button")
    for step in STEPS[:STEPS.index("llm")]:
        wait_step(driver, step)
        press_continue(driver, step)
    wait_step(driver, "llm")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: f"llama-server program is installed ({server})"
            in d.find_element(By.XPATH, TOUR).text)
    except TimeoutException:
        raise AssertionError("the AI step never found the server program in ~/.local/bin: "
                             + repr(driver.find_element(By.XPATH, TOUR).text)
                             + repr(invoke(driver, "find_llama_server"))) from None
    download = driver.find_element(By.XPATH, f"{TOUR}//button[normalize-space()='Download Qwen']")
    check(download.is_enabled(), "with the server program in place the model's download is offered")
    click(driver, f"{TOUR}//button[@aria-label='Close onboarding']", "no close button on the AI step")
    WebDriverWait(driver, WAIT).until(lambda d: tour_step(d) is None, "the tour never closed")
    os.remove(server)


def walk_tour(driver, context):
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, TOUR),
                                      "the first-run tour never opened")
    driver.execute_script(RECORD_EVENTS)
    wait_step(driver, "philosophy")
    press_continue(driver, "philosophy")
    wait_step(driver, "hardware")
    text = driver.find_element(By.XPATH, TOUR).text
    check(not ("Excellent" in text and "slowly" in text), "a strong machine is not called slow")
    check(not re.search(r"Chassis|Unknown|logical|\bAC\b", text),
          f"the machine step reads in words a user knows: {text!r}")
    press_continue(driver, "hardware")
    wait_step(driver, "asr-model")
    check_speech_model_downloads(driver, context)
    press_continue(driver, "asr-model")

    wait_step(driver, "auxiliary-models")
    check_aux_failure_named_as_card(driver, context)
    aux = f"{TOUR}//*[@data-model-id]"
    WebDriverWait(driver, 2 * WAIT).until(
        lambda d: all(card.get_attribute("data-state") == "ready"
                      for card in d.find_elements(By.XPATH, aux))
        and len(d.find_elements(By.XPATH, aux)) == len(AUXILIARY),
        "the speaker and search models never all arrived")
    cards = sorted(card.get_attribute("data-model-id") for card in driver.find_elements(By.XPATH, aux))
    check(cards == sorted(AUXILIARY), f"the speaker and search models download one by one: {cards}")
    press_continue(driver, "auxiliary-models")

    wait_step(driver, "llm")
    check_llm_step_without_server(driver)
    click(driver, f"{TOUR}//button[normalize-space()='Skip for now']", "no way to skip the AI model")
    press_continue(driver, "llm")
    wait_step(driver, "dictation")
    check("Press Ctrl+Shift+Space, speak, then pause to finish."
          in driver.find_element(By.XPATH, TOUR).text,
          "the dictation step describes the default mode")
    press_continue(driver, "dictation")
    wait_step(driver, "all-set")
    press_continue(driver, "all-set")
    WebDriverWait(driver, WAIT).until(lambda d: tour_step(d) is None, "the tour never ended")
    check(True, "the tour runs from its first step to its last")


def check_models_in_place(driver, context):
    hub = context["hub"]
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-model-notices]"),
        "a model notice stayed after the models were in place")
    check(True, "no model notice is left once the models are in place")
    listed = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    check(listed["silero-vad"]["status"]["state"] == "ready"
          and not any("silero" in path for path, _ in hub.requests)
          and not [e for e in recorded(driver, "transcription-event")
                   if e["payload"].get("model_id") == "silero-vad"],
          "the voice-activity model was there from the start and never downloaded")
    wanted = {hub.path_of(source) for source, _ in context["files"].values()}
    check({path for path, _ in hub.requests} == wanted,
          "the program asked the model host for nothing but the tour's files")


def check_dropped_recording(driver, context):
    dialogue = context["dialogue"]
    x, y = screen_point(driver, driver.find_element(By.TAG_NAME, "main"))
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(dialogue), str(x), str(y),
                    "drop"], env=context["env"], check=True, timeout=WAIT, stdout=subprocess.DEVNULL)
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 project')]",
          "the dropped recording never opened the Transcribe dialog")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["COUNT(*)"], {"original_path": dialogue}) == [(1,)],
        "the dropped recording never became a job")
    try:
        WebDriverWait(driver, 4 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["status"], {"original_path": dialogue})[0][0]
            in ("done", "error", "cancelled"))
    except TimeoutException:
        raise AssertionError("the dropped recording's job never ended") from None
    job_id, status, error = job_rows(context, "jobs", ["id", "status", "error_message"],
                                     {"original_path": dialogue})[0]
    segments = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
    check(status == "done" and segments > 0,
          f"the dropped recording is transcribed with the downloaded model: {status} {error!r}, "
          f"{segments} segments")


def check_tour_leaves_from_every_step(driver, context):
    """Each step closes with its button and with Esc; Settings opens the tour again each time."""
    click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    # Settings opens on Transcription: the models with their sizes, and the ones to place by hand.
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//tr[@data-model-id='whisper-small'][@data-state='ready']"),
        "Settings never listed the downloaded speech model")
    check(driver.find_elements(By.XPATH, "//button[normalize-space()='Open models folder']")
          and not driver.find_elements(By.XPATH, "//th[normalize-space()='SHA-256']"),
          "Settings › Transcription names the models placed by hand once, without digests")
    save_screenshot(driver, context["screenshot"])
    click(driver, "//nav[@aria-label='Settings categories']//button[normalize-space()="
                  "'Help & About']", "no Help & About category")
    for at, step in enumerate(STEPS):
        for how in ("button", "Esc"):
            click(driver, "//button[normalize-space()='Re-run welcome tour']", "no re-run button")
            wait_step(driver, "philosophy")
            for earlier in STEPS[:at]:
                press_continue(driver, earlier)
            wait_step(driver, step)
            if how == "Esc":
                ActionChains(driver).send_keys(Keys.ESCAPE).perform()
            else:
                click(driver, f"{TOUR}//button[@aria-label='Close onboarding']",
                      f"no close button on {step}")
            WebDriverWait(driver, WAIT).until(lambda d: tour_step(d) is None,
                                              f"{how} never closed the tour on {step}")
    check(True, "the tour closes on every step with its button and with Esc, and reopens")


def run_checks(driver, context):
    walk_tour(driver, context)
    check_activity_names_models(driver)
    check_models_in_place(driver, context)
    check_dropped_recording(driver, context)
    check_tour_leaves_from_every_step(driver, context)
    check_llm_step_with_server(driver, context)


def main():
    options = parse_options(__doc__, "--drag-source")
    drag_source = os.path.abspath(options.drag_source)

    def prepare(env):
        root = tempfile.mkdtemp(prefix="first-run-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
        files = generate_models(root)
        hub = ModelHub(lifetime_s=options.deadline + 60)
        hub.stall_s = 45  # beyond the 30 s after which the program gives a stalled transfer up
        for model_id, (source, data) in files.items():
            # Missing at first: the tour meets a 404 for each.
            if model_id not in ("whisper-small", "wespeaker-resnet34"):
                hub.publish(source, data)
        digests = os.path.join(root, "model-digests.txt")
        with open(digests, "w") as f:
            for model_id, (_, data) in files.items():
                f.write(f"{model_id} {len(data)} {hashlib.sha256(data).hexdigest()}\n")
        env.update(TOLVANMERE_MODEL_BASE_URL=hub.base, TOLVANMERE_MODEL_DIGESTS=digests)
        return {"hub": hub, "files": files, "dialogue": make_dialogue(root),
                "drag_source": drag_source}

    return run("e2e first run", options.binary, options.screenshot, run_checks, prepare=prepare,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
