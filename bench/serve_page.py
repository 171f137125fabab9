#!/usr/bin/python3
"""The page's latency for bench/serve.sh: headless Chromium opens `vlnet serve`'s page with a wall
of one view and reads what the page measured for it: for each picture drawn, how long after its
frame's last packet reached the server (the server stamps the frame, the page notes the drawing).
Prints "latency_median_ms M latency_p95_ms P pictures N pictures_per_s R delivered_median_ms D"
for the measured seconds, after a warm-up (D: frames' arrival at the server to their arrival in the
page, before decoding).

Usage: serve_page.py URL [--warmup S] [--seconds S]"""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from cdp_browser import Browser, wait_for  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--warmup", type=float, default=6)
    parser.add_argument("--seconds", type=float, default=15)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile)
        try:
            # The page keeps its measures only when asked.
            separator = "&" if "?" in arguments.url else "?"
            browser.open(f"{arguments.url}{separator}stats")
            if not wait_for(lambda: browser.evaluate("(window.vlnetStats.drawn[0] || 0) > 0"), 30):
                print("no picture drawn")
                return 1
            time.sleep(arguments.warmup)
            browser.evaluate("window.vlnetStats.latencies[0] = []; window.vlnetStats.delivered[0] = []")
            time.sleep(arguments.seconds)
            latencies = sorted(browser.evaluate("window.vlnetStats.latencies[0]") or [])
            delivered = sorted(browser.evaluate("window.vlnetStats.delivered[0]") or [0])
        finally:
            browser.close()
    if not latencies:
        print("no picture drawn while measured")
        return 1
    count = len(latencies)
    middle = count // 2
    median = latencies[middle] if count % 2 else (latencies[middle - 1] + latencies[middle]) / 2
    p95 = latencies[min(count - 1, int(count * 0.95))]
    print(f"latency_median_ms {median:.1f} latency_p95_ms {p95:.1f} pictures {count} "
          f"pictures_per_s {count / arguments.seconds:.1f} "
          f"delivered_median_ms {delivered[len(delivered) // 2]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
