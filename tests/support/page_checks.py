"""What the gateway's browser tests share: the list of checks that failed and the line each
check prints, the picture a view shows (read back from whichever presenter draws it), how near
two pictures are, and the processes and logs at a test's end."""
import base64
import math
import os
import subprocess

failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + (f" ({detail})" if detail and not ok else ""))
    if not ok:
        failures.append(what)


def shown_picture(browser, element):
    """(width, height, RGB bytes) of what the player over the element (a JavaScript expression)
    shows; (0, 0, b'') before it shows anything."""
    answer = browser.evaluate("""(() => {
        const screen = %s.vlnetScreen;
        const shown = screen && screen.pixels();
        if (!shown) return [0, 0, ''];
        const data = shown.rgba;
        const rgb = new Uint8Array(data.length / 4 * 3);
        for (let i = 0, o = 0; i < data.length; i += 4, o += 3) {
          rgb[o] = data[i]; rgb[o + 1] = data[i + 1]; rgb[o + 2] = data[i + 2];
        }
        let text = '';
        for (let i = 0; i < rgb.length; i += 0x8000)
          text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
        return [shown.width, shown.height, btoa(text)];
    })()""" % element)
    return answer[0], answer[1], base64.b64decode(answer[2])


def shown_rgb(browser, element, width, height):
    """The shown picture's RGB bytes; none unless it has the stream's size."""
    shown_width, shown_height, rgb = shown_picture(browser, element)
    return rgb if (shown_width, shown_height) == (width, height) else b""


def psnr(a, b):
    if len(a) != len(b) or not a:
        return 0.0
    error = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return 99.0 if error == 0 else 10 * math.log10(255 * 255 / error)


def test_stream(path, size, seconds=4):
    """An H.264 stream of ffmpeg's test picture at 25 fps, a key frame a second, with access
    unit delimiters (as the simulator sends it)."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size={size[0]}x{size[1]}:rate=25", "-t", str(seconds), "-pix_fmt",
                    "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-profile:v",
                    "baseline", "-g", "25", "-bsf:v", "h264_metadata=aud=insert", "-f", "h264",
                    path], check=True)


def stop(processes):
    """Ends the processes, the last started first."""
    for process in reversed(processes):
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def print_logs(folder, names, tail=3000):
    """The end of each log in the folder, after a failure."""
    for name in names:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            print(f"---- {name}\n" + open(path).read()[-tail:])
