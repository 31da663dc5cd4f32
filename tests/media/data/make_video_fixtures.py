#!/usr/bin/env python3
"""Makes the movie fixtures of the media tests (run from anywhere; writes next to this script).

Every frame n of a counting movie has a gray 16x16 block at its top left of level 20 + 20 n, so that a test
tells which frame is shown from one pixel, whatever the codec's loss; the rest is a still pattern, so that
the encoders make inter frames between key frames. Needs ffmpeg (Theora and WebM) and cjpeg (the JPEG frames
of the MJA files); the MJA container itself is written here.

  count.mja     16x12, 10 fps, 5 frames, no masks
  masked.mja    16x12, 10 fps, 3 frames, each with a grayscale mask of level 50 + 60 n
  count.ogv     Theora 40x30 (a picture smaller than its 48x32 frame), 10 fps, 10 frames, key frame every 4
  count_m.ogv   its alpha movie: level 250 - 20 n
  color.ogv     Theora 16x16, one frame of Y 100, Cb 90, Cr 200
  sound.ogv     count.ogv's first 5 frames with a Vorbis sound track beside them
  movie.webm    VP8 64x48, 10 fps, 10 frames, with 1 s of 440 Hz Vorbis stereo at 44100 Hz
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def level(n):
    return 20 + 20 * n


def cjpeg(header, pixels, grayscale):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "frame.pnm")
        with open(source, "wb") as out:
            out.write(header + pixels)
        args = ["cjpeg", "-quality", "95"]
        if grayscale:
            args.append("-grayscale")
        return subprocess.run(args + [source], check=True, capture_output=True).stdout


def gray_frame(width, height, value):
    return cjpeg(b"P6\n%d %d\n255\n" % (width, height), bytes([value]) * (width * height * 3), False)


def mask_frame(width, height, value):
    return cjpeg(b"P5\n%d %d\n255\n" % (width, height), bytes([value]) * (width * height), True)


def write_mja(name, fps, frames, masks=None):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(b"MJA" + bytes([1 if masks else 0]) + struct.pack("<I", fps))
        for i, frame in enumerate(frames):
            out.write(struct.pack("<I", len(frame)) + frame)
            if masks:
                out.write(struct.pack("<I", len(masks[i])) + masks[i])


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def counting_video(size, frames, lum):
    """A lavfi input of frames frames at 10 fps: a still pattern with a 16x16 block at the top left whose luma
    follows lum (N is the frame number). The pattern keeps the encoders making inter frames."""
    block = "if(lt(X,16)*lt(Y,16),%s,128+40*sin(X/3)*cos(Y/5))" % lum
    return ["-f", "lavfi", "-i", "color=c=black:s=%s:r=10:d=%g,format=yuv420p,geq=lum='%s':cb=128:cr=128"
            % (size, frames / 10.0, block)]


def main():
    write_mja("count.mja", 10, [gray_frame(16, 12, level(n)) for n in range(5)])
    write_mja("masked.mja", 10, [gray_frame(16, 12, level(n)) for n in range(3)],
              [mask_frame(16, 12, 50 + 60 * n) for n in range(3)])
    theora = ["-c:v", "libtheora", "-q:v", "10", "-g", "4"]
    ffmpeg(*counting_video("40x30", 10, "20+20*N"), *theora, os.path.join(HERE, "count.ogv"))
    ffmpeg(*counting_video("40x30", 10, "250-20*N"), *theora, os.path.join(HERE, "count_m.ogv"))
    ffmpeg("-f", "lavfi", "-i", "color=c=black:s=16x16:r=10:d=0.1,format=yuv420p,geq=lum=100:cb=90:cr=200",
           *theora, os.path.join(HERE, "color.ogv"))
    ffmpeg(*counting_video("40x30", 5, "20+20*N"),
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=0.5",
           *theora, "-c:a", "libvorbis", "-shortest", os.path.join(HERE, "sound.ogv"))
    ffmpeg(*counting_video("64x48", 10, "20+20*N"),
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
           "-ac", "2", "-c:v", "libvpx", "-b:v", "200k", "-c:a", "libvorbis", "-shortest",
           os.path.join(HERE, "movie.webm"))


if __name__ == "__main__":
    main()
