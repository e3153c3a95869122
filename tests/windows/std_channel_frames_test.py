#!/usr/bin/env python3
"""Frames through the standard channel of a Windows program under Wine,
started as a browser starts a native-messaging host (cmd /c): lengths whose
bytes are a line feed, a carriage return or the old end-of-file mark, and
bodies full of them, must come back byte for byte.

Usage: std_channel_frames_test.py WINE-RUN PREFIX ECHO-EXE
"""
import struct
import subprocess
import sys

wine_run, prefix, echo = sys.argv[1:4]
lengths = [0x0A, 0x0D, 0x1A, 0x0D0A, 0x0A1A, 0x1A0D0A, 0]
frames = b""
for n in lengths:
    body = bytes(b"\r\n\x1a"[i % 3] for i in range(n))
    frames += struct.pack("<I", n) + body
exe = "Z:" + echo.replace("/", "\\")
r = subprocess.run([wine_run, prefix, "cmd", "/c", exe], input=frames, capture_output=True)
ok = r.returncode == 0 and r.stdout == frames
if not ok:
    print("exit %d; %d bytes back of %d; first difference at %s" % (
        r.returncode, len(r.stdout), len(frames),
        next((i for i, (a, b) in enumerate(zip(r.stdout, frames)) if a != b), "the end")))
    print(r.stderr.decode(errors="replace")[-2000:])
sys.exit(0 if ok else 1)
