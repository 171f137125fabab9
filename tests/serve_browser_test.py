#!/usr/bin/python3
"""`vlnet serve` in a real browser: headless Chromium, driven through its DevTools protocol (over
a pipe), opens the gateway's page against vlnet-devsim (the maker's camera, with Digest login and
motion events) and GStreamer's RTSP server (a standard camera), and checks what a user sees:

- the live view shows the simulator's picture (compared with ffmpeg's decoding of it), drawn by
  the best presenter this browser has; each presenter shows both kinds of decoder output;
- the simulator's motion events appear in the page; a pan/tilt/zoom button reaches the simulator;
- a snapshot comes as a JPEG; a recording started and stopped from the page is found by the search,
  beside one made before;
- a recording plays in the page, paced by the server, with its sound queued by the page's sound
  player at the pictures' times: pause holds both, a step shows one picture and no sound, a seek
  shows the key frame it lands on (compared with ffmpeg's), and it plays on faster;
- an exported MP4 plays in the page's <video> with the recording's length, and ffprobe counts its
  pictures; nothing of the exports and the snapshot stays in the server's private scratch folder,
  which is gone once the server stops;
- the standard server's H.264 is shown too, and its H.265 (by the WebAssembly decoder where
  WebCodecs has none);
- the timeline over a catalog of three segments: its span and gaps are the catalog's, a click
  plays the picture recorded then (compared with ffmpeg's), from the key frame at or before the
  moment, and playback crosses the segments' boundaries with every picture once, and its sound
  with every voice record once; a range dragged
  over it is exported across the segments and plays in the page's <video>.

Usage: serve_browser_test.py VLNET DEVSIM GST_RTSP_SERVER
With VLNET_SCREENSHOTS=DIR it also saves the wall, the recordings page, the export and the
timeline as PNGs there (the README's pictures)."""
import base64
import glob
import json
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, print_logs, psnr, shown_rgb, stop  # noqa: E402

VLNET, DEVSIM, GST_SERVER = sys.argv[1:4]
SHOTS = os.environ.get("VLNET_SCREENSHOTS")
WIDTH, HEIGHT = 320, 240


def presenters_case(browser, stream, reference):
    """Each presenter, for each kind of decoder output, shows the picture: the still picture's
    I420 planes in a VideoFrame (as the WebAssembly decoder hands them on, and as WebCodecs'
    software decoder does), compared with ffmpeg's RGB. And the page's own choice in this
    browser."""
    planes = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", stream, "-frames:v", "1", "-f",
                             "rawvideo", "-pix_fmt", "yuv420p", "-"],
                            check=True, capture_output=True).stdout
    can = browser.evaluate("import('/presenters.js').then(m => m.browserCapabilities())")
    best = browser.evaluate("import('/presenters.js').then(m => m.presenterOrder(m.OUTPUT.VIDEO_FRAME, %s)[0])"
                            % json.dumps(can))
    chosen = browser.evaluate("document.querySelectorAll('.tile canvas')[0].dataset.presenter")
    print(f"presenters: this browser can {can}; the wall's view draws with {chosen}")
    check("the wall's view draws with the best presenter this browser has", chosen == best,
          f"{chosen}, best {best}")
    for kind in ("i420", "videoframe"):
        for name in ("track", "webgl", "2d"):
            if (name == "track" and not can["track"]) or (name == "webgl" and not can["webgl"]):
                continue
            shown = browser.evaluate("""(async () => {
                const m = await import('/presenters.js');
                const bytes = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0));
                const canvas = document.createElement('canvas');
                document.body.append(canvas);
                const errors = [];
                const screen = m.createScreen(canvas, '%s', { asked: '%s', changed: () => {},
                                                              failed: (e) => errors.push(String(e)) });
                const frame = new VideoFrame(bytes, { format: 'I420', codedWidth: %d, codedHeight: %d,
                    timestamp: 0, colorSpace: { matrix: 'smpte170m', primaries: 'smpte170m',
                                                transfer: 'smpte170m', fullRange: false } });
                // Again and again, as a camera's still picture comes: a <video> shows a track's
                // pictures from the one after it began to play.
                let ok = false;
                for (let i = 0; i < 50 && (i === 0 || screen.size.width !== %d); i += 1) {
                    ok = (await screen.present(frame)) || ok;
                    await new Promise((r) => setTimeout(r, 40));
                }
                frame.close();
                await new Promise((r) => setTimeout(r, 100));
                const shown = screen.pixels();
                const name = screen.name;
                screen.close();
                canvas.remove();
                let rgb = '';
                if (shown && shown.width === %d && shown.height === %d)
                    for (let i = 0; i < shown.rgba.length; i += 4)
                        rgb += String.fromCharCode(shown.rgba[i], shown.rgba[i + 1], shown.rgba[i + 2]);
                return { ok, name, errors, rgb: btoa(rgb) };
            })()""" % (base64.b64encode(planes).decode(), kind, name, WIDTH, HEIGHT, WIDTH, WIDTH,
                       HEIGHT))
            pixels = base64.b64decode(shown["rgb"])
            quality = psnr(pixels, reference) if len(pixels) == len(reference) else 0
            check(f"the {name} presenter shows {kind} output", shown["ok"] and shown["name"] == name
                  and quality >= 35, f"drew with {shown['name']}, PSNR {quality:.1f} dB, "
                  f"{shown['errors']}")


def timeline_case(browser, segments, stream):
    """The timeline page over the catalog's three segments: its spans and gaps are the catalog's,
    a click plays the picture recorded then, and playback crosses the segments' boundaries."""
    check("the catalog holds the three segments", len(segments) == 3, str(segments))
    if len(segments) != 3:
        return
    start, end = segments[0][0], segments[-1][1]
    browser.evaluate("document.getElementById('tab-timeline').click()")
    # Jump to the middle and zoom in to a minute (the axis holds it there).
    moment = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime((start + end) / 2000))
    browser.evaluate(f"""(() => {{ document.getElementById('timeline-jump').value = '{moment}';
        document.querySelector('#timeline-bar button[type=submit]').click();
        for (let i = 0; i < 8; i += 1) document.querySelector('#timeline-bar [data-zoom=in]').click(); }})()""")
    row = "document.querySelector('.tl-row[data-camera=cam1]')"
    drawn = wait_for(lambda: browser.evaluate(f"""(() => {{ const row = {row};
        const boxes = kind => row ? [...row.querySelectorAll('.tl-' + kind)]
            .map(b => [Number(b.dataset.start), Number(b.dataset.end)]) : [];
        const ticks = document.querySelectorAll('.tl-tick').length;
        return row && ticks ? {{ spans: boxes('continuous'), gaps: boxes('gap') }} : null; }})()"""), 15)
    gaps_inside = [g for g in (drawn or {}).get("gaps", []) if start <= g[0] < end]
    # The catalog's segments are 40 ms apart (a segment ends at its last picture's time): at a
    # minute's zoom (some 50 ms a pixel) one span.
    check("the timeline's span is the catalog's segments",
          drawn is not None and drawn["spans"] == [[start, end]] and not gaps_inside, str(drawn))
    check("and the gaps are around it", drawn is not None and
          any(g[1] == start for g in drawn["gaps"]) and any(g[0] == end for g in drawn["gaps"]),
          str(drawn))

    def click_at(ms):
        browser.evaluate(f"""(() => {{ const track = {row}.querySelector('.tl-track');
            const rect = track.getBoundingClientRect();
            const first = Number({row}.querySelector('.tl-continuous').dataset.start);
            const box = {row}.querySelector('.tl-continuous');
            const x = rect.left + box.offsetLeft + ({ms} - first) / ({end} - first) * box.offsetWidth;
            const at = {{ clientX: x, clientY: rect.top + rect.height / 2, bubbles: true, button: 0 }};
            track.dispatchEvent(new MouseEvent('mousedown', at));
            document.dispatchEvent(new MouseEvent('mouseup', at)); }})()""")

    playback = "window.vlnetStats.playback"
    # 8.5 s into the span: the second segment's 2.5 s; its key frames are a second apart.
    click_at(start + 8500)
    playing = wait_for(lambda: browser.evaluate(
        f"{playback}.drawn >= 3 && ({playback}.status || {{}}).state === 'playing' && "
        f"{playback}.status.camera === 'cam1'"), 20)
    check("a click on the timeline plays the camera there", playing,
          browser.evaluate(f"JSON.stringify({playback})"))
    browser.evaluate("document.querySelector('#player-controls [data-playback=pause]').click()")
    wait_for(lambda: browser.evaluate(f"{playback}.status.state === 'paused'"), 10)
    time.sleep(0.8)
    times = browser.evaluate(f"{playback}.times")
    at = browser.evaluate(f"{playback}.timeUs")
    pixels = shown_rgb(browser, "document.getElementById('player-canvas')", WIDTH, HEIGHT)
    span_start = browser.evaluate(f"{playback}.status.start")
    # The picture shown: which segment and which of its pictures (all three hold the same stream).
    offset = at + (span_start - start) * 1000
    segment, within = divmod(offset, 6_000_000)
    expected = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", stream, "-vf",
                               f"select=eq(n\\,{within // 40000})", "-frames:v", "1", "-f",
                               "rawvideo", "-pix_fmt", "rgb24", "-"],
                              check=True, capture_output=True).stdout
    quality = psnr(pixels, expected) if len(pixels) == len(expected) else 0
    begun = times[0] + (span_start - start) * 1000 if times else -1
    check("it begins within a key-frame interval of the moment clicked",
          times and 7_500_000 <= begun <= 8_500_000, f"first picture at {begun} us")
    check("the picture shown is the one recorded then", quality >= 35,
          f"segment {segment} at {within} us, PSNR {quality:.1f} dB")
    if SHOTS:
        browser.screenshot(f"{SHOTS}/serve_timeline.png", 1280, 760)

    # From 5 s on at normal speed, across the first boundary: every voice record's sound once.
    browser.evaluate("document.querySelector('#player-controls [data-playback=stop]').click()")
    click_at(start + 5000)
    crossed = wait_for(lambda: browser.evaluate(
        f"{playback}.soundTimes.length > 0 && {playback}.soundTimes.at(-1) + "
        f"({playback}.status.start - {start}) * 1000 >= 7_000_000"), 20)
    heard = browser.evaluate(f"{playback}.soundTimes") or []
    first = heard[0] + (browser.evaluate(f"{playback}.status.start") - start) * 1000 if heard else -1
    check("the sound crosses a boundary with every voice record once, from the moment clicked",
          crossed and 4_800_000 <= first <= 5_200_000 and
          all(b - a == 40000 for a, b in zip(heard, heard[1:])),
          f"from {first} us: {heard[:3]} ... {heard[-3:]}")

    # From 4.5 s on, faster, across both boundaries to the end: every picture, each once.
    browser.evaluate("document.querySelector('#player-controls [data-playback=stop]').click()")
    click_at(start + 4500)
    wait_for(lambda: browser.evaluate(f"({playback}.status || {{}}).state === 'playing'"), 20)
    browser.evaluate("document.querySelector('#player-controls [data-playback=faster]').click()")
    ended = wait_for(lambda: browser.evaluate(f"{playback}.status.state === 'ended'"), 30)
    time.sleep(0.5)
    times = browser.evaluate(f"{playback}.times") or []
    steps = sorted({b - a for a, b in zip(times, times[1:])})
    check("playback crosses the segments' boundaries with no picture missing",
          ended and len(times) > 300 and steps == [40000], f"{len(times)} pictures, steps {steps[:5]}")

    # A range dragged over the row, from 1 s to 13 s, exported across the segments and played.
    browser.evaluate(f"""(() => {{ const track = {row}.querySelector('.tl-track');
        const rect = track.getBoundingClientRect();
        const box = {row}.querySelector('.tl-continuous');
        const x = ms => rect.left + box.offsetLeft + (ms - {start}) / ({end} - {start}) * box.offsetWidth;
        const at = ms => ({{ clientX: x(ms), clientY: rect.top + rect.height / 2, bubbles: true, button: 0 }});
        track.dispatchEvent(new MouseEvent('mousedown', at({start + 1000})));
        document.dispatchEvent(new MouseEvent('mousemove', at({start + 7000})));
        document.dispatchEvent(new MouseEvent('mouseup', at({start + 13000})));
        document.getElementById('timeline-export').click(); }})()""")
    duration = wait_for(lambda: browser.evaluate(
        "document.getElementById('player-video').duration || 0"), 30)
    check("a range exported from the timeline plays in the page, across the segments",
          duration and 11.5 <= duration <= 13.2, str(duration))


def main():
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    try:
        # A still picture, so that whichever frame the canvas shows can be compared.
        stream = f"{work}/still.264"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={WIDTH}x{HEIGHT}:rate=25", "-vf", "select=eq(n\\,0),loop=-1:1",
                        "-t", "3", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v",
                        "baseline", "-g", "25", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264",
                        stream], check=True)
        tone = f"{work}/tone.alaw"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=8000", "-t", "3", "-ac", "1", "-f", "alaw",
                        tone], check=True)
        reference = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", stream, "-frames:v", "1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                   check=True, capture_output=True).stdout

        sim, found = start([DEVSIM, "--h264", stream, "--alaw", tone, "--size", f"{WIDTH}x{HEIGHT}",
                            "--user", "admin", "--event-every", "1"], f"{work}/sim.log",
                           r"listening on 127\.0\.0\.1:(\d+)",
                           dict(os.environ, VLNET_DEVSIM_PASSWORD="s3cret"))
        processes.append(sim)
        device_port = found.group(1)
        gst, found = start([sys.executable, GST_SERVER, "--video", "h264", "--pattern", "smpte"],
                           f"{work}/gst.log", r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(gst)
        gst_port = found.group(1)
        gst265, found = start([sys.executable, GST_SERVER, "--video", "h265"],
                              f"{work}/gst265.log", r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(gst265)
        gst265_port = found.group(1)

        # A record disk holding one recording made before, where the search looks.
        today = time.strftime("%Y-%m-%d")
        disk = f"{work}/disk"
        folder = f"{disk}/VL_Record/Normal/{today}"
        os.makedirs(folder)
        earlier = f"{folder}/cam1(127.0.0.1_{device_port})_1_earlier.h264"
        subprocess.run([VLNET, "mkrec", earlier, "--h264", stream, "--alaw", tone, "--size",
                        f"{WIDTH}x{HEIGHT}"], check=True, stdout=subprocess.DEVNULL)
        # A moving one (testsrc shows its time), a key frame each second, for playback and seek.
        moving_stream = f"{work}/moving.264"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={WIDTH}x{HEIGHT}:rate=25", "-t", "6", "-pix_fmt", "yuv420p",
                        "-c:v", "libx264", "-profile:v", "baseline", "-g", "25", "-keyint_min", "25",
                        "-sc_threshold", "0", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264",
                        moving_stream], check=True)
        moving_tone = f"{work}/moving.alaw"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=8000", "-t", "6", "-ac", "1", "-f", "alaw",
                        moving_tone], check=True)
        moving = f"{folder}/cam1(127.0.0.1_{device_port})_1_moving.h264"
        subprocess.run([VLNET, "mkrec", moving, "--h264", moving_stream, "--alaw", moving_tone,
                        "--size", f"{WIDTH}x{HEIGHT}"], check=True, stdout=subprocess.DEVNULL)

        # Three segments of cam1 back to back, 6 s each, three days ago, in the catalog as the
        # recorder leaves it (here made again from the disk, as `vlnet catalog rebuild` does).
        then = time.time() - 3 * 86400
        day = time.strftime("%Y-%m-%d", time.localtime(then))
        os.makedirs(f"{disk}/VL_Record/Normal/{day}")
        first = int(then) - int(then) % 60 + 10
        for k in range(3):
            stamp = time.strftime("%Y%m%d%H%M%S", time.localtime(first + 6 * k))
            subprocess.run([VLNET, "mkrec",
                            f"{disk}/VL_Record/Normal/{day}/cam1(127.0.0.1_{device_port})_1_{stamp}.h264",
                            "--h264", moving_stream, "--alaw", moving_tone,
                            "--size", f"{WIDTH}x{HEIGHT}"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([VLNET, "catalog", "rebuild", disk], check=True, stdout=subprocess.DEVNULL)
        with sqlite3.connect(f"{disk}/vlnet-catalog.db") as db:
            segments = db.execute("SELECT start_us / 1000, end_us / 1000 FROM segments "
                                  "WHERE camera = 'cam1' ORDER BY start_us").fetchall()

        config = f"{work}/serve.conf"
        with open(config, "w") as out:
            out.write(f"disk = {disk}\n"
                      f"[camera cam1]\naddress = 127.0.0.1:{device_port}\nuser = admin\n"
                      "password = s3cret\n"
                      f"[camera standard]\naddress = rtsp://127.0.0.1:{gst_port}/cam\n"
                      f"[camera hevc]\naddress = rtsp://127.0.0.1:{gst265_port}/cam\n")
        os.chmod(config, 0o644)
        refused = subprocess.run([VLNET, "serve", "--listen", "127.0.0.1:0", "--config", config],
                                 capture_output=True, text=True, timeout=20)
        check("a configuration with passwords that others can read is refused",
              refused.returncode != 0 and "chmod 600" in refused.stderr, refused.stderr)
        os.chmod(config, 0o600)
        beyond = subprocess.run([VLNET, "serve", "--listen", "0.0.0.0:0", "--config", config],
                                capture_output=True, text=True, timeout=20)
        check("listening beyond loopback without a token is refused",
              beyond.returncode != 0 and "token" in beyond.stderr, beyond.stderr)

        # Its temporary folder is the test's, to see what it leaves there; its cameras' clients
        # open no sound device, whatever the machine has.
        temporary = f"{work}/tmp"
        os.makedirs(temporary)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--config", config],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, TMPDIR=temporary, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"

        cameras = json.load(urllib.request.urlopen(f"{base}/api/cameras"))
        check("the cameras are listed without their credentials",
              [c["name"] for c in cameras] == ["cam1", "standard", "hevc"] and
              "s3cret" not in json.dumps(cameras), json.dumps(cameras))

        browser = Browser(f"{work}/profile")
        # The plain page keeps no measures for others to read; the test's page (?stats) does.
        browser.open(f"{base}/?wall=4")
        plain = wait_for(lambda: browser.evaluate(
            "document.getElementById('connection').textContent === 'connected'"), 15)
        check("the plain page connects and keeps no test hooks",
              plain and browser.evaluate("typeof window.vlnetStats") == "undefined")
        browser.open(f"{base}/?wall=4&stats")
        wait_for(lambda: browser.evaluate("location.search.endsWith('stats') && "
                                          "document.readyState === 'complete'"), 10)
        drawn = wait_for(lambda: browser.evaluate(
            "[0,1].every(i => (window.vlnetStats.drawn[i] || 0) >= 10)"), 30)
        check("both H.264 cameras' pictures are drawn", drawn,
              browser.evaluate("JSON.stringify(window.vlnetStats)"))

        pixels = shown_rgb(browser, "document.querySelectorAll('.tile canvas')[0]", WIDTH, HEIGHT)
        quality = psnr(pixels, reference) if len(pixels) == len(reference) else 0
        check("the view shows the simulator's picture", quality >= 35, f"PSNR {quality:.1f} dB")
        presenters_case(browser, stream, reference)
        if SHOTS:
            wait_for(lambda: browser.evaluate("window.vlnetStats.events.length > 0"), 10)
            browser.screenshot(f"{SHOTS}/serve_wall.png", 1280, 760)

        # H.265 that WebCodecs cannot decode goes to the WebAssembly decoder (serve_wasm_test.py).
        hevc = wait_for(lambda: browser.evaluate(
            "(window.vlnetStats.drawn[2] || 0) > 0 && "
            "document.querySelectorAll('.tile canvas')[2].dataset.decoder"), 30)
        check("the H.265 camera is shown, by WebCodecs or WebAssembly",
              hevc in ("WebCodecs", "WebAssembly"), str(hevc))

        event = wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.camera === 'cam1' && e.event === 'motion')"), 20)
        check("the simulator's motion event appears in the page", event)
        check("the event list shows it", "cam1: motion" in browser.evaluate(
            "document.getElementById('event-list').textContent"))

        browser.evaluate("document.querySelectorAll('.tile')[0].querySelector('.ptz[data-ptz=up]').click()")
        check("the pan/tilt/zoom button reaches the simulator",
              wait_for(lambda: "CMD:PTZ" in open(f"{work}/sim.log").read(), 10))

        snapshot = browser.evaluate("""fetch('/api/cameras/cam1/snapshot').then(async r =>
            [r.status, r.headers.get('content-type'), (await r.arrayBuffer()).byteLength])""")
        check("a snapshot comes as a JPEG", snapshot[0] == 200 and snapshot[1] == "image/jpeg" and
              snapshot[2] > 1000, str(snapshot))

        record = "document.querySelectorAll('.tile')[0].querySelector('.record[data-kind=normal]')"
        browser.evaluate(f"{record}.click()")
        check("recording starts from the page", wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.camera === 'cam1' && e.event === 'record' && e.value === 0)"), 15))
        time.sleep(2)
        browser.evaluate(f"{record}.click()")
        check("and stops", wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.camera === 'cam1' && e.event === 'record' && e.value === 1)"), 15))

        browser.evaluate("document.getElementById('tab-recordings').click()")
        browser.evaluate("document.querySelector('#search button[type=submit]').click()")
        rows = wait_for(lambda: browser.evaluate(
            "[...document.querySelectorAll('#results tbody tr')].map(r => r.cells[0].textContent)"), 15)
        check("the search lists the recordings made before and the one made from the page",
              rows is not None and len(rows) == 3 and os.path.basename(earlier) in rows and
              os.path.basename(moving) in rows, str(rows))

        order = browser.evaluate("""(() => { document.querySelector('#results th[data-key=name]').click();
            return [...document.querySelectorAll('#results tbody tr')].map(r => r.cells[0].textContent); })()""")
        check("the list sorts by a column", order == sorted(rows or []), str(order))

        def row_of(path):
            name = os.path.basename(path)
            return order.index(name) if order and name in order else 0

        playback = "window.vlnetStats.playback"
        browser.evaluate(f"document.querySelectorAll('#results tbody tr')[{row_of(moving)}].querySelector('.play').click()")
        check("a recording plays in the page", wait_for(lambda: browser.evaluate(
            f"{playback}.drawn >= 10 && ({playback}.status || {{}}).state === 'playing'"), 20),
              browser.evaluate(f"JSON.stringify({playback})"))
        check("its length is known", browser.evaluate(f"{playback}.status.duration") >= 5,
              browser.evaluate(f"JSON.stringify({playback})"))
        check("and its sound reaches the page's sound player", wait_for(lambda: browser.evaluate(
            f"{playback}.sound >= 10"), 10), browser.evaluate(f"{playback}.sound"))

        def control(action):
            browser.evaluate(f"document.querySelector('#player-controls [data-playback={action}]').click()")

        control("pause")
        wait_for(lambda: browser.evaluate(f"{playback}.status.state === 'paused'"), 10)
        time.sleep(0.5)
        held = browser.evaluate(f"[{playback}.drawn, {playback}.timeUs, {playback}.sound]")
        time.sleep(0.8)
        check("pause holds the picture and the sound",
              browser.evaluate(f"[{playback}.drawn, {playback}.sound]") == [held[0], held[2]],
              f"{held} then {browser.evaluate(f'[{playback}.drawn, {playback}.sound]')}")
        heard = browser.evaluate(f"{playback}.soundTimes")
        check("the sound came at the pictures' times, each piece once, in order",
              heard and all(b - a == 40000 for a, b in zip(heard, heard[1:])) and
              heard[-1] <= held[1] and all(t % 40000 == 0 for t in heard), str(heard))
        control("step")
        stepped = wait_for(lambda: browser.evaluate(
            f"{playback}.drawn === {held[0] + 1} ? {playback}.timeUs : 0"), 10)
        time.sleep(0.5)
        check("a step shows the next picture, and only it, without sound",
              stepped == held[1] + 40000 and browser.evaluate(f"{playback}.drawn") == held[0] + 1
              and browser.evaluate(f"{playback}.sound") == held[2],
              f"{held} then {stepped}")

        browser.evaluate("""(() => { const seek = document.getElementById('player-seek');
            seek.value = '3'; seek.dispatchEvent(new Event('change')); })()""")
        landed = wait_for(lambda: browser.evaluate(
            f"{playback}.timeUs >= 3000000 ? {playback}.timeUs : 0"), 10)
        time.sleep(0.3)
        pixels = shown_rgb(browser, "document.getElementById('player-canvas')", WIDTH, HEIGHT)
        quality = 0
        if landed and landed % 1000000 == 0:
            expected = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", moving_stream, "-vf",
                                       f"select=eq(n\\,{landed // 40000})", "-frames:v", "1",
                                       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                      check=True, capture_output=True).stdout
            quality = psnr(pixels, expected) if len(pixels) == len(expected) else 0
        check("a seek shows the key frame it lands on", quality >= 35,
              f"at {landed} us, PSNR {quality:.1f} dB")
        if SHOTS:
            browser.screenshot(f"{SHOTS}/serve_recordings.png", 1280, 760)

        control("faster")
        control("continue")
        check("it plays on, faster", wait_for(lambda: browser.evaluate(
            f"{playback}.timeUs > {landed} && {playback}.status.speed === 1 && "
            f"{playback}.status.state === 'playing'"), 10),
              browser.evaluate(f"JSON.stringify({playback})"))
        check("and comes to its end", wait_for(lambda: browser.evaluate(
            f"{playback}.status.state === 'ended'"), 15),
              browser.evaluate(f"JSON.stringify({playback})"))

        index = row_of(earlier)
        browser.evaluate(f"document.querySelectorAll('#results tbody tr')[{index}].querySelector('.play-mp4').click()")
        duration = wait_for(lambda: browser.evaluate(
            "document.getElementById('player-video').duration || 0"), 30)
        check("the exported MP4 plays in the page with the recording's length",
              duration and abs(duration - 3.0) < 0.2, str(duration))
        if SHOTS:
            browser.evaluate("""(new Promise(done => { const video = document.getElementById('player-video');
                video.onseeked = done; video.currentTime = 1.5; }))""")
            time.sleep(0.3)
            browser.screenshot(f"{SHOTS}/serve_export.png", 1280, 760)

        link = browser.evaluate(f"document.querySelectorAll('#results tbody tr')[{index}].querySelector('.export').href")
        exported = f"{work}/exported.mp4"
        with urllib.request.urlopen(link) as answer, open(exported, "wb") as out:
            out.write(answer.read())
        frames = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", exported],
                                capture_output=True, text=True).stdout.strip()
        check("ffprobe counts every picture of the export", frames == "75", frames)
        scratch = glob.glob(f"{temporary}/vlnet-serve-*")
        check("the server's scratch folder is its user's alone",
              len(scratch) == 1 and stat.S_IMODE(os.stat(scratch[0]).st_mode) == 0o700, str(scratch))
        left = glob.glob(f"{temporary}/vlnet-serve-*/*")
        check("nothing of the snapshot or the export is left in it once sent", not left, str(left))

        timeline_case(browser, segments, moving_stream)

        errors = browser.evaluate("window.vlnetStats.errors")
        check("the page met no decoder error", not errors, str(errors))
        server.terminate()
        server.wait(10)
        check("stopped, the server leaves no scratch folder",
              not glob.glob(f"{temporary}/vlnet-serve-*"), str(os.listdir(temporary)))
    finally:
        if browser:
            browser.close()
        stop(processes)
        if failures:
            print_logs(work, ("serve.log", "sim.log"), 3000)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
