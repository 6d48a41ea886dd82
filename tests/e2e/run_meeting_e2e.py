#!/usr/bin/python3
"""Recording a meeting in the real Tolvanmere window, against a PulseAudio server of the test's
own (a null sink as the far side, a null sink remapped into a source as the microphone): the
Meeting view lists the test microphone, Record shows moving levels and time while espeak-ng
speech plays into both sides, Stop puts a meeting job in the library, and with the synthetic
speech model the job ends done with the microphone's words under "SPEAKER_ME" and the far side's
under another speaker. Then the preps: a recording started without a prep takes the one planned
ten minutes from now and heads the tab with its title, Discard unlinks it; "Record this meeting"
on an open prep records linked to it and its meeting job carries the prep; New meeting leaves the
prep, and "View past meetings →" opens the library on its meetings.

    /usr/bin/python3 run_meeting_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import shutil
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import (WAIT, check, check_private_files, invoke, parse_options, run, save_screenshot,
                     start_sound_server, wait_for_app_page)
from run_app_e2e import (DATA, MODEL_FILE, click, close_tour, deps_dir, install_speech_models,
                         job_rows)

# Two microphones: the record bar offers its audio settings only when there is a choice to make.
SOUND_SCRIPT = """load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk sink_properties=device.description=Far-side
load-module module-null-sink sink_name=micfeed sink_properties=device.description=Mic-feed
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties=device.description=Test-Microphone
load-module module-null-source source_name=spare description=Spare-Microphone
set-default-sink spk
set-default-source mic
"""
MIC_LINE = "Good morning, this is the microphone speaking about our plans."
FAR_LINE = "Hello from the far side of the call, we hear you well."


def speech(root, name, voice, text):
    raw, out = os.path.join(root, f"{name}-raw.wav"), os.path.join(root, f"{name}.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", out, "pad", "0.3", "0.5"],
                   check=True)
    return out


def prepare_listening(env, binary):
    """The synthetic speech models, the voice-activity model (placed by hand: the meeting and
    dictation roads listen for speech first) and the test's own sound server; returns the
    test's folder."""
    root = os.path.dirname(env["HOME"])
    install_speech_models(env, root)
    shutil.copyfile(os.path.join(deps_dir(binary), "models", "silero_vad_v5.onnx"),
                    os.path.join(env["XDG_DATA_HOME"], DATA, "models", MODEL_FILE))
    start_sound_server(env, root, SOUND_SCRIPT)
    return root


def prepare(env, binary):
    root = prepare_listening(env, binary)
    # A call needs this much far-side speech to be told from an in-person meeting; the test's
    # far side says one sentence.
    env["TOLVANMERE_MEETING_MIN_REMOTE_SECONDS"] = "2"
    return {"mic_speech": speech(root, "mic", "en+m3", MIC_LINE),
            "far_speech": speech(root, "far", "en+f3", FAR_LINE)}


def meters(driver):
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('[role=meter]')]"
        ".map((m) => [m.getAttribute('aria-label'), Number(m.getAttribute('aria-valuenow'))]));")


def elapsed(driver):
    shown = driver.find_element(By.XPATH, "//*[@aria-label='Elapsed time']").text.strip()
    minutes, seconds = shown.split(":")[-2:]
    return int(minutes) * 60 + int(seconds)


def record(driver, context):
    """Presses Record, sees the test microphone offered, and records while speech plays into the
    microphone and then into the far side; returns the highest level each meter showed and the
    times the clock showed."""
    highest, clock = {}, []
    started = time.monotonic()

    def watch():
        for name, value in meters(driver).items():
            highest[name] = max(highest.get(name, 0), value)
        clock.append(elapsed(driver))

    click(driver, "//button[starts-with(@aria-label,'Start a meeting recording')]", "the sidebar has no Record")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//section[@aria-label='Meeting']"
                                  "//button[normalize-space()='Stop']"),
        "Record never started a recording")
    click(driver, "//button[@aria-label='Audio input settings']", "the record bar has no audio settings")
    devices = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, "//label[contains(., 'Input device')]//select")), None),
        "the audio settings never opened")
    names = [o.text for o in Select(devices).options]
    check("Test-Microphone" in names, f"the test server's microphone is listed: {names!r}")
    for device, path in (("micfeed", context["mic_speech"]), ("spk", context["far_speech"])):
        player = subprocess.Popen(["paplay", f"--device={device}", path], env=context["env"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while player.poll() is None:
            watch()
            time.sleep(0.2)
        check(player.returncode == 0, f"speech played into {device}")
    # A moment of quiet after the far side, and at least a few seconds in all.
    settle = max(time.monotonic() + 1.0, started + 4.0)
    while time.monotonic() < settle:
        watch()
        time.sleep(0.2)
    return highest, clock


def run_checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)

    highest, clock = record(driver, context)
    check(highest.get("Mic level", 0) > 0 and highest.get("System level", 0) > 0,
          f"both meters moved while speech played: {highest!r}")
    check(clock == sorted(clock) and clock[-1] >= 3 and clock[-1] > clock[0],
          f"the elapsed time counts up: {clock[0]}..{clock[-1]} s")
    save_screenshot(driver, context["screenshot"])
    click(driver, "//section[@aria-label='Meeting']//button[normalize-space()='Stop']",
          "the view offers no Stop")

    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["id"], {"origin": "meeting"}),
        "Stop never put a meeting job in the library")
    job_id = job_rows(context, "jobs", ["id"], {"origin": "meeting"})[0][0]
    WebDriverWait(driver, 4 * WAIT).until(
        lambda _: job_rows(context, "jobs", ["status"], {"id": job_id})[0][0]
        in ("done", "error", "cancelled"), "the meeting job never ended")
    status = job_rows(context, "jobs", ["status", "error_message"], {"id": job_id})[0]
    check(status[0] == "done", f"the meeting job ends done: {status!r}")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//button[normalize-space()='Open transcript']"),
        "the Meeting view never offered the finished transcript")
    said = job_rows(context, "segments", ["speaker_key", "text"], {"job_id": job_id},
                    "start_seconds")
    mine = [text for key, text in said if key == "SPEAKER_ME"]
    others = {key for key, _ in said if key != "SPEAKER_ME"}
    # The microphone spoke first, the far side after it.
    check(mine and all("Hi there" in text for text in mine) and others
          and said[0][0] == "SPEAKER_ME" and said[-1][0] != "SPEAKER_ME",
          f"the microphone's words are under SPEAKER_ME and the far side's under another "
          f"speaker: {said!r}")
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, f"tr[data-job-id='{job_id}'][data-status=done]"),
        "the library never listed the meeting job as done")
    check(True, "the library lists the meeting job")
    record_preps(driver, context)
    check_private_files(context)


def linked_preps(context):
    return job_rows(context, "recording_preps", ["recording_id", "prep_id"])


def heading(driver):
    return driver.execute_script(
        "const h = document.querySelector(\"section[aria-label='Meeting'] h1\"); return h && h.textContent;")


def wait_recording(driver, title):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//section[@aria-label='Meeting']//button[normalize-space()='Stop']"),
        "the recording never started")
    WebDriverWait(driver, WAIT).until(lambda d: heading(d) == title,
                                      f"the tab never headed with the prep's title: {heading(driver)!r}")


def record_preps(driver, context):
    soon = invoke(driver, "save_meeting_prep", {"prep": {
        "title": "Standup", "planned_at": int(time.time() * 1000) + 10 * 60_000, "notes_md": "",
        "language": None, "folder_id": None, "people": [], "vocabulary": []}})
    check(soon["ok"], f"a prep planned ten minutes from now is saved: {soon!r}")
    click(driver, "//button[starts-with(@aria-label,'Start a meeting recording')]", "the sidebar has no Record")
    wait_recording(driver, "Standup")
    WebDriverWait(driver, WAIT).until(lambda _: [p for _, p in linked_preps(context)] == [soon["value"]["id"]],
                                      f"the recording never took the nearby prep: {linked_preps(context)!r}")
    check(True, "a recording started without a prep takes the one planned ten minutes away")
    click(driver, "//section[@aria-label='Meeting']//button[normalize-space()='Discard']", "no Discard")
    click(driver, "//section[@aria-label='Meeting']//span[contains(., 'Discard recording?')]"
                  "/button[normalize-space()='Discard']", "Discard asked nothing")
    WebDriverWait(driver, WAIT).until(lambda _: not linked_preps(context),
                                      f"Discard left the prep linked: {linked_preps(context)!r}")
    check(True, "Discard unlinks the prep")

    click(driver, "//button[normalize-space()='Prepare a meeting']", "the sidebar offered no prep")
    title = click(driver, "//input[@aria-label='Meeting title']", "the prep opened without a title")
    title.send_keys("Board review")
    board = WebDriverWait(driver, WAIT).until(
        lambda _: next(iter(job_rows(context, "meeting_preps", ["id"], {"title": "Board review"})),
                       None),
        "the prep's title was never saved")[0]
    click(driver, "//section[@aria-label='Meeting prep']//button[normalize-space()='Record this meeting']",
          "the prep offers no Record this meeting")
    wait_recording(driver, "Board review")
    WebDriverWait(driver, WAIT).until(lambda _: [p for _, p in linked_preps(context)] == [board],
                                      f"the recording is not linked to the prep: {linked_preps(context)!r}")
    picker = driver.find_element(By.XPATH, "//section[@aria-label='Meeting']//button[@title='Prep: Board review']")
    check(picker.text.strip() == "Board review", "the record bar's prep picker shows the prep")
    time.sleep(1.5)
    click(driver, "//section[@aria-label='Meeting']//button[normalize-space()='Stop']", "the view offers no Stop")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["id"], {"prep_id": board}),
        "the meeting job never took the prep")
    check(True, "Record this meeting records linked to the prep and its meeting job carries it")
    click(driver, "//section[@aria-label='Meeting']//button[normalize-space()='New meeting']", "no New meeting")
    click(driver, "//section[@aria-label='Meeting']//button[normalize-space()='View past meetings →']",
          "New meeting did not leave the prep for an empty tab")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//button[@aria-label='Remove origin filter']"),
        "View past meetings did not filter the library to meetings")
    rows = driver.find_elements(By.CSS_SELECTOR, "tr[data-job-id]")
    meetings = {r[0] for r in job_rows(context, "jobs", ["id"], {"origin": "meeting"})}
    shown = {r.get_attribute("data-job-id") for r in rows}
    check(shown and shown <= meetings, f"the library shows only meetings: {shown!r}")


def main():
    options = parse_options(__doc__)
    return run("e2e meeting recording", options.binary, options.screenshot, run_checks,
               prepare=lambda env: prepare(env, options.binary), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
