#!/usr/bin/python3
"""vlnet serve recording around the clock, as an operator runs it, against real peers on
loopback (the simulator and GStreamer's RTSP server), checked from the record files on disk, the
catalog and `vlnet find`. One scenario a run:

  cameras    many cameras (the simulator and GStreamer's server; H.264, H.265 and Motion JPEG,
             some with sound) recorded continuously: every picture and voice frame each sent is
             in its segments once, none lost or doubled at a cut; `vlnet find` lists the
             segments; the catalog and the disks agree.
  kills      killed (SIGKILL) at random moments while writing, closing and deleting segments,
             started again each time: after each start the catalog and the disk agree, no file
             without its row or row without its file, and at most the last 2 s before each kill
             lost.
  retention  a 256 MiB tmpfs filled in minutes: recording never stops, keep-free holds, the
             oldest continuous segments go first and event recordings outlive them; keep-days
             with the wall clock moved on (libfaketime).
  disk       disks unmounted mid-recording, one of them replaced by a read-only one (a tmpfs
             with files open for writing cannot be remounted read-only): recording goes on on
             another disk within a segment, nothing is begun on a disk gone or read-only,
             nothing crashes, each row names its file's disk.
  clock      the server's wall clock stepped an hour back and an hour forward while it records
             (libfaketime): no segment overlaps another or has a negative length, and the
             clock steps are in the catalog's events.

The small disks are tmpfs mounts in a user and mount namespace of the test's own (unshare -Urm,
no root needed): the scenario runs itself again inside one.

  recorder_soak_test.py VLNET DEVSIM GST_SERVER SCENARIO [--cameras N] [--seconds S]
                        [--segment-seconds S] [--kills N] [--budget-seconds S] [--seed N]
                        [--keep]

By hand, the full lengths (see README.md, "The tests"):
  tests/recorder_soak_test.py build/normal/tools/vlnet build/normal/tools/devsim/vlnet-devsim \\
      tests/interop/gst_rtsp_server.py cameras --cameras 16 --seconds 600
  tests/recorder_soak_test.py ... kills --kills 50
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from frame_keys import frame_key  # noqa: E402

FAILURES = []
STARTED = []  # every program the test started, ended when it ends whatever happened


def check(what, ok, detail=""):
    """One check: a line saying what held or what did not, and why."""
    print(("ok     " if ok else "FAILED ") + what + ("" if ok or not detail else f": {detail}"),
          flush=True)
    if not ok:
        FAILURES.append(what)
    return ok


def note(text):
    print(f"       {text}", flush=True)


# --- Record files -----------------------------------------------------------------------------

CODEC_NAMES = {96: "h264", 98: "h265", 26: "jpeg"}


def looks_like_frame_start(payload):
    return payload[:3] == b"\x00\x00\x01" or payload[:4] == b"\x00\x00\x00\x01" or \
        payload[:2] == b"\xff\xd8"


def read_record(path):
    """The record file's stream header, its whole pictures and its voice frames, in file order:
    (video codec, [("video", key frame, ms, bytes) | ("audio", codec, ms, bytes)])."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 39 or data[:11] != b"Velmarosket":
        return None, []
    codec = data[11]
    items = []
    at = 39
    while at + 12 <= len(data):
        if data[at:at + 10] == b"BEGININDEX":
            break
        word = int.from_bytes(data[at:at + 4], "little")
        kind, ftype, length = word & 3, (word >> 2) & 15, word >> 12
        stamp = int.from_bytes(data[at + 8:at + 12], "little")
        payload = data[at + 12:at + 12 + length]
        if len(payload) < length:
            break  # cut off by a kill
        at += 12 + length
        if kind == 0:
            if items and items[-1][0] == "video" and not looks_like_frame_start(payload):
                last = items[-1]
                items[-1] = (last[0], last[1], last[2], last[3] + payload)
            else:
                items.append(("video", ftype == 7, stamp, payload))
        else:
            items.append(("audio", ftype, stamp, payload))
    return codec, items


def recorded_keys(path):
    """A segment's pictures as frame keys and its voice frames as their bytes' digests."""
    codec, items = read_record(path)
    name = CODEC_NAMES.get(codec, "h264")
    pictures = [frame_key(name, item[3]) for item in items if item[0] == "video"]
    # A voice record: a 4-byte header, then the coded sound.
    voices = [hashlib.sha1(item[3][4:]).hexdigest() for item in items if item[0] == "audio"]
    # Every Motion JPEG picture is a key frame (its record type 0).
    first_key = next((item[1] or codec == 26 for item in items if item[0] == "video"), None)
    return pictures, voices, first_key


def align(sent, recorded, start_near=0):
    """Walks the recorded sequence along the sent one, in order, from where the first recorded
    one was sent: how many matched, were lost (and where: gaps, as (index in recorded, frames
    lost before it)), doubled, never sent; how many were sent before the first recorded (lead)
    and after the last (tail). A key sent more than once (the simulator's file goes round)
    begins at its sending nearest `start_near`."""
    where = {}
    for i, key in enumerate(sent):
        where.setdefault(key, []).append(i)
    at = 0
    found = {"matched": 0, "lost": 0, "doubled": 0, "unknown": 0, "gaps": [], "lead": 0}
    for n, key in enumerate(recorded):
        if n == 0 or at == 0:
            # Where the recording began: what was sent before is not the recorder's.
            if key in where:
                first = min(where[key], key=lambda i: abs(i - start_near))
                found["lead"] = first
                found["matched"] += 1
                at = first + 1
            else:
                found["unknown"] += 1
            continue
        if at < len(sent) and sent[at] == key:
            found["matched"] += 1
            at += 1
            continue
        if sent[at - 1] == key:
            found["doubled"] += 1
            continue
        later = [i for i in where.get(key, []) if i >= at]
        if not later:
            found["unknown"] += 1
            continue
        found["gaps"].append((n, later[0] - at))
        found["lost"] += later[0] - at
        found["matched"] += 1
        at = later[0] + 1
    found["tail"] = len(sent) - at
    return found


# --- Peers --------------------------------------------------------------------------------------


def start(command, log, pattern, env=None, timeout=20):
    """Starts a program with its output in `log`; the match of `pattern` once it prints it."""
    out = open(log, "w")
    process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env,
                               start_new_session=True)
    STARTED.append(process)
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(log) as f:
            found = re.search(pattern, f.read())
        if found:
            return process, found
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    with open(log) as f:
        raise SystemExit(f"{command[0]} did not start: {f.read()}")


def stop(process, sig=signal.SIGTERM):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Media:
    """The streams the cameras send, made once by ffmpeg: small pictures, a key frame a second,
    white noise for sound (so that every 20 ms of it is told apart)."""

    def __init__(self, work, seconds=8):
        self.h264 = f"{work}/sim.264"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25", "-t", str(seconds), "-pix_fmt", "yuv420p",
                        "-c:v", "libx264", "-profile:v", "baseline", "-g", "25", "-bf", "0",
                        "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", self.h264],
                       check=True)
        self.mjpeg = f"{work}/sim.mjpeg"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25", "-t", str(seconds), "-c:v", "mjpeg",
                        "-pix_fmt", "yuvj420p", "-q:v", "5", "-f", "mjpeg", self.mjpeg],
                       check=True)
        self.alaw = f"{work}/noise.alaw"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "anoisesrc=color=white:sample_rate=8000:seed=7", "-t", str(seconds + 3),
                        "-c:a", "pcm_alaw", "-f", "alaw", self.alaw], check=True)
        self.places = {}

    def picture_places(self, path, codec):
        """Each picture of a stream file by its key: its place in the file."""
        if path in self.places:
            return self.places[path]
        with open(path, "rb") as f:
            data = f.read()
        if codec == "jpeg":
            cuts = [m.start() for m in re.finditer(b"\xff\xd8", data)]
        else:
            cuts = [m.start() for m in re.finditer(b"\x00\x00\x00\x01\x09", data)]
        cuts.append(len(data))
        places = {frame_key(codec, data[cuts[i]:cuts[i + 1]]): i for i in range(len(cuts) - 1)}
        self.places[path] = places
        return places


class Camera:
    """One camera the server records and what it sent: `sent()` gives its pictures and voice
    frames as keys, in the order they left, over every connection, and when each picture left
    (the monotonic clock's seconds)."""

    def __init__(self, name, kind, codec, sound):
        self.name, self.kind, self.codec, self.sound = name, kind, codec, sound


class SimCamera(Camera):
    def __init__(self, name, work, media, devsim, codec="h264", sound=True, fps=25, video=None,
                 size="160x120", extra=()):
        super().__init__(name, "simulator", codec, sound)
        self.media = media
        self.video = video or (media.h264 if codec == "h264" else media.mjpeg)
        self.sent_log = f"{work}/{name}.sent"
        self.voice_log = f"{work}/{name}.voice"
        command = [devsim, "--" + ("h264" if codec == "h264" else "mjpeg"), self.video,
                   "--size", size, "--fps", str(fps), "--sent-log", self.sent_log] + list(extra)
        if sound:
            command += ["--alaw", media.alaw, "--voice-log", self.voice_log]
        self.process, found = start(command, f"{work}/{name}.log",
                                    r"listening on 127\.0\.0\.1:(\d+)")
        self.address = f"127.0.0.1:{found.group(1)}"

    def sent(self):
        places = {v: k for k, v in self.media.picture_places(self.video, self.codec).items()}
        pictures, times = [], []
        with open(self.sent_log) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3:
                    pictures.append(places.get(int(fields[2]), f"place {fields[2]}"))
                    times.append(int(fields[0]) / 1e9)
        voices = []
        if self.sound:
            with open(self.media.alaw, "rb") as f:
                noise = f.read()
            with open(self.voice_log) as f:
                for line in f:
                    fields = line.split()
                    if len(fields) == 3:
                        chunk = int(fields[2])
                        voices.append(hashlib.sha1(noise[chunk * 160:chunk * 160 + 160])
                                      .hexdigest())
        return pictures, voices, times


class GstCamera(Camera):
    def __init__(self, name, work, gst_server, codec="h264", sound=False, kbps=200, size=None):
        super().__init__(name, "gstreamer", codec, sound)
        self.sent_log = f"{work}/{name}.sent"
        width, height = size or (160, 120)
        command = [sys.executable, gst_server, "--video", codec, "--width", str(width),
                   "--height", str(height), "--kbps", str(kbps), "--sent-log", self.sent_log]
        if sound:
            command += ["--audio", "pcma", "--wave", "white-noise"]
        self.process, found = start(command, f"{work}/{name}.log",
                                    r"listening on 127\.0\.0\.1:(\d+)")
        self.address = f"rtsp://127.0.0.1:{found.group(1)}/cam"

    def sent(self):
        pictures, voices, times = [], [], []
        with open(self.sent_log) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 4 and fields[1] == "video":
                    pictures.append(fields[2])
                    times.append(int(fields[3]) / 1e9)
                elif len(fields) == 4 and fields[1] == "audio":
                    voices.append(fields[2])
        return pictures, voices, times


# --- The server ---------------------------------------------------------------------------------


class Server:
    """vlnet serve with a configuration file of the test's, its output in a log. A disk without
    options of its own keeps 1 MiB free rather than 5 %: the test's disks that are folders of
    the machine's file system are not to be emptied by retention when others fill it."""

    def __init__(self, vlnet, work, cameras, disks, settings, env_extra=None, camera_extra=None,
                 disk_options=None):
        self.vlnet, self.work, self.disks = vlnet, work, disks
        self.config = f"{work}/serve.conf"
        self.log = f"{work}/serve.log"
        text = "listen = 127.0.0.1:0\n" + "".join(f"{k} = {v}\n" for k, v in settings.items())
        text += "".join(f"disk = {d} {(disk_options or {}).get(d, 'keep-free=1M')}\n"
                        for d in disks)
        for camera in cameras:
            text += f"[camera {camera.name}]\naddress = {camera.address}\ntransport = tcp\n"
            text += "".join(f"{k} = {v}\n" for k, v in (camera_extra or {}).get(camera.name,
                                                                                 {}).items())
        with open(self.config, "w") as out:
            out.write(text)
        os.makedirs(f"{work}/tmp", exist_ok=True)
        self.env = dict(os.environ, VLNET_AUDIO_DEVICE="none", TMPDIR=f"{work}/tmp")
        self.env.pop("DISPLAY", None)
        self.env.update(env_extra or {})
        self.process = None

    def start(self):
        with open(self.log, "a") as out:
            out.write(f"--- started at {time.time():.3f}\n")
        out = open(self.log, "a")
        self.process = subprocess.Popen([self.vlnet, "serve", "--config", self.config],
                                        stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                        start_new_session=True)
        STARTED.append(self.process)
        return self

    def kill(self):
        self.process.kill()
        self.process.wait()
        return -9

    def stop(self):
        """SIGINT, as an operator's Ctrl-C or systemd's stop: its exit status."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "hung"

    def running(self):
        return self.process is not None and self.process.poll() is None

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()


def catalog_rows(disk):
    """The catalog's segment rows, oldest first, as dicts."""
    db = sqlite3.connect(f"file:{disk}/vlnet-catalog.db?mode=ro", uri=True, timeout=30)
    db.row_factory = sqlite3.Row
    rows = [dict(r) for r in db.execute("SELECT * FROM segments ORDER BY start_us, id")]
    db.close()
    return rows


def catalog_events(disk):
    db = sqlite3.connect(f"file:{disk}/vlnet-catalog.db?mode=ro", uri=True, timeout=30)
    db.row_factory = sqlite3.Row
    events = [dict(r) for r in db.execute("SELECT * FROM events ORDER BY time_us, id")]
    garbage = db.execute("SELECT COUNT(*) FROM garbage").fetchone()[0]
    db.close()
    return events, garbage


def record_files(disks):
    files = {}
    for disk in disks:
        for folder, _, names in os.walk(f"{disk}/VL_Record"):
            for name in names:
                if name.endswith(".h264"):
                    path = os.path.join(folder, name)
                    try:
                        files[path] = os.path.getsize(path)
                    except FileNotFoundError:
                        pass  # deleted by retention as it was listed
    return files


def check_catalog_is_the_disk(vlnet, disks, what):
    """The rows are the disks' files, byte for byte in size, each camera's segments of a type
    in order without overlap or a negative length; `vlnet catalog check` agrees."""
    rows = catalog_rows(disks[0])
    files = record_files(disks)
    paths = {r["path"] for r in rows}
    orphans = sorted(set(files) - paths)
    missing = sorted(paths - set(files))
    check(f"{what}: every record file has its row", not orphans, f"{len(orphans)} without: "
          f"{orphans[:3]}")
    check(f"{what}: every row has its file", not missing, f"{len(missing)} gone: {missing[:3]}")
    wrong = [r["path"] for r in rows if r["path"] in files and files[r["path"]] != r["bytes"]]
    check(f"{what}: each row's size is its file's", not wrong, f"{wrong[:3]}")
    check_no_overlap(rows, what)
    result = subprocess.run([vlnet, "catalog", "check"] + disks, capture_output=True, text=True,
                            timeout=120)
    check(f"{what}: vlnet catalog check finds no disagreement", result.returncode == 0,
          (result.stdout + result.stderr)[-2000:])
    return rows


def check_no_overlap(rows, what):
    last = {}
    bad = []
    for row in sorted(rows, key=lambda r: (r["start_us"], r["id"])):
        if row["end_us"] < row["start_us"]:
            bad.append(f"{row['path']} lasts {row['end_us'] - row['start_us']} us")
        key = (row["camera"], row["type"])
        if key in last and row["start_us"] < last[key]["end_us"]:
            bad.append(f"{row['path']} begins {(last[key]['end_us'] - row['start_us']) // 1000}"
                       f" ms before {last[key]['path']} ends")
        if key not in last or row["end_us"] > last[key]["end_us"]:
            last[key] = row
    check(f"{what}: no segment overlaps another of its camera or has a negative length",
          not bad, "; ".join(bad[:5]))


def camera_segments(rows, camera, kind="continuous"):
    return [r for r in rows if r["camera"] == camera and r["type"] == kind]


def wait_for(what, predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.25)
    return check(what, False, f"not within {timeout} s")


# --- What each camera's segments hold -----------------------------------------------------------

# The cameras, in turn: the simulator and GStreamer's server, H.264, H.265 and Motion JPEG, some
# with sound.
CAMERA_KINDS = [
    ("simulator", "h264", True),
    ("gstreamer", "h264", True),
    ("gstreamer", "h265", False),
    ("simulator", "jpeg", False),
    ("gstreamer", "jpeg", False),
    ("simulator", "h264", False),
    ("gstreamer", "h264", False),
    ("simulator", "jpeg", True),
]


def make_cameras(count, work, media, tools):
    cameras = []
    for i in range(count):
        kind, codec, sound = CAMERA_KINDS[i % len(CAMERA_KINDS)]
        name = f"cam{i + 1:02d}"
        if kind == "simulator":
            cameras.append(SimCamera(name, work, media, tools.devsim, codec, sound))
        else:
            cameras.append(GstCamera(name, work, tools.gst, codec, sound))
    return cameras


def check_camera_frames(camera, segments, what, kills=None, fps=25):
    """The camera's segments against what it sent: each begins with a key frame, holds what its
    row says, and together they hold what was sent in order, nothing doubled or unknown; a
    picture lost is told apart by where: at a cut between two segments, inside one, or (with
    `kills`, the kill moments) around a kill. Returns the pictures lost per gap."""
    sent_pictures, sent_voices, times = camera.sent()
    pictures, voices, bounds = [], [], []
    bad_rows = []
    for row in segments:
        p, v, first_key = recorded_keys(row["path"])
        if first_key is not True and p:
            bad_rows.append(f"{row['path']} begins without a key frame")
        if row["frames"] != len(p) or row["voice_frames"] != len(v):
            bad_rows.append(f"{row['path']}: row {row['frames']}/{row['voice_frames']}, file "
                            f"{len(p)}/{len(v)}")
        bounds.append(len(pictures))
        pictures += p
        voices += v
    check(f"{what}: {camera.name}'s segments begin with a key frame and hold what their rows say",
          not bad_rows, "; ".join(bad_rows[:3]))
    # Where the first kept segment began, in the sent log's clock (when retention took the
    # segments before it).
    start_near = 0
    if segments and times:
        began = segments[0]["start_us"] / 1e6 - (time.time() - time.monotonic())
        start_near = min(range(len(times)), key=lambda i: abs(times[i] - began))
    seen = align(sent_pictures, pictures, start_near)
    gaps = seen["gaps"]
    cuts = set(bounds[1:])
    at_cuts = [(n, k) for n, k in gaps if n in cuts]
    inside = [(n, k) for n, k in gaps if n not in cuts]
    note(f"{camera.name} ({camera.kind} {camera.codec}{' with sound' if camera.sound else ''}): "
         f"{len(segments)} segments, {len(pictures)} pictures of {len(sent_pictures)} sent "
         f"({seen['lead']} before the first recorded, {seen['tail']} after the last), "
         f"{len(voices)} voice frames of {len(sent_voices)}")
    check(f"{what}: {camera.name}'s segments hold pictures it sent, none doubled",
          seen["unknown"] == 0 and seen["doubled"] == 0 and seen["matched"] > 0,
          f"{seen['unknown']} never sent, {seen['doubled']} doubled, {seen['matched']} matched")
    if kills is None:
        check(f"{what}: {camera.name} lost no picture at a cut", not at_cuts,
              f"{sum(k for _, k in at_cuts)} pictures at {len(at_cuts)} cuts")
        check(f"{what}: {camera.name} lost no picture inside a segment (the network's share)",
              not inside, f"{sum(k for _, k in inside)} pictures at {len(inside)} places")
        # The stop closes the files at once: only what came while it did is not in them.
        check(f"{what}: {camera.name}'s last segment ends with what was sent up to the stop",
              seen["tail"] <= 2 * fps, f"{seen['tail']} pictures sent after its last")
    if camera.sound and sent_voices:
        heard = align(sent_voices, voices)
        vcuts = set()
        count = 0
        for row in segments:
            vcuts.add(count)
            count += row["voice_frames"]
        check(f"{what}: {camera.name}'s voice frames are those it sent, none doubled",
              heard["unknown"] == 0 and heard["doubled"] == 0 and heard["matched"] > 0,
              f"{heard['unknown']} never sent, {heard['doubled']} doubled, "
              f"{heard['matched']} matched")
        if kills is None:
            check(f"{what}: {camera.name} lost no voice frame", heard["lost"] == 0,
                  f"{heard['lost']} at {len(heard['gaps'])} places, "
                  f"{sum(1 for n, _ in heard['gaps'] if n in vcuts)} of them cuts")
    return seen


def check_found(vlnet, disk, rows, since, what):
    """`vlnet find` lists every continuous segment (the search Replay's panel runs too)."""
    start = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(since - 60))
    end = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(time.time() + 60))
    result = subprocess.run([vlnet, "find", "--disk", disk, "--from", start, "--to", end],
                            capture_output=True, text=True, timeout=120)
    listed = result.stdout
    unlisted = [r["path"] for r in rows if os.path.basename(r["path"]) not in listed]
    check(f"{what}: vlnet find lists every segment", result.returncode == 0 and not unlisted,
          f"status {result.returncode}, {len(unlisted)} of {len(rows)} missing: {unlisted[:2]} "
          f"{result.stderr[-300:]}")


def scenario_cameras(args, tools, work):
    media = Media(work)
    cameras = make_cameras(args.cameras, work, media, tools)
    disk = f"{work}/disk"
    os.makedirs(disk)
    server = Server(tools.vlnet, work, cameras, [disk],
                    {"record": "continuous", "segment-seconds": args.segment_seconds})
    began = time.time()
    server.start()
    print(f"{len(cameras)} cameras recorded for {args.seconds} s in {args.segment_seconds} s "
          "segments", flush=True)
    while time.time() - began < args.seconds:
        time.sleep(1)
        if not server.running():
            break
    check("vlnet serve records all along", server.running(), server.output()[-3000:])
    # The network's share, as the cameras' clients counted it: packets lost on the way, and
    # connections made again.
    figures = camera_metrics(server)
    status = server.stop()
    check("vlnet serve ends cleanly on SIGINT", status == 0, f"status {status}: "
          f"{server.output()[-3000:]}")
    time.sleep(0.5)  # the simulators' and servers' last lines
    rows = check_catalog_is_the_disk(tools.vlnet, [disk], "after the run")
    for camera in cameras:
        segments = camera_segments(rows, camera.name)
        expected = args.seconds // args.segment_seconds
        long_ones = [r["path"] for r in segments
                     if r["end_us"] - r["start_us"] > (args.segment_seconds + 1.5) * 1e6]
        check(f"{camera.name} has its segments of {args.segment_seconds} s",
              len(segments) >= expected - 1 and not long_ones,
              f"{len(segments)} segments (about {expected} due), longer: {long_ones[:2]}")
        lost = figures.get(("vlnet_camera_packets_lost_total", camera.name))
        again = figures.get(("vlnet_camera_reconnects_total", camera.name))
        check(f"{camera.name}'s client lost no packet and did not connect again",
              lost == 0 and again == 0, f"packets lost {lost}, reconnects {again}")
        check_camera_frames(camera, segments, "continuous recording")
    check_found(tools.vlnet, disk, [r for r in rows if r["type"] == "continuous"], began,
                "after the run")
    for camera in cameras:
        stop(camera.process)


# --- Killed at random moments ----------------------------------------------------------------


def name_second(path):
    """The local second a record file's name gives, as seconds since 1970."""
    found = re.search(r"_(\d{14})(?:_\d+)?\.h264$", path)
    return time.mktime(time.strptime(found.group(1), "%Y%m%d%H%M%S")) if found else 0


def check_agreement_while_running(disk, since_wall, what):
    """The catalog and the disk while the server runs: no row without its file, and no file
    without its row but those this start began (being written, or closed a moment ago).
    Retention may delete meanwhile: its rows leave the segments before their files go."""
    db = sqlite3.connect(f"file:{disk}/vlnet-catalog.db?mode=ro", uri=True, timeout=30)
    first = {r[0] for r in db.execute("SELECT path FROM segments")}
    files = record_files([disk])
    second = {r[0] for r in db.execute("SELECT path FROM segments")}
    garbage = {r[0] for r in db.execute("SELECT path FROM garbage")}
    db.close()
    gone = sorted((first & second) - set(files))
    orphans = sorted(p for p in files if p not in first | second | garbage and
                     name_second(p) < since_wall - 1)
    ok = check(f"{what}: no row without its file", not gone, f"{gone[:3]}")
    return check(f"{what}: no file of an earlier run without its row", not orphans,
                 f"{orphans[:3]}") and ok


# A frame's time on its way, and the library's hand-over at the next frame after 2 s.
LOSS_SLACK = 0.15


def lost_before(camera, disk, kill):
    """How long before the kill the last picture the camera's files on disk hold was sent: what
    the kill lost. Read just after the kill, before a restart or retention changes anything."""
    files = sorted((p for p in record_files([disk]) if f"/{camera.name}(" in p),
                   key=lambda p: (name_second(p), len(p), p))
    for path in reversed(files):
        pictures = recorded_keys(path)[0]
        if pictures:
            sent, _, times = camera.sent()
            # The latest time it was sent before the kill (the simulator's file repeats every
            # 20 s: a loss longer than that would read short, and fail on another kill).
            for i in range(len(sent) - 1, -1, -1):
                if sent[i] == pictures[-1] and times[i] < kill:
                    return kill - times[i]
            return float("inf")
    return float("inf")


def scenario_kills(args, tools, work):
    media = Media(work, seconds=20)
    cameras = [SimCamera("sim", work, media, tools.devsim, "h264", True),
               SimCamera("simjpeg", work, media, tools.devsim, "jpeg", False),
               GstCamera("gst", work, tools.gst, "h264", False)]
    disk = f"{work}/disk"
    os.makedirs(disk)
    # Segments of 2 s and a disk limit that retention keeps reaching: kills land while files
    # are written, closed and deleted.
    server = Server(tools.vlnet, work, cameras, [disk],
                    {"record": "continuous", "segment-seconds": 2},
                    disk_options={disk: "max-bytes=6M keep-free=1M"})
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"seed {seed} (--seed {seed} repeats the kills' moments)", flush=True)
    kills = []  # (monotonic, wall) of each kill
    began = time.monotonic()
    phases = {"writing": 0, "closing": 0, "deleting": 0}
    losses = {camera.name: [] for camera in cameras}
    while True:
        if args.kills and len(kills) >= args.kills:
            break
        if not args.kills and time.monotonic() - began > args.budget_seconds:
            break
        start_wall = time.time()
        run_began = time.monotonic()
        server.start()
        # Any moment, or one near a cut (the 2 s grid) or near retention's first pass (5 s after
        # the recorder's start), where closing and deleting are more often under way.
        aim = rng.choice(("any", "cut", "retention"))
        if aim == "any":
            time.sleep(rng.uniform(1.0, 7.5))
        elif aim == "cut":
            time.sleep(2 * rng.randint(1, 3) + rng.uniform(0.0, 0.6))
        else:
            time.sleep(rng.uniform(5.0, 6.0))
        if not server.running():
            check(f"vlnet serve runs after start {len(kills) + 1}", False, server.output()[-2000:])
            break
        check_agreement_while_running(disk, start_wall, f"start {len(kills) + 1}")
        kills.append((time.monotonic(), time.time()))
        server.kill()
        for camera in cameras:
            # What the server could have had of this run: nothing from before its start.
            lost = min(lost_before(camera, disk, kills[-1][0]), kills[-1][0] - run_began)
            losses[camera.name].append(lost)
            if lost > 2.0 + LOSS_SLACK:
                note(f"kill {len(kills)}, {kills[-1][0] - run_began:.2f} s after its start: "
                     f"{camera.name} lost {lost:.2f} s")
        # What the kill left for the next start.
        db = sqlite3.connect(f"file:{disk}/vlnet-catalog.db?mode=ro", uri=True, timeout=30)
        entered = {r[0] for r in db.execute("SELECT path FROM segments")}
        if db.execute("SELECT COUNT(*) FROM garbage").fetchone()[0] > 0:
            phases["deleting"] += 1
        db.close()
        for path in record_files([disk]):
            if path not in entered:
                with open(path, "rb") as f:
                    f.seek(max(0, os.path.getsize(path) - 8))
                    phases["closing" if f.read() == b"ENDINDEX" else "writing"] += 1
    print(f"{len(kills)} kills in {time.monotonic() - began:.0f} s; they left "
          f"{phases['writing']} files being written, {phases['closing']} closed without their "
          f"row, and {phases['deleting']} times deletions unfinished", flush=True)
    server.start()
    time.sleep(4)
    status = server.stop()
    check("vlnet serve, started after the last kill, ends cleanly on SIGINT", status == 0,
          f"status {status}: {server.output()[-3000:]}")
    time.sleep(0.5)
    rows = check_catalog_is_the_disk(tools.vlnet, [disk], f"after {len(kills)} kills")
    _, garbage = catalog_events(disk)
    check("no deletion left unfinished", garbage == 0, f"{garbage} garbage rows")
    unreadable = []
    for row in rows:
        result = subprocess.run([tools.vlnet, "info", row["path"]], capture_output=True,
                                text=True, timeout=30)
        if result.returncode != 0:
            unreadable.append(f"{row['path']}: {result.stderr.strip()}")
    check("every segment left reads as a record file", not unreadable, "; ".join(unreadable[:3]))
    deleted = server.output().count("retention: ")
    note(f"retention deleted segments {deleted} times over the runs")
    check("retention deleted segments between the kills", deleted > 0)
    for camera in cameras:
        lost = losses[camera.name]
        check(f"{camera.name}: at most 2 s before each of {len(lost)} kills lost",
              len(lost) == len(kills) and max(lost) <= 2.0 + LOSS_SLACK,
              f"the worst {max(lost or [0]):.2f} s; over 2 s at "
              f"{sum(1 for x in lost if x > 2.0 + LOSS_SLACK)} kills")
        note(f"{camera.name}: the pictures lost before a kill, "
             f"mean {sum(lost) / max(1, len(lost)):.2f} s, worst {max(lost or [0]):.2f} s")
    for camera in cameras:
        stop(camera.process)


# --- A small disk ---------------------------------------------------------------------------


MIB = 1 << 20
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def faketime_env(**settings):
    """libfaketime preloaded into the server. An ASan build's runtime must come first in the
    library list; with the clock's library in front of it, it is told not to insist."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return dict(settings, LD_PRELOAD=FAKETIME_LIB,
                ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")


def in_namespace(args):
    """Runs this scenario again in a user and mount namespace of its own, where it may mount
    tmpfs disks; returns its exit status, or None when already inside."""
    if args.in_namespace:
        return None
    return subprocess.run(["unshare", "-Urm", sys.executable] + sys.argv + ["--in-namespace"]
                          ).returncode


def mount_tmpfs(path, mib):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={mib}m", "tmpfs", path], check=True)


def free_bytes(path):
    stat = os.statvfs(path)
    return stat.f_bavail * stat.f_frsize


class Watch:
    """What the test sees of a running server now and then: the disks' free space, every
    segment row that appeared (to know later which went), the server still running."""

    def __init__(self, disks):
        self.disks = disks
        self.least_free = {d: free_bytes(d) for d in disks}
        self.seen = {}
        self.stopped_at = None

    def look(self, server):
        for disk in self.disks:
            self.least_free[disk] = min(self.least_free[disk], free_bytes(disk))
        try:
            for row in catalog_rows(self.disks[0]):
                self.seen[row["id"]] = row
        except sqlite3.Error:
            pass
        if self.stopped_at is None and not server.running():
            self.stopped_at = time.time()

    def run(self, server, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.look(server)
            time.sleep(0.5)


def noisy_mjpeg(work, size):
    """Motion JPEG of noise: a high bit rate from a file the simulator only sends."""
    path = f"{work}/noisy-{size}.mjpeg"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc2=size={size}:rate=25,noise=alls=60:allf=t", "-t", "4", "-c:v",
                    "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "3", "-f", "mjpeg", path], check=True)
    return path


def scenario_retention(args, tools, work):
    status = in_namespace(args)
    if status is not None:
        sys.exit(status)
    media = Media(work)
    disk = f"{work}/disk"
    mount_tmpfs(disk, 256)
    noisy = noisy_mjpeg(work, "320x240")
    # Two cameras that fill the disk in about a minute; the first also has a motion event every
    # 15 s, recorded as event recordings beside its continuous segments.
    cameras = [SimCamera("busy1", work, media, tools.devsim, "jpeg", False, video=noisy,
                         size="320x240", extra=["--event-every", "15"]),
               SimCamera("busy2", work, media, tools.devsim, "jpeg", False, video=noisy,
                         size="320x240")]
    keep_free = 64 * MIB
    settings = {"record": "continuous", "segment-seconds": 5, "pre-roll-seconds": 2,
                "post-roll-seconds": 3, "keep-free": "64M", "keep-days": 2,
                "keep-event-days": 5}
    server = Server(tools.vlnet, work, cameras, [disk], settings, disk_options={disk: ""})
    watch = Watch([disk])
    server.start()
    watch.run(server, args.seconds)
    check("vlnet serve records all along on the small disk", watch.stopped_at is None,
          server.output()[-3000:])
    status = server.stop()
    check("vlnet serve ends cleanly on SIGINT", status == 0, f"status {status}")
    rows = check_catalog_is_the_disk(tools.vlnet, [disk], "on the small disk")
    written = sum(r["bytes"] for r in watch.seen.values())
    note(f"{written // MIB} MiB written in {args.seconds} s onto 256 MiB, the least free "
         f"{watch.least_free[disk] // MIB} MiB")
    check("the streams wrote more than the disk holds", written > 256 * MIB,
          f"{written // MIB} MiB")
    # Retention frees what its cameras will write before it looks again (the headroom at their
    # measured rates), so the free space never goes below keep-free.
    check("keep-free (64 MiB) holds", watch.least_free[disk] >= keep_free,
          f"{watch.least_free[disk] // MIB} MiB free at the least")
    kept = {r["id"] for r in rows}
    gone = [r for i, r in watch.seen.items() if i not in kept]
    gone_continuous = [r for r in gone if r["type"] == "continuous"]
    kept_continuous = [r for r in rows if r["type"] == "continuous"]
    check("retention deleted continuous segments", bool(gone_continuous))
    if gone_continuous and kept_continuous:
        newest_gone = max(r["start_us"] for r in gone_continuous)
        oldest_kept = min(r["start_us"] for r in kept_continuous)
        check("the oldest continuous segments went first", newest_gone <= oldest_kept + 5e6,
              f"one begun {(newest_gone - oldest_kept) / 1e6:.1f} s after the oldest kept went")
    events = [r for r in watch.seen.values() if r["type"] == "event"]
    check("motion events were recorded as event recordings", bool(events))
    gone_events = [r for r in gone if r["type"] == "event"]
    check("no event recording was deleted", not gone_events, f"{len(gone_events)} went")
    if events and kept_continuous:
        check("event recordings outlive the continuous segments of their time",
              min(r["start_us"] for r in events) < min(r["start_us"] for r in kept_continuous))
    for camera in cameras:
        segments = camera_segments(rows, camera.name)
        holes = [f"{(b['start_us'] - a['end_us']) / 1e6:.2f} s after {os.path.basename(a['path'])}"
                 for a, b in zip(segments, segments[1:]) if b["start_us"] - a["end_us"] > 0.5e6]
        check(f"{camera.name}'s recording never stopped", segments and not holes,
              "; ".join(holes[:3]))
        check_camera_frames(camera, segments, "on the small disk")

    # keep-days and keep-event-days, the server's wall clock moved on (libfaketime; its
    # monotonic clock the real one).
    recorded_today = {r["id"] for r in catalog_rows(disk)}
    for days, what in ((3, "continuous"), (6, "event")):
        # The segments recorded on the real clock's day: those recorded meanwhile on the moved
        # clock are younger.
        before = {r["id"]: r for r in catalog_rows(disk) if r["id"] in recorded_today}
        server.env.update(faketime_env(FAKETIME=f"+{days}d", FAKETIME_DONT_FAKE_MONOTONIC="1",
                                       FAKETIME_NO_CACHE="1"))
        server.start()
        watch.run(server, 8)
        status = server.stop()
        check(f"{days} days on: vlnet serve records and ends cleanly", status == 0,
              f"status {status}: {server.output()[-2000:]}")
        after = {r["id"]: r for r in catalog_rows(disk)}
        old = list(before.values())
        went = [r for r in old if r["id"] not in after]
        stayed = [r for r in old if r["id"] in after]
        if what == "continuous":
            check("3 days on, keep-days = 2 deletes every continuous segment older",
                  all(r["type"] == "continuous" for r in went) and
                  not [r for r in stayed if r["type"] == "continuous"],
                  f"{len(went)} went, {sum(r['type'] == 'continuous' for r in stayed)} "
                  "continuous stayed")
            check("3 days on, keep-event-days = 5 keeps the event recordings",
                  bool(stayed) and all(r["type"] == "event" for r in stayed),
                  f"{sum(r['type'] == 'event' for r in went)} event recordings went")
        else:
            check("6 days on, keep-event-days = 5 deletes the event recordings",
                  not [r for r in stayed if r["type"] == "event"] and
                  any(r["type"] == "event" for r in went),
                  f"{sum(r['type'] == 'event' for r in stayed)} stayed")
        new = [r for r in after.values() if r["id"] not in recorded_today]
        check(f"{days} days on, the new segments are recorded",
              any(r["type"] == "continuous" for r in new))
    check_catalog_is_the_disk(tools.vlnet, [disk], "after the clock moved on")
    for camera in cameras:
        stop(camera.process)
    subprocess.run(["umount", "-l", disk])


# --- A disk gone mid-recording ----------------------------------------------------------------


def scenario_disk(args, tools, work):
    status = in_namespace(args)
    if status is not None:
        sys.exit(status)
    media = Media(work)
    # The catalog's disk, the smallest (so that new segments go to the others first), and two
    # more. A tmpfs with files open for writing cannot be remounted read-only, so the read-only
    # disk is one mounted read-only where a disk went.
    a, b, c = f"{work}/a", f"{work}/b", f"{work}/c"
    mount_tmpfs(a, 128)
    mount_tmpfs(b, 256)
    mount_tmpfs(c, 256)
    cameras = [SimCamera("sim", work, media, tools.devsim, "h264", True),
               GstCamera("gst", work, tools.gst, "h264", False),
               SimCamera("simjpeg", work, media, tools.devsim, "jpeg", False)]
    segment = 4
    server = Server(tools.vlnet, work, cameras, [a, b, c],
                    {"record": "continuous", "segment-seconds": segment})
    watch = Watch([a, b, c])
    server.start()
    watch.run(server, 12)
    # Pulled: its files on their way are cut off (lazily unmounted, as a pulled disk's are),
    # its folder now the empty one underneath.
    b_gone = time.time()
    subprocess.run(["umount", "-l", b], check=True)
    note("the second disk unmounted")
    watch.run(server, 12)
    b_read_only = time.time()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=256m", "tmpfs", b], check=True)
    note("a read-only disk mounted in its place")
    watch.run(server, 8)
    c_gone = time.time()
    subprocess.run(["umount", "-l", c], check=True)
    note("the third disk unmounted")
    watch.run(server, 12)
    end = time.time()
    check("vlnet serve records all along while its disks go", watch.stopped_at is None,
          server.output()[-3000:])
    status = server.stop()
    check("vlnet serve ends cleanly on SIGINT", status == 0, f"status {status}: "
          f"{server.output()[-3000:]}")
    rows = catalog_rows(a)
    files = record_files([a])
    misplaced = [r["path"] for r in rows if not r["path"].startswith(r["disk"] + "/VL_Record/")]
    check("each row names the disk its file is on", not misplaced, f"{misplaced[:2]}")
    on_a = {r["path"] for r in rows if r["disk"] == a}
    check("the first disk's rows are its files", on_a == set(files),
          f"{len(set(files) - on_a)} files without a row, {len(on_a - set(files))} rows without "
          "a file")
    check("the rows of the disks that went are kept while they are away",
          any(r["disk"] == b for r in rows) and any(r["disk"] == c for r in rows))
    log = server.output()
    check("the log says which disks are not written into",
          f"record disk {b} is" in log and f"record disk {c} is" in log, log[-2000:])
    events, _ = catalog_events(a)
    kinds = [(e["kind"], e["detail"]) for e in events]
    check("the catalog's events say when each disk went",
          ("disk-lost", b) in kinds and ("disk-lost", c) in kinds, f"{kinds}")
    due = (segment + 2) * 1e6
    for camera in cameras:
        segments = camera_segments(rows, camera.name)
        for what, moment, until, old, new in ((f"{b} unmounted", b_gone, end, b, c),
                                              (f"{c} unmounted", c_gone, end, c, a)):
            after = [r for r in segments if r["start_us"] > moment * 1e6]
            on_new = [r for r in after if r["disk"] == new]
            check(f"{camera.name}: {what}, the recording goes on on {new} within a segment",
                  on_new and on_new[0]["start_us"] <= moment * 1e6 + due,
                  f"the first there begins {on_new[0]['start_us'] / 1e6 - moment:.1f} s after"
                  if on_new else "none there")
            begun_on_old = [r["path"] for r in after
                            if r["disk"] == old and moment * 1e6 + 1e6 < r["start_us"] <
                            until * 1e6]
            check(f"{camera.name}: nothing begun on {old} once it went", not begun_on_old,
                  f"{begun_on_old[:2]}")
        on_read_only = [r["path"] for r in segments
                        if r["disk"] == b and r["start_us"] > b_read_only * 1e6]
        check(f"{camera.name}: nothing written onto the read-only disk", not on_read_only,
              f"{on_read_only[:2]}")
        # What the segments that stayed hold: a switch forced by a disk loses at most the
        # segment it was writing there.
        kept = [r for r in segments if os.path.exists(r["path"])]
        seen = check_camera_frames(camera, kept, "on the disks that stayed", kills=[])
        too_long = [k for _, k in seen["gaps"] if k > (segment + 2) * 25]
        check(f"{camera.name}: at most a segment lost where a disk went", not too_long,
              f"gaps of {too_long} pictures")
    for camera in cameras:
        stop(camera.process)
    for disk in (a, b):
        subprocess.run(["umount", "-l", disk])


# --- The wall clock stepped -------------------------------------------------------------------


def server_url(server):
    found = re.search(r"vlnet serve: (http://127\.0\.0\.1:\d+)/", server.output())
    return found.group(1) if found else None


def camera_metrics(server):
    """GET /metrics of the running server: {(family, camera): value}."""
    url = server_url(server)
    figures = {}
    if not url:
        return figures
    try:
        with urllib.request.urlopen(f"{url}/metrics", timeout=10) as answer:
            text = answer.read().decode()
    except OSError as error:
        note(f"GET /metrics: {error}")
        return figures
    for found in re.finditer(r'^(vlnet_camera_[a-z_]+)\{[^}]*camera="([^"]+)"[^}]*\} (\S+)$',
                             text, re.M):
        figures[(found.group(1), found.group(2))] = float(found.group(3))
    return figures


def scenario_clock(args, tools, work):
    media = Media(work)
    cameras = [SimCamera("sim", work, media, tools.devsim, "h264", True,
                         extra=["--event-every", "10"]),
               GstCamera("gst", work, tools.gst, "h265", False)]
    disk = f"{work}/disk"
    os.makedirs(disk)
    # The server's wall clock from a file libfaketime reads again every second; its monotonic
    # clock the real one.
    offset = f"{work}/faketime.rc"
    with open(offset, "w") as out:
        out.write("+0\n")
    server = Server(tools.vlnet, work, cameras, [disk],
                    {"record": "continuous", "segment-seconds": 4, "pre-roll-seconds": 2,
                     "post-roll-seconds": 2},
                    env_extra=faketime_env(FAKETIME_TIMESTAMP_FILE=offset,
                                           FAKETIME_CACHE_DURATION="1",
                                           FAKETIME_DONT_FAKE_MONOTONIC="1"))
    watch = Watch([disk])
    server.start()
    watch.run(server, 12)
    steps = []
    for text, step in (("-3600", -3600), ("+0", 3600)):
        with open(offset, "w") as out:
            out.write(text + "\n")
        steps.append(step)
        note(f"the server's clock stepped {'back' if step < 0 else 'forward'} an hour")
        watch.run(server, 14)
    check("vlnet serve records all along while its clock steps", watch.stopped_at is None,
          server.output()[-3000:])
    url = server_url(server)
    timeline = None
    if url:
        try:
            # Two hours either side: the steps' moments on the server's clock are in it.
            span = f"from={int((time.time() - 7200) * 1000)}&to={int((time.time() + 7200) * 1000)}"
            with urllib.request.urlopen(f"{url}/api/timeline?{span}", timeout=10) as answer:
                timeline = answer.read().decode()
        except urllib.error.HTTPError as error:
            note(f"GET /api/timeline: {error.code} (no timeline here)")
        except OSError as error:
            note(f"GET /api/timeline: {error}")
    status = server.stop()
    check("vlnet serve ends cleanly on SIGINT", status == 0, f"status {status}: "
          f"{server.output()[-3000:]}")
    rows = check_catalog_is_the_disk(tools.vlnet, [disk], "after the clock steps")
    events, _ = catalog_events(disk)
    stepped = [e["value"] for e in events if e["kind"] == "clock-step"]
    for step in steps:
        check(f"the step of {step} s is a clock-step event in the catalog",
              any(abs(value - step * 1e6) < 5e6 for value in stepped), f"events {stepped}")
    if timeline is not None:
        check("the timeline has the clock steps", "clock-step" in timeline, timeline[:500])
    check("the log says the clock stepped", server.output().count("the system clock stepped")
          >= 2, server.output()[-2000:])
    motion = [r for r in rows if r["type"] == "event"]
    check("motion events across the steps were recorded", len(motion) >= 2,
          f"{len(motion)} event recordings")
    for camera in cameras:
        segments = camera_segments(rows, camera.name)
        check(f"{camera.name} recorded across the steps", len(segments) >= 8,
              f"{len(segments)} segments")
        check_camera_frames(camera, segments, "across the clock steps")
    for camera in cameras:
        stop(camera.process)


SCENARIOS = {"cameras": scenario_cameras, "kills": scenario_kills,
             "retention": scenario_retention, "disk": scenario_disk, "clock": scenario_clock}


class Tools:
    def __init__(self, vlnet, devsim, gst):
        self.vlnet, self.devsim, self.gst = vlnet, devsim, gst


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vlnet")
    parser.add_argument("devsim")
    parser.add_argument("gst_server")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--cameras", type=int, default=16)
    parser.add_argument("--seconds", type=int, default=150)
    parser.add_argument("--segment-seconds", type=int, default=10)
    parser.add_argument("--kills", type=int, default=0,
                        help="kills in all (0: as many as --budget-seconds allows)")
    parser.add_argument("--budget-seconds", type=int, default=200)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    tools = Tools(os.path.abspath(args.vlnet), os.path.abspath(args.devsim),
                  os.path.abspath(args.gst_server))
    work = tempfile.mkdtemp(prefix=f"vlnet-soak-{args.scenario}-")
    try:
        SCENARIOS[args.scenario](args, tools, work)
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
                process.wait()
        if args.keep or FAILURES:
            print(f"the work folder: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print(f"{len(FAILURES)} checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
