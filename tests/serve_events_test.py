#!/usr/bin/python3
"""`vlnet serve`'s events of a maker's camera with a wall stream (its device's other channel), in
headless Chromium: the simulator pushes a motion event each second to every client's event
connection.

- Watched on its wall stream alone (the main stream's client closed, nothing recorded), the
  camera's motion events reach the page's event list.
- With both streams' clients open (the page's rec holds the main one), each event reaches the
  page once, not once per client.

Usage: serve_events_test.py VLNET DEVSIM"""
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, print_logs, stop, test_stream  # noqa: E402

VLNET, DEVSIM = sys.argv[1:3]
SIZE = (1280, 720)  # larger than a tile of a wall of four: the tiles take the wall stream


def stream_open(base):
    text = urllib.request.urlopen(f"{base}/metrics").read().decode()
    found = dict(re.findall(r'vlnet_camera_stream_open\{camera="ev",stream="(\w+)"\} (\d)', text))
    return {name: value == "1" for name, value in found.items()}


def motions(browser):
    return browser.evaluate(
        "window.vlnetStats.events.filter(e => e.camera === 'ev' && e.event === 'motion').length")


def pushes(log):
    return open(log).read().count("pushed motion event: yes")


def main():
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    try:
        stream = f"{work}/stream.264"
        test_stream(stream, SIZE)
        sim_log = f"{work}/sim.log"
        sim, found = start([DEVSIM, "--h264", stream, "--size", f"{SIZE[0]}x{SIZE[1]}",
                            "--event-every", "1"], sim_log, r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(sim)
        disk = f"{work}/disk"
        os.makedirs(disk)
        temporary = f"{work}/tmp"
        os.makedirs(temporary)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--disk", disk,
                               "--camera", f"ev=127.0.0.1:{found.group(1)}",
                               "--wall-channel", "ev=2"],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, TMPDIR=temporary, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"

        browser = Browser(f"{work}/profile")
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                     session=True)
        browser.open(f"{base}/?wall=4&stats")
        wall_only = wait_for(lambda: stream_open(base) == {"main": False, "wall": True}, 20)
        check("a wall of four opens the wall stream's client alone", wall_only,
              str(stream_open(base)))
        seen = motions(browser)
        check("watched on its wall stream alone, its motion events reach the page",
              wait_for(lambda: motions(browser) >= seen + 2, 15),
              f"{motions(browser)} events, {pushes(sim_log)} pushed")
        check("and its main stream's client stays closed", stream_open(base)["main"] is False)

        # The page's rec holds the main stream's client open beside the wall stream's.
        browser.evaluate("document.querySelector('.tile .record[data-kind=normal]').click()")
        both = wait_for(lambda: stream_open(base) == {"main": True, "wall": True}, 15)
        check("rec opens the main stream's client beside the wall stream's", both,
              str(stream_open(base)))
        time.sleep(3)  # the main client's event connection logged in
        events_before, pushed_before = motions(browser), pushes(sim_log)
        time.sleep(6)
        events, pushed = motions(browser) - events_before, pushes(sim_log) - pushed_before
        check("with both clients open, each event reaches the page once",
              pushed >= 4 and 1 <= events <= pushed + 1, f"{events} events for {pushed} pushed")
        browser.evaluate("document.querySelector('.tile .record[data-kind=normal]').click()")
    finally:
        if browser:
            browser.close()
        stop(processes)
        if failures:
            print_logs(work, ("serve.log", "sim.log"), 2000)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
