#!/usr/bin/python3
"""Drives the real shell window end to end.

The host program runs the web shell with a test page; the checks go through the page bridge
window.__TOLVANMERE_IPC__ (see harness.py for the processes around it).

    /usr/bin/python3 run_shell_e2e.py --binary build/bin/shell_test_host --screenshot out.png
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import urllib.parse
import wave

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import (APP_ORIGIN, WAIT, app_process, check, events, invoke, run, save_screenshot,
                     wait_for_event, wait_for_reply)


def make_media_files(env):
    """A tone in the application's recordings folder, and the same bytes where the scope ends:
    in the home folder and beside the library, which the media scheme never serves."""
    data = os.path.join(env["XDG_DATA_HOME"], "com.tolvanmere.offline")
    inside = os.path.join(data, "recordings", "r1")
    os.makedirs(inside)
    tone = os.path.join(inside, "tone.wav")
    rate = 8000
    with wave.open(tone, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(
            struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
            for i in range(rate)))
    outside = os.path.join(env["HOME"], "secret.wav")
    shutil.copyfile(tone, outside)
    link = os.path.join(inside, "link-out.wav")
    os.symlink(outside, link)
    library = os.path.join(data, "library.sqlite3")
    shutil.copyfile(tone, library)
    with open(tone, "rb") as data:
        tone_bytes = data.read()
    picked = os.path.join(env["HOME"], "picked.txt")
    with open(picked, "w") as out:
        out.write("picked")
    return {"tone": tone, "tone_bytes": tone_bytes, "outside": outside, "link": link,
            "library": library, "picked": picked}


# --- checks -------------------------------------------------------------------------------------


def page_timing(driver, label):
    reply = invoke(driver, "page_timing", {"label": label})
    if not reply["ok"]:
        raise AssertionError(f"page_timing {label}: {reply}")
    return reply["value"] and reply["value"]["ok"] and reply["value"]["value"]


def check_hidden_pages_wait(driver):
    """The hidden windows' pages share the main window's web process; they start loading only
    once the main window's page has painted, so they never slow its first view."""
    painted = WebDriverWait(driver, WAIT).until(
        lambda d: (page_timing(d, "main") or {}).get("painted"), "the main page never painted")
    for label in ("dictation-widget", "meeting-popup"):
        timing = WebDriverWait(driver, WAIT).until(
            lambda d: page_timing(d, label), f"the {label} page never loaded")
        check(timing["origin"] >= painted,
              f"the hidden {label} page starts after the main page painted "
              f"({timing['origin'] - painted:.0f} ms later)")


def check_close_to_tray(driver):
    check(invoke(driver, "close_window", {"title": "Tolvanmere shell test"})
          == {"ok": True, "value": True}, "close requested like the close button")
    marked = wait_for_event(driver, "tray-hint-marked")
    check(marked[0]["payload"] == {"changed": True}, "the first close marks the hint as shown")
    check(invoke(driver, "is_visible", {"label": "main"}) == {"ok": True, "value": False}
          and invoke(driver, "echo")["ok"], "closing hides the main window and keeps it alive")
    hint = {"title": "Tolvanmere Vornik is still running"}
    wait_for_reply(driver, "message_boxes", hint, 1, "the close hint never showed")
    check(True, "the close hint shows once, without blocking the main loop")

    invoke(driver, "close_window", {"title": "Tolvanmere shell test"})
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.execute_script(
            "return window.__events.filter((e) => e.event === 'tray-hint-marked');")) == 2,
        "the second close never reached the hint task")
    changes = [e["payload"]["changed"] for e in wait_for_event(driver, "tray-hint-marked")]
    check(changes == [True, False] and invoke(driver, "message_boxes", hint)["value"] == 1,
          "a second close shows no second hint")
    check(invoke(driver, "show_hide", {"label": "main", "show": True})
          == {"ok": True, "value": True}, "the main window comes back")


def run_checks(driver, screenshot, media):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return document.readyState") == "complete",
        "the main window never showed the application page")
    check_hidden_pages_wait(driver)

    check(driver.current_url == APP_ORIGIN + "/index.html", "page loads from the app scheme")
    check(driver.find_element(By.ID, "label").text == "main", "bridge names its window")
    check(driver.execute_script("return window.isSecureContext") is True,
          "app scheme is a secure context")
    fetched = driver.execute_async_script("""
      const done = arguments[0];
      fetch("/data.json").then(async (r) => done({ body: await r.json(),
          cache: r.headers.get("cache-control"), type: r.headers.get("content-type") }),
        (e) => done({ error: String(e) }));""")
    check(fetched.get("body") == {"from": "asset"} and fetched.get("cache") == "no-store"
          and fetched.get("type", "").startswith("application/json"),
          f"asset bytes, type and headers reach the page ({fetched})")
    check(driver.execute_script(
        "return document.getElementById('inner').contentWindow.__TOLVANMERE_IPC__ === undefined"),
        "bridge is injected into the top frame only")
    check(driver.execute_script("""
        const d = Object.getOwnPropertyDescriptor(window, "__TOLVANMERE_IPC__");
        window.__TOLVANMERE_IPC__.invoke = null;
        return !d.writable && !d.configurable && typeof window.__TOLVANMERE_IPC__.invoke === "function";
        """), "page cannot replace the bridge or its invoke")

    args = {"text": "h\u00e9llo \u2028 </script>", "list": [1, None, {"deep": True}]}
    reply = invoke(driver, "echo", args)
    check(reply == {"ok": True, "value": args}, f"command reply answered from a worker ({reply})")

    reply = invoke(driver, "x")
    check(reply == {"ok": False, "error": "Command x not found"}, f"unknown command ({reply})")

    reply = invoke(driver, "fail", {"message": "export job: disk full"})
    check(reply == {"ok": False, "error": "export job: disk full"}, f"command error ({reply})")

    reply = invoke(driver, "plugin:window|hide")
    check(reply == {"ok": False, "error": "Command plugin:window|hide not allowed by ACL"},
          f"permission check refuses a shell call ({reply})")

    reply = driver.execute_async_script("""
      const done = arguments[0];
      window.webkit.messageHandlers.tolvanmere_ipc
        .postMessage(JSON.stringify({ token: "forged", name: "echo", args: {} }))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, error: String(e) }));""")
    check(reply["ok"] is False and "without the bridge" in reply["error"],
          f"a message without the bridge's token is refused ({reply})")

    payload = {"zeta": "\"); throw 1; (\"", "alpha": [1, 2.5, None], "text": "\u00e9\u2028"}
    check(invoke(driver, "emit_event", {"event": "backend-event", "payload": payload})["ok"],
          "backend emits from a worker thread")
    got = wait_for_event(driver, "backend-event")
    check(got[0]["payload"] == payload, "event payload arrives intact")

    invoke(driver, "emit_event", {"event": "for-widget", "label": "dictation-widget"})
    invoke(driver, "emit_event", {"event": "for-main", "label": "main", "payload": 7})
    got = wait_for_event(driver, "for-main")
    check(got[0]["payload"] == 7 and "for-widget" not in events(driver),
          "emit_to reaches only the named window")

    reply = invoke(driver, "plugin:event|emit", {"event": "page-event", "payload": {"n": 1}})
    check(reply["ok"], f"page emit accepted ({reply})")
    check(wait_for_event(driver, "page-event")[0]["payload"] == {"n": 1},
          "page emit comes back to the sender")

    for show, visible in ((True, True), (False, False)):
        reply = invoke(driver, "show_hide", {"label": "dictation-widget", "show": show})
        check(reply == {"ok": True, "value": visible},
              f"window {'shown' if show else 'hidden'} from a worker thread ({reply})")
    reply = invoke(driver, "show_hide", {"label": "nope", "show": True})
    check(reply == {"ok": False, "error": "show window nope: no such window"},
          f"unknown window label ({reply})")

    check_close_to_tray(driver)

    check(driver.execute_script(
        "return window.open('tolvanmere://localhost/index.html') === null"),
        "new windows are refused")
    driver.execute_script("window.__marker = 42; location.href = 'https://example.invalid/';")
    # A round trip through the shell: the navigation decision has been taken when it returns.
    invoke(driver, "echo")
    check(driver.execute_script("return window.__marker") == 42
          and driver.current_url == APP_ORIGIN + "/index.html",
          "script navigation to an outside address is refused")

    driver.find_element(By.ID, "outside").click()
    opened = wait_for_event(driver, "opener-called")
    check([e["payload"] for e in opened] == [{"uri": "https://example.invalid/help"}],
          "a clicked outside link goes to the opener, the script navigation did not")
    check(driver.execute_script("return window.__marker") == 42
          and driver.current_url == APP_ORIGIN + "/index.html",
          "the page stays after the outside link")

    run_service_checks(driver, media)
    check_events_hold_memory(driver, media)

    save_screenshot(driver, screenshot)


EMIT_MANY = """
const [count, size, done] = arguments;
const pad = "x".repeat(size);
const emits = [];
for (let i = 0; i < count; i++) {
  emits.push(window.__TOLVANMERE_IPC__.invoke("plugin:event|emit",
    { event: "memory-tick", payload: { i, pad } }));
}
Promise.all(emits).then(() => done(true), (e) => done(String(e)));
"""


def anonymous_mb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Anonymous:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no anonymous memory figure")


def check_events_hold_memory(driver, context):
    """Events reach every window many times a second while recording (the level ticks): the
    shell must keep nothing of one once the page has it. Each round sends 300 events of 32 KB to
    the two windows, about 19 MB that the shell kept for good when it held their arguments; after
    two rounds that settle the allocator's pools, three more rounds may move the shell's memory
    by what its allocator keeps in reserve, far from the 58 MB a kept payload would add."""
    pid = app_process(context)
    seen = "return window.__events.filter((e) => e.event === 'memory-tick').length;"

    def emit_all():
        check(driver.execute_async_script(EMIT_MANY, 300, 32 * 1024) is True, "events emitted")
        WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(seen) >= 300,
                                          "the emitted events never all arrived")
        driver.execute_script(
            "window.__events = window.__events.filter((e) => e.event !== 'memory-tick');")

    emit_all()
    emit_all()
    before = anonymous_mb(pid)
    for _ in range(3):
        emit_all()
    grown = anonymous_mb(pid) - before
    check(grown < 15, f"the shell holds no memory for delivered events (grew {grown:.1f} MB)")


FETCH = """
const [url, range, done] = arguments;
fetch(url, range ? { headers: { Range: range } } : {}).then(async (r) => {
  const body = new Uint8Array(await r.arrayBuffer());
  done({ status: r.status, range: r.headers.get("content-range"),
         type: r.headers.get("content-type"), bytes: Array.from(body) });
}, (e) => done({ error: String(e) }));
"""


def media_url(path):
    return "tolvanmere-media://localhost/" + urllib.parse.quote(path, safe="")


def check_media(driver, media):
    tone, data = media["tone"], media["tone_bytes"]
    got = driver.execute_async_script(FETCH, media_url(tone), "bytes=100-199")
    check(got.get("status") == 206 and got.get("range") == f"bytes 100-199/{len(data)}"
          and bytes(got.get("bytes", [])) == data[100:200],
          f"a Range request gets 206 with exactly those bytes ({ {k: v for k, v in got.items() if k != 'bytes'} })")
    got = driver.execute_async_script(FETCH, media_url(tone), None)
    check(got.get("status") == 200 and got.get("type") == "audio/wav"
          and bytes(got.get("bytes", [])) == data, "the whole file without a Range")
    got = driver.execute_async_script(FETCH, media_url(tone), f"bytes={len(data)}-")
    check(got.get("status") == 416 and got.get("range") == f"bytes */{len(data)}",
          f"a range past the end gets 416 ({got.get('status')}, {got.get('range')})")
    for name in ("outside", "link", "library"):
        got = driver.execute_async_script(FETCH, media_url(media[name]), None)
        check(got.get("status") == 403 and not bytes(got.get("bytes", [])).startswith(b"RIFF"),
              f"a file outside the scope is refused: {name} ({got.get('status')})")


# The floating windows' places below are on this screen, at scale 1 and without panels.
SCREEN = "1280x900"


def check_window_services(driver):
    for label, place in (("dictation-widget", [520, 80]), ("meeting-popup", [884, 44])):
        reply = invoke(driver, "window_position", {"label": label})
        check(reply == {"ok": True, "value": place}
              and invoke(driver, "is_visible", {"label": label}) == {"ok": True, "value": False},
              f"the {label} is created hidden at its place ({reply})")
    reply = invoke(driver, "plugin:app|version")
    check(reply == {"ok": True, "value": "0.1.19"}, f"plugin:app|version answers ({reply})")
    reply = invoke(driver, "plugin:window|show", {"label": "main"})
    check(reply == {"ok": False, "error": "Command plugin:window|show not allowed by ACL"},
          f"the main page may not show its window itself ({reply})")
    for name, visible in (("plugin:window|show", True), ("plugin:window|hide", False)):
        reply = invoke(driver, "widget_invoke",
                       {"name": name, "args": {"label": "dictation-widget"}})
        check(reply == {"ok": True, "value": {"ok": True, "value": None}}
              and invoke(driver, "is_visible", {"label": "dictation-widget"})
              == {"ok": True, "value": visible}, f"the widget's own {name} ({reply})")
    reply = invoke(driver, "widget_invoke",
                   {"name": "plugin:window|show", "args": {"label": "main"}})
    check(reply["value"]["ok"] is False
          and "may only change its own window" in reply["value"]["error"]
          and invoke(driver, "is_visible", {"label": "dictation-widget"})["value"] is False,
          f"the widget cannot show another window ({reply})")


def check_shell_services(driver, media):
    reply = invoke(driver, "tray_status")
    check(reply == {"ok": True, "value": {"created": True, "error": None}},
          f"the tray icon is made without a tray host ({reply})")
    reply = invoke(driver, "plugin:updater|check", {"headers": {}})
    check(reply == {"ok": True, "value": None}, f"no update is reported ({reply})")
    driver.execute_script("""
      window.__channel = [];
      window.__TOLVANMERE_IPC__.channel = (id, message) => window.__channel.push([id, message]);""")
    reply = invoke(driver, "plugin:updater|download_and_install",
                   {"onEvent": "__CHANNEL__:1", "rid": 1, "headers": {}})
    check(reply == {"ok": False, "error": "download and install update: installing updates is "
                    "not supported in this build"}, f"installing is refused ({reply})")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return window.__channel.length") == 1,
        "the progress channel was never closed")
    check(driver.execute_script("return window.__channel")
          == [[1, {"index": 0, "end": True}]], "the refused install closes its progress channel")
    messages = [{"event": "Started"}, {"event": "Progress", "data": {"chunkLength": 5}}, "\u2028"]
    check(invoke(driver, "channel_send", {"channel": "__CHANNEL__:9", "messages": messages})["ok"],
          "the backend sends down a channel from a worker thread")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return window.__channel.length") == 5,
        "the channel messages never arrived")
    check(driver.execute_script("return window.__channel.slice(1)")
          == [[9, {"index": i, "message": m}] for i, m in enumerate(messages)]
          + [[9, {"index": 3, "end": True}]], "channel messages arrive in order, then the end")
    reply = invoke(driver, "plugin:process|exit", {"code": 3})
    check(reply["ok"] and wait_for_event(driver, "exit-requested")[0]["payload"]
          == {"code": 3, "from": "page"}, "exit goes through the application's exit path")

    reply = invoke(driver, "plugin:opener|open_url", {"url": "file:///etc/passwd"})
    check(reply == {"ok": False, "error": "open url file:///etc/passwd: not allowed"},
          f"the opener refuses file addresses ({reply})")
    check(invoke(driver, "plugin:opener|open_url", {"url": "https://example.invalid/x"})["ok"],
          "the opener takes a web address")
    reply = invoke(driver, "plugin:opener|reveal_item_in_dir", {"paths": [media["tone"]]})
    check(reply == {"ok": True, "value": None}, f"reveal answers ({reply})")
    folder = "file://" + urllib.parse.quote(os.path.dirname(media["tone"]))
    WebDriverWait(driver, WAIT).until(
        lambda d: [e["payload"]["uri"] for e in d.execute_script(
            "return window.__events.filter((e) => e.event === 'service-opened');")]
        == ["https://example.invalid/x", folder],
        "reveal without a file manager never opened the folder")
    check(True, "reveal without a file manager opens the folder")

    driver.execute_script("""
      window.__dialog = window.__TOLVANMERE_IPC__.invoke("plugin:dialog|open",
        { options: { title: "Pick", defaultPath: arguments[0] } });""", media["picked"])
    check(invoke(driver, "answer_dialog", {"path": media["picked"]})
          == {"ok": True, "value": True}, "the file chooser is open while the page runs")
    picked = driver.execute_async_script(
        "window.__dialog.then((v) => arguments[0]({ v }), (e) => arguments[0]({ e: String(e) }));")
    check(picked == {"v": media["picked"]}, f"the chosen file comes back ({picked})")
    driver.execute_script("""
      window.__dialog = window.__TOLVANMERE_IPC__.invoke("plugin:dialog|save", {});""")
    check(invoke(driver, "answer_dialog", {"path": None}) == {"ok": True, "value": True},
          "the save chooser opens")
    cancelled = driver.execute_async_script(
        "window.__dialog.then((v) => arguments[0]({ v }), (e) => arguments[0]({ e: String(e) }));")
    check(cancelled == {"v": None}, f"a cancelled chooser answers null ({cancelled})")


def drag_files(media, mode):
    """Another program drags the tone onto the main window's point (400, 300)."""
    source = os.path.join(os.path.dirname(media["binary"]), "shell_drag_source")
    subprocess.run([source, "file://" + urllib.parse.quote(media["tone"]), "400", "300", mode],
                   env=media["env"], check=True, timeout=WAIT, stdout=subprocess.DEVNULL)


def drag_events(driver):
    return [e["payload"] for e in driver.execute_script(
        "return window.__events.filter((e) => e.event === 'tolvanmere://drag-drop');")]


def check_file_drops(driver, media):
    drag_files(media, "leave")
    WebDriverWait(driver, WAIT).until(
        lambda d: [p["type"] for p in drag_events(d)][-1:] == ["leave"],
        "a drag that leaves again never reported its leave")
    seen = drag_events(driver)
    types = [p["type"] for p in seen]
    check(types[0] == "enter" and seen[0]["paths"] == [media["tone"]]
          and set(types[1:-1]) == {"over"} and "drop" not in types,
          f"a drag passing over reports enter with the paths, over, leave ({types[:3]}...)")

    drag_files(media, "drop")
    WebDriverWait(driver, WAIT).until(
        lambda d: [p["type"] for p in drag_events(d)][-1:] == ["drop"],
        "the dropped files never arrived")
    seen = drag_events(driver)[len(seen):]
    types = [p["type"] for p in seen]
    check(types[0] == "enter" and set(types[1:-1]) == {"over"}
          and seen[-1] == {"type": "drop", "paths": [media["tone"]],
                           "position": {"x": 403, "y": 302}},
          f"a drop reports the paths at the pointer's place, with no leave ({seen[-1]})")
    check(driver.current_url == APP_ORIGIN + "/index.html",
          "the dropped file does not replace the page")


def run_service_checks(driver, media):
    check_media(driver, media)
    check_window_services(driver)
    check_shell_services(driver, media)
    check_file_drops(driver, media)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    parser.add_argument("--deadline", type=int, default=240, help="seconds for the whole run")
    options = parser.parse_args()
    return run("e2e shell window", options.binary, options.screenshot,
               lambda driver, media: run_checks(driver, media["screenshot"], media),
               prepare=make_media_files, deadline=options.deadline, driver_path=options.driver,
               screen=SCREEN)


if __name__ == "__main__":
    sys.exit(main())
