#!/usr/bin/python3
"""The page's WebAssembly decoder in a real browser: headless Chromium, driven through its DevTools
protocol, opens `vlnet serve`'s page over three cameras and checks what each view shows and with
which decoder:

- the real H.265 camera's capture (../shared/captures/camera-h265-pcma.pcap), replayed on loopback
  by tests/interop/capture_replay.py, is shown, by the WebAssembly decoder where this browser's
  WebCodecs has no H.265, and its last picture is ffmpeg's decode of it (PSNR);
- MPEG-4 Part 2 from GStreamer's RTSP server is shown by the WebAssembly decoder, its picture
  ffmpeg's decode of the clip (PSNR);
- H.264 from GStreamer's server stays on WebCodecs;
- a recording of the MPEG-4 camera made from the page plays in the page's player, by the
  WebAssembly decoder, with ffmpeg's picture;
- the page's decoder bench (decoder_bench.js) decodes an H.265 and an MPEG-4 stream alone, every
  picture of them.

Usage: serve_wasm_test.py VLNET GST_RTSP_SERVER CAPTURE_REPLAY
The captures come from $VLNET_CAPTURES, else ../shared/captures beside the project."""
import base64
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import Browser, start, wait_for  # noqa: E402
from page_checks import check, failures, psnr, shown_picture  # noqa: E402

VLNET, GST_SERVER, REPLAY = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURES = os.environ.get("VLNET_CAPTURES") or os.path.join(HERE, "..", "..", "shared", "captures")
CAPTURE = os.path.join(CAPTURES, "camera-h265-pcma.pcap")
CAPTURE_PATH = "/unicast/c296/s0/live/forward"
WIDTH, HEIGHT = 320, 240


def ffmpeg_frames(source, size, keep, extra=(), output=()):
    """The last `keep` pictures of ffmpeg's decode of `source`, as RGB bytes."""
    width, height = size
    frame = width * height * 3
    # Every picture decoded once, none repeated to fill a frame rate.
    process = subprocess.Popen(["ffmpeg", "-loglevel", "fatal", *extra, "-i", source, "-vsync",
                                "passthrough", *output, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                               stdout=subprocess.PIPE)
    frames = []
    while True:
        data = process.stdout.read(frame)
        if len(data) < frame:
            break
        frames.append(data)
        del frames[:-keep]
    process.wait(30)
    return frames


def tile(index):
    return f"document.querySelectorAll('.tile')[{index}]"


def decoder_of(browser, index):
    return browser.evaluate(f"""(() => {{ const t = {tile(index)};
        const label = t.querySelector('.tile-decoder');
        return [t.querySelector('canvas').dataset.decoder || '', label.hidden ? '' : label.textContent]; }})()""")


def settled_count(browser, index, quiet=0.8, limit=30):
    """Waits for the view's count of pictures to stop for `quiet` seconds after it moved."""
    deadline = time.monotonic() + limit
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        now = browser.evaluate(f"window.vlnetStats.drawn[{index}] || 0")
        if now != last:
            last, since = now, time.monotonic()
        elif now > 0 and time.monotonic() - since >= quiet:
            return now
        time.sleep(0.05)
    return None


def playback_case(browser, reference):
    """A recording of the MPEG-4 camera, made from the page, plays in the page's player by the
    WebAssembly decoder."""
    record = f"{tile(1)}.querySelector('.record[data-kind=normal]')"
    browser.evaluate(f"{record}.click()")
    started = wait_for(lambda: browser.evaluate(
        "window.vlnetStats.events.some(e => e.camera === 'mpeg4' && e.event === 'record' && e.value === 0)"), 15)
    time.sleep(3)
    browser.evaluate(f"{record}.click()")
    stopped = wait_for(lambda: browser.evaluate(
        "window.vlnetStats.events.some(e => e.camera === 'mpeg4' && e.event === 'record' && e.value === 1)"), 15)
    check("the MPEG-4 camera is recorded from the page", started and stopped)
    browser.evaluate("document.getElementById('tab-recordings').click()")
    browser.evaluate("document.querySelector('#search button[type=submit]').click()")
    rows = wait_for(lambda: browser.evaluate(
        "document.querySelectorAll('#results tbody tr').length"), 15)
    check("the search finds the recording", rows == 1, str(rows))
    # The frames handed to the player, and the pictures (VOPs) in them: GStreamer's payloader
    # puts the still clip's small VOPs several to a packet, and every one is a picture to show.
    browser.evaluate("""import('/player.js').then(m => { window.fed = { frames: 0, vops: 0 };
        const video = m.CanvasPlayer.prototype.video;
        m.CanvasPlayer.prototype.video = function (frame) {
          if (this.canvas.id === 'player-canvas') {
            const d = frame.data;
            window.fed.frames += 1;
            for (let i = 0; i + 3 < d.length; i += 1)
              if (d[i] === 0 && d[i + 1] === 0 && d[i + 2] === 1 && d[i + 3] === 0xb6) window.fed.vops += 1;
          }
          return video.call(this, frame);
        }; })""")
    browser.evaluate("document.querySelector('#results tbody tr .play').click()")
    playback = "window.vlnetStats.playback"
    playing = wait_for(lambda: browser.evaluate(f"{playback}.drawn >= 10"), 20)
    shown = browser.evaluate("""[document.getElementById('player-canvas').dataset.decoder || '',
                                 document.getElementById('player-decoder').textContent]""")
    check("the recording plays in the page by WebAssembly, and the player says so",
          playing and shown == ["WebAssembly", "WebAssembly"],
          f"{shown}, {browser.evaluate(f'JSON.stringify({playback})')}")
    width, height, pixels = shown_picture(browser, "document.getElementById('player-canvas')")
    quality = psnr(pixels, reference)
    check("its picture is ffmpeg's of the clip", quality >= 30, f"{width}x{height}, PSNR {quality:.1f} dB")
    wait_for(lambda: browser.evaluate(f"({playback}.status || {{}}).state === 'ended'"), 20)
    time.sleep(0.5)
    fed = browser.evaluate("window.fed")
    drawn = browser.evaluate(f"{playback}.drawn")
    check("every picture of it is shown, several to a frame too",
          fed["vops"] > fed["frames"] > 0 and drawn == fed["vops"], f"{drawn} drawn of {fed}")
    browser.evaluate("document.querySelector('#player-controls [data-playback=stop]').click()")


def first_picture(browser, codec, path):
    """The WebAssembly decoder's first picture of a stream (decoders.js's backend itself), drawn
    into a canvas of its own, as RGB bytes."""
    data = base64.b64encode(open(path, "rb").read()).decode()
    return base64.b64decode(browser.evaluate("""Promise.all([import('/decoders.js'),
        import('/decoder_bench.js')]).then(([decoders, bench]) => new Promise((resolve, reject) => {
      const bytes = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0));
      const decoder = decoders.openWebAssemblyDecoder(%d, { error: reject, output: (frame) => {
        const canvas = document.createElement('canvas');
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
        const context = canvas.getContext('2d');
        context.drawImage(frame, 0, 0);
        frame.close();
        decoder.close();
        const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        resolve(btoa(text));
      } });
      for (const [i, unit] of bench.accessUnits(%d, bytes).entries())
        decoder.decode({ key: i === 0, timeUs: i * 40000, data: unit });
      decoder.drain();
    }))""" % (data, codec, codec)))


def bench_case(browser, work):
    """The decoder bench's entry point on the served page: every picture of an H.265 and an
    MPEG-4 stream, twice over, at their size, and a rate."""
    hevc = ["-c:v", "libx265", "-x265-params", "log-level=error:keyint=25"]
    streams = [("H.265", 98, "hevc", ["-pix_fmt", "yuv420p", *hevc]),
               ("H.265 Main 10", 98, "hevc", ["-pix_fmt", "yuv420p10le", *hevc]),
               ("MPEG-4 Part 2", 99, "m4v", ["-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-g", "25"])]
    for name, codec, form, options in streams:
        path = f"{work}/bench.{form}"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={WIDTH}x{HEIGHT}:rate=25", "-t", "2", *options, "-f", form,
                        path], check=True)
        if name == "H.265 Main 10":
            # Shown in 8 bits: ffmpeg's picture of it brought to 8 bits first.
            reference = ffmpeg_frames(path, (WIDTH, HEIGHT), 1, ["-t", "0.04"],
                                      ["-vf", "format=yuv420p"])
            quality = psnr(first_picture(browser, codec, path), reference[0] if reference else b"")
            check("a Main 10 picture is ffmpeg's", quality >= 30, f"PSNR {quality:.1f} dB")
        data = base64.b64encode(open(path, "rb").read()).decode()
        figures = browser.evaluate(
            f"import('/decoder_bench.js').then(m => m.benchBase64({codec}, '{data}', 2))")
        check(f"the decoder bench decodes every picture of {name}, twice over",
              figures and figures["pictures"] == 100 and figures["units"] == 100 and
              figures["size"] == f"{WIDTH}x{HEIGHT}" and not figures["errors"] and
              figures["perSecond"] > 0, str(figures))


def main():
    if not os.path.exists(CAPTURE):
        print(f"FAILED: capture not found: looked for {CAPTURE} (the real cameras' captures: "
              "$VLNET_CAPTURES, else ../shared/captures beside the project)")
        return 1
    work = tempfile.mkdtemp()
    processes = []
    browser = None
    try:
        # A still picture in MPEG-4 Part 2, so that whichever frame the canvas shows can be
        # compared; long enough to outlast the page's start.
        clip = f"{work}/still-mpeg4.mp4"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size={WIDTH}x{HEIGHT}:rate=25", "-vf", "select=eq(n\\,0),loop=-1:1",
                        "-t", "60", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "2", "-g", "25",
                        clip], check=True)
        mpeg4_reference = ffmpeg_frames(clip, (WIDTH, HEIGHT), 1, ["-t", "0.04"])[0]

        # The capture is replayed again each time the client comes back (no --keep-open): the
        # connection closes a second after the last packet, the last picture stays on the canvas.
        replay, found = start([sys.executable, REPLAY, CAPTURE], f"{work}/replay.log",
                              r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(replay)
        hevc_url = f"rtsp://127.0.0.1:{found.group(1)}{CAPTURE_PATH}"
        mpeg4, found = start([sys.executable, GST_SERVER, "--video", "mpeg4", "--file", clip],
                             f"{work}/gst-mpeg4.log", r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(mpeg4)
        mpeg4_port = found.group(1)
        h264, found = start([sys.executable, GST_SERVER, "--video", "h264", "--pattern", "smpte"],
                            f"{work}/gst-h264.log", r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(h264)
        h264_port = found.group(1)

        os.makedirs(f"{work}/disk")
        config = f"{work}/serve.conf"
        with open(config, "w") as out:
            out.write(f"disk = {work}/disk\n"
                      f"[camera hevc]\naddress = {hevc_url}\n"
                      f"[camera mpeg4]\naddress = rtsp://127.0.0.1:{mpeg4_port}/cam\n"
                      f"[camera h264]\naddress = rtsp://127.0.0.1:{h264_port}/cam\n")
        os.chmod(config, 0o600)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--config", config],
                              f"{work}/serve.log", r"http://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        base = f"http://127.0.0.1:{found.group(1)}"

        browser = Browser(f"{work}/profile")
        browser.open(f"{base}/?wall=4&stats")
        wait_for(lambda: browser.evaluate("document.readyState === 'complete' && "
                                          "typeof window.vlnetStats === 'object'"), 10)
        hevc_webcodecs = browser.evaluate("""VideoDecoder.isConfigSupported({codec: 'hev1.1.6.L93.B0'})
                                             .then(s => s.supported)""")
        drawn = wait_for(lambda: browser.evaluate(
            "[0,1,2].every(i => (window.vlnetStats.drawn[i] || 0) >= 5)"), 40)
        check("the three cameras' pictures are drawn", drawn,
              browser.evaluate("JSON.stringify([window.vlnetStats.drawn, window.vlnetStats.errors, "
                               "[...document.querySelectorAll('.tile-message')].map(m => m.textContent)])"))
        expected = "WebCodecs" if hevc_webcodecs else "WebAssembly"
        check(f"H.265 is shown by {expected}, and the view says so",
              decoder_of(browser, 0) == [expected, expected], str(decoder_of(browser, 0)))
        check("MPEG-4 Part 2 is shown by WebAssembly, and the view says so",
              decoder_of(browser, 1) == ["WebAssembly", "WebAssembly"], str(decoder_of(browser, 1)))
        check("H.264 stays on WebCodecs, and the view says so",
              decoder_of(browser, 2) == ["WebCodecs", "WebCodecs"], str(decoder_of(browser, 2)))

        width, height, pixels = shown_picture(browser, f"{tile(1)}.querySelector('canvas')")
        quality = psnr(pixels, mpeg4_reference)
        check("the MPEG-4 view shows ffmpeg's picture of the clip", quality >= 30,
              f"{width}x{height}, PSNR {quality:.1f} dB")

        # Between two replays the canvas holds the capture's last picture.
        count = settled_count(browser, 0)
        width, height, pixels = shown_picture(browser, f"{tile(0)}.querySelector('canvas')")
        check("the H.265 camera's pictures are 1920x1080", (width, height) == (1920, 1080),
              f"{width}x{height} after {count} pictures")
        # Decoded by ffmpeg from a replay of its own, which closes the connection at its end.
        own, found = start([sys.executable, REPLAY, CAPTURE], f"{work}/replay2.log",
                           r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(own)
        references = ffmpeg_frames(f"rtsp://127.0.0.1:{found.group(1)}{CAPTURE_PATH}",
                                   (1920, 1080), 3, ["-rtsp_transport", "tcp"])
        check("ffmpeg decodes the capture's pictures", len(references) == 3, str(len(references)))
        qualities = [psnr(pixels, reference) for reference in references]
        check("the H.265 view's last picture is ffmpeg's", qualities and max(qualities) >= 30,
              f"PSNR against ffmpeg's last pictures {[round(q, 1) for q in qualities]}")
        playback_case(browser, mpeg4_reference)
        bench_case(browser, work)
        check("no decoder reported an error", browser.evaluate("window.vlnetStats.errors.length") == 0,
              str(browser.evaluate("window.vlnetStats.errors")))
    finally:
        if browser:
            browser.close()
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        subprocess.run(["rm", "-rf", work], check=False)
    print("FAILED: " + ", ".join(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
