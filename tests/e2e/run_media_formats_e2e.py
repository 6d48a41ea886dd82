#!/usr/bin/python3
"""Every sound and video format the intake takes plays in the real Tolvanmere window: a short
recording of each (speech from espeak-ng, a small test picture for the video formats), made with
ffmpeg and sox, is taken by the intake, transcribed, opened, and played by the transcript view's
player: its current time advances with no error, its length is the file's, and a video shows its
picture.

    /usr/bin/python3 run_media_formats_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, check, invoke, parse_options, run, save_screenshot,
                     start_sound_server, wait_for_app_page)
from run_app_e2e import (RECORD_MEDIA, USER_JOBS, close_tour, install_speech_models, job_rows,
                         second_launch)

SPEECH = "Good morning, the quarterly numbers are ready for the team."
PICTURE = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=25"]
AAC = ["-c:a", "aac", "-b:a", "64k"]
H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
# (file name, inputs besides the speech, output arguments): what phones, recorders, cameras and
# editing programs write in each format. "@amr" stands for the speech as an AMR file.
FORMATS = (
    ("speech.wav", [], ["-c:a", "pcm_s16le"]),
    ("speech.flac", [], ["-c:a", "flac"]),
    ("speech.ogg", [], ["-c:a", "libvorbis"]),
    ("speech.oga", [], ["-c:a", "flac", "-f", "ogg"]),
    ("voice.opus", [], ["-c:a", "libopus", "-b:a", "24k"]),
    ("speech.mp3", [], ["-c:a", "libmp3lame", "-b:a", "64k"]),
    ("speech.m4a", [], AAC),
    ("speech.aac", [], AAC + ["-f", "adts"]),
    ("take.aiff", [], ["-c:a", "pcm_s16be"]),
    ("take.aif", [], ["-c:a", "pcm_s16be", "-f", "aiff"]),
    ("memo.wma", [], ["-c:a", "wmav2", "-b:a", "64k"]),
    ("memo.amr", "@amr", None),
    ("voice.3gp", ["@amr"], ["-map", "1:a", "-c:a", "copy", "-f", "3gp"]),
    ("voice-aac.3gp", [], ["-ar", "16000", "-ac", "1", *AAC, "-f", "3gp"]),
    ("clip.mp4", PICTURE, [*H264, *AAC]),
    ("clip.mov", PICTURE, [*H264, *AAC]),
    ("clip.m4v", PICTURE, [*H264, *AAC, "-f", "ipod"]),
    ("clip.mkv", PICTURE, [*H264, "-c:a", "libvorbis"]),
    ("clip.webm", PICTURE, ["-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"]),
    ("clip.avi", PICTURE, ["-c:v", "mpeg4", "-c:a", "libmp3lame"]),
    ("clip.wmv", PICTURE, ["-c:v", "wmv2", "-c:a", "wmav2"]),
    ("clip.mpeg", PICTURE, ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"]),
    ("clip.mpg", PICTURE, ["-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"]),
    ("clip.ts", PICTURE, [*H264, *AAC, "-f", "mpegts"]),
    ("broadcast.ts", PICTURE, ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"]),
    ("camera.mts", PICTURE, [*H264, "-c:a", "ac3", "-f", "mpegts"]),
    ("camera.m2ts", PICTURE, [*H264, "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"]),
    ("phone.3gp", ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=15", "@amr"],
     ["-map", "1:v", "-map", "2:a", "-c:v", "h263", "-c:a", "copy", "-f", "3gp"]),
)
# What the web view cannot play as it is, or plays with only an estimate of its length: these play
# through the copy the program makes; every other file plays as it is.
COPIED = {"speech.mp3", "speech.aac", "take.aiff", "take.aif", "memo.wma", "memo.amr", "clip.wmv"}
VIDEO = {"clip.mp4", "clip.mov", "clip.m4v", "clip.mkv", "clip.webm", "clip.avi", "clip.wmv",
         "clip.mpeg", "clip.mpg", "clip.ts", "broadcast.ts", "camera.mts", "camera.m2ts",
         "phone.3gp"}

PLAYER_STATE = """
const m = window.__media[window.__media.length - 1];
return m ? { src: m.src, tag: m.tagName, time: m.currentTime, duration: m.duration,
             paused: m.paused, ready: m.readyState, width: m.videoWidth || 0,
             shown: m.isConnected, error: m.error ? m.error.code : null,
             message: m.error ? m.error.message : null } : null;
"""


def make_media(root):
    folder = os.path.join(root, "media")
    os.makedirs(folder)
    raw, padded = os.path.join(folder, "raw.wav"), os.path.join(folder, "padded.wav")
    noise, speech = os.path.join(folder, "noise.wav"), os.path.join(folder, "speech-16k.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", raw, SPEECH], check=True)
    subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", padded, "pad", "0.5", "0.5"],
                   check=True)
    # A room's faint noise under the voice, as in a real recording; it also keeps the AMR writer
    # from leaving out the pauses, which the decoder does not fill back in.
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", noise, "synth",
                    f"{duration_of(padded):.3f}", "pinknoise", "vol", "0.05"], check=True)
    subprocess.run(["sox", "-m", "-v", "1", padded, "-v", "1", noise, speech], check=True)
    for path in (raw, padded, noise):
        os.remove(path)
    amr = os.path.join(folder, "memo.amr")
    subprocess.run(["sox", speech, "-r", "8000", "-t", "amr-nb", amr], check=True)
    length = duration_of(speech)
    made = {}
    for name, inputs, output in FORMATS:
        path = os.path.join(folder, name)
        if inputs != "@amr":
            args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                    "-i", speech]
            for arg in inputs:
                args += ["-i", amr] if arg == "@amr" else [arg]
            if name in VIDEO and "-map" not in output:
                args += ["-map", "1:v", "-map", "0:a"]
            subprocess.run([*args, *output, "-t", f"{length:.3f}", path], check=True)
        made[name] = {"path": path, "duration": duration_of(path)}
    return made


def duration_of(path):
    """The length of the file's sound, decoded: a container's own figure may be an estimate (raw
    AAC and MPEG streams have none of their own)."""
    with tempfile.NamedTemporaryFile(suffix=".wav") as out:
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                        "-i", path, "-map", "0:a:0", "-c:a", "pcm_s16le", out.name], check=True)
        said = subprocess.run(["soxi", "-D", out.name], check=True, capture_output=True,
                              text=True)
    return float(said.stdout)


def streams_of(path):
    said = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries",
                           "stream=codec_type,codec_name", "-show_entries", "format=format_name",
                           path],
                          check=True, capture_output=True, text=True)
    found = json.loads(said.stdout)
    return found["format"]["format_name"] + ": " + ", ".join(
        f"{s['codec_type']} {s['codec_name']}" for s in found["streams"])


def prepare(env):
    root = tempfile.mkdtemp(prefix="formats-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
    install_speech_models(env, root)
    start_sound_server(env, root)
    return {"media": make_media(root)}


def ok(driver, name, args=None):
    reply = invoke(driver, name, args)
    if not reply["ok"]:
        raise AssertionError(f"{name}: {reply['error']}")
    return reply["value"]


def import_all(driver, context):
    """The intake takes every file as media, and each becomes a finished project."""
    media = context["media"]
    paths = [entry["path"] for entry in media.values()]
    kinds = {entry["path"]: entry["kind"]
             for entry in ok(driver, "probe_media_kinds", {"request": {"paths": paths}})}
    refused = [os.path.basename(p) for p in paths if kinds.get(p) != "media"]
    check(not refused, f"the intake takes every format as media; not taken: {refused!r}")
    for name, entry in media.items():
        entry["job"] = ok(driver, "enqueue_job", {"request": {"path": entry["path"]}})["job_id"]
    pending = lambda: [(name, s) for name, e in media.items()  # noqa: E731
                       for (s,) in job_rows(context, "jobs", ["status"], {"id": e["job"]})
                       if s not in ("done", "error", "cancelled")]
    try:
        WebDriverWait(driver, 6 * WAIT).until(lambda _: not pending())
    except TimeoutException:
        raise AssertionError(f"some jobs never ended: {pending()!r}") from None
    ended = {name: job_rows(context, "jobs", ["status", "error_message"], {"id": e["job"]})[0]
             for name, e in media.items()}
    failed = {name: row for name, row in ended.items() if row[0] != "done"}
    check(not failed, f"every format is transcribed: failed {failed!r}")


def shows(state, entry):
    """Whether the player's element is for this project: its own file or its playable copy."""
    src = urllib.parse.unquote((state or {}).get("src") or "")
    return src.endswith(entry["path"]) or f"/{entry['job']}-" in src


def play(driver, context, name, entry):
    """Opens the project through its link, presses Play and reads the player until it has played
    a second; the player may start on the file itself and move to a playable copy once one is
    made."""
    check(second_launch(context, f"vornik://job/{entry['job']}", cwd=context["root"]) == 0,
          f"a link to the project of {name} is handed over")
    try:
        WebDriverWait(driver, WAIT).until(lambda d: shows(d.execute_script(PLAYER_STATE), entry))
    except TimeoutException:
        raise AssertionError(f"the project of {name} never came up in the player: "
                             f"{driver.execute_script(PLAYER_STATE)!r}") from None
    state = None
    deadline = time.monotonic() + 2 * WAIT
    pressed = None
    while time.monotonic() < deadline:
        state = driver.execute_script(PLAYER_STATE)
        if state and state["error"] is None and state["time"] > 1.0:
            break
        # Play again whenever the element changed: a copy that arrives replaces it.
        if state and state["src"] != pressed and state["error"] is None:
            buttons = driver.find_elements(By.XPATH, "//button[@aria-label='Play']")
            if buttons and buttons[0].is_displayed():
                buttons[0].click()
                pressed = state["src"]
        time.sleep(0.25)
    buttons = driver.find_elements(By.XPATH, "//button[@aria-label='Pause']")
    if buttons and buttons[0].is_displayed():
        buttons[0].click()
    return state


def run_checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)
    driver.execute_script(RECORD_MEDIA)
    import_all(driver, context)
    faults = {}
    for name, entry in context["media"].items():
        state = play(driver, context, name, entry)
        problems = []
        if not state or state["error"] is not None or state["time"] <= 1.0:
            problems.append("did not play")
        elif abs(state["duration"] - entry["duration"]) > 0.5:
            problems.append(f"length {state['duration']} for {entry['duration']:.2f}")
        if name in VIDEO and state and (state["tag"] != "VIDEO" or state["width"] <= 0
                                        or not state["shown"]):
            problems.append("no picture shown")
        played = urllib.parse.unquote((state or {}).get("src") or "")
        copied = state is not None and not played.endswith(entry["path"])
        if copied != (name in COPIED):
            problems.append("played through a copy" if copied else "played without a copy")
        print(f"{name} ({streams_of(entry['path'])}): {'; '.join(problems) or 'plays'} "
              f"{state!r}", flush=True)
        if problems:
            faults[name] = problems
        if name == "clip.wmv":
            save_screenshot(driver, context["screenshot"])
    check(not faults, f"every format plays in the window's player; faults: {faults!r}")
    rows = job_rows(context, "jobs", ["COUNT(*)"], USER_JOBS)
    check(rows == [(len(FORMATS),)], f"one project for each format: {rows!r}")


def main():
    options = parse_options(__doc__)
    return run("e2e media formats", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
