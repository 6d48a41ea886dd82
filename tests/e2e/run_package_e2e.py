#!/usr/bin/python3
"""The Debian package, as a user who does not build gets it: CPack makes it from the build tree
(what scripts/package runs), its listing holds the executable, the desktop entry, the mime type
and the icons, and the executable unpacked from it into a throw-away root (dpkg -x) starts under
Xvfb, shows its page and has its voice-activity model.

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
    subprocess.run(["dpkg", "-x", deb, root], check=True)
    sections = subprocess.run(["readelf", "-S", os.path.join(root, "usr/lib/tolvanmere/tolvanmere")],
                              check=True, capture_output=True, text=True).stdout
    check(".debug_info" not in sections and ".symtab" not in sections,
          "the packaged executable is stripped")
    with open(os.path.join(root, "usr/share/applications/com.tolvanmere.offline.desktop")) as f:
        entry = f.read()
    check("Exec=tolvanmere %U" in entry and "Icon=com.tolvanmere.offline" in entry,
          "the desktop entry starts the command by name with its icon")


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
        return run("e2e package", os.path.join(root, "usr/bin/tolvanmere"), options.screenshot,
                   run_checks, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
