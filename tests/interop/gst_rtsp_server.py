#!/usr/bin/python3
"""A standard RTSP server on loopback for the interoperation tests and benchmarks: GStreamer's
RTSP server streaming a live test pattern (H.264, H.265 or JPEG), an MP4 clip (H.264 or MPEG-4
Part 2) or no video, with an optional tone (PCMU, PCMA or G.726-32). Prints "listening on 127.0.0.1:PORT" once it accepts connections, then
serves until it is killed. The password comes from $GST_RTSP_PASSWORD. With --sent-log FILE it
writes a line per picture the payloader was given ("MEDIA video KEY NS", frame_keys.py) and per
sound packet it sent ("MEDIA audio SHA1-OF-PAYLOAD NS"), MEDIA counting the pipelines made for
clients, NS the monotonic clock's nanoseconds."""
import argparse
import hashlib
import os
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from frame_keys import frame_key  # noqa: E402


def video_branch(args):
    raw = (f"videotestsrc is-live=true pattern={args.pattern} ! "
           f"video/x-raw,width={args.width},height={args.height},framerate={args.fps}/1,"
           "format=I420")
    if args.video == "h264":
        if args.file:
            # An MP4 made by ffmpeg keeps its parameter sets in the container, so with
            # config-interval=0 they reach the client only through the description.
            return (f"filesrc location={args.file} ! qtdemux ! h264parse ! "
                    "rtph264pay name=pay0 pt=96 config-interval=0")
        if args.intra_refresh:
            # One IDR at the start, then a column of intra blocks sweeps the picture once a
            # second (recovery point SEI); in-band parameter sets come only with that IDR, so a
            # viewer who joins later has them from the description alone.
            return (f"{raw} ! x264enc tune=zerolatency speed-preset=ultrafast "
                    f"bitrate={args.kbps} key-int-max={args.fps} intra-refresh=true ! "
                    "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1")
        # In-band parameter sets with every key frame.
        return (f"{raw} ! x264enc tune=zerolatency speed-preset=ultrafast bitrate={args.kbps} "
                f"key-int-max={args.fps} ! video/x-h264,profile=baseline ! "
                "rtph264pay name=pay0 pt=96 config-interval=-1")
    if args.video == "h265":
        return (f"{raw} ! x265enc tune=zerolatency speed-preset=ultrafast bitrate={args.kbps} "
                f"key-int-max={args.fps} ! video/x-h265,profile=main ! "
                "rtph265pay name=pay0 pt=96 config-interval=-1")
    if args.video == "jpeg":
        return f"{raw} ! jpegenc quality=80 ! rtpjpegpay name=pay0 pt=26"
    if args.video == "mpeg4":
        # libav's MPEG-4 encoder refuses the time stamps a pipeline restarts with at PLAY, so
        # MPEG-4 comes from a file made beforehand (ffmpeg -c:v mpeg4 into MP4).
        if not args.file:
            raise SystemExit("--video mpeg4 needs --file CLIP.mp4")
        return (f"filesrc location={args.file} ! qtdemux ! mpeg4videoparse ! "
                "rtpmp4vpay name=pay0 pt=96")
    raise SystemExit(f"unknown video {args.video}")


def audio_branch(args):
    tone = (f"audiotestsrc is-live=true wave={args.wave} freq=440 ! "
            "audio/x-raw,rate=8000,channels=1,format=S16LE")
    if args.audio == "pcmu":
        return f"{tone} ! mulawenc ! rtppcmupay name=pay1"
    if args.audio == "pcma":
        return f"{tone} ! alawenc ! rtppcmapay name=pay1"
    if args.audio == "g726":
        return f"{tone} ! avenc_g726 bitrate=32000 ! rtpg726pay name=pay1 force-aal2=false"
    raise SystemExit(f"unknown audio {args.audio}")


def annex_b(data):
    """NAL units with 4-byte lengths (an encoder's avc or hvc1 output) with start codes."""
    out = bytearray()
    at = 0
    while at + 4 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        out += b"\x00\x00\x00\x01" + data[at + 4:at + 4 + length]
        at += 4 + length
    return bytes(out)


def log_sent(factory, args):
    out = open(args.sent_log, "w", buffering=1)
    codec = {"h264": "h264", "h265": "h265", "jpeg": "jpeg"}.get(args.video)
    medias = [0]

    def on_configure(_factory, media):
        medias[0] += 1
        number = medias[0]
        element = media.get_element()

        def probe(kind, pad, info):
            buffer = info.get_buffer()
            if kind == "video":
                ok, mapped = buffer.map(Gst.MapFlags.READ)
                if ok:
                    data = bytes(mapped.data)
                    buffer.unmap(mapped)
                    caps = pad.get_current_caps()
                    form = caps.get_structure(0).get_string("stream-format") if caps else None
                    if form in ("avc", "avc3", "hvc1", "hev1"):
                        data = annex_b(data)
                    out.write(f"{number} video {frame_key(codec, data)} {time.monotonic_ns()}\n")
            else:
                # An RTP packet: its payload after the 12-byte header (no CSRC, no extension).
                ok, mapped = buffer.map(Gst.MapFlags.READ)
                if ok:
                    digest = hashlib.sha1(bytes(mapped.data)[12:]).hexdigest()
                    out.write(f"{number} audio {digest} {time.monotonic_ns()}\n")
                    buffer.unmap(mapped)
            return Gst.PadProbeReturn.OK

        for name in ("pay0", "pay1"):
            pay = element.get_by_name(name)
            if pay is None:
                continue
            kind = "audio" if name == "pay1" or args.video == "none" else "video"
            if kind == "video" and codec is None:
                continue
            # A picture as the encoder made it; a voice frame as it leaves, one a packet.
            pad = pay.get_static_pad("sink" if kind == "video" else "src")
            pad.add_probe(Gst.PadProbeType.BUFFER, lambda pad, info, k=kind: probe(k, pad, info))
    factory.connect("media-configure", on_configure)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--video", default="h264", choices=["h264", "h265", "jpeg", "mpeg4", "none"])
    parser.add_argument("--intra-refresh", action="store_true",
                        help="H.264 with periodic intra refresh instead of key frames")
    parser.add_argument("--protocols", default="udp,tcp",
                        help="the lower transports offered: udp, tcp or both")
    parser.add_argument("--audio", default="none", choices=["none", "pcmu", "pcma", "g726"])
    parser.add_argument("--wave", default="sine", help="audiotestsrc's wave: sine, white-noise...")
    parser.add_argument("--path", default="/cam")
    parser.add_argument("--user", default="")
    parser.add_argument("--session-timeout", type=int, default=60)
    parser.add_argument("--width", type=int, default=320)
    parser.add_argument("--height", type=int, default=240)
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--kbps", type=int, default=512)
    parser.add_argument("--pattern", default="ball")
    parser.add_argument("--file", default="",
                        help="an MP4 clip to stream instead of the live pattern (H.264, MPEG-4)")
    parser.add_argument("--shared", action="store_true", help="one pipeline for all clients")
    parser.add_argument("--sent-log", default="",
                        help="a line per picture and sound buffer given to the payloaders")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    branches = []
    if args.video != "none":
        branches.append(video_branch(args))
    if args.audio != "none":
        branches.append(audio_branch(args))
    if not branches:
        raise SystemExit("neither video nor audio")
    launch = " ".join(branches)
    if args.video == "none":
        launch = launch.replace("name=pay1", "name=pay0")
    factory.set_launch(f"( {launch} )")
    factory.set_shared(args.shared)
    lower = GstRtsp.RTSPLowerTrans(0)
    for name in args.protocols.split(","):
        lower |= {"udp": GstRtsp.RTSPLowerTrans.UDP, "tcp": GstRtsp.RTSPLowerTrans.TCP}[name]
    factory.set_protocols(lower)

    if args.user:
        password = os.environ.get("GST_RTSP_PASSWORD", "")
        auth = GstRtspServer.RTSPAuth()
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        token = GstRtspServer.RTSPToken.new()
        token.set_string("media.factory.role", "user")
        auth.add_digest(args.user, password, token)
        server.set_auth(auth)
        factory.add_role_from_structure(Gst.Structure.from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
    if args.sent_log:
        log_sent(factory, args)
    server.get_mount_points().add_factory(args.path, factory)

    def on_client(_server, client):
        def on_session(_client, session):
            session.set_timeout(args.session_timeout)
        client.connect("new-session", on_session)
    server.connect("client-connected", on_client)

    # Sessions that are not kept alive end after their time-out, as on a real server.
    pool = server.get_session_pool()
    GLib.timeout_add(500, lambda: pool.cleanup() >= 0)

    if server.attach(None) == 0:
        raise SystemExit("cannot listen")
    print(f"listening on 127.0.0.1:{server.get_bound_port()}", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
