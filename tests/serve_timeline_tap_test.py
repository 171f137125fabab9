#!/usr/bin/python3
"""`vlnet serve`'s timeline at an hour's zoom, where a recording of a few seconds is a pixel wide,
in headless Chromium: a tap just past such a recording's end, in the gap after it, plays from the
next recording's start, and a tap past the last recording says that nothing is recorded there;
either promptly, the player never left "opening".

Usage: serve_timeline_tap_test.py VLNET"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, stop, test_stream  # noqa: E402

VLNET = sys.argv[1]
SIZE = (320, 240)


def main():
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    try:
        stream = f"{work}/stream.264"
        test_stream(stream, SIZE)
        # Two recordings of 4 s, 40 min and 20 min ago: a pixel each on an hour's timeline.
        disk = f"{work}/disk"
        now = int(time.time())
        for ago in (40 * 60, 20 * 60):
            then = time.localtime(now - ago)
            folder = f"{disk}/VL_Record/Normal/{time.strftime('%Y-%m-%d', then)}"
            os.makedirs(folder, exist_ok=True)
            subprocess.run([VLNET, "mkrec", f"{folder}/cam(127.0.0.1_9)_1_"
                            f"{time.strftime('%Y%m%d%H%M%S', then)}.h264", "--h264", stream,
                            "--size", f"{SIZE[0]}x{SIZE[1]}"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([VLNET, "catalog", "rebuild", disk], check=True, stdout=subprocess.DEVNULL)
        with sqlite3.connect(f"{disk}/vlnet-catalog.db") as db:
            segments = db.execute("SELECT start_us / 1000, end_us / 1000 FROM segments "
                                  "WHERE camera = 'cam' ORDER BY start_us").fetchall()
        check("the catalog holds the two recordings", len(segments) == 2, str(segments))

        temporary = f"{work}/tmp"
        os.makedirs(temporary)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--disk", disk],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, TMPDIR=temporary, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"
        browser = Browser(f"{work}/profile")
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                     session=True)
        browser.open(f"{base}/?stats")
        browser.evaluate("document.getElementById('tab-timeline').click()")
        row = "document.querySelector('.tl-row[data-camera=cam]')"
        drawn = wait_for(lambda: browser.evaluate(
            f"{row} && {row}.querySelectorAll('.tl-continuous').length"), 15)
        check("the hour's timeline draws both recordings", drawn == 2, str(drawn))

        playback = "window.vlnetStats.playback"

        def tap_after(index, px):
            """A click `px` pixels after where the axis puts recording `index`'s end (its box is
            drawn at least a pixel wide): the scale from the two boxes' places."""
            return browser.evaluate(f"""(() => {{ const track = {row}.querySelector('.tl-track');
                const rect = track.getBoundingClientRect();
                const boxes = [...{row}.querySelectorAll('.tl-continuous')];
                const left = box => box.getBoundingClientRect().left;
                const [a, b] = boxes, box = boxes[{index}];
                const perMs = (left(b) - left(a)) / (Number(b.dataset.start) - Number(a.dataset.start));
                const x = left(box) + (Number(box.dataset.end) - Number(box.dataset.start)) * perMs + {px};
                const at = {{ clientX: x, clientY: rect.top + rect.height / 2, bubbles: true, button: 0 }};
                track.dispatchEvent(new MouseEvent('mousedown', at));
                document.dispatchEvent(new MouseEvent('mouseup', at)); }})()""")

        # The first recording played, then a tap in the gap just past its end, two pixels on.
        tap_after(0, -0.5)
        check("a tap on the short recording plays it", wait_for(lambda: browser.evaluate(
            f"({playback}.status || {{}}).start === {segments[0][0]} && "
            f"{playback}.status.state === 'playing'"), 10),
            browser.evaluate(f"JSON.stringify({playback}.status)"))
        tap_after(0, 2)
        started = time.monotonic()
        playing = wait_for(lambda: browser.evaluate(
            f"({playback}.status || {{}}).start !== {segments[0][0]} && "
            f"{playback}.status.state === 'playing' && {playback}.drawn >= 3"), 10)
        status = browser.evaluate(f"JSON.stringify({playback}.status)")
        check("a tap just past it plays, promptly", playing,
              f"{status} after {time.monotonic() - started:.1f} s")
        start_ms = browser.evaluate(f"({playback}.status || {{}}).start")
        check("from the next recording's start", start_ms is not None and
              abs(start_ms - segments[1][0]) <= 1000, f"{start_ms} for {segments[1][0]}")

        # Past the last one: nothing is recorded there or after.
        tap_after(1, 2)
        said = wait_for(lambda: browser.evaluate(
            f"({playback}.status || {{}}).state === 'failed' && {playback}.status.error"), 10)
        check("a tap past the last recording says nothing is recorded there, promptly",
              said and "nothing" in said, browser.evaluate(f"JSON.stringify({playback}.status)"))
    finally:
        if browser:
            browser.close()
        stop(processes)
        if failures:
            path = f"{work}/serve.log"
            if os.path.exists(path):
                print("---- serve.log\n" + open(path).read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
