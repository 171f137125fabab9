#!/usr/bin/python3
"""`vlnet serve` with ONVIF cameras, in headless Chromium: a real ONVIF device (onvif_simple_server
under lighttpd, tests/support/onvif_peer.py) whose stream address is GStreamer's RTSP server on
loopback (with its own Digest login), and a fake device that answers badly. Checks what a user
sees:

- the camera given by its ONVIF address alone plays: the page's picture is ffmpeg's decoding of
  the stream;
- each pan/tilt/zoom button held runs the device's matching move, and letting go its stop;
- the device's presets are listed in the page, and one is gone to;
- the device's motion (its input file touched) shows in the page within 2 s and starts an event
  recording whose file plays;
- a wrong password shows "credentials refused" for that camera; answers of 100 MB, malformed XML
  and entity expansion are each refused with a message for their camera, while the server goes
  on serving the others;
- the find page lists the device WS-Discovery finds (the peer's wsd_simple_server) and adds it,
  with its password, to the configuration file, which stays its owner's alone; without the admin
  token both are refused.

As root it runs itself in a network namespace of its own whose one interface is its loopback, so
that the discovery's multicast never leaves it; elsewhere the find page's part is skipped.

Usage: serve_onvif_test.py VLNET GST_RTSP_SERVER BUILD_DIR"""
import glob
import http.server
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, psnr, shown_rgb  # noqa: E402
from onvif_peer import CannotBuild, OnvifPeer, SKIP  # noqa: E402

VLNET, GST_SERVER, BUILD_DIR = sys.argv[1:4]
WIDTH, HEIGHT = 320, 240
SUB = (320, 180)  # the device's second profile's picture: smaller, and of another shape
ENVELOPE = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>%s'
            '</s:Body></s:Envelope>')
LAUGHS = ('<?xml version="1.0"?><!DOCTYPE s:Envelope [<!ENTITY a "aaaaaaaaaa">'
          + "".join(f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">' for i in range(8))
          + ']><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
            '<GetSystemDateAndTimeResponse xmlns="http://www.onvif.org/ver10/device/wsdl">&i;'
            '</GetSystemDateAndTimeResponse></s:Body></s:Envelope>')


class BadDevice(http.server.BaseHTTPRequestHandler):
    """A device whose every answer is wrong in the way its path names: /huge (100 MB),
    /malformed (XML cut off), /entities (a billion laughs)."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        kind = self.path.strip("/").split("/")[0]
        self.send_response(200)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        if kind == "huge":
            size = 100 * 1024 * 1024
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"<a>" + b"x" * (1 << 20)
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client stopped reading, as it should
            return
        body = (ENVELOPE % "<GetSystemDateAndTimeResponse><SystemDateAndTime"
                if kind == "malformed" else LAUGHS).encode()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


def held(browser, tile, move, seconds=0.3):
    """Presses a tile's pan/tilt/zoom button as a pointer does, holds it, lets go."""
    button = f"document.querySelectorAll('.tile')[{tile}].querySelector('.ptz[data-ptz={move}]')"
    browser.evaluate(f"{button}.dispatchEvent(new PointerEvent('pointerdown', {{bubbles: true}}))")
    time.sleep(seconds)
    browser.evaluate(f"{button}.dispatchEvent(new PointerEvent('pointerup', {{bubbles: true}}))")


IN_NAMESPACE = "VLNET_TEST_NETNS"


def in_own_namespace():
    """Runs this test again inside a network namespace of its own (loopback only, multicast
    routed there); its exit status, or None when no namespace can be made."""
    if os.environ.get(IN_NAMESPACE) or os.geteuid() != 0 or not shutil.which("ip"):
        return None
    name = f"vlnet-onvif-{os.getpid()}"
    if subprocess.run(["ip", "netns", "add", name], capture_output=True).returncode != 0:
        return None
    try:
        for step in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                     ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
            subprocess.run(["ip", "netns", "exec", name] + step, check=True)
        return subprocess.run(["ip", "netns", "exec", name, sys.executable] + sys.argv,
                              env=dict(os.environ, **{IN_NAMESPACE: name})).returncode
    finally:
        # What of ours outlived the run in the namespace, by its id, then the namespace.
        left = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True)
        for pid in left.stdout.split():
            try:
                os.kill(int(pid), 9)
            except OSError:
                pass
        subprocess.run(["ip", "netns", "del", name], capture_output=True)


def find_case(browser, base, config, fake, work):
    """The find page: the peer's WS-Discovery server answers for a device not configured yet (the
    fake's address: the peer's own is a camera already), which is added with its login."""
    wsd_binary = os.path.join(BUILD_DIR, "onvif_peer", "src", "wsd_simple_server")
    wsd_files = os.path.join(BUILD_DIR, "onvif_peer", "src", "wsd_files")
    port = fake.split(":")[2]
    device = f"http://127.0.0.1:{port}/porch/onvif/device_service"
    wsd = subprocess.Popen([wsd_binary, "-i", "lo", "-x", f"http://%s:{port}/porch/onvif/device_service",
                            "-m", "Porch%20Cam", "-n", "PeerMaker", "-p", f"{work}/wsd.pid",
                            "-t", wsd_files, "-f"], stdout=subprocess.DEVNULL,
                           stderr=open(f"{work}/wsd.log", "w"))
    try:
        refused = urllib.request.Request(f"{base}/api/discover")
        try:
            urllib.request.urlopen(refused)
            status = 200
        except urllib.error.HTTPError as error:
            status = error.code
        check("the search is an admin's alone", status == 403, str(status))

        browser.evaluate("document.getElementById('tab-find').click()")
        browser.evaluate("document.getElementById('find-token').value = 'the-admin'")
        rows = None
        for _ in range(3):  # the peer joins the group just after it starts
            browser.evaluate("document.getElementById('find-search').click()")
            rows = wait_for(lambda: browser.evaluate(
                "document.getElementById('find-status').textContent.endsWith('found') && "
                "[...document.querySelectorAll('#found tbody tr')].map(r => r.textContent)"), 15)
            if rows:
                break
        check("the find page lists the device on the network",
              rows and any("Porch Cam" in r and device in r for r in rows), str(rows))
        browser.evaluate("""(() => { document.querySelector('#found button[data-address]').click();
            const form = document.getElementById('find-add');
            form.elements.name.value = 'porch';
            form.elements.user.value = 'admin';
            form.elements.password.value = 'secret';
            form.querySelector('button[type=submit]').click(); })()""")
        said = wait_for(lambda: "added" in browser.evaluate(
            "document.getElementById('find-status').textContent"), 10)
        text = open(config).read()
        check("the device is added to the configuration with its login",
              said and f"[camera porch]\nonvif = {device}\nuser = admin\npassword = secret\n"
              in text, text)
        mode = stat.S_IMODE(os.stat(config).st_mode)
        check("the configuration stays its owner's alone", mode == 0o600, oct(mode))
        check("the password field is emptied", browser.evaluate(
            "document.getElementById('find-add').elements.password.value") == "")
    finally:
        wsd.terminate()
        try:
            wsd.wait(timeout=5)
        except subprocess.TimeoutExpired:
            wsd.kill()


def wall_case(browser, base):
    """The device's smaller profile is the camera's wall stream: small views get its frames,
    full window the main profile's."""
    camera = json.load(urllib.request.urlopen(f"{base}/api/cameras"))[0]
    check("the ONVIF camera has a wall stream, its second profile", "wall" in camera,
          json.dumps(camera))
    # The picture's size, whichever presenter draws it (presenters.js).
    size = ("(c => c.vlnetScreen ? [c.vlnetScreen.size.width, c.vlnetScreen.size.height]"
            " : [c.width, c.height])(document.querySelectorAll('.tile canvas')[0])")
    frames = "(window.vlnetStats.frames[0] || [])"
    # A wall of sixteen: its views are no wider than the small profile's picture.
    browser.call("Emulation.setDeviceMetricsOverride",
                 {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                 session=True)
    browser.open(f"{base}/?wall=16&stats")
    small = wait_for(lambda: browser.evaluate(size) == list(SUB) and
                     browser.evaluate(f"{frames}.length") >= 20, 30)
    check("a wall of small views shows the small profile's stream", small,
          str(browser.evaluate(size)))
    check("and gets its frames alone", browser.evaluate(f"{frames}.every(f => f.wall)"),
          browser.evaluate(f"JSON.stringify({frames}.slice(-3))"))
    before = browser.evaluate(f"{frames}.length")
    browser.evaluate("document.querySelectorAll('.tile .full')[0].click()")
    full = wait_for(lambda: browser.evaluate(size) == [WIDTH, HEIGHT], 30)
    check("full window shows the main profile's stream", full, str(browser.evaluate(size)))
    check("with the main stream's frames", wait_for(lambda: browser.evaluate(
        f"{frames}.slice({before}).some(f => !f.wall && f.key)"), 10))


def main():
    status = in_own_namespace()
    if status is not None:
        return status
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    peer = None
    bad = None
    try:
        # A still picture for two minutes, so that whichever frame the canvas shows can be compared.
        clip = f"{work}/still.mp4"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={WIDTH}x{HEIGHT}:rate=25", "-vf", "select=eq(n\\,0),loop=-1:1",
                        "-t", "120", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v",
                        "baseline", "-g", "25", clip], check=True)
        reference = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", clip, "-frames:v", "1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                   check=True, capture_output=True).stdout
        gst, found = start([sys.executable, GST_SERVER, "--file", clip, "--user", "admin",
                            "--path", "/live"], f"{work}/gst.log",
                           r"listening on 127\.0\.0\.1:(\d+)",
                           dict(os.environ, GST_RTSP_PASSWORD="secret"))
        processes.append(gst)
        rtsp = f"rtsp://127.0.0.1:{found.group(1)}/live"
        # The device's second profile: a smaller stream of its own.
        gst, found = start([sys.executable, GST_SERVER, "--width", str(SUB[0]), "--height",
                            str(SUB[1]), "--pattern", "smpte", "--user", "admin",
                            "--path", "/live_sub"], f"{work}/gst-sub.log",
                           r"listening on 127\.0\.0\.1:(\d+)",
                           dict(os.environ, GST_RTSP_PASSWORD="secret"))
        processes.append(gst)
        sub = f"rtsp://127.0.0.1:{found.group(1)}/live_sub"

        peer = OnvifPeer(BUILD_DIR, f"{work}/peer", user="admin", password="secret", rtsp_url=rtsp,
                         sub_url=sub)
        try:
            peer.start()
        except CannotBuild as error:
            print(f"SKIP the ONVIF peer cannot be built: {error}")
            return SKIP
        device = peer.device_url
        host_port = device.split("/")[2]

        bad = http.server.ThreadingHTTPServer(("127.0.0.1", 0), BadDevice)
        threading.Thread(target=bad.serve_forever, daemon=True).start()
        fake = f"http://127.0.0.1:{bad.server_address[1]}"

        disk = f"{work}/disk"
        os.makedirs(disk)
        config = f"{work}/serve.conf"
        with open(config, "w") as out:
            out.write(f"disk = {disk}\npre-roll-seconds = 1\npost-roll-seconds = 2\n"
                      "admin-token = the-admin\n"
                      f"[camera wrong]\nonvif = {device}\nuser = admin\npassword = not-it\n"
                      "record = off\n")
            for kind in ("huge", "malformed", "entities"):
                out.write(f"[camera {kind}]\nonvif = {fake}/{kind}/onvif/device_service\n"
                          "record = off\n")
        os.chmod(config, 0o600)

        # The camera by its ONVIF address alone; its password from the environment, never in
        # the command line.
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--record", "events",
                               "--camera", f"door=onvif://admin@{host_port}", "--config", config],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, VLNET_PASSWORD="secret",
                                       VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"

        browser = Browser(f"{work}/profile")
        browser.open(f"{base}/?wall=9&stats")
        drawn = wait_for(lambda: browser.evaluate("(window.vlnetStats.drawn[0] || 0) >= 10"), 30)
        check("the ONVIF camera's pictures are drawn", drawn,
              json.dumps(json.load(urllib.request.urlopen(f"{base}/api/cameras"))))
        pixels = shown_rgb(browser, "document.querySelectorAll('.tile canvas')[0]", WIDTH, HEIGHT)
        quality = psnr(pixels, reference) if len(pixels) == len(reference) else 0
        check("the canvas shows the stream the device named", quality >= 35,
              f"PSNR {quality:.1f} dB")

        # Pan/tilt/zoom: each button's move while held, then its stop.
        expected = {"up": "up", "down": "down", "left": "left", "right": "right",
                    "zoomin": "in", "zoomout": "out"}
        for button, move in expected.items():
            before = len(peer.moves())
            held(browser, 0, button)
            ran = wait_for(lambda: len(peer.moves()) >= before + 2, 10)
            got = peer.moves()[before:before + 2]
            check(f"the {button} button moves the camera {move} and stops it",
                  ran and got[0][:2] == ["-m", move] and got[1][:2] == ["-m", "stop"], str(got))

        tile0 = "document.querySelectorAll('.tile')[0]"
        listed = wait_for(lambda: browser.evaluate(
            f"[...{tile0}.querySelectorAll('.presets option')].map(o => o.textContent)"), 15)
        check("the device's presets are listed in the page",
              listed == ["Door", "Gate"] and
              not browser.evaluate(f"{tile0}.querySelector('.presets').hidden"), str(listed))
        before = len(peer.moves())
        browser.evaluate(f"""(() => {{ const list = {tile0}.querySelector('.presets');
            list.value = [...list.options].find(o => o.textContent === 'Gate').value;
            {tile0}.querySelector('.preset-go').click(); }})()""")
        went = wait_for(lambda: len(peer.moves()) > before, 10)
        check("a preset is gone to", went and peer.moves()[before] == ["-p", "2"],
              str(peer.moves()[before:]))

        # Motion: in the page within 2 s, and an event recording that plays.
        touched = time.monotonic()
        peer.motion(True)
        shown = wait_for(lambda: browser.evaluate(
            "window.vlnetStats.events.some(e => e.camera === 'door' && e.event === 'motion' "
            "&& e.value !== 0)"), 10, 0.05)
        elapsed = time.monotonic() - touched
        check("the device's motion shows in the page within 2 s", shown and elapsed <= 2.0,
              f"{elapsed:.2f} s")
        check("with the tile's motion badge", browser.evaluate(
            f"!{tile0}.querySelector('.tile-motion').hidden"))
        time.sleep(2)
        peer.motion(False)
        pattern = f"{disk}/VL_Record/Alarm/*/door(*.h264"
        recorded = wait_for(lambda: glob.glob(pattern), 15)
        check("the motion starts an event recording", bool(recorded), str(os.listdir(disk)))
        # It ends its post-roll after the motion's end; then its file is whole.
        since = int(time.time() * 1000) - 3600_000
        closed = wait_for(lambda: json.load(urllib.request.urlopen(
            f"{base}/api/segments?camera=door&from={since}&to={int(time.time() * 1000) + 1000}"))
            ["segments"], 30)
        if recorded:
            info = subprocess.run([VLNET, "info", recorded[0]], capture_output=True, text=True)
            pictures = re.search(r"pictures:\s+(\d+)", info.stdout)
            check("the event recording is closed and plays",
                  closed and closed[0]["type"] == "event" and pictures and
                  int(pictures.group(1)) >= 25, info.stdout + str(closed))
            played = subprocess.run([VLNET, "play", recorded[0], "--headless"], capture_output=True,
                                    text=True, timeout=60,
                                    env=dict(os.environ, VLNET_AUDIO_DEVICE="none"))
            shown_count = re.search(r"(\d+) pictures shown", played.stdout + played.stderr)
            check("vlnet play shows its pictures", shown_count and int(shown_count.group(1)) >= 25,
                  played.stdout + played.stderr)

        # The cameras that fail, each with its reason in its own tile.
        tiles = {"wrong": 1, "huge": 2, "malformed": 3, "entities": 4}

        def message(tile):
            return browser.evaluate(f"document.querySelectorAll('.tile')[{tile}]"
                                    ".querySelector('.tile-message').textContent")
        wrong = wait_for(lambda: "credentials refused" in message(tiles["wrong"]), 20)
        check("a wrong password shows credentials refused", wrong, message(tiles["wrong"]))
        for kind, text in (("huge", "answer too large"), ("malformed", "malformed"),
                           ("entities", "entity")):
            said = wait_for(lambda: message(tiles[kind]).startswith("retrying: ") and
                            text in message(tiles[kind]), 20)
            check(f"the {kind} answer is refused with a message for its camera", said,
                  message(tiles[kind]))
        cameras = {c["name"]: c for c in json.load(urllib.request.urlopen(f"{base}/api/cameras"))}
        check("the failing cameras never play", all(cameras[k]["state"] != "playing" for k in tiles),
              json.dumps(cameras))
        # The server goes on: the good camera still plays and answers its commands.
        going = browser.evaluate("window.vlnetStats.drawn[0]")
        time.sleep(2)
        check("the server goes on serving the other camera",
              server.poll() is None and cameras["door"]["state"] == "playing" and
              browser.evaluate("window.vlnetStats.drawn[0]") > going)
        wall_case(browser, base)
        if os.environ.get(IN_NAMESPACE):
            find_case(browser, base, config, fake, work)
        else:
            print("skipped: the find page (WS-Discovery needs a network namespace of its own)")
        log = open(f"{work}/serve.log").read()
        check("no password in the server's output", "secret" not in log and "not-it" not in log,
              log)
    finally:
        if browser:
            browser.close()
        for process in processes:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        if peer:
            peer.stop()
        if bad:
            bad.shutdown()
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"kept {work}")
    print("PASSED" if not failures else f"FAILED: {len(failures)} checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
