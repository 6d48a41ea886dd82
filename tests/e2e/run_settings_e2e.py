#!/usr/bin/python3
"""From a fresh home to models in place, in the real window: scripts/fetch-models against a
loopback stand-in of the model hub, the first-run tour's model steps against a loopback model
source, then the Settings page (the model list, a download with progress, the engine, the
paragraph style, the personal-data code prefixes, diagnostics through the save dialog, the tour
again) and Quit.

    /usr/bin/python3 run_settings_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, app_process, check, invoke, parse_options, run, save_light_and_dark,
                     save_screenshot)
from run_app_e2e import DATA, SOURCE, click, descendants, ended

sys.path.insert(0, os.path.join(SOURCE, "tests", "scripts"))
from model_hub import ModelHub  # noqa: E402

TOUR = "//*[@role='dialog'][@data-onboarding-step]"


def body(seed, size):
    return (seed.encode() * (size // len(seed) + 1))[:size]


# What the application's stand-in of the hub serves, at each file's published place, with their
# sizes and digests published in the digests file.
SOURCE_FILES = {
    "whisper-small": ("ggerganov/whisper.cpp/ggml-small-q5_1.bin", body("small", 300_000)),
    "whisper-medium": ("ggerganov/whisper.cpp/ggml-medium-q5_0.bin", body("medium", 6_000_000)),
    "pyannote-segmentation-3.0": ("onnx-community/pyannote-segmentation-3.0/onnx/model.onnx",
                                  body("segments", 60_000)),
    "wespeaker-resnet34": ("Wespeaker/wespeaker-voxceleb-resnet34-LM/voxceleb_resnet34_LM.onnx",
                           body("voices", 70_000)),
    "bge-m3-int8": ("Xenova/bge-m3/onnx/model_int8.onnx", body("search", 200_000)),
    "bge-m3-tokenizer": ("Xenova/bge-m3/tokenizer.json", body("tokens", 50_000)),
}
# On the script's stand-in, the search model's body is not the published one.
HUB_FILES = {
    "Xenova/bge-m3/tokenizer.json": SOURCE_FILES["bge-m3-tokenizer"][1],
    "Xenova/bge-m3/onnx/model_int8.onnx": body("tampered", 200_000),
}


def models_dir(env):
    return os.path.join(env["XDG_DATA_HOME"], DATA, "models")


def prepare_models(env, root):
    script_hub = ModelHub(lifetime_s=600)
    for source, data in HUB_FILES.items():
        script_hub.publish(source, data)
    hub = ModelHub(lifetime_s=600)
    for source, data in SOURCE_FILES.values():
        hub.publish(source, data)
    hub.slow.add(hub.path_of(SOURCE_FILES["whisper-medium"][0]))
    digests = os.path.join(root, "model-digests.txt")
    with open(digests, "w") as f:
        for model_id, (_, data) in SOURCE_FILES.items():
            f.write(f"{model_id} {len(data)} {hashlib.sha256(data).hexdigest()}\n")
    env.update(TOLVANMERE_MODEL_HUB=script_hub.base, TOLVANMERE_MODEL_BASE_URL=hub.base,
               TOLVANMERE_MODEL_DIGESTS=digests)

    fetched = subprocess.run(
        ["/usr/bin/python3", os.path.join(SOURCE, "scripts", "fetch-models"),
         "silero-vad", "bge-m3-tokenizer", "bge-m3-int8", "parakeet-orvex"],
        env=env, capture_output=True, text=True, timeout=WAIT)
    placed = sorted(os.listdir(models_dir(env)))
    check(fetched.returncode == 1 and placed == ["bge-m3-tokenizer.json", "silero-vad-v5.onnx"],
          f"fetch-models places the verified files under their catalogue names: {placed}")
    check("bge-m3-int8: the downloaded file does not match its published SHA-256 digest"
          in fetched.stderr and "no published file; place parakeet-orvex-encoder.onnx"
          in fetched.stderr, "fetch-models says which file failed its digest and which have none")
    return hub


def wait_text(driver, xpath, what):
    return WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, xpath) if e.is_displayed()), None),
        what)


def continue_when_done(driver, step):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{TOUR}[@data-onboarding-step='{step}']"),
        f"the tour never reached {step}")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{TOUR}//button[normalize-space()='Continue']")
        .is_enabled(), f"the tour's {step} step never completed")
    click(driver, f"{TOUR}//button[normalize-space()='Continue']", "no Continue button")


def check_tour(driver):
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, TOUR),
                                      "the first-run tour never opened")
    continue_when_done(driver, "philosophy")
    continue_when_done(driver, "hardware")
    continue_when_done(driver, "asr-model")
    check(True, "the tour's speech model downloads from the loopback source and completes")
    aux = f"{TOUR}[@data-onboarding-step='auxiliary-models']"
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{aux}//button[normalize-space()='Continue']")
        .is_enabled(), "the voice, speaker and search step never completed")
    states = {card.get_attribute("data-model-id"): card.get_attribute("data-state")
              for card in driver.find_elements(By.XPATH, f"{aux}//*[@data-model-id]")}
    check(states == {"pyannote-segmentation-3.0": "ready", "wespeaker-resnet34": "ready",
                     "bge-m3-int8": "ready", "bge-m3-tokenizer": "ready"},
          f"the voice, speaker and search step completes with what can be had: {states}")
    continue_when_done(driver, "auxiliary-models")
    click(driver, f"{TOUR}//button[normalize-space()='Skip for now']", "no way to skip AI")
    continue_when_done(driver, "llm")
    continue_when_done(driver, "dictation")
    click(driver, f"{TOUR}//button[normalize-space()='Start transcribing']", "no last button")
    WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.XPATH, TOUR),
                                      "the tour never closed")
    check(True, "the tour's model steps complete and the tour ends")


def model_state(driver, model_id):
    rows = driver.find_elements(By.XPATH, f"//tr[@data-model-id='{model_id}']")
    return rows[0].get_attribute("data-state") if rows else None


def open_category(driver, label):
    click(driver, "//nav[@aria-label='Settings categories']//button[normalize-space()="
                  f"'{label}']", f"no {label} category")


def check_transcription(driver, context):
    click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    WebDriverWait(driver, WAIT).until(lambda d: model_state(d, "whisper-small") == "ready",
                                      "the model list never showed the tour's speech model ready")
    states = {m: model_state(driver, m) for m in ("silero-vad", "bge-m3-tokenizer", "bge-m3-int8")}
    check(states == dict.fromkeys(states, "ready"),
          f"Settings lists the models with their state: {states}")
    row = "//tr[@data-model-id='parakeet-orvex']"
    check("Place by hand" in driver.find_element(By.XPATH, row).text
          and "parakeet-orvex-encoder.onnx" in driver.find_element(By.XPATH, row).text,
          "a model without a published file is listed with its file name, to place by hand")

    click(driver, "//tr[@data-model-id='whisper-medium']//button[starts-with(normalize-space(),"
                  "'Download')]", "no download button for Whisper Medium")
    wait_text(driver, "//tr[@data-model-id='whisper-medium']//button[contains(., '%')]",
              "the download never showed its progress")
    WebDriverWait(driver, WAIT).until(lambda d: model_state(d, "whisper-medium") == "ready",
                                      "the download never finished")
    with open(os.path.join(models_dir(context["env"]), "ggml-medium-q5_0.bin"), "rb") as f:
        check(f.read() == SOURCE_FILES["whisper-medium"][1],
              "Settings downloads a model with progress and lists it ready")

    # The same file cut to half its size is listed for what it is, and downloaded again whole.
    medium = os.path.join(models_dir(context["env"]), "ggml-medium-q5_0.bin")
    os.truncate(medium, len(SOURCE_FILES["whisper-medium"][1]) // 2)

    def listed_incomplete(d):
        open_category(d, "Editor")
        open_category(d, "Transcription")
        return model_state(d, "whisper-medium") == "incomplete"
    WebDriverWait(driver, WAIT, poll_frequency=3).until(
        listed_incomplete, "a model file cut short was never listed as incomplete")
    row = "//tr[@data-model-id='whisper-medium']"
    check("The model file is incomplete or damaged. Download it again."
          in driver.find_element(By.XPATH, row).text,
          "a model file cut short is said to be incomplete in plain words")
    click(driver, row + "//button[starts-with(normalize-space(), 'Download again')]",
          "no Download again button for a model file cut short")
    WebDriverWait(driver, WAIT).until(lambda d: model_state(d, "whisper-medium") == "ready",
                                      "the second download never finished")
    with open(medium, "rb") as f:
        check(f.read() == SOURCE_FILES["whisper-medium"][1],
              "Download again replaces the file cut short with the whole one")

    parakeet = "//*[@role='radio'][@aria-label='Parakeet Orvex']"
    check(driver.find_element(By.XPATH, parakeet).get_attribute("disabled") is not None,
          "Parakeet cannot be chosen while its files are not there")
    listed = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    for part in ("parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
                 "parakeet-orvex-tokenizer"):
        with open(os.path.join(models_dir(context["env"]), listed[part]["spec"]["filename"]),
                  "wb") as f:
            f.write(b"placed by hand")

    def choosable(d):
        # Coming back to the category reads the models again.
        open_category(d, "Editor")
        open_category(d, "Transcription")
        radios = d.find_elements(By.XPATH, parakeet)
        return radios and radios[0].get_attribute("disabled") is None
    WebDriverWait(driver, WAIT, poll_frequency=3).until(
        choosable, "Parakeet never became a choice once its files were placed")
    click(driver, parakeet, "no Parakeet choice")
    WebDriverWait(driver, WAIT).until(
        lambda d: invoke(d, "get_speech_models")["value"]["engine"] == "parakeet",
        "choosing Parakeet never reached the backend")
    click(driver, "//*[@role='radio'][@aria-label='Whisper']", "no Whisper choice")
    WebDriverWait(driver, WAIT).until(
        lambda d: invoke(d, "get_speech_models")["value"]["engine"] == "whisper",
        "choosing Whisper never reached the backend")
    check(True, "the speech engine for new jobs switches both ways")


def check_editor(driver):
    open_category(driver, "Editor")
    select = wait_text(driver, "//select[@aria-label='Paragraph formatting']", "no style select")
    WebDriverWait(driver, WAIT).until(lambda _: select.is_enabled(), "the style never loaded")
    Select(select).select_by_visible_text("One paragraph per sentence")
    WebDriverWait(driver, WAIT).until(
        lambda d: invoke(d, "get_default_paragraph_style")["value"] == "sentence",
        "the paragraph style never changed")
    check(True, "the default paragraph style changes")


def stored_pii_profile(driver):
    return invoke(driver, "get_pii_profile")["value"]


def type_prefix(driver, label, text, *then):
    field = wait_text(driver, f"//input[@aria-label='Prefix for {label}']",
                      f"no prefix field for {label}")
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text)
    invalid = field.get_attribute("aria-invalid") == "true"
    if then:
        field.send_keys(*then)
    return field, invalid


def check_personal_data(driver):
    open_category(driver, "Built-in AI")
    click(driver, "//summary[starts-with(normalize-space(), 'Advanced')]", "no Advanced part")
    wait_text(driver, "//section[@aria-label='Personal data']//*[.='Applies to new scans only.']",
              "the personal-data profile never loaded")
    before = stored_pii_profile(driver)
    field, invalid = type_prefix(driver, "People", "org", Keys.TAB)
    WebDriverWait(driver, WAIT).until(lambda _: field.get_attribute("value") == "P",
                                      "a refused prefix never fell back to the stored one")
    check(invalid and stored_pii_profile(driver) == before,
          "a prefix another category holds turns red, is not saved and falls back when left")
    type_prefix(driver, "People", "PX", Keys.ENTER)
    WebDriverWait(driver, WAIT).until(
        lambda d: stored_pii_profile(d)["profile"]["categories"][0]["prefix"] == "PX",
        "a valid prefix never reached the settings")
    check(True, "a valid prefix is saved when Enter leaves the field")
    stored = stored_pii_profile(driver)
    clash = {"profile": {**stored["profile"], "categories": [
        {**c, "prefix": "px"} if c["category"] == "ORG" else c
        for c in stored["profile"]["categories"]]}, "llm_enabled": stored["llm_enabled"]}
    reply = invoke(driver, "set_pii_profile", {"request": clash})
    org = [c for c in stored_pii_profile(driver)["profile"]["categories"]
           if c["category"] == "ORG"]
    check(reply["ok"] and org and org[0]["prefix"] == "ORG",
          f"the backend gives a clashing prefix a prefix of its own instead of refusing: {reply}")


def check_diagnostics(driver, context):
    open_category(driver, "Help & About")
    target = os.path.join(context["root"], "diagnostics.zip")
    click(driver, "//button[normalize-space()='Export diagnostics ZIP']", "no export button")
    subprocess.run([context["answer_dialog"], "^Save diagnostics archive", target],
                   env=context["env"], check=True, timeout=WAIT)
    wait_text(driver, f"//p[contains(., 'Saved') and contains(., '{target}')]",
              "the export never reported the saved archive")
    with open(target, "rb") as f:
        check(f.read(2) == b"PK", "diagnostics are exported through the save dialog as a zip")


def check_tour_again(driver):
    click(driver, "//button[normalize-space()='Re-run welcome tour']", "no re-run button")
    tour = wait_text(driver, f"{TOUR}[@data-onboarding-step='philosophy']",
                     "the tour never opened again at its first step")
    check("1 of 7" in tour.text, "Re-run welcome tour opens the tour from its first step")
    click(driver, f"{TOUR}//button[@aria-label='Close onboarding']", "no way to close the tour")
    WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.XPATH, TOUR),
                                      "the tour never closed")


# What a section may hold: the interface's own controls only, and its category's name once.
BARE_CONTROLS = """
const main = document.querySelector("main[data-category]");
const bare = [];
for (const el of main.querySelectorAll("input[type=checkbox], input[type=radio]")) bare.push(el.outerHTML.slice(0, 80));
for (const el of main.querySelectorAll("button, input:not([type=range]):not([type=hidden])")) {
  const s = getComputedStyle(el);
  const framed = parseFloat(s.borderTopWidth) >= 1 || s.backgroundColor !== "rgba(0, 0, 0, 0)"
    || s.textDecorationLine.includes("underline") || el.getAttribute("role");
  if (!framed) bare.push(el.outerHTML.slice(0, 80));
}
const headings = [...main.querySelectorAll("h1, h2, h3, h4")].map((h) => h.textContent.trim());
return { bare, headings };
"""

# Category, its id, and whether it folds its settings under "Advanced".
SECTIONS = [("Built-in AI", "ai", True), ("AI assistants", "assistants", False),
            ("Dictation", "dictation", False), ("Recording", "recording", False)]


def check_sections(driver, context):
    for label, category, advanced in SECTIONS:
        open_category(driver, label)
        wait_text(driver, f"//main[@data-category='{category}']", f"{label} never showed")
        if advanced:
            click(driver, "//main//summary[starts-with(normalize-space(), 'Advanced')]",
                  f"{label} has no Advanced part")
        WebDriverWait(driver, WAIT).until(
            lambda d: not d.find_elements(By.XPATH, "//main//*[normalize-space()='Loading…']"),
            f"{label} never finished loading")
        found = driver.execute_script(BARE_CONTROLS)
        check(found["bare"] == [], f"{label} uses the interface's controls only: {found['bare']}")
        check(found["headings"].count(label) == 1,
              f"{label} names its category once: {found['headings']}")
        save_light_and_dark(driver, context, f"settings_{category}")
    open_category(driver, "Built-in AI")
    click(driver, "//main//summary[starts-with(normalize-space(), 'Advanced')]", "no Advanced part")
    version = wait_text(driver, "//*[@data-testid='embedding-model-version']",
                        "the search index shows no model version")
    check(float(driver.execute_script("return parseFloat(getComputedStyle(arguments[0]).fontSize)",
                                      version)) < 13, f"the model's version is in small type: {version.text}")


CHROME_ID = "abcdefghijklmnopabcdefghijklmnop"
# Browser, its extension ID, and where its manifest goes under the test's home.
BROWSERS = [("Chrome", CHROME_ID, ("XDG_CONFIG_HOME", "google-chrome/NativeMessagingHosts")),
            ("Chromium", CHROME_ID, ("XDG_CONFIG_HOME", "chromium/NativeMessagingHosts")),
            ("Brave", CHROME_ID,
             ("XDG_CONFIG_HOME", "BraveSoftware/Brave-Browser/NativeMessagingHosts")),
            ("Edge", CHROME_ID, ("XDG_CONFIG_HOME", "microsoft-edge/NativeMessagingHosts")),
            ("Firefox", "meetings@tolvanmere.app", ("HOME", ".mozilla/native-messaging-hosts"))]


def host_row(browser):
    return f"//main//li[@aria-label='{browser}']"


def start_like_a_browser(manifest, browser, extension_id, env):
    """Starts the host as the browser would: the manifest's path with the browser's own
    arguments, one framed message in, one framed reply out."""
    with open(manifest) as f:
        launcher = json.load(f)["path"]
    args = [manifest, extension_id] if browser == "Firefox" else [f"chrome-extension://{extension_id}/"]
    host = subprocess.Popen([launcher, *args], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    message = json.dumps({"type": "meeting_entered", "tab_id": 7,
                          "url": "https://meet.google.com/abc-defg-hij"}).encode()
    host.stdin.write(struct.pack("<I", len(message)) + message)
    host.stdin.flush()
    header = host.stdout.read(4)
    reply = host.stdout.read(struct.unpack("<I", header)[0]) if len(header) == 4 else b""
    presence = os.path.join(env["XDG_DATA_HOME"], DATA,
                            f"meeting-extension-{browser.lower()}.json")
    with open(presence) as f:
        seen = json.load(f)["label"]
    host.stdin.close()
    code = host.wait(timeout=WAIT)
    return len(message), reply, seen, code, host.stderr.read().decode()[-300:]


def check_browser_hosts(driver, context):
    env = context["env"]
    open_category(driver, "Recording")
    for browser, extension_id, (base, folder) in BROWSERS:
        row = host_row(browser)
        field = wait_text(driver, f"{row}//input[@aria-label='{browser} extension ID']",
                          f"{browser} has no ID field")
        field.send_keys(extension_id)
        click(driver, f"{row}//button[normalize-space()='Install']", f"{browser} has no Install")
        wait_text(driver, f"{row}//*[normalize-space()='Installed']",
                  f"{browser} never showed as installed: " + driver.find_element(By.XPATH, row).text)
        manifest = os.path.join(env[base], folder, "com.tolvanmere.offline.json")
        check(os.path.isfile(manifest), f"Install wrote {browser}'s manifest in its own folder")
        sent, reply, seen, code, errors = start_like_a_browser(manifest, browser, extension_id, env)
        check(reply == b'{"bytes":%d,"type":"ack"}' % sent,
              f"a framed message from {browser} reaches the host and is answered: {reply!r}")
        check(seen == "Google Meet" and code == 0,
              f"the host {browser} started reports its meeting and ends cleanly: {seen} {code} "
              f"{errors!r}")
    # Status is read back from the files: a fresh page shows every browser installed.
    driver.refresh()
    wait_for_settings(driver, "Recording")
    for browser, _, _ in BROWSERS:
        wait_text(driver, f"{host_row(browser)}//*[normalize-space()='Installed']",
                  f"{browser} no longer shows as installed after a reload")
    save_light_and_dark(driver, context, "settings_recording_hosts")
    for browser, _, (base, folder) in BROWSERS:
        click(driver, f"{host_row(browser)}//button[normalize-space()='Remove']",
              f"{browser} has no Remove")
        wait_text(driver, f"{host_row(browser)}//*[normalize-space()='Not installed']",
                  f"{browser} never showed as removed")
        manifest = os.path.join(env[base], folder, "com.tolvanmere.offline.json")
        check(not os.path.exists(manifest), f"Remove deleted {browser}'s manifest")
    launchers = os.path.join(env["XDG_DATA_HOME"], DATA, "native-messaging")
    check(not os.listdir(launchers), f"Remove deleted every launcher: {os.listdir(launchers)}")
    open_category(driver, "Help & About")


def wait_for_settings(driver, label):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//button[normalize-space()='Settings']")
        or d.find_elements(By.XPATH, "//nav[@aria-label='Settings categories']"),
        "the page never came back")
    if not driver.find_elements(By.XPATH, "//nav[@aria-label='Settings categories']"):
        click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    open_category(driver, label)


def check_quit(driver, context):
    app = app_process(context)
    started = descendants(app)
    driver.execute_script("setTimeout(() => [...document.querySelectorAll('button')].find("
                          "(b) => b.textContent.trim() === 'Quit Tolvanmere Vornik').click(), 100);")
    everything = [app, *started]
    deadline = time.time() + WAIT
    while time.time() < deadline and not all(ended(p) for p in everything):
        time.sleep(0.2)
    check(ended(app) and started and all(ended(p) for p in started),
          "Quit ends the program with none of its processes left")


def run_checks(driver, context):
    check_tour(driver)
    check_transcription(driver, context)
    check_editor(driver)
    check_personal_data(driver)
    check_diagnostics(driver, context)
    check_sections(driver, context)
    check_browser_hosts(driver, context)
    check_tour_again(driver)
    save_screenshot(driver, context["screenshot"])
    check_quit(driver, context)


def main():
    options = parse_options(__doc__, "--answer-dialog")
    answer_dialog = os.path.abspath(options.answer_dialog)

    def prepare(env):
        root = tempfile.mkdtemp(prefix="models-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
        os.makedirs(models_dir(env))
        hub = prepare_models(env, root)
        return {"answer_dialog": answer_dialog, "hub": hub}

    return run("e2e settings", options.binary, options.screenshot, run_checks, prepare=prepare,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
