#!/usr/bin/python3
"""The page's latency for bench/serve.sh: headless Chromium opens `vlnet serve`'s page with a wall
of one view and reads what the page measured for it: for each picture drawn, how long after its
frame's last packet reached the server (the server stamps the frame, the page notes the drawing).
Prints "latency_median_ms M latency_p95_ms P pictures N pictures_per_s R frames_per_s F
presented_per_s S delivered_median_ms D browser_cpu_percent C presenter NAME errors E" for the
measured seconds, after a warm-up: F the video frames that reached the page a second, S the
pictures the browser says it put on the screen a second (a <video>'s frame callbacks; "-" for a
canvas, whose drawing is the showing), D frames' arrival at the server to their arrival in the
page, before decoding, C the CPU of all the browser's processes (user + system, % of one core),
NAME the presenter that drew, E the decoders' and presenters' errors.

Usage: serve_page.py URL [--warmup S] [--seconds S] [--draw track|webgl|2d]"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from cdp_browser import Browser, wait_for  # noqa: E402


def tree_ticks(root):
    """User + system clock ticks of a process and all its descendants."""
    parents, ticks = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(name)] = int(fields[1])
        ticks[int(name)] = int(fields[11]) + int(fields[12])

    def under(pid):
        while pid in parents:
            if pid == root:
                return True
            pid = parents[pid]
        return False
    return sum(t for pid, t in ticks.items() if under(pid))


VIEW = "document.querySelector('.tile canvas')"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--warmup", type=float, default=6)
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--draw", choices=["track", "webgl", "2d"])
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile)
        try:
            # The page keeps its measures only when asked.
            separator = "&" if "?" in arguments.url else "?"
            url = f"{arguments.url}{separator}stats"
            if arguments.draw:
                url += f"&draw={arguments.draw}"
            browser.open(url)
            if not wait_for(lambda: browser.evaluate("(window.vlnetStats.drawn[0] || 0) > 0"), 30):
                print("no picture drawn")
                return 1
            time.sleep(arguments.warmup)
            presented = f"({VIEW}.vlnetScreen ? {VIEW}.vlnetScreen.presented : null)"
            before = browser.evaluate(f"""(() => {{ const s = window.vlnetStats;
                s.latencies[0] = []; s.delivered[0] = [];
                return {{ presented: {presented}, errors: s.errors.length }}; }})()""")
            ticks = tree_ticks(browser.process.pid)
            time.sleep(arguments.seconds)
            ticks = tree_ticks(browser.process.pid) - ticks
            after = browser.evaluate(f"""(() => {{ const s = window.vlnetStats;
                return {{ latencies: s.latencies[0] || [], delivered: s.delivered[0] || [],
                          presented: {presented}, errors: s.errors.length,
                          presenter: {VIEW}.dataset.presenter || 'none' }}; }})()""")
        finally:
            browser.close()
    latencies = sorted(after["latencies"])
    delivered = sorted(after["delivered"]) or [0]
    if not latencies:
        print("no picture drawn while measured")
        return 1
    count = len(latencies)
    middle = count // 2
    median = latencies[middle] if count % 2 else (latencies[middle - 1] + latencies[middle]) / 2
    p95 = latencies[min(count - 1, int(count * 0.95))]
    presented = "-"
    if after["presented"] is not None and before["presented"] is not None:
        presented = f"{(after['presented'] - before['presented']) / arguments.seconds:.1f}"
    cpu = 100 * ticks / os.sysconf("SC_CLK_TCK") / arguments.seconds
    print(f"latency_median_ms {median:.1f} latency_p95_ms {p95:.1f} pictures {count} "
          f"pictures_per_s {count / arguments.seconds:.1f} "
          f"frames_per_s {len(after['delivered']) / arguments.seconds:.1f} "
          f"presented_per_s {presented} "
          f"delivered_median_ms {delivered[len(delivered) // 2]:.1f} "
          f"browser_cpu_percent {cpu:.1f} presenter {after['presenter']} "
          f"errors {after['errors'] - before['errors']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
