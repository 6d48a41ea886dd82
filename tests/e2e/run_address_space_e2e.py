#!/usr/bin/python3
"""The program under an address-space limit (RLIMIT_AS, as `prlimit --as` or a session's
`ulimit -v` sets it), in the real window: the limit is set on the running program a little above
what it has mapped, and a 200 MB text is handed over. Reading it cannot fit: the import fails as
a shortage of memory, with the out_of_memory code and words that name memory and the work, never
"std::bad_alloc" or "Something went wrong · Report this"; the program keeps running and, with the
limit lifted again, imports a text that fits whole.

    /usr/bin/python3 run_address_space_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import resource
import sys

from selenium.webdriver.common.by import By

from harness import app_process, check, parse_options, run, save_screenshot
from run_editing_e2e import wait_for_page, wait_until
from run_import_faults_e2e import hand_over, whole_once, write_text
from run_memory_limit_e2e import alive, finished

# Above what the program has mapped once its window is up: room for its ordinary work, far from
# the gigabyte that reading a 200 MB text takes.
HEADROOM = 384 << 20


def mapped_bytes(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no VmSize for {pid}")


def shown_row(driver, job_id):
    row = f"tr[data-job-id='{job_id}'][data-status=error]"
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, row),
               "the library never showed the failed import")
    return driver.execute_script("return arguments[0].textContent",
                                 driver.find_element(By.CSS_SELECTOR, row))


def under_limit(driver, context):
    wait_for_page(driver)
    pid = app_process(context)
    big = os.path.join(context["root"], "harbour-archive.txt")
    write_text(big, 700_000)  # about 200 MB
    unlimited = resource.prlimit(pid, resource.RLIMIT_AS)
    limit = mapped_bytes(pid) + HEADROOM
    resource.prlimit(pid, resource.RLIMIT_AS, (limit, unlimited[1]))
    print(f"  address space limited to {limit >> 20} MiB", flush=True)
    try:
        job_id = hand_over(context, big)
        status, code, message = finished(context, job_id, 240)
    finally:
        if alive(pid):
            resource.prlimit(pid, resource.RLIMIT_AS, unlimited)
    print(f"  the 200 MB text: {status}, {code}, {message!r}", flush=True)
    check(alive(pid), "the program is still running")
    check(status == "error" and code == "out_of_memory",
          f"the text that cannot fit fails as a shortage of memory ({status}, {code})")
    check("not enough memory for" in (message or "").lower() and "bad_alloc" not in message,
          f"the failure names memory and the work: {message!r}")
    shown = shown_row(driver, job_id)
    check("memory" in shown.lower() and "Report this" not in shown
          and "Something went wrong" not in shown,
          f"the library says memory, not a fault to report: {shown!r}")

    small = os.path.join(context["root"], "short-note.txt")
    write_text(small, 4_000)
    small_id = hand_over(context, small)
    status, code, _ = finished(context, small_id, 240)
    check(status == "done", f"with the limit lifted a text imports ({status}, {code})")
    check(whole_once(context, small_id, 4_000), "every paragraph of it is stored once")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    return run("e2e address-space limit", options.binary, options.screenshot, under_limit,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
