#!/usr/bin/python3
"""The page's WebAssembly decoder alone, for bench/serve.sh: headless Chromium opens `vlnet serve`'s
page and runs decoder_bench.js on an elementary stream (H.265 Annex B, or MPEG-4 Part 2 as
`ffmpeg -f m4v` writes it), REPEAT times over, as fast as the decoder goes; the pictures are made
into VideoFrames as for a view and closed undrawn. Prints "pictures N seconds S pictures_per_s R
size WxH" (R: after the first picture, the module's start left out).

Usage: wasm_decoder.py URL STREAM [--codec h265|mpeg4] [--repeat N]"""
import argparse
import base64
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from cdp_browser import Browser  # noqa: E402

CODECS = {"h265": 98, "mpeg4": 99}  # the wire's codec numbers (wire.js)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("stream")
    parser.add_argument("--codec", choices=sorted(CODECS), default="h265")
    parser.add_argument("--repeat", type=int, default=3)
    arguments = parser.parse_args()
    with open(arguments.stream, "rb") as source:
        data = base64.b64encode(source.read()).decode()
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(profile)
        try:
            browser.open(arguments.url)
            figures = browser.evaluate(
                f"import('/decoder_bench.js').then(m => m.benchBase64("
                f"{CODECS[arguments.codec]}, '{data}', {arguments.repeat}))")
        finally:
            browser.close()
    if figures["errors"] or figures["pictures"] != figures["units"]:
        print(f"wasm_decoder: {figures['pictures']} pictures of {figures['units']} units, "
              f"errors {figures['errors']}", file=sys.stderr)
        return 1
    print(f"pictures {figures['pictures']} seconds {figures['seconds']:.3f} "
          f"pictures_per_s {figures['perSecond']:.1f} size {figures['size']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
