#!/usr/bin/python3
"""Replays a packet capture of a camera (../shared/captures/) as the camera sent it, from an RTSP
server on loopback, for the capture tests.

The capture (pcap or pcapng, Ethernet, IPv4) is read whole; each direction of a TCP connection is
put together by sequence number first (a capture may start in the middle of one), and the
camera's side is cut into RTSP answers and interleaved "$" frames. The server then answers
OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, SET_PARAMETER and TEARDOWN with what the camera
answered: the description as captured (its c= and o= addresses, and a Content-Base when the
camera sent one, pointed at this server), the captured Session (with its timeout=) and the
Transport details (ssrc=), and the PLAY answer's Range and RTP-Info. After PLAY it sends the RTP
and RTCP packets unchanged, in order, each at PLAY answer + its captured time - the captured
PLAY answer's time, over UDP to the client's ports or interleaved on the connection, as the client
asked. Media the camera sent before its PLAY answer (the H.265 camera's first audio packet) goes
out before the answer, as it did. A capture without an RTSP conversation (plain RTP over UDP) is
served with the description given by --sdp and a Content-Base of the DESCRIBE URL, as a standard
server answers, its packets timed from the first.

A SETUP must name the track by its control resolved against the Content-Base (else the DESCRIBE
URL) per RFC 3986, as a strict camera wants; anything else is answered 404. Authentication is not
replayed. After the last packet each track gets an RTCP BYE, and the connection is closed a
second later unless --keep-open (the tests keep it open, so that the client does not connect
again and get a second replay, and give ffprobe a -timeout to end its reading).

Packets go only to 127.0.0.1, never to an address found in the capture. Prints
"listening on 127.0.0.1:PORT" once it accepts connections, then serves until killed.
"""
import argparse
import re
import socket
import struct
import sys
import threading
import time
import urllib.parse


# ---- Reading the capture -------------------------------------------------------------------

def read_packets(path):
    """(time, protocol, src, sport, dst, dport, payload, tcp_seq) of every IPv4 UDP/TCP packet."""
    data = open(path, "rb").read()
    frames = []  # (time, link bytes)
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d"):
        endian = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
        nanos = magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
        at = 24
        while at + 16 <= len(data):
            sec, frac, incl, _ = struct.unpack(endian + "IIII", data[at:at + 16])
            at += 16
            frames.append((sec + frac / (1e9 if nanos else 1e6), data[at:at + incl]))
            at += incl
    elif magic == b"\x0a\x0d\x0d\x0a":
        endian = "<" if data[8:12] == b"\x4d\x3c\x2b\x1a" else ">"
        resolutions = []
        at = 0
        while at + 12 <= len(data):
            kind, length = struct.unpack(endian + "II", data[at:at + 8])
            body = data[at + 8:at + length - 4]
            if kind == 0x0A0D0D0A:
                resolutions = []
            elif kind == 1:  # interface: its options may give the time stamp resolution
                resolution = 1e-6
                opt = 8
                while opt + 4 <= len(body):
                    code, size = struct.unpack(endian + "HH", body[opt:opt + 4])
                    if code == 0:
                        break
                    if code == 9 and size >= 1:
                        value = body[opt + 4]
                        resolution = 2.0 ** -(value & 0x7F) if value & 0x80 else 10.0 ** -value
                    opt += 4 + (size + 3) // 4 * 4
                resolutions.append(resolution)
            elif kind == 6:  # enhanced packet
                iface, high, low, incl = struct.unpack(endian + "IIII", body[:16])
                stamp = (high << 32 | low) * resolutions[iface]
                frames.append((stamp, body[20:20 + incl]))
            elif kind == 3:  # simple packet
                frames.append((0.0, body[4:]))
            if length < 12:
                break
            at += length
    else:
        raise SystemExit(f"{path}: neither pcap nor pcapng")
    packets = []
    for stamp, frame in frames:
        at = 12
        ethertype = struct.unpack(">H", frame[at:at + 2])[0]
        at += 2
        while ethertype == 0x8100:  # VLAN tags
            ethertype = struct.unpack(">H", frame[at + 2:at + 4])[0]
            at += 4
        if ethertype != 0x0800:
            continue
        ip = frame[at:]
        header = (ip[0] & 0x0F) * 4
        total = struct.unpack(">H", ip[2:4])[0]
        proto = ip[9]
        src = socket.inet_ntoa(ip[12:16])
        dst = socket.inet_ntoa(ip[16:20])
        segment = ip[header:total]
        if proto == 17:
            sport, dport = struct.unpack(">HH", segment[:4])
            packets.append((stamp, "udp", src, sport, dst, dport, segment[8:], None))
        elif proto == 6:
            sport, dport, seq = struct.unpack(">HHI", segment[:8])
            offset = (segment[12] >> 4) * 4
            packets.append((stamp, "tcp", src, sport, dst, dport, segment[offset:], seq))
    return packets


def tcp_stream(segments):
    """One direction's bytes by sequence number, and for each byte the time it first arrived."""
    segments = [s for s in segments if s[1]]
    if not segments:
        return b"", []
    first = segments[0][0]
    pieces = sorted(((seq - first) % (1 << 32), stamp, payload) for seq, payload, stamp in
                    ((s[0], s[1], s[2]) for s in segments))
    data = bytearray()
    times = []
    for offset, stamp, payload in pieces:
        if offset + len(payload) <= len(data):
            continue  # a retransmission
        if offset > len(data):
            raise SystemExit("a TCP stream has a gap")
        fresh = payload[len(data) - offset:]
        data += fresh
        times += [stamp] * len(fresh)
    return bytes(data), times


def split_messages(data, times, allow_frames):
    """RTSP messages (text, time) and "$" frames (channel, bytes, time) in stream order."""
    out = []
    at = 0
    while at < len(data):
        if allow_frames and data[at] == 0x24:
            if at + 4 > len(data):
                break
            length = struct.unpack(">H", data[at + 2:at + 4])[0]
            end = at + 4 + length
            if end > len(data):
                break
            out.append(("frame", data[at + 1], data[at + 4:end], times[end - 1]))
            at = end
            continue
        head_end = data.find(b"\r\n\r\n", at)
        if head_end < 0:
            break
        head = data[at:head_end].decode("latin-1")
        match = re.search(r"(?im)^content-length:\s*(\d+)", head)
        end = head_end + 4 + (int(match.group(1)) if match else 0)
        if end > len(data):
            break
        out.append(("text", data[at:end].decode("latin-1"), times[end - 1]))
        at = end
    return out


def header(text, name):
    match = re.search(r"(?im)^" + re.escape(name) + r":[ \t]*(.*?)\r?$", text)
    return match.group(1) if match else None


def cseq_of(text):
    value = header(text, "CSeq")
    return int(value) if value and value.strip().isdigit() else None


class Capture:
    """What the camera answered and sent, from the capture."""

    def __init__(self, path, sdp_path):
        packets = read_packets(path)
        self.answers = {}      # method -> last 200 answer text
        self.setups = []       # (request, answer) of each successful SETUP, in order
        self.sdp = None
        self.content_base = None
        self.play_time = None
        self.media = []        # (time, track index, rtcp, bytes)
        tcp = {}
        for stamp, proto, src, sport, dst, dport, payload, seq in packets:
            if proto == "tcp":
                tcp.setdefault((src, sport, dst, dport), []).append((seq, payload, stamp))
        server_key = None
        for key, segments in tcp.items():
            data, _ = tcp_stream(segments)
            if b"RTSP/1.0 " in data[:4096] and data.lstrip(b"$").find(b"RTSP/1.0") >= 0 and (
                    data.find(b"RTSP/1.0 200") >= 0):
                server_key = key
                break
        if server_key is None:
            self.from_rtp_only(packets, sdp_path)
            return
        camera, camera_port, client, client_port = server_key
        requests = {}
        data, times = tcp_stream(tcp[(client, client_port, camera, camera_port)])
        for item in split_messages(data, times, True):
            if item[0] == "text":
                requests[cseq_of(item[1])] = item[1]
        data, times = tcp_stream(tcp[server_key])
        channels = {}
        for item in split_messages(data, times, True):
            if item[0] == "frame":
                _, channel, payload, stamp = item
                self.media.append((stamp, ("tcp", channel), payload))
                continue
            _, text, stamp = item
            request = requests.get(cseq_of(text), "")
            method = request.split(" ", 1)[0]
            if not text.startswith("RTSP/1.0 200"):
                continue
            self.answers[method] = text
            if method == "DESCRIBE":
                self.sdp = text[text.find("\r\n\r\n") + 4:]
                self.content_base = header(text, "Content-Base")
            elif method == "SETUP":
                self.setups.append((request, text))
            elif method == "PLAY" and self.play_time is None:
                self.play_time = stamp
        # Each SETUP's channels (interleaved) or ports (UDP) name its track.
        udp_ports = {}
        for index, (request, answer) in enumerate(self.setups):
            transport = header(answer, "Transport") or ""
            match = re.search(r"interleaved=(\d+)-(\d+)", transport)
            if match:
                channels[int(match.group(1))] = (index, False)
                channels[int(match.group(2))] = (index, True)
            match = re.search(r"server_port=(\d+)-(\d+)", transport)
            if match:
                udp_ports[int(match.group(1))] = (index, False)
                udp_ports[int(match.group(2))] = (index, True)
        media = []
        for stamp, where, payload in self.media:
            if where[1] in channels:
                index, rtcp = channels[where[1]]
                media.append((stamp, index, rtcp, payload))
        for stamp, proto, src, sport, dst, dport, payload, seq in packets:
            if proto == "udp" and src == camera and sport in udp_ports:
                index, rtcp = udp_ports[sport]
                media.append((stamp, index, rtcp, payload))
        media.sort(key=lambda m: m[0])
        self.media = media
        self.tracks = self.controls()

    def from_rtp_only(self, packets, sdp_path):
        if not sdp_path:
            raise SystemExit("the capture holds no RTSP conversation: give --sdp")
        self.sdp = open(sdp_path, "rb").read().decode("latin-1").replace("\r\n", "\n").replace(
            "\n", "\r\n")
        flows = {}
        for stamp, proto, src, sport, dst, dport, payload, seq in packets:
            if proto == "udp" and len(payload) >= 12 and payload[0] >> 6 == 2:
                flows.setdefault((src, sport, dst, dport), []).append((stamp, payload))
        flow = max(flows.values(), key=len)
        self.play_time = flow[0][0]
        self.media = [(stamp, 0, False, payload) for stamp, payload in flow]
        self.tracks = self.controls()

    def controls(self):
        """The control of each media section, in order."""
        tracks = []
        for section in self.sdp.split("m=")[1:]:
            match = re.search(r"(?m)^a=control:(\S+)", section)
            tracks.append(match.group(1) if match else "")
        return tracks


# ---- Serving it ----------------------------------------------------------------------------

def resolve(base, control):
    """RFC 3986 with RTSP's folder reading: a base without a final "/" is a folder as well."""
    if control in ("", "*"):
        return base
    if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", control):
        return control
    if control.startswith("/"):
        return urllib.parse.urljoin(base, control)
    parts = urllib.parse.urlsplit(base)
    path = parts.path if parts.path.endswith("/") else parts.path + "/"
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, path + control, "", ""))


class Connection(threading.Thread):
    def __init__(self, server, sock):
        super().__init__(daemon=True)
        self.server = server
        self.sock = sock
        self.send_lock = threading.Lock()
        self.session = None
        self.base = None
        self.targets = {}  # track index -> ("udp", rtp address, rtcp address) or ("tcp", ch, ch)
        self.sender = None
        self.stop = threading.Event()

    def send(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                self.stop.set()

    def run(self):
        pending = b""
        try:
            while not self.stop.is_set():
                end = pending.find(b"\r\n\r\n")
                if pending.startswith(b"$") and len(pending) >= 4:
                    length = struct.unpack(">H", pending[2:4])[0]
                    if len(pending) < 4 + length:
                        chunk = self.sock.recv(65536)
                        if not chunk:
                            break
                        pending += chunk
                        continue
                    pending = pending[4 + length:]  # the client's RTCP: not looked into
                    continue
                if end < 0:
                    chunk = self.sock.recv(65536)
                    if not chunk:
                        break
                    pending += chunk
                    continue
                head = pending[:end].decode("latin-1")
                match = re.search(r"(?im)^content-length:\s*(\d+)", head)
                body = int(match.group(1)) if match else 0
                if len(pending) < end + 4 + body:
                    chunk = self.sock.recv(65536)
                    if not chunk:
                        break
                    pending += chunk
                    continue
                pending = pending[end + 4 + body:]
                self.handle(head + "\r\n")
        except OSError:
            pass
        self.stop.set()
        if self.sender:
            self.sender.join()
        self.sock.close()

    MANAGED = ("cseq", "content-length", "content-base", "content-type", "session", "transport",
               "rtp-info", "range", "public", "www-authenticate")

    def captured_headers(self, method):
        """The camera's own headers in its answer to `method` (Server, Date, Cache-Control...),
        but for those this server makes."""
        text = self.server.capture.answers.get(method, "")
        lines = text[:text.find("\r\n\r\n")].split("\r\n")[1:] if text else []
        return [line for line in lines
                if line.split(":", 1)[0].strip().lower() not in self.MANAGED]

    def answer(self, cseq, status="200 OK", headers=(), body="", method=None):
        text = f"RTSP/1.0 {status}\r\nCSeq: {cseq}\r\n"
        if method and status.startswith("200"):
            headers = self.captured_headers(method) + list(headers)
        for line in headers:
            text += line + "\r\n"
        if body:
            text += f"Content-Length: {len(body.encode('latin-1'))}\r\n"
        return (text + "\r\n" + body).encode("latin-1")

    def handle(self, request):
        line = request.split("\r\n", 1)[0]
        parts = line.split(" ")
        method = parts[0]
        url = parts[1] if len(parts) > 1 else ""
        cseq = header(request, "CSeq") or "0"
        capture = self.server.capture
        local = f"127.0.0.1:{self.server.port}"
        if method == "OPTIONS":
            public = header(capture.answers.get("OPTIONS", ""), "Public") or \
                "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER"
            extra = [f"Session: {self.session}"] if self.session and header(request, "Session") else []
            self.send(self.answer(cseq, headers=[f"Public: {public}"] + extra, method=method))
        elif method == "DESCRIBE":
            sdp = re.sub(r"(?m)^(o=.* IN IP4 )\S+", r"\g<1>127.0.0.1", capture.sdp)
            sdp = re.sub(r"(?m)^c=IN IP4 \S+", "c=IN IP4 127.0.0.1", sdp)
            headers = ["Content-Type: application/sdp"]
            self.base = url
            if capture.content_base:
                old = urllib.parse.urlsplit(capture.content_base.strip())
                self.base = urllib.parse.urlunsplit(("rtsp", local, old.path, old.query, ""))
                headers.insert(0, f"Content-Base: {self.base}")
            elif not capture.answers:
                # No conversation was captured: answer as a standard server does, with the
                # base the controls of the given description are relative to.
                self.base = url.rstrip("/") + "/"
                headers.insert(0, f"Content-Base: {self.base}")
            self.send(self.answer(cseq, headers=headers, body=sdp, method=method))
        elif method == "SETUP":
            self.setup(request, url, cseq)
        elif method == "PLAY":
            self.play(request, cseq)
        elif method == "TEARDOWN":
            self.stop.set()
            self.send(self.answer(cseq, headers=[f"Session: {self.session_header()}"],
                                  method=method))
        elif method in ("GET_PARAMETER", "SET_PARAMETER", "PAUSE"):
            self.send(self.answer(cseq, headers=[f"Session: {self.session_header()}"]))
        else:
            self.send(self.answer(cseq, "405 Method Not Allowed"))

    def session_header(self):
        setups = self.server.capture.setups
        captured = header(setups[0][1], "Session") if setups else None
        return captured or self.session or "12345678"

    def setup(self, request, url, cseq):
        capture = self.server.capture
        base = self.base or url
        track = None
        for index, control in enumerate(capture.tracks):
            if resolve(base, control) == url:
                track = index
        if track is None:
            self.send(self.answer(cseq, "404 Not Found"))
            return
        captured = capture.setups[track][1] if track < len(capture.setups) else ""
        transport = header(request, "Transport") or ""
        ssrc = re.search(r";ssrc=[0-9A-Fa-f]+", header(captured, "Transport") or "")
        ssrc = ssrc.group(0) if ssrc else ""
        interleaved = re.search(r"interleaved=(\d+)-(\d+)", transport)
        ports = re.search(r"client_port=(\d+)(?:-(\d+))?", transport)
        if "TCP" in transport.upper() and interleaved:
            a, b = int(interleaved.group(1)), int(interleaved.group(2))
            self.targets[track] = ("tcp", a, b)
            reply = f"RTP/AVP/TCP;unicast;interleaved={a}-{b}{ssrc}"
        elif ports:
            rtp = int(ports.group(1))
            rtcp = int(ports.group(2)) if ports.group(2) else rtp + 1
            self.targets[track] = ("udp", ("127.0.0.1", rtp), ("127.0.0.1", rtcp))
            s0, s1 = self.server.udp[track]
            kind = "RTP/AVP/UDP" if "RTP/AVP/UDP" in (header(captured, "Transport") or "") \
                else "RTP/AVP"
            reply = (f"{kind};unicast;client_port={rtp}-{rtcp};"
                     f"server_port={s0.getsockname()[1]}-{s1.getsockname()[1]}{ssrc}")
        else:
            self.send(self.answer(cseq, "461 Unsupported Transport"))
            return
        self.session = self.session_header()
        self.send(self.answer(cseq, headers=[f"Session: {self.session}", f"Transport: {reply}"],
                              method="SETUP"))

    def deliver(self, track, rtcp, payload):
        target = self.targets.get(track)
        if target is None:
            return
        if target[0] == "tcp":
            channel = target[2] if rtcp else target[1]
            self.send(b"$" + bytes([channel]) + struct.pack(">H", len(payload)) + payload)
        else:
            sock = self.server.udp[track][1 if rtcp else 0]
            try:
                sock.sendto(payload, target[2] if rtcp else target[1])
            except OSError:
                pass

    def play(self, request, cseq):
        capture = self.server.capture
        captured = capture.answers.get("PLAY", "")
        headers = [f"Session: {self.session_header()}"]
        for name in ("Range", "RTP-Info"):
            value = header(captured, name)
            if value is not None:
                headers.append(f"{name}: {value}")
        if not captured:
            headers.append("Range: npt=0.000-")
        early = [m for m in capture.media if m[0] < capture.play_time]
        for _, track, rtcp, payload in early:
            self.deliver(track, rtcp, payload)
        self.send(self.answer(cseq, headers=headers, method="PLAY"))
        start = time.monotonic()
        self.sender = threading.Thread(target=self.replay, args=(start,), daemon=True)
        self.sender.start()

    def replay(self, start):
        capture = self.server.capture
        for stamp, track, rtcp, payload in capture.media:
            if stamp < capture.play_time:
                continue
            due = start + (stamp - capture.play_time) / self.server.speed
            while not self.stop.is_set():
                left = due - time.monotonic()
                if left <= 0:
                    break
                time.sleep(min(left, 0.05))
            if self.stop.is_set():
                return
            self.deliver(track, rtcp, payload)
        # The end: an RTCP BYE on every track (not in the capture), then the connection closes.
        for track in self.targets:
            ssrc = b"\x00\x00\x00\x00"
            for stamp, t, rtcp, payload in capture.media:
                if t == track and not rtcp and len(payload) >= 12:
                    ssrc = payload[8:12]
                    break
            self.deliver(track, True, b"\x81\xcb\x00\x01" + ssrc)
        if not self.server.keep_open:
            self.stop.wait(1.0)
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server:
    def __init__(self, capture, port, speed, keep_open):
        self.capture = capture
        self.speed = speed
        self.keep_open = keep_open
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        # Each track's RTP and RTCP on neighbouring ports (an even one and the next), as
        # clients take the RTCP port to be the RTP port + 1.
        self.udp = [self.port_pair() for _ in capture.tracks]

    @staticmethod
    def port_pair():
        while True:
            first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            first.bind(("127.0.0.1", 0))
            port = first.getsockname()[1]
            if port % 2 == 0 and port < 65535:
                second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                try:
                    second.bind(("127.0.0.1", port + 1))
                    return [first, second]
                except OSError:
                    second.close()
            first.close()

    def serve(self):
        while True:
            sock, _ = self.listener.accept()
            Connection(self, sock).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("capture")
    parser.add_argument("--sdp", help="the description of a capture without RTSP")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--speed", type=float, default=1.0, help="replay faster (tests only)")
    parser.add_argument("--keep-open", action="store_true")
    parser.add_argument("--summary", action="store_true", help="print what was read and exit")
    args = parser.parse_args()
    capture = Capture(args.capture, args.sdp)
    if args.summary:
        print(f"tracks {capture.tracks} play at {capture.play_time}")
        print(f"content-base {capture.content_base} setups {len(capture.setups)}")
        early = sum(1 for m in capture.media if m[0] < capture.play_time)
        print(f"media {len(capture.media)} early {early}")
        for track in range(len(capture.tracks)):
            print(f"track {track}: rtp {sum(1 for m in capture.media if m[1] == track and not m[2])}"
                  f" rtcp {sum(1 for m in capture.media if m[1] == track and m[2])}")
        return
    server = Server(capture, args.port, args.speed, args.keep_open)
    print(f"listening on 127.0.0.1:{server.port}", flush=True)
    try:
        server.serve()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
