#!/usr/bin/python3
"""Talk from `vlnet serve`'s page in a real browser: headless Chromium, whose fake microphone
plays a 1 kHz tone from a WAV file made here, talks to vlnet-devsim through the gateway.

- the talk button shows for the camera with talk and not for the one configured without;
- the page asks for the microphone only when the button is pressed;
- the simulator receives the talk stream, and the tone it decoded is 1 kHz within 2 %;
- a second browser asking to talk to the same camera is told it is busy, and the button says so;
- once the first page's socket closes, the second one may talk;
- a camera that does not answer the talk request is said so.

Usage: serve_talk_browser_test.py VLNET DEVSIM"""
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, print_logs, stop  # noqa: E402

VLNET, DEVSIM = sys.argv[1:3]


def write_tone(path, hz=1000, rate=48000, seconds=10):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(
            struct.pack("<h", int(12000 * math.sin(2 * math.pi * hz * i / rate)))
            for i in range(rate * seconds)))


def strongest(samples, rate=8000, low=500, high=1500):
    """The strongest frequency from low to high Hz, to 1 Hz (Goertzel)."""
    best, best_power = 0, -1.0
    for hz in range(low, high + 1):
        coefficient = 2 * math.cos(2 * math.pi * hz / rate)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + coefficient * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coefficient * s1 * s2
        if power > best_power:
            best, best_power = hz, power
    return best


# Counts the page's microphone requests, before any of its scripts runs.
COUNT_MICROPHONE = """(() => {
    window.microphoneAsked = 0;
    const ask = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = (c) => { window.microphoneAsked += 1; return ask(c); };
})()"""


def open_page(browser, base):
    browser.call("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_MICROPHONE},
                 session=True)
    browser.open(f"{base}/?wall=4")
    return wait_for(lambda: browser.evaluate(
        "document.getElementById('connection').textContent === 'connected' && "
        "!document.querySelectorAll('.tile .talk')[0].hidden"), 15)


def talk_state(browser, tile=0):
    return browser.evaluate(f"document.querySelectorAll('.tile .talk')[{tile}].dataset.state || ''")


def press(browser, tile=0):
    browser.evaluate(f"document.querySelectorAll('.tile .talk')[{tile}].click()")


def main():
    work = tempfile.mkdtemp()
    processes = []
    browsers = []
    try:
        stream = f"{work}/v.264"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
                        "-c:v", "libx264", "-profile:v", "baseline", "-g", "25",
                        "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", stream], check=True)
        tone = f"{work}/tone.wav"
        write_tone(tone)
        heard = f"{work}/heard.raw"
        sim, found = start([DEVSIM, "--h264", stream, "--talk-pcm", heard], f"{work}/sim.log",
                           r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(sim)
        port = found.group(1)
        # A camera that streams but refuses talk.
        refusing, found = start([DEVSIM, "--h264", stream, "--talk-refuse"], f"{work}/refusing.log",
                                r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(refusing)
        refusing_port = found.group(1)
        config = f"{work}/serve.conf"
        with open(config, "w") as out:
            out.write(f"[camera cam1]\naddress = 127.0.0.1:{port}\n"
                      f"[camera standard]\naddress = 127.0.0.1:{port}\ntalk = off\n"
                      f"[camera silent]\naddress = 127.0.0.1:{refusing_port}\n")
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--config", config],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, VLNET_AUDIO_DEVICE="none",
                                       VLNET_CAPTURE_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"

        microphone = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                      f"--use-file-for-fake-audio-capture={tone}"]
        first = Browser(f"{work}/profile1", microphone)
        browsers.append(first)
        check("the page connects and shows cam1's talk button", open_page(first, base))
        check("the camera configured without talk has no talk button",
              first.evaluate("document.querySelectorAll('.tile .talk')[1].hidden"))
        check("the microphone is not asked for before the press",
              first.evaluate("window.microphoneAsked") == 0)

        press(first)
        talking = wait_for(lambda: talk_state(first) == "talking", 15)
        check("the button shows talking", talking, talk_state(first))
        check("the microphone was asked for on the press",
              first.evaluate("window.microphoneAsked") == 1)
        connected = wait_for(lambda: first.evaluate(
            "fetch('/api/cameras').then(a => a.json()).then(c => c[0].talkConnected)"), 15)
        check("the camera's talk is connected", connected)

        second = Browser(f"{work}/profile2", microphone)
        browsers.append(second)
        open_page(second, base)
        press(second)
        busy = wait_for(lambda: talk_state(second) == "busy", 15)
        message = second.evaluate("document.querySelectorAll('.tile-message')[0].textContent")
        check("a second page is told the camera is busy", busy and "another page" in message,
              f"{talk_state(second)}: {message}")
        check("the first page still talks", talk_state(first) == "talking", talk_state(first))

        # Three seconds of the tone, then the first page goes: its socket closes.
        wait_for(lambda: False, 3)
        first.open("about:blank")
        press(second)
        check("once the first page has gone the second one may talk",
              wait_for(lambda: talk_state(second) == "talking", 15), talk_state(second))
        wait_for(lambda: False, 1)

        press(second, 2)
        silent = wait_for(lambda: "does not answer" in second.evaluate(
            "document.querySelectorAll('.tile-message')[2].textContent"), 15)
        check("a camera that does not answer the talk request is said so", silent,
              second.evaluate("document.querySelectorAll('.tile-message')[2].textContent"))
        check("talking to another camera ended the talk to the first",
              talk_state(second, 0) == "idle", talk_state(second, 0))

        sim.send_signal(signal.SIGTERM)
        sim.wait(10)
        processes.remove(sim)
        with open(heard, "rb") as source:
            raw = source.read()
        samples = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
        check("the simulator received the talk stream", len(samples) >= 8000 * 3,
              f"{len(samples)} samples")
        if len(samples) >= 8000 * 3:
            # A second from the middle of the first talk.
            middle = samples[8000:16000]
            hz = strongest(middle)
            level = math.sqrt(sum(x * x for x in middle) / len(middle))
            check("the tone the simulator decoded is 1 kHz within 2 %",
                  abs(hz - 1000) <= 20 and level > 500, f"{hz} Hz, RMS {level:.0f}")
            print(f"heard {len(samples)} samples; {hz} Hz, RMS {level:.0f}")
    finally:
        for browser in browsers:
            browser.close()
        stop(processes)
        if failures:
            print_logs(work, ("serve.log", "sim.log"), 3000)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
