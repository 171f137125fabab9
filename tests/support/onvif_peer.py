#!/usr/bin/env python3
"""A real ONVIF device for tests: onvif_simple_server, built once into a build folder from the
peers folder beside the project, served as CGI by Debian's lighttpd on a free loopback port.

As a module:
    peer = OnvifPeer(build_dir, work_dir, user="admin", password="secret",
                     rtsp_url="rtsp://127.0.0.1:8554/live")
    peer.start()            # peer.device_url: http://127.0.0.1:PORT/onvif/device_service
    peer.motion(True)       # the motion event on (its input file exists), False: off
    peer.moves()            # the PTZ commands run so far, one argument list each
    peer.stop()
As a program (for tests in any language): `onvif_peer.py serve --build-dir B --dir D [--user U
--password P --rtsp URL]` prints "READY <device url> <motion file> <input file>" once the device
answers (an event is on while its file exists), and runs until SIGTERM or SIGINT; `onvif_peer.py build --build-dir B` only builds (exit 77: cannot be built).

The peer keeps its subscriptions in one shared-memory object per machine ("/onvif_subscription"),
watches one fixed folder for its events (/tmp/onvif_notify_server) and logs to one fixed file
(/var/log/onvif_simple_server.log). As root (as the suite runs) each peer therefore runs in a
mount namespace of its own (unshare), with a private /dev/shm and its own folders mounted over
the fixed ones: peers of any number of test runs run side by side. Without root, a peer holds a
lock file (/tmp/vlnet-onvif-peer.lock) while it runs and a second one waits for it (up to
4 minutes).
"""
import argparse
import fcntl
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

PEER_SOURCE = pathlib.Path(os.environ.get(
    "VLNET_ONVIF_PEER",
    pathlib.Path(__file__).resolve().parents[3] / "shared" / "peers" / "onvif_simple_server"))
SKIP = 77  # ctest's SKIP_RETURN_CODE
MACHINE_LOCK = pathlib.Path("/tmp/vlnet-onvif-peer.lock")


class CannotBuild(Exception):
    pass


def build(build_dir):
    """Builds the peer into BUILD_DIR/onvif_peer once (a copy of its source, made there) and
    returns that folder; concurrent callers wait for the first one."""
    root = pathlib.Path(build_dir).resolve() / "onvif_peer"
    root.mkdir(parents=True, exist_ok=True)
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        source = root / "src"
        if (source / ".built").exists():
            return source
        if not (PEER_SOURCE / "Makefile").exists():
            raise CannotBuild(f"no peer source at {PEER_SOURCE}")
        for tool in ("gcc", "make", "lighttpd"):
            if not shutil.which(tool) and not pathlib.Path("/usr/sbin/" + tool).exists():
                raise CannotBuild(f"{tool} is not installed")
        shutil.rmtree(source, ignore_errors=True)
        shutil.copytree(PEER_SOURCE, source, ignore=shutil.ignore_patterns("*.o", ".git"))
        made = subprocess.run(["make", "-j3", "CC=gcc"], cwd=source, capture_output=True,
                              text=True)
        if made.returncode != 0:
            raise CannotBuild("make failed (libtomcrypt-dev and libjson-c-dev installed?):\n" +
                              made.stderr[-2000:])
        (source / ".built").touch()
        return source


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lighttpd_binary():
    return shutil.which("lighttpd") or "/usr/sbin/lighttpd"


SERVICES = ("device_service", "media_service", "media2_service", "ptz_service",
            "events_service", "deviceio_service")


class OnvifPeer:
    def __init__(self, build_dir, work_dir, user="admin", password="secret",
                 rtsp_url="rtsp://127.0.0.1:8554/live", media2=False,
                 presets=(("1", "Door"), ("2", "Gate")), sub_url=None):
        self.build_dir = pathlib.Path(build_dir)
        self.dir = pathlib.Path(work_dir).resolve()
        self.user, self.password, self.rtsp_url = user, password, rtsp_url
        self.sub_url = sub_url or rtsp_url + "_sub"  # the second, smaller profile's stream
        self.media2 = media2
        self.presets = presets
        self.port = None
        self.processes = []
        self.lock = None
        self.isolated = os.geteuid() == 0 and shutil.which("unshare") is not None

    def _take_machine_lock(self, timeout):
        self.lock = open(MACHINE_LOCK, "a")
        deadline = time.monotonic() + timeout
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.lock.close()
                    self.lock = None
                    raise RuntimeError(f"another ONVIF peer held {MACHINE_LOCK} for {timeout} s")
                time.sleep(0.1)

    @property
    def device_url(self):
        return f"http://127.0.0.1:{self.port}/onvif/device_service"

    # The notify server watches this one folder, whatever its configuration says; an isolated
    # peer has its own folder mounted there.
    WATCHED = pathlib.Path("/tmp/onvif_notify_server")

    def _events_dir(self):
        return self.dir / "events" if self.isolated else self.WATCHED

    def _event_name(self, what):
        return what if self.isolated else f"vlnet_{self.port}_{what}"

    def motion_file(self):
        """The file whose presence is the motion event, as this machine sees it."""
        return self._events_dir() / self._event_name("motion")

    def input_file(self):
        """The file whose presence is the digital input's event."""
        return self._events_dir() / self._event_name("input")

    def motion(self, on):
        self._switch(self.motion_file(), on)

    def digital_input(self, on):
        self._switch(self.input_file(), on)

    @staticmethod
    def _switch(path, on):
        if on:
            path.touch()
        elif path.exists():
            path.unlink()

    def moves(self):
        """The PTZ commands the device ran, each as its argument list."""
        log = self.dir / "ptz.log"
        if not log.exists():
            return []
        return [line.split() for line in log.read_text().splitlines() if line.strip()]

    def _write_files(self, source):
        self.dir.mkdir(parents=True, exist_ok=True)
        self._events_dir().mkdir(exist_ok=True)
        (self.dir / "log").mkdir(exist_ok=True)
        for path in (self.motion_file(), self.input_file()):
            self._switch(path, False)
        ptz = self.dir / "ptz.sh"
        ptz.write_text("#!/bin/sh\necho \"$@\" >> \"%s\"\n" % (self.dir / "ptz.log"))
        ptz.chmod(0o755)
        presets = self.dir / "presets.sh"
        lines = "".join(f"echo '{number}={name},0.0,0.0,1.0'\n" for number, name in self.presets)
        presets.write_text("#!/bin/sh\n" + lines)
        presets.chmod(0o755)
        login = f"user={self.user}\npassword={self.password}\n" if self.user else ""
        conf = self.dir / "onvif.conf"
        conf.write_text(f"""model=PeerModel
manufacturer=PeerMaker
firmware_ver=1.2.3
hardware_id=HW42
serial_num=SN0042
port={self.port}
ifs=lo
scope=onvif://www.onvif.org/Profile/Streaming
{login}adv_enable_media2={1 if self.media2 else 0}
adv_fault_if_unknown=0
adv_fault_if_set=0
adv_synology_nvr=0
name=Profile_0
width=1920
height=1080
url={self.rtsp_url}
snapurl=http://%s/snapshot.jpg
type=H264
audio_encoder=NONE
audio_decoder=NONE
name=Profile_1
width=640
height=360
url={self.sub_url}
snapurl=http://%s/snapshot_sub.jpg
type=H264
audio_encoder=NONE
audio_decoder=NONE
ptz=1
min_step_x=0
max_step_x=360
min_step_y=0
max_step_y=180
min_step_z=0
max_step_z=0
move_left={ptz} -m left -s %f
move_right={ptz} -m right -s %f
move_up={ptz} -m up -s %f
move_down={ptz} -m down -s %f
move_in={ptz} -m in -s %f
move_out={ptz} -m out -s %f
move_stop={ptz} -m stop -t %s
move_preset={ptz} -p %d
goto_home_position={ptz} -h
get_presets={presets}
events=2
topic=tns1:VideoSource/MotionAlarm
source_name=Source
source_type=tt:ReferenceToken
source_value=VideoSourceToken
input_file={self.WATCHED / self._event_name("motion")}
topic=tns1:Device/Trigger/DigitalInput
source_name=InputToken
source_type=tt:ReferenceToken
source_value=DIN0
input_file={self.WATCHED / self._event_name("input")}
""")
        docroot = self.dir / "www"
        (docroot / "onvif").mkdir(parents=True, exist_ok=True)
        for service in SERVICES:
            script = docroot / "onvif" / service
            script.write_text(f"#!/bin/bash\ncd '{source}' || exit 1\n"
                              f"exec -a {service} '{source}/onvif_simple_server' -c '{conf}'\n")
            script.chmod(0o755)
        (self.dir / "lighttpd.conf").write_text(f"""server.document-root = "{docroot}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.modules = ("mod_cgi", "mod_alias")
server.errorlog = "{self.dir / 'lighttpd.log'}"
$HTTP["url"] =~ "^/onvif/" {{
    cgi.assign = ("" => "")
}}
""")
        return conf

    def start(self, timeout=10.0, lock_timeout=240.0):
        source = build(self.build_dir)
        if not self.isolated:
            self._take_machine_lock(lock_timeout)
            # A peer killed earlier may have left its shared memory behind: its notify server
            # then cannot create it.
            for stale in ("/dev/shm/onvif_subscription", "/dev/shm/sem.onvif_subscription_lock"):
                try:
                    os.unlink(stale)
                except FileNotFoundError:
                    pass
        self.port = free_port()
        conf = self._write_files(source)
        notify = [str(source / "onvif_notify_server"), "-f", "-c", str(conf),
                  "-p", str(self.dir / "notify.pid"), "-t", str(source / "notify_files"), "-d", "1"]
        server = [lighttpd_binary(), "-D", "-f", str(self.dir / "lighttpd.conf")]
        if self.isolated:
            # Both programs in one mount namespace of their own; the script ends them together.
            self.WATCHED.mkdir(exist_ok=True)
            script = self.dir / "run.sh"
            script.write_text(f"""#!/bin/sh
set -e
mount -t tmpfs -o mode=1777 vlnet-onvif-peer /dev/shm
mount --bind '{self._events_dir()}' '{self.WATCHED}'
mount --bind '{self.dir / "log"}' /var/log
cd '{source}'
{" ".join(f"'{word}'" for word in notify)} 2>'{self.dir / "notify.log"}' &
notify=$!
{" ".join(f"'{word}'" for word in server)} 2>'{self.dir / "lighttpd.stderr"}' &
server=$!
trap 'kill $notify $server 2>/dev/null; wait; exit 0' TERM INT
wait $server
kill $notify 2>/dev/null
wait
exit 1
""")
            self.processes.append(subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "sh", str(script)],
                stdout=subprocess.DEVNULL, stderr=open(self.dir / "run.log", "w")))
        else:
            self.processes.append(subprocess.Popen(
                notify, cwd=source, stdout=subprocess.DEVNULL,
                stderr=open(self.dir / "notify.log", "w")))
            self.processes.append(subprocess.Popen(
                server, stdout=subprocess.DEVNULL,
                stderr=open(self.dir / "lighttpd.stderr", "w")))
        deadline = time.monotonic() + timeout
        probe = (b'<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/'
                 b'soap-envelope"><s:Body><GetSystemDateAndTime xmlns="http://www.onvif.org/'
                 b'ver10/device/wsdl"/></s:Body></s:Envelope>')
        while True:
            for process in self.processes:
                if process.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"the peer's {process.args[0]} ended at start; see {self.dir}")
            try:
                request = urllib.request.Request(self.device_url, data=probe,
                                                 headers={"Content-Type": "application/soap+xml"})
                with urllib.request.urlopen(request, timeout=2) as answer:
                    if b"GetSystemDateAndTimeResponse" in answer.read():
                        break
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"the peer did not answer in {timeout} s; see {self.dir}")
            time.sleep(0.1)
        return self

    def stop(self):
        if self.port is not None:
            for path in (self.motion_file(), self.input_file()):
                self._switch(path, False)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        if self.lock is not None:
            self.lock.close()
            self.lock = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=("build", "serve"))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--dir", help="the peer's own folder (serve)")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--rtsp", default="rtsp://127.0.0.1:8554/live")
    parser.add_argument("--media2", action="store_true")
    args = parser.parse_args()
    try:
        source = build(args.build_dir)
    except CannotBuild as error:
        print(f"SKIP the ONVIF peer cannot be built: {error}", flush=True)
        return SKIP
    if args.command == "build":
        print(source)
        return 0
    peer = OnvifPeer(args.build_dir, args.dir, args.user, args.password, args.rtsp, args.media2)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    peer.start()
    print(f"READY {peer.device_url} {peer.motion_file()} {peer.input_file()}", flush=True)
    try:
        while not stopping:
            time.sleep(0.1)
    finally:
        peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
