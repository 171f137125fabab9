#!/usr/bin/python3
"""`vlnet serve`'s wall stream and its page on a phone, in headless Chromium driven through its
DevTools protocol, against cameras whose main stream is 1280x720 and wall stream 640x360, each
with a key frame a second: the maker's (two simulators, given as addresses) and a standard one
(two GStreamer RTSP servers, given as URLs).

- A wall of four gets the wall stream's frames (the canvas has its size) and the server keeps
  the main stream's client closed; a view opened full-window gets the main stream, switched at
  its key frame (no delta frame of it before, the wall stream shown until then), and back again
  when it leaves full window, after which the main stream's client is closed again.
- On a 390x844 touch screen: nothing is wider than the screen on the live, recordings and
  timeline pages, the main controls are on the screen, a finger's size and hit where they are
  drawn (elementFromPoint), and a swipe on a view reaches the camera as a pan command.

Usage: serve_wall_test.py VLNET DEVSIM GST_RTSP_SERVER
With VLNET_SCREENSHOTS=DIR it also saves the page on the phone as serve_phone.png there (the
README's picture)."""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, print_logs, stop  # noqa: E402

VLNET, DEVSIM, GST_SERVER = sys.argv[1:4]
SHOTS = os.environ.get("VLNET_SCREENSHOTS")
MAIN, WALL = (1280, 720), (640, 360)
PHONE = (390, 844)


def make_stream(path, size, pattern):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"{pattern}=size={size[0]}x{size[1]}:rate=25", "-t", "4", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline", "-g", "25",
                    "-keyint_min", "25", "-sc_threshold", "0", "-bsf:v", "h264_metadata=aud=insert",
                    "-f", "h264", path], check=True)


def stream_open(base, camera="cam"):
    """Whether each of the camera's streams has its client open, from /metrics."""
    text = urllib.request.urlopen(f"{base}/metrics").read().decode()
    found = dict(re.findall(r'vlnet_camera_stream_open\{camera="%s",stream="(\w+)"\} (\d)'
                            % camera, text))
    return {name: value == "1" for name, value in found.items()}


def canvas_size(browser, tile=0):
    """The size of the picture the view shows, whichever presenter draws it (presenters.js)."""
    return browser.evaluate(f"""(c => c.vlnetScreen ? [c.vlnetScreen.size.width, c.vlnetScreen.size.height]
        : [c.width, c.height])(document.querySelectorAll('.tile canvas')[{tile}])""")


def frames(browser, index=0):
    return browser.evaluate(f"window.vlnetStats.frames[{index}] || []")


def switch_case(browser, name, index, leaving, wanted, act):
    """`act()` makes camera `index`'s view (the wall's view `index`) want the other stream; its
    frames then switch at that stream's key frame, with the stream before shown until then."""
    before = len(frames(browser, index))
    act()
    size = MAIN if wanted == "main" else WALL
    shown = wait_for(lambda: canvas_size(browser, index) == list(size), 30)
    check(f"{name}: the view shows the {wanted} stream ({size[0]}x{size[1]})", shown,
          str(canvas_size(browser, index)))
    after = frames(browser, index)[before:]
    is_wanted = [f["wall"] == (wanted == "wall") for f in after]
    first = is_wanted.index(True) if True in is_wanted else -1
    check(f"{name}: the {wanted} stream begins at a key frame, nothing of it before",
          first >= 0 and after[first]["key"], json.dumps(after[:first + 2])[-300:])
    check(f"{name}: the {leaving} stream is shown until then, and not after",
          first > 0 and not any(f["wall"] == (leaving == "wall") for f in after[first:]),
          f"{first} frames before the switch")


def rect_check(browser, selector, what):
    """The element is within the screen's width, a finger's size, and is what a touch at its
    middle hits."""
    found = browser.evaluate(f"""(() => {{
        const e = document.querySelector({json.dumps(selector)});
        if (!e) return null;
        e.scrollIntoView({{ block: 'center' }});
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {{ left: r.left, right: r.right, width: r.width, height: r.height,
                  hit: !!hit && (hit === e || e.contains(hit)) }}; }})()""")
    check(f"on the phone, {what} is on the screen, a finger's size and hittable",
          found is not None and found["left"] >= 0 and found["right"] <= PHONE[0] and
          found["width"] >= 36 and found["height"] >= 36 and found["hit"], str(found))


def no_overflow(browser, page):
    width = browser.evaluate("""Math.max(document.documentElement.scrollWidth,
                                         document.body.scrollWidth)""")
    check(f"on the phone, the {page} page is no wider than the screen", width <= PHONE[0], str(width))


def swipe(browser, selector, dx, dy):
    at = browser.evaluate(f"""(() => {{ const e = document.querySelector({json.dumps(selector)});
        e.scrollIntoView({{ block: 'center' }});
        const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }})()""")
    x, y = at
    touch = lambda kind, points: browser.call("Input.dispatchTouchEvent",  # noqa: E731
                                              {"type": kind, "touchPoints": points}, session=True)
    touch("touchStart", [{"x": x, "y": y}])
    for step in range(1, 9):
        touch("touchMove", [{"x": x + dx * step / 8, "y": y + dy * step / 8}])
        time.sleep(0.02)
    touch("touchEnd", [])


def phone_case(browser, base, logs, recorded_at):
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": PHONE[0], "height": PHONE[1], "deviceScaleFactor": 1, "mobile": True},
                 session=True)
    browser.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5},
                 session=True)
    browser.open(f"{base}/?wall=4&stats")
    drawn = wait_for(lambda: browser.evaluate("(window.vlnetStats.drawn[0] || 0) >= 5"), 30)
    check("on the phone, the view is drawn", drawn)
    columns = browser.evaluate("""new Set([...document.querySelectorAll('.tile')]
        .map(t => Math.round(t.getBoundingClientRect().left))).size""")
    check("on the phone, the wall is one column", columns == 1, str(columns))
    info = wait_for(lambda: browser.evaluate(
        "[0, 1].every(i => document.querySelectorAll('.tile-info')[i].textContent"
        ".includes('(wall stream)')) && document.querySelector('.tile-info').textContent"), 5)
    check("on the phone, the views of both cameras get their wall streams", info,
          browser.evaluate("JSON.stringify([document.querySelector('.tile-info').textContent, "
                           "(window.vlnetStats.frames[1] || []).slice(0, 3), "
                           "[...document.querySelectorAll('.tile')].map(t => [t.clientWidth, t.clientHeight])])"))
    no_overflow(browser, "live")
    for selector, what in [("#tab-recordings", "the recordings tab"),
                           ("#wall-size", "the wall's size"),
                           (".tile .tile-camera", "a view's camera"),
                           (".tile .ptz[data-ptz=left]", "pan left"),
                           (".tile .ptz[data-ptz=up]", "tilt up"),
                           (".tile .record[data-kind=normal]", "rec"),
                           (".tile .snapshot", "snapshot"),
                           (".tile .talk", "talk"),
                           (".tile .full", "full window")]:
        rect_check(browser, selector, what)
    if SHOTS:
        browser.evaluate("window.scrollTo(0, 0)")
        time.sleep(0.5)
        data = browser.call("Page.captureScreenshot", {"format": "png"}, session=True)["data"]
        with open(f"{SHOTS}/serve_phone.png", "wb") as out:
            out.write(base64.b64decode(data))

    sent = sum(open(log).read().count("CMD:PTZ") for log in logs)
    # The picture's element: the canvas, or the presenter's own beside it.
    swipe(browser, ".tile :is(canvas, video):not([hidden])", -160, 0)
    check("a swipe on the view reaches the camera as a pan command", wait_for(
        lambda: sum(open(log).read().count("CMD:PTZ") for log in logs) > sent, 10))

    browser.evaluate("document.getElementById('tab-recordings').click()")
    rect_check(browser, "#search button[type=submit]", "the search button")
    browser.evaluate("document.querySelector('#search button[type=submit]').click()")
    rows = wait_for(lambda: browser.evaluate("document.querySelectorAll('#results tbody tr').length"), 15)
    # The one made before, and the page's.
    check("on the phone, the search lists the recordings", rows == 2, str(rows))
    no_overflow(browser, "recordings")
    rect_check(browser, "#results tbody tr .play", "a recording's play button")
    browser.evaluate("document.querySelector('#results tbody tr .play').click()")
    wait_for(lambda: browser.evaluate("window.vlnetStats.playback.drawn >= 3"), 20)
    no_overflow(browser, "recordings (a recording playing)")
    rect_check(browser, "#player-controls [data-playback=pause]", "the player's pause")

    browser.evaluate("document.getElementById('tab-timeline').click()")
    wait_for(lambda: browser.evaluate("document.querySelectorAll('.tl-tick').length > 0 && "
                                      "document.querySelector('.tl-track') !== null"), 15)
    no_overflow(browser, "timeline")
    rect_check(browser, "#timeline-bar [data-zoom=in]", "the timeline's zoom")
    rect_check(browser, "#timeline-bar [data-now]", "the timeline's now")
    track = browser.evaluate("""(() => { const t = document.querySelector('.tl-track');
        const r = t && t.getBoundingClientRect(); return r ? [r.left, r.right] : null; })()""")
    check("on the phone, the timeline's track is on the screen",
          track and track[0] >= 0 and track[1] <= PHONE[0] and track[1] - track[0] > 200, str(track))
    # A tap on the recording, a minute wide on the screen, plays it there.
    moment = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(recorded_at + 2))
    browser.evaluate(f"""(() => {{ document.getElementById('timeline-jump').value = '{moment}';
        document.querySelector('#timeline-bar button[type=submit]').click();
        for (let i = 0; i < 8; i += 1) document.querySelector('#timeline-bar [data-zoom=in]').click(); }})()""")
    box = wait_for(lambda: browser.evaluate("""(() => { const b = document.querySelector('.tl-continuous');
        if (!b || b.getBoundingClientRect().width < 10) return null;
        b.scrollIntoView({ block: 'center' }); const r = b.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; })()"""), 10)
    if box:
        browser.call("Input.dispatchTouchEvent", {"type": "touchStart",
                     "touchPoints": [{"x": box[0], "y": box[1]}]}, session=True)
        browser.call("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []}, session=True)
    check("on the phone, a tap on the timeline plays the recording there", box and wait_for(
        lambda: browser.evaluate("(window.vlnetStats.playback.status || {}).camera === 'cam' && "
                                 "window.vlnetStats.playback.status.state === 'playing'"), 20),
          browser.evaluate("JSON.stringify(window.vlnetStats.playback.status)"))


def main():
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    try:
        make_stream(f"{work}/main.264", MAIN, "testsrc")
        make_stream(f"{work}/wall.264", WALL, "testsrc2")
        sims = {}
        for name, size in (("main", MAIN), ("wall", WALL)):
            sim, found = start([DEVSIM, "--h264", f"{work}/{name}.264", "--size",
                                f"{size[0]}x{size[1]}"], f"{work}/{name}-sim.log",
                               r"listening on 127\.0\.0\.1:(\d+)")
            processes.append(sim)
            sims[name] = found.group(1)

        gsts = {}
        for name, size, pattern in (("main", MAIN, "ball"), ("wall", WALL, "smpte")):
            gst, found = start([sys.executable, GST_SERVER, "--video", "h264", "--width",
                                str(size[0]), "--height", str(size[1]), "--kbps", "1500",
                                "--pattern", pattern],
                               f"{work}/gst-{name}.log", r"listening on 127\.0\.0\.1:(\d+)")
            processes.append(gst)
            gsts[name] = f"rtsp://127.0.0.1:{found.group(1)}/cam"

        # A recording on the disk, a minute ago, for the phone's recordings page and timeline.
        disk = f"{work}/disk"
        recorded_at = int(time.time()) - 60
        then = time.localtime(recorded_at)
        folder = f"{disk}/VL_Record/Normal/{time.strftime('%Y-%m-%d', then)}"
        os.makedirs(folder)
        subprocess.run([VLNET, "mkrec", f"{folder}/cam(127.0.0.1_{sims['main']})_1_"
                        f"{time.strftime('%Y%m%d%H%M%S', then)}.h264",
                        "--h264", f"{work}/wall.264", "--size", f"{WALL[0]}x{WALL[1]}"],
                       check=True, stdout=subprocess.DEVNULL)
        # Its catalog, for the timeline's row, as the recorder would have left it.
        subprocess.run([VLNET, "catalog", "rebuild", disk], check=True, stdout=subprocess.DEVNULL)

        temporary = f"{work}/tmp"
        os.makedirs(temporary)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--disk", disk,
                               "--camera", f"cam=127.0.0.1:{sims['main']}",
                               "--wall", f"cam=127.0.0.1:{sims['wall']}",
                               "--camera", f"std={gsts['main']}", "--wall", f"std={gsts['wall']}"],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, TMPDIR=temporary, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"
        check("nobody watching, neither stream's client is open",
              wait_for(lambda: all(stream_open(base, c) == {"main": False, "wall": False}
                                   for c in ("cam", "std")), 10), str(stream_open(base)))

        browser = Browser(f"{work}/profile")
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                     session=True)
        browser.open(f"{base}/?wall=4&stats")
        for index, name in enumerate(("cam", "std")):
            shown = wait_for(lambda: canvas_size(browser, index) == list(WALL) and
                             len(frames(browser, index)) >= 30, 30)
            check(f"{name}: a wall of four shows the wall stream", shown,
                  str(canvas_size(browser, index)))
            got = frames(browser, index)
            check(f"{name}: and gets its frames alone", got and all(f["wall"] for f in got),
                  str(len(got)))
            check(f"{name}: the main stream's client stays closed",
                  stream_open(base, name) == {"main": False, "wall": True}, str(stream_open(base, name)))
        camera = json.load(urllib.request.urlopen(f"{base}/api/cameras"))[0]
        info = wait_for(lambda: browser.evaluate(
            "document.querySelector('.tile-info').textContent.includes('(wall stream)') && "
            "document.querySelector('.tile-info').textContent"), 5)
        check("the view says it shows the wall stream, with its figures",
              info and info.startswith(f"{WALL[0]}x{WALL[1]} H.264"), str(info))
        check("the camera's status has the wall stream's figures",
              camera.get("wall", {}).get("width") == WALL[0] and camera["mainOpen"] is False,
              json.dumps(camera))

        # A snapshot is of the main stream, opened for it.
        with urllib.request.urlopen(f"{base}/api/cameras/cam/snapshot", timeout=30) as answer:
            jpeg = answer.read()
        frame = jpeg.find(b"\xff\xc0")
        size = (int.from_bytes(jpeg[frame + 7:frame + 9], "big"),
                int.from_bytes(jpeg[frame + 5:frame + 7], "big")) if frame > 0 else None
        check("a snapshot of the wall-watched camera is the main stream's picture", size == MAIN,
              f"{len(jpeg)} bytes, {size}")

        for index, name in enumerate(("cam", "std")):
            full = f"document.querySelectorAll('.tile .full')[{index}].click()"
            switch_case(browser, name, index, "wall", "main", lambda: browser.evaluate(full))
            check(f"{name}: full window, the main stream's client is open",
                  stream_open(base, name)["main"])
            switch_case(browser, name, index, "main", "wall",
                        lambda: browser.call("Input.dispatchKeyEvent",
                                             {"type": "keyDown", "key": "Escape", "code": "Escape",
                                              "windowsVirtualKeyCode": 27}, session=True))
            check(f"{name}: back on the wall, the main stream's client is closed again",
                  wait_for(lambda: stream_open(base, name) == {"main": False, "wall": True}, 20),
                  str(stream_open(base, name)))
        errors = browser.evaluate("window.vlnetStats.errors")
        check("the page met no decoder error across the switches", not errors, str(errors))

        # The page's "rec" records the main stream, opened for it and held while it records.
        record = "document.querySelector('.tile .record[data-kind=normal]').click()"
        browser.evaluate(record)
        started = wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.event === 'record' && e.value === 0)"), 15)
        time.sleep(6)  # longer than an unneeded client is kept
        check("rec from a wall view records, its main stream held open",
              started and stream_open(base)["main"], str(stream_open(base)))
        browser.evaluate(record)
        check("and stops", wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.event === 'record' && e.value === 1)"), 15))
        recorded = subprocess.run([VLNET, "info", max(
            (os.path.join(d, f) for d, _, fs in os.walk(disk) for f in fs if f.endswith(".h264")),
            key=os.path.getmtime)], capture_output=True, text=True).stdout
        check("the recording is of the main stream", f"{MAIN[0]} x {MAIN[1]}" in recorded, recorded)

        phone_case(browser, base, [f"{work}/main-sim.log", f"{work}/wall-sim.log"], recorded_at)
    finally:
        if browser:
            browser.close()
        stop(processes)
        if failures:
            print_logs(work, ("serve.log", "main-sim.log", "wall-sim.log"), 2000)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
