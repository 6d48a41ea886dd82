#!/usr/bin/python3
"""The Debian package, as a user who does not build gets it: CPack makes it from the build tree
(what scripts/package runs), its listing holds the executable, the desktop entry, the mime type,
the icons, the manual page and the AppStream record; lintian finds no error in it and
appstreamcli accepts its record; the executable unpacked from it into a throw-away root (dpkg -x)
answers --help and --version without a display, starts under Xvfb, shows its page and has its
voice-activity model.

    /usr/bin/python3 run_package_e2e.py --build-dir build --screenshot out.png
"""
import argparse
import os
import subprocess
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, run, save_screenshot, wait_for_app_page

INSTALLED = [
    "./usr/lib/tolvanmere/tolvanmere",
    "./usr/lib/tolvanmere/libonnxruntime.so.1",
    "./usr/lib/tolvanmere/vec0.so",
    "./usr/share/applications/com.tolvanmere.offline.desktop",
    "./usr/share/mime/packages/com.tolvanmere.offline.xml",
    "./usr/share/icons/hicolor/32x32/apps/com.tolvanmere.offline.png",
    "./usr/share/icons/hicolor/256x256/apps/com.tolvanmere.offline.png",
    "./usr/share/man/man1/tolvanmere.1.gz",
    "./usr/share/metainfo/com.tolvanmere.offline.metainfo.xml",
    "./usr/share/doc/tolvanmere/copyright",
    "./usr/share/doc/tolvanmere/changelog.gz",
]


def make_package(build_dir, out):
    subprocess.run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL, timeout=600)
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    check(len(debs) == 1 and debs[0].startswith("tolvanmere_"), f"CPack makes one package: {debs}")
    return os.path.join(out, debs[0])


def check_package(deb, root):
    listing = subprocess.run(["dpkg", "-c", deb], check=True, capture_output=True, text=True).stdout
    entries = {line.split()[5]: line for line in listing.splitlines() if len(line.split()) >= 6}
    missing = [path for path in INSTALLED if path not in entries]
    check(not missing, f"dpkg -c lists the executable, desktop entry, mime type and icons: {missing}")
    check("./usr/bin/tolvanmere" in entries
          and "-> ../lib/tolvanmere/tolvanmere" in entries["./usr/bin/tolvanmere"],
          "the command in bin leads to the executable")
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True,
                             text=True).stdout
    check("libwebkit2gtk-4.1-0" in depends and "ffmpeg" in depends,
          f"the package depends on the libraries and programs it uses: {depends.strip()[:120]}")
    players = ("gstreamer1.0-plugins-good", "gstreamer1.0-libav", "gstreamer1.0-plugins-bad")
    check(all(name in depends for name in players),
          f"and on the media framework parts its player needs: {depends.strip()[-160:]}")
    subprocess.run(["dpkg", "-x", deb, root], check=True)
    sections = subprocess.run(["readelf", "-S", os.path.join(root, "usr/lib/tolvanmere/tolvanmere")],
                              check=True, capture_output=True, text=True).stdout
    check(".debug_info" not in sections and ".symtab" not in sections,
          "the packaged executable is stripped")
    with open(os.path.join(root, "usr/share/applications/com.tolvanmere.offline.desktop")) as f:
        entry = f.read()
    check("Exec=tolvanmere %U" in entry and "Icon=com.tolvanmere.offline" in entry,
          "the desktop entry starts the command by name with its icon")


def check_debian_rules(deb, root):
    """What a Debian user's tools say of the package: lintian (errors fail, with the package's own
    overrides applied) and appstreamcli on the unpacked tree."""
    lint = subprocess.run(["lintian", "--tag-display-limit", "0", deb],
                          capture_output=True, text=True, timeout=300)
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    check(not errors and "E:" not in lint.stderr,
          f"lintian reports no error: {errors or lint.stderr.strip()[:300]}")
    other = [line for line in lint.stdout.splitlines() if line.startswith("W:")]
    check(not other, f"lintian reports no warning: {other}")
    stream = subprocess.run(["appstreamcli", "validate-tree", "--no-net", root],
                            capture_output=True, text=True, timeout=120)
    check(stream.returncode == 0,
          f"appstreamcli accepts the AppStream record: {stream.stdout.strip()[-400:]}")
    page = subprocess.run(["man", "-l", os.path.join(root, "usr/share/man/man1/tolvanmere.1.gz")],
                          capture_output=True, text=True, timeout=60,
                          env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C"})
    check(page.returncode == 0 and "--native-messaging-host" in page.stdout,
          f"the manual page reads: {page.stderr.strip()[:200]}")


def check_terminal_answers(executable):
    """--help and --version print and end, with no display to open."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for flag, start in (("--help", "Usage: tolvanmere"), ("--version", "tolvanmere ")):
        done = subprocess.run([executable, flag], env=env, capture_output=True, text=True,
                              timeout=30)
        check(done.returncode == 0 and done.stdout.startswith(start),
              f"{flag} without a display prints and exits 0: {done.returncode} "
              f"{done.stdout[:80]!r} {done.stderr.strip()[:200]}")


def run_checks(driver, context):
    wait_for_app_page(driver)
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[role=dialog][data-onboarding-step]"),
        "the installed program never showed its first-run tour")
    check(True, "the executable from the package starts and shows its window")
    models = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    check(models["silero-vad"]["status"]["state"] == "ready",
          "the installed program has its voice-activity model")
    save_screenshot(driver, context["screenshot"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--deadline", type=int, default=400)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvanmere-package-") as work:
        deb = make_package(os.path.abspath(options.build_dir), os.path.join(work, "out"))
        root = os.path.join(work, "root")
        check_package(deb, root)
        check_debian_rules(deb, root)
        check_terminal_answers(os.path.join(root, "usr/bin/tolvanmere"))
        return run("e2e package", os.path.join(root, "usr/bin/tolvanmere"), options.screenshot,
                   run_checks, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
