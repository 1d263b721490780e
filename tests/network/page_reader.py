"""Reads install-server's status page in a real headless Chromium, as an
operator's browser would, and prints what its rows show, one JSON line per
look: {"t": seconds, "rows": [{"mac", "label", "state", "file", "value",
"max"}...]}. Ends when every row is finished (and that many rows are
there), or at the time limit; keeps a screenshot. Run inside the network
namespace that can reach the page:

    page_reader.py URL ROUTERS SECONDS SCREENSHOT"""
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

READ_ROWS = """
return Array.from(document.querySelectorAll('#routers tr')).map(row => {
  const bar = row.querySelector('progress');
  const text = name => (row.querySelector('td.' + name) || {}).textContent || '';
  return {mac: row.dataset.mac, label: text('label'), state: text('state'), file: text('file'),
          value: bar ? Number(bar.value) : null, max: bar ? Number(bar.max) : null};
});
"""


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--window-size=1280,900", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main(url, routers, seconds, screenshot):
    routers, seconds = int(routers), float(seconds)
    profile = tempfile.mkdtemp(prefix="page-reader-")
    os.environ["HOME"] = profile
    driver = browser(profile)
    try:
        driver.get(url)
        started = time.monotonic()
        while time.monotonic() - started < seconds:
            rows = driver.execute_script(READ_ROWS)
            print(json.dumps({"t": round(time.monotonic() - started, 2), "rows": rows}), flush=True)
            if len(rows) >= routers and all(row["state"] == "finished" for row in rows):
                break
            time.sleep(0.3)
        # One look more after the page's next refresh, so that the end is what it shows by itself.
        time.sleep(1.5)
        print(json.dumps({"t": round(time.monotonic() - started, 2), "rows": driver.execute_script(READ_ROWS),
                          "final": True}), flush=True)
        driver.save_screenshot(screenshot)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
