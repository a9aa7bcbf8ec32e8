#!/usr/bin/env python3
"""Opens the HTML reports of the bundled sample in headless Chromium: the
report of the profile alone, and the report of eleven copies of it read as
the profiles of eleven hosts (FLEET_HOSTS).

The browser is driven through the DevTools protocol over a pipe (file
descriptors 3 and 4, NUL-separated JSON messages), with the standard library
only. The test fails when a chart is missing or has no drawn mark, has no
title or axis labels, when labels of a chart overlap, when the page logs an
error, or when it requests anything but its own file. It keeps a screenshot
of each whole page as a test artifact. Exit 77 (skipped) without Chromium.

  report_browser_test.py --inspector BIN --profiler BIN --source DIR
                         --artifacts DIR [--readme-png FILE] [--readme-fleet-png FILE]
"""
import argparse
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

CHARTS = ["iops", "throughput", "service-time", "latency", "queue-depth",
          "sizes", "alignment", "lba", "service-histogram"]
FLEET_CHARTS = ["fleet-iops", "fleet-throughput", "host-service", "host-mix", "fleet-sizes"]
# Host folder and clock record of each copy of the sample in the fleet report:
# more hosts than are charted one by one, with names long enough that the
# legends take two rows, clocks apart by up to 2.7 s, and one profile
# without a clock record.
FLEET_HOSTS = [("application-server-%02d" % i, "offset_ms=%d\n" % (-300 * i)) for i in range(10)] + \
              [("converted-elsewhere", None)]
SKIP = 77
TIMEOUT = 60.0

# Per chart: drawn marks (non-empty geometry), title, axis labels, and the
# number of overlapping label pairs.
INSPECT_JS = r"""
((names) => {
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 &&
                            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
  const out = {};
  for (const name of names) {
    const svg = document.querySelector(`svg[data-chart="${name}"]`);
    if (!svg) { out[name] = null; continue; }
    const marks = [...svg.querySelectorAll('.mark')].filter(m => {
      const box = m.getBoundingClientRect();
      const d = m.tagName === 'path' ? (m.getAttribute('d') || '') : 'x';
      return d.length > 0 && (box.width > 0 || box.height > 0);
    });
    const labels = [...svg.querySelectorAll('.tick-label, .legend, .panel-caption, .chart-title, .note, .axis-label')]
      .map(e => e.getBoundingClientRect());
    let overlaps = 0;
    for (let i = 0; i < labels.length; ++i)
      for (let j = i + 1; j < labels.length; ++j) if (overlap(labels[i], labels[j])) ++overlaps;
    out[name] = {
      marks: marks.length,
      title: !!svg.querySelector('title') && !!svg.querySelector('.chart-title'),
      axes: svg.querySelectorAll('.axis-label').length,
      overlaps: overlaps,
    };
  }
  return JSON.stringify({charts: out, height: document.documentElement.scrollHeight});
})(%s)
"""


class Browser:
    """Chromium with the DevTools protocol on file descriptors 3 and 4."""

    def __init__(self, exe, profile_dir):
        self.to_read, child_out = os.pipe()   # browser writes fd 4
        child_in, self.to_write = os.pipe()   # browser reads fd 3

        def wire():
            # Copies first, so that neither end is overwritten by the other's dup2.
            read_end, write_end = os.dup(child_in), os.dup(child_out)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--user-data-dir=" + profile_dir, "--remote-debugging-pipe",
                "about:blank"]
        # close_fds would close 3 and 4 again after wire() ran.
        self.proc = subprocess.Popen(args, close_fds=False, preexec_fn=wire,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(child_in)
        os.close(child_out)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.to_write, json.dumps(msg).encode() + b"\0")
        return self.wait(lambda m: m.get("id") == self.next_id)

    def wait(self, match, timeout=TIMEOUT):
        """Reads messages until one matches; events seen meanwhile are kept."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                msg = json.loads(raw)
                if "method" in msg:
                    self.events.append(msg)
                if match(msg):
                    if "error" in msg:
                        raise RuntimeError(msg["error"])
                    return msg
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.to_read], [], [], left)[0]:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.to_read, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_read)
        os.close(self.to_write)


def make_report(args, work):
    linux = os.path.join(args.source, "examples", "linux")
    subprocess.run([args.profiler, "-D", "/dev/sda:/dev/sdb", "-CFG", "das", "-SZ", "500:250", "-T", "Linux",
                    "-P", os.path.join(linux, "partitions.txt"), "-I", os.path.join(linux, "blktrace-sample.txt"),
                    "-O", "sample"], cwd=work, input=b"bundled sample, two disks\n", check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    html = os.path.join(work, "report.html")
    subprocess.run([args.inspector, "report", os.path.join(work, "sample.dt"), "-o", html], check=True, timeout=120)
    return html


def make_fleet_report(inspector, work):
    """The hosts' copies of the sample: results/<host>/sample.dt."""
    profiles = []
    for host, clock in FLEET_HOSTS:
        folder = os.path.join(work, "results", host)
        os.makedirs(folder)
        shutil.copy(os.path.join(work, "sample.dt"), folder)
        if clock:
            with open(os.path.join(folder, "sample.clock"), "w") as f:
                f.write(clock)
        profiles.append(os.path.join(folder, "sample.dt"))
    html = os.path.join(work, "fleet.html")
    subprocess.run([inspector, "report"] + profiles + ["-o", html], check=True, timeout=120)
    return html


def problems_of(events, page_url):
    found = []
    for e in events:
        method, p = e["method"], e.get("params", {})
        if method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
            found.append("console error: %s" % p.get("args"))
        elif method == "Runtime.exceptionThrown":
            found.append("exception: %s" % p.get("exceptionDetails", {}).get("text"))
        elif method == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
            found.append("log error: %s" % p["entry"].get("text"))
        elif method == "Network.requestWillBeSent":
            url = p.get("request", {}).get("url", "")
            if url != page_url and not url.startswith("data:"):
                found.append("network request: %s" % url)
    return found


def chart_problems(charts, names):
    found = []
    for name in names:
        c = charts.get(name)
        if c is None:
            found.append("%s: no svg[data-chart] element" % name)
            continue
        if c["marks"] == 0:
            found.append("%s: nothing drawn" % name)
        if not c["title"]:
            found.append("%s: no title" % name)
        if c["axes"] != 2:
            found.append("%s: %d axis labels instead of 2" % (name, c["axes"]))
        if c["overlaps"]:
            found.append("%s: %d overlapping label pairs" % (name, c["overlaps"]))
    return found


def screenshot(browser, session, path, width, height, scale=1.0):
    shot = browser.send("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": scale}}, session)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["result"]["data"]))


def inspect_page(browser, html, names, shot, readme_png):
    target = browser.send("Target.createTarget", {"url": "about:blank"})["result"]["targetId"]
    session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["result"]["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        browser.send(domain + ".enable", {}, session)
    browser.send("Emulation.setDeviceMetricsOverride",
                 {"width": 1010, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session)
    url = "file://" + html
    browser.send("Page.navigate", {"url": url}, session)
    browser.wait(lambda m: m.get("method") == "Page.loadEventFired")
    result = browser.send("Runtime.evaluate", {"expression": INSPECT_JS % json.dumps(names), "returnByValue": True},
                          session)
    page = json.loads(result["result"]["result"]["value"])
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    screenshot(browser, session, shot, 1010, page["height"])
    if readme_png:
        screenshot(browser, session, readme_png, 1010, 1560, 0.5)
    # Events of this page only: the next page starts with none.
    events, browser.events = browser.events, []
    return ["%s: %s" % (os.path.basename(html), p)
            for p in problems_of(events, url) + chart_problems(page["charts"], names)]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--inspector", "--profiler", "--source", "--artifacts"):
        parser.add_argument(name, required=True)
    parser.add_argument("--readme-png")
    parser.add_argument("--readme-fleet-png")
    args = parser.parse_args()
    for name in ("inspector", "profiler", "source", "artifacts", "readme_png", "readme_fleet_png"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        print("SKIP: chromium is not installed")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        html = make_report(args, work)
        fleet = make_fleet_report(args.inspector, work)
        browser = Browser(exe, os.path.join(work, "chromium-profile"))
        try:
            problems = inspect_page(browser, html, CHARTS, os.path.join(args.artifacts, "report-sample.png"),
                                    args.readme_png)
            problems += inspect_page(browser, fleet, FLEET_CHARTS, os.path.join(args.artifacts, "report-fleet.png"),
                                     args.readme_fleet_png)
        finally:
            browser.close()
    for p in problems:
        print("FAIL:", p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
