#!/usr/bin/python3
"""Outside assistants in the real window: the AI assistants section turns access on and shares a
folder, a real `tolvanmere --mcp` process then calls tools through the bridge of the running
window, the section shows those calls in its activity log, and it copies the configuration
snippet an MCP client needs.

    /usr/bin/python3 run_assistants_e2e.py --binary build/bin/tolvanmere \
        --seed build/bin/assistant_seed_library --screenshot out.png
"""
import json
import subprocess
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, read_clipboard, run, save_light_and_dark, \
    save_screenshot
from run_app_e2e import click
from run_editing_e2e import wait_for_page


# The X clipboard as another program on the test's display reads it.
def mcp_calls(context, calls):
    """One `--mcp` process, the given tools/call requests, and their reply texts by id."""
    lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"clientInfo": {"name": "e2e-assistant"}}}]
    for i, (name, arguments) in enumerate(calls, start=1):
        lines.append({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                      "params": {"name": name, "arguments": arguments}})
    stdin = "".join(json.dumps(line) + "\n" for line in lines)
    done = subprocess.run([context["binary"], "--mcp"], input=stdin, capture_output=True,
                          text=True, env=context["env"], timeout=WAIT)
    replies = {r["id"]: r["result"] for r in map(json.loads, done.stdout.splitlines())}
    return {i: (replies[i]["content"][0]["text"], replies[i]["isError"])
            for i in range(1, len(calls) + 1)}


def access(driver):
    reply = invoke(driver, "get_assistant_access")
    check(reply["ok"], f"get_assistant_access answers: {reply}")
    return reply["value"]


def run_checks(driver, context):
    wait_for_page(driver)
    click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    click(driver, "//nav[@aria-label='Settings categories']//button[normalize-space()="
                  "'AI assistants']", "no AI assistants category")
    refused = mcp_calls(context, [("job_status", {"job_ids": ["job-done"]})])
    check(refused[1] == ("AI assistant access is turned off in Vornik. The user can turn it on in "
                         "Vornik \u2192 Settings \u2192 AI assistants.", True),
          f"with access off a call is refused: {refused}")

    click(driver, "//*[@role='switch'][@aria-label='Allow AI assistants']", "no access switch")
    WebDriverWait(driver, WAIT).until(lambda d: access(d)["enabled"], "access never turned on")
    click(driver, "//*[@role='checkbox'][@aria-label='Interviews']", "no Interviews folder")
    WebDriverWait(driver, WAIT).until(lambda d: access(d)["folder_ids"] == ["f-shared"],
                                      "the folder was never shared")
    sub = driver.find_element(By.XPATH, "//*[@role='checkbox'][@aria-label='2026']")
    WebDriverWait(driver, WAIT).until(lambda d: sub.get_attribute("aria-checked") == "true",
                                      "the subfolder never showed as ticked")
    check(not sub.is_enabled(), "the subfolder shows as included")

    replies = mcp_calls(context, [("job_status", {"job_ids": ["job-done", "job-hidden"]}),
                                  ("get_transcript", {"job_id": "job-hidden"})])
    check(replies[1][0].startswith("- job-done: done") and not replies[1][1],
          f"a call inside the shared folders is answered: {replies[1]}")
    check(replies[2] == ("Job job-hidden not found.", True),
          f"a job outside the shared folders is not shown: {replies[2]}")

    def listed(d):
        items = d.find_elements(By.XPATH, "//*[@data-testid='assistant-activity']")
        texts = [i.text for i in items]
        return texts if any("Read transcript" in t for t in texts) else False
    texts = WebDriverWait(driver, WAIT).until(listed, "the activity log never showed the calls")
    check(any("Job status" in t and "e2e-assistant" in t for t in texts)
          and any("job is outside the shared folders" in t for t in texts),
          f"the activity log shows the calls just made: {texts}")

    click(driver, "//summary[contains(normalize-space(), 'Advanced')]", "no Advanced disclosure")
    click(driver, "//button[normalize-space()='Copy config']", "no Copy config button")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//button[normalize-space()='Copied']"),
        "the configuration snippet was never copied")
    copied = read_clipboard(context["env"])
    check(copied.startswith("{") and json.loads(copied)["mcpServers"]["vornik"]["args"] == ["--mcp"],
          f"the clipboard holds the MCP configuration snippet: {copied!r}")
    page = driver.find_element(By.XPATH, "//main[@data-category='assistants']").text
    check("If Add doesn't work" not in page and "Claude desktop" not in page,
          "the section speaks of no desktop assistant this system does not have")
    links = driver.find_elements(By.XPATH, "//main//a[normalize-space()='plugin'][@href]")
    check(len(links) == 1, "the word plugin is a link to the plugin's page")
    save_light_and_dark(driver, context, "settings_assistants")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--seed")

    def prepare(env):
        seeded = subprocess.run([options.seed, "20"], env=env, capture_output=True, text=True)
        check(seeded.returncode == 0, f"library seeded: {seeded.stderr}")
        return {}

    return run("e2e assistants", options.binary, options.screenshot, run_checks, prepare=prepare,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
