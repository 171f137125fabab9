#!/usr/bin/python3
"""How late our recordings began, for bench/record.sh: the frames each camera's stream had sent
before its recording's first frame, summed over the cameras.

    record_starts.py SENT_LOG CAMERA_OF_FILE_REGEX FILE...

SENT_LOG is vlnet-devsim's --sent-log (steady-clock nanoseconds, connection, frame); the files
are record files, each camera's found by the regular expression's first group on its path. A
record's time stamp is the same steady clock in milliseconds, cut to 32 bits. Which connection
is which camera is not known, but the sum of the delays is the sum of the cameras' first
recorded times less the sum of the connections' first sent times, whatever the pairing. Less a
frame's own way from the sender to the file (the median delay of the times paired in order,
where most cameras are on time) and at one frame every 40 ms, that is the frames sent before the
recordings began: an estimate, to a frame or two. Prints "late_frames F cameras C".
"""
import re
import struct
import sys

FRAME_MS = 40
HEADER = 39  # the file header; the first frame record's time stamp is 8 bytes into it


def main():
    sent_log, pattern, files = sys.argv[1], re.compile(sys.argv[2]), sys.argv[3:]
    first_sent = {}
    with open(sent_log) as log:
        for line in log:
            fields = line.split()
            if len(fields) == 3 and fields[1] not in first_sent:
                first_sent[fields[1]] = (int(fields[0]) // 1_000_000) & 0xFFFFFFFF
    first_recorded = {}
    for path in files:
        match = pattern.search(path)
        with open(path, "rb") as record:
            head = record.read(HEADER + 12)
        if not match or len(head) < HEADER + 12:
            continue
        (stamp,) = struct.unpack_from("<I", head, HEADER + 8)
        camera = match.group(1)
        first_recorded[camera] = min(stamp, first_recorded.get(camera, stamp))
    if not first_recorded or len(first_recorded) != len(first_sent):
        print("late_frames - cameras %d" % len(first_recorded))
        return
    recorded, sent = sorted(first_recorded.values()), sorted(first_sent.values())
    way = sorted(r - s for r, s in zip(recorded, sent))[len(sent) // 2]
    late_ms = sum(recorded) - sum(sent) - len(sent) * max(0, way)
    print("late_frames %d cameras %d" % (max(0, round(late_ms / FRAME_MS)), len(first_recorded)))


main()
