#!/usr/bin/env python3
"""Frames through the standard channel of a Windows program under Wine,
started as a browser starts a native-messaging host (cmd /c): lengths whose
bytes are a line feed, a carriage return or the old end-of-file mark, and
bodies full of them, must come back byte for byte, also when the program
waits for each frame with a time limit (as the browser host waits for the
next call); a wait with no input ends at its limit.

Usage: std_channel_frames_test.py WINE-RUN PREFIX ECHO-EXE
"""
import struct
import subprocess
import sys
import time

wine_run, prefix, echo = sys.argv[1:4]
lengths = [0x0A, 0x0D, 0x1A, 0x0D0A, 0x0A1A, 0x1A0D0A, 0]
frames = b""
for n in lengths:
    body = bytes(b"\r\n\x1a"[i % 3] for i in range(n))
    frames += struct.pack("<I", n) + body
exe = "Z:" + echo.replace("/", "\\")
failures = []


def run(*args, stdin=frames):
    r = subprocess.run([wine_run, prefix, "cmd", "/c", exe, *args], input=stdin, capture_output=True)
    if r.returncode != 0 or r.stdout != frames:
        failures.append("%s: exit %d; %d bytes back of %d; first difference at %s\n%s" % (
            " ".join(args) or "no wait", r.returncode, len(r.stdout), len(frames),
            next((i for i, (a, b) in enumerate(zip(r.stdout, frames)) if a != b), "the end"),
            r.stderr.decode(errors="replace")[-2000:]))


run()
run("--wait", "30000")

# A frame that comes after the wait has begun is read whole; then nothing
# comes on an open pipe, and the wait ends at its limit (exit 5).
p = subprocess.Popen([wine_run, prefix, "cmd", "/c", exe, "--wait", "3000"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
time.sleep(1.5)
first = struct.pack("<I", 0x0A) + b"\n" * 0x0A
p.stdin.write(first)
p.stdin.flush()
try:
    p.wait(timeout=90)  # standard input stays open (communicate would close it)
except subprocess.TimeoutExpired:
    p.kill()
    failures.append("an idle wait never ended")
p.stdin.close()
out = p.stdout.read()
if p.returncode != 5 or out != first:
    failures.append("idle wait: exit %s, %r back" % (p.returncode, out))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
