"""A coded picture's identity whatever the way over RTP and into a record file did to it: the
same key for what a server's encoder made and what the recorder wrote. H.264 and H.265: the
picture's slices (start codes, delimiters, parameter sets and SEI, which a client may add or
drop, left out); JPEG: the entropy-coded data after the start of scan (the client rebuilds the
headers), up to its end marker."""
import hashlib


def _units(frame):
    starts = []
    i = 0
    while True:
        i = frame.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(frame)
        while end > start and frame[end - 1] == 0:
            end -= 1
        if end > start:
            yield frame[start:end]


def _jpeg_scan(frame):
    sos = frame.find(b"\xff\xda")
    if sos < 0 or sos + 4 > len(frame):
        return b""
    begin = sos + 2 + int.from_bytes(frame[sos + 2:sos + 4], "big")
    end = len(frame)
    while end > begin and frame[end - 1] in (0, 0xff):
        end -= 1
    if frame[end - 2:end] == b"\xff\xd9":
        end -= 2
    while end > begin and frame[end - 1] in (0, 0xff):
        end -= 1
    return frame[begin:end]


def frame_key(codec, frame):
    """codec: "h264", "h265" or "jpeg"; frame: the picture's bytes. A hex digest, or "" when the
    bytes hold no picture."""
    digest = hashlib.sha1()
    found = False
    if codec == "jpeg":
        scan = _jpeg_scan(frame)
        digest.update(scan)
        found = bool(scan)
    else:
        for unit in _units(frame):
            if codec == "h264":
                vcl = 1 <= (unit[0] & 0x1f) <= 5
            else:
                vcl = ((unit[0] >> 1) & 0x3f) < 32
            if vcl:
                digest.update(len(unit).to_bytes(4, "big"))
                digest.update(unit)
                found = True
    return digest.hexdigest() if found else ""
