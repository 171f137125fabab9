#!/usr/bin/env python3
"""Runs a program of the Windows build under wine64 as its Linux twin runs: the same arguments
and environment, standard output and error kept apart with Linux line ends, and its exit status.
Paths such as /tmp/x reach the program as they are: wine finds them on the drive that maps /.
SIGTERM or SIGINT reaches the program as Ctrl-C, a Windows program's way of being asked to stop
(wine would end it at once on SIGTERM). The Linux tests name ALSA's null device as the sound
device (VLNET_AUDIO_DEVICE=null): here the program gets wine's default device, which ALSA's
configuration makes the null device.
    wine_run.py PROGRAM.exe [ARGUMENTS...]
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading

WINE = "/usr/lib/wine/wine64"  # the wine wrapper would try the 32-bit loader first


def copy(source, target):
    for line in iter(source.readline, b""):
        target.write(line.replace(b"\r\n", b"\n"))
        target.flush()


def main():
    environment = dict(os.environ)
    environment.setdefault("WINEDEBUG", "-all")
    configuration = None
    if environment.get("VLNET_AUDIO_DEVICE") == "null":
        configuration = tempfile.NamedTemporaryFile("w", suffix=".conf")
        configuration.write("</usr/share/alsa/alsa.conf>\n"
                            "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" }\n")
        configuration.flush()
        environment["ALSA_CONFIG_PATH"] = configuration.name
        environment["VLNET_AUDIO_DEVICE"] = "default"
    child = subprocess.Popen([WINE, *sys.argv[1:]], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=environment)
    for stop in (signal.SIGTERM, signal.SIGINT):
        signal.signal(stop, lambda *_: child.send_signal(signal.SIGINT))
    streams = [threading.Thread(target=copy, args=(child.stdout, sys.stdout.buffer)),
               threading.Thread(target=copy, args=(child.stderr, sys.stderr.buffer))]
    for stream in streams:
        stream.start()
    status = child.wait()
    for stream in streams:
        stream.join()
    sys.exit(status)


if __name__ == "__main__":
    main()
