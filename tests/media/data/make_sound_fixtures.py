#!/usr/bin/env python3
"""Makes the sound fixtures of the media tests (run from anywhere; writes beside this script).

WAVE files come from Python's wave module, each with the raw PCM of its data chunk beside it (.raw), which
the reader must give back byte for byte. Ogg Vorbis files are encoded by oggenc (vorbis-tools) from WAVE
files made here, with a fixed stream serial so that the output does not change between runs; oggdec decodes
each one to raw 16-bit little-endian PCM (.ref.raw), the independent decode that the reader is compared with.
Needs oggenc and oggdec only to make the files; the tests read the committed results.
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def tone_frames(rate, channels, bits, seconds, frequencies):
    """Interleaved samples of one sine per channel, with a slow ramp so that no two periods are alike."""
    count = int(rate * seconds)
    out = bytearray()
    for n in range(count):
        ramp = 0.3 + 0.6 * n / count
        for c in range(channels):
            value = ramp * math.sin(2 * math.pi * frequencies[c] * n / rate)
            if bits == 8:
                out += struct.pack('<B', max(0, min(255, int(round(128 + 127 * value)))))
            else:
                out += struct.pack('<h', max(-32768, min(32767, int(round(32767 * value)))))
    return bytes(out)


def write_wave(path, rate, channels, bits, data):
    with wave.open(path, 'wb') as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(data)


def make_wave(name, rate, channels, bits, seconds, frequencies):
    data = tone_frames(rate, channels, bits, seconds, frequencies)
    write_wave(os.path.join(HERE, name + '.wav'), rate, channels, bits, data)
    with open(os.path.join(HERE, name + '.raw'), 'wb') as f:
        f.write(data)


def make_vorbis(name, rate, channels, seconds, frequencies, serial):
    data = tone_frames(rate, channels, 16, seconds, frequencies)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, 'source.wav')
        write_wave(source, rate, channels, 16, data)
        target = os.path.join(HERE, name + '.ogg')
        subprocess.run(['oggenc', '-Q', '-q', '2', '-s', str(serial), '-o', target, source], check=True)
        subprocess.run(['oggdec', '-Q', '-R', '-b', '16', '-e', '0', '-s', '1', '-o',
                        os.path.join(HERE, name + '.ref.raw'), target], check=True)


def main():
    make_wave('stereo16', 44100, 2, 16, 0.25, [440.0, 660.0])
    make_wave('mono8', 11025, 1, 8, 0.25, [300.0])
    make_vorbis('music', 22050, 2, 0.5, [440.0, 550.0], 1001)
    # An intro and its loop part.
    make_vorbis('theme_a', 22050, 1, 0.3, [330.0], 1002)
    make_vorbis('theme_b', 22050, 1, 0.2, [495.0], 1003)


if __name__ == '__main__':
    main()
