#!/usr/bin/python3
"""Moves a project between two homes through a bundle in the real application window: the
project page's Export menu opens the bundle export with its preview, the real save dialog takes
the bundle's place, and a second home started with the bundle shows the import dialog, imports
the project with its media, and the project opens with its player. Driven like
run_export_e2e.py (see harness.py).

    /usr/bin/python3 run_bundle_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zipfile
import json

from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, run, save_screenshot
from run_app_e2e import click
from run_editing_e2e import JOB_ID, JOB_NAME, make_recording, open_job, same_profile, \
    seed_library, wait_for_page

EXPORT_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Export Tolvanmere bundle']]"
IMPORT_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Import Tolvanmere bundle']]"


def dialog_text(driver, xpath):
    found = driver.find_elements("xpath", xpath)
    return found[0].text if found else ""


def export_bundle(driver, context):
    wait_for_page(driver)
    seed_library(context)
    driver.refresh()
    wait_for_page(driver)
    open_job(driver, context)
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    click(driver, "//*[@role='menuitem'][normalize-space()='Vornik bundle (.tolvanmere)…']",
          "the Export menu offers no bundle")
    WebDriverWait(driver, WAIT).until(
        lambda d: "1 source file · about" in dialog_text(d, EXPORT_DIALOG),
        "the export dialog never showed its preview")
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Choose location…']",
          "no Choose location button")
    target = context["bundle"]
    answered = subprocess.run([context["answer_dialog"], "^Save Vornik bundle", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")
    WebDriverWait(driver, WAIT).until(
        lambda d: "Wrote 1 bundle" in dialog_text(d, EXPORT_DIALOG),
        "the export never reported its bundle")
    with zipfile.ZipFile(target) as bundle:
        names = bundle.namelist()
        manifest = json.loads(bundle.read("manifest.json"))
    check(names[-1] == "manifest.json" and f"projects/{JOB_ID}/project.json" in names,
          f"the bundle holds the project and its manifest last: {names!r}")
    check(manifest["projects"][0]["media"]["bytes"] == os.path.getsize(context["recording"]),
          "the bundle carries the whole recording")
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Done']", "no Done button")
    save_screenshot(driver, context["screenshot"])


def import_bundle(driver, context):
    # The handed-over bundle's dialog opens over the first-run tour, which is closed afterwards.
    WebDriverWait(driver, WAIT).until(
        lambda d: "1 project" in dialog_text(d, IMPORT_DIALOG),
        "the handed-over bundle never opened the import dialog")
    check(JOB_NAME in dialog_text(driver, IMPORT_DIALOG), "the import dialog names the project")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Import 1 project']",
          "no Import button")
    WebDriverWait(driver, WAIT).until(lambda d: "1 imported" in dialog_text(d, IMPORT_DIALOG),
                                      "the import never reported the project")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Done']", "no Done button")
    wait_for_page(driver)
    open_job(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--answer-dialog", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--deadline", type=int, default=240)
    options = parser.parse_args()
    out = os.path.dirname(os.path.abspath(options.screenshot))
    with tempfile.TemporaryDirectory(prefix="tolvanmere-bundle-") as folder:
        recording = make_recording(folder)
        bundle = os.path.join(folder, "moved", "Quarterly.tolvanmere")
        os.makedirs(os.path.dirname(bundle))

        def home(name):
            base = same_profile(os.path.join(folder, name), recording, {})

            def prepare(env):
                context = base(env)
                context.update(bundle=bundle, answer_dialog=os.path.abspath(options.answer_dialog))
                return context
            return prepare
        status = run("e2e bundle export", options.binary,
                     os.path.join(out, "bundle_export.png"), export_bundle, prepare=home("first"),
                     deadline=options.deadline)
        return status or run("e2e bundle import in a second home", options.binary,
                             options.screenshot, import_bundle, prepare=home("second"),
                             extra_args=(bundle,), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
