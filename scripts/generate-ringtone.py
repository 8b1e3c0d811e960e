#!/usr/bin/env python3
"""Writes the ring tone of incoming calls, src/gui/theme/call-notification.wav
(resource ":/client/theme/call-notification.wav").

One ring of five seconds: two soft two-note chimes, then silence, so that the
call window's nine repetitions ring for about 45 seconds. Mono, 16-bit PCM at
16 kHz, which every playback back end reads. The file is committed; run this
again after changing the sound.

Usage: scripts/generate-ringtone.py [OUTPUT]
"""

import math
import os
import struct
import sys
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src", "gui", "theme", "call-notification.wav")

RATE = 16000
LENGTH = 5.0
# (start in seconds, frequency in Hz, duration in seconds)
NOTES = [(0.00, 784.0, 0.45), (0.22, 1047.0, 0.60), (1.10, 784.0, 0.45), (1.32, 1047.0, 0.60)]


def sample(t):
    value = 0.0
    for start, frequency, duration in NOTES:
        local = t - start
        if 0.0 <= local < duration:
            # A bell: a quick attack, an exponential decay and a soft overtone.
            envelope = min(1.0, local / 0.01) * math.exp(-local * 5.0)
            value += envelope * (math.sin(2 * math.pi * frequency * local) + 0.3 * math.sin(4 * math.pi * frequency * local))
    return value * 0.35


def main():
    frames = bytearray()
    for i in range(int(RATE * LENGTH)):
        value = max(-1.0, min(1.0, sample(i / RATE)))
        frames += struct.pack("<h", int(value * 32767))
    with wave.open(OUTPUT, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
