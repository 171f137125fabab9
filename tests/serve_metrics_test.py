#!/usr/bin/python3
"""`vlnet serve`'s figures as an operator's Prometheus sees them: the server, behind a token, with
the simulator as its camera; Debian's Prometheus scrapes /metrics with that token as a bearer token
and the test asks Prometheus, not the server, what it scraped. promtool checks the text itself, and
a scrape without the token is kept out.

Usage: serve_metrics_test.py VLNET DEVSIM"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from cdp_browser import start, wait_for  # noqa: E402
from page_checks import check, failures  # noqa: E402

VLNET, DEVSIM = sys.argv[1:3]
TOKEN = "a-token-for-the-scraper"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def query(prometheus, expression):
    url = f"{prometheus}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    try:
        answer = json.load(urllib.request.urlopen(url, timeout=5))
    except (urllib.error.URLError, OSError):
        return []
    return answer.get("data", {}).get("result", [])


def main():
    work = tempfile.mkdtemp()
    processes = []
    try:
        stream = f"{work}/moving.264"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=25", "-t", "4", "-pix_fmt", "yuv420p", "-c:v",
                        "libx264", "-profile:v", "baseline", "-g", "25", "-bsf:v",
                        "h264_metadata=aud=insert", "-f", "h264", stream], check=True)
        sim, found = start([DEVSIM, "--h264", stream, "--size", "320x240"], f"{work}/sim.log",
                           r"listening on 127\.0\.0\.1:(\d+)")
        processes.append(sim)
        config = f"{work}/serve.conf"
        with open(config, "w") as out:
            out.write(f"token = {TOKEN}\n[camera yard]\naddress = 127.0.0.1:{found.group(1)}\n")
        os.chmod(config, 0o600)
        server, found = start([VLNET, "serve", "--listen", "127.0.0.1:0", "--config", config],
                              f"{work}/serve.log", r"https?://127\.0\.0\.1:(\d+)/",
                              env=dict(os.environ, VLNET_AUDIO_DEVICE="none"))
        processes.append(server)
        port = int(found.group(1))
        base = f"http://127.0.0.1:{port}"

        try:
            urllib.request.urlopen(f"{base}/metrics", timeout=5)
            kept_out = False
        except urllib.error.HTTPError as refusal:
            kept_out = refusal.code in (401, 403)
        check("a scrape without the token is kept out", kept_out)

        request = urllib.request.Request(f"{base}/metrics",
                                         headers={"Authorization": f"Bearer {TOKEN}"})
        with urllib.request.urlopen(request, timeout=5) as answer:
            kind = answer.headers.get("Content-Type", "")
            text = answer.read()
        checked = subprocess.run(["promtool", "check", "metrics"], input=text,
                                 capture_output=True)
        check("promtool finds nothing to say about the text",
              checked.returncode == 0 and not checked.stdout and not checked.stderr,
              (checked.stdout + checked.stderr).decode(errors="replace"))
        check("the text is served as the scrapers' format", kind.startswith("text/plain"), kind)

        token_file = f"{work}/token"
        with open(token_file, "w") as out:
            out.write(TOKEN)
        os.chmod(token_file, 0o600)
        with open(f"{work}/prometheus.yml", "w") as out:
            out.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                      "scrape_configs:\n  - job_name: vlnet\n"
                      f"    authorization:\n      credentials_file: {token_file}\n"
                      f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n")
        scraper_port = free_port()
        prometheus, _ = start(["prometheus", f"--config.file={work}/prometheus.yml",
                               f"--storage.tsdb.path={work}/tsdb",
                               f"--web.listen-address=127.0.0.1:{scraper_port}"],
                              f"{work}/prometheus.log", r"Server is ready to receive web requests")
        processes.append(prometheus)
        scraper = f"http://127.0.0.1:{scraper_port}"
        up = wait_for(lambda: any(r["value"][1] == "1" for r in query(scraper, 'up{job="vlnet"}')),
                      30, 0.5)
        check("Prometheus scrapes the server", up,
              json.dumps(query(scraper, "up")) + open(f"{work}/prometheus.log").read()[-2000:])
        playing = wait_for(lambda: query(
            scraper, 'vlnet_camera_state{camera="yard",state="playing"} == 1'), 30, 0.5)
        check("it sees the camera playing", bool(playing))
        pictures = wait_for(lambda: query(scraper, 'vlnet_camera_pictures_total{camera="yard"} > 25'),
                            30, 0.5)
        check("and its pictures counted", bool(pictures))
        received = query(scraper, 'vlnet_camera_packets_received_total{camera="yard"}')
        check("and its packets", bool(received) and float(received[0]["value"][1]) > 0,
              json.dumps(received))
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("serve_metrics: " + ("FAILED: " + "; ".join(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
