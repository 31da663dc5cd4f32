#!/usr/bin/env python3
"""Writes the PNG and PSD files the image loader tests read, into the folder given as the only argument.

Every decodable image NAME.png or NAME.psd has NAME.expect beside it: the surface the loader must make,
as three little-endian 32-bit numbers (width, height, surface type) followed by the rows, 1 byte per
pixel for type 0 and 4 bytes (blue, green, red, alpha) for the others. The expected pixels are worked out
here, from the samples written, independently of the decoders. Files named bad-* must fail to load."""
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------------------
# PNG


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prior, bpp):
    """One row filtered with the given filter type (0 none, 1 sub, 2 up, 3 average, 4 paeth)."""
    out = bytearray([kind])
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i] if prior else 0
        c = prior[i - bpp] if prior and i >= bpp else 0
        predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def pack_row(samples, depth):
    """Samples of one row at the given bit depth, most significant bits first, padded to a byte."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(samples), per_byte):
        value = 0
        group = samples[i:i + per_byte]
        for s in group:
            value = value << depth | s
        value <<= depth * (per_byte - len(group))
        out.append(value)
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_bytes(width, height, color_type, depth, pixels, channels, interlace=False, palette=None, trns=None,
              texts_before=(), texts_after=(), extra_before_idat=()):
    """pixels[y][x] is a tuple of channel samples. Rows use the filter types in turn."""
    bpp = max(1, channels * depth // 8)

    def image_rows(xs, ys):
        raw = b""
        prior = None
        for n, y in enumerate(ys):
            row = pack_row([s for x in xs for s in pixels[y][x]], depth)
            raw += filter_row(n % 5, row, prior, bpp)
            prior = row
        return raw

    if interlace:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, width, dx))
            ys = list(range(y0, height, dy))
            if xs and ys:
                raw += image_rows(xs, ys)
    else:
        raw = image_rows(list(range(width)), list(range(height)))
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0))
    for keyword, text in texts_before:
        out += chunk(b"tEXt", keyword + b"\0" + text)
    for kind, body in extra_before_idat:
        out += chunk(kind, body)
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", bytes(trns))
    data = zlib.compress(raw, 9)
    # Two IDAT chunks, as encoders that stream their output write them.
    half = len(data) // 2
    out += chunk(b"IDAT", data[:half]) + chunk(b"IDAT", data[half:])
    for keyword, text in texts_after:
        out += chunk(b"tEXt", keyword + b"\0" + text)
    out += chunk(b"IEND", b"")
    return out


def expect(width, height, surface_type, rows):
    return struct.pack("<III", width, height, surface_type) + b"".join(rows)


def sample(x, y, k, maximum):
    """A pattern that differs per pixel and per channel; 16-bit samples differ in both bytes."""
    base = x * 37 + y * 91 + k * 53 + x * y * 7
    if maximum == 65535:
        return (base % 256) << 8 | (base * 7 + 3) % 256
    return base % (maximum + 1)


def gray_case(width, height, depth, interlace=False):
    maximum = (1 << depth) - 1
    pixels = [[(sample(x, y, 0, maximum),) for x in range(width)] for y in range(height)]
    if depth <= 8:
        scale = 255 // maximum
        rows = [bytes(pixels[y][x][0] * scale for x in range(width)) for y in range(height)]
    else:
        rows = [bytes(pixels[y][x][0] >> 8 for x in range(width)) for y in range(height)]
    return png_bytes(width, height, 0, depth, pixels, 1, interlace), expect(width, height, 0, rows)


def eight(value, depth):
    return value >> 8 if depth == 16 else value


def rgb_case(width, height, depth, alpha, interlace=False):
    maximum = (1 << depth) - 1
    channels = 4 if alpha else 3
    pixels = [[tuple(sample(x, y, k, maximum) for k in range(channels)) for x in range(width)]
              for y in range(height)]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            p = [eight(v, depth) for v in pixels[y][x]]
            row += bytes([p[2], p[1], p[0], p[3] if alpha else 255])
        rows.append(bytes(row))
    color_type = 6 if alpha else 2
    return (png_bytes(width, height, color_type, depth, pixels, channels, interlace),
            expect(width, height, 2 if alpha else 1, rows))


def gray_alpha_case(width, height, depth):
    maximum = (1 << depth) - 1
    pixels = [[(sample(x, y, 0, maximum), sample(x, y, 1, maximum)) for x in range(width)] for y in range(height)]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            g, a = (eight(v, depth) for v in pixels[y][x])
            row += bytes([g, g, g, a])
        rows.append(bytes(row))
    return png_bytes(width, height, 4, depth, pixels, 2), expect(width, height, 2, rows)


def palette_case(width, height, depth, trns=None, interlace=False):
    count = 1 << depth
    palette = [((i * 97) % 256, (i * 29 + 7) % 256, (255 - i * 13) % 256) for i in range(count)]
    pixels = [[(sample(x, y, 0, count - 1),) for x in range(width)] for y in range(height)]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            i = pixels[y][x][0]
            r, g, b = palette[i]
            a = trns[i] if trns is not None and i < len(trns) else 255
            row += bytes([b, g, r, a])
        rows.append(bytes(row))
    surface_type = 2 if trns else 1
    return (png_bytes(width, height, 3, depth, pixels, 1, interlace, palette, trns),
            expect(width, height, surface_type, rows))


def png_cases():
    cases = {}
    for depth in (1, 2, 4, 8, 16):
        cases["gray%d" % depth] = gray_case(13, 7, depth)
    cases["gray4-interlaced"] = gray_case(11, 9, 4, interlace=True)
    for depth in (8, 16):
        cases["rgb%d" % depth] = rgb_case(9, 6, depth, alpha=False)
        cases["rgba%d" % depth] = rgb_case(9, 6, depth, alpha=True)
        cases["graya%d" % depth] = gray_alpha_case(7, 5, depth)
    cases["rgba8-interlaced"] = rgb_case(13, 11, 8, alpha=True, interlace=True)
    cases["rgb16-interlaced"] = rgb_case(3, 2, 16, alpha=False, interlace=True)
    for depth in (1, 2, 4, 8):
        cases["palette%d" % depth] = palette_case(10, 6, depth)
    cases["palette8-trns"] = palette_case(10, 6, 8, trns=[0, 128, 255, 7, 200])
    cases["palette4-trns-interlaced"] = palette_case(9, 9, 4, trns=[10, 20, 30], interlace=True)
    cases["pixel1x1"] = rgb_case(1, 1, 8, alpha=True)
    return cases


def png_comment_files():
    pixels = [[(1, 2, 3)] * 2] * 2
    files = {}
    files["comments.png"] = png_bytes(
        2, 2, 2, 8, pixels, 3,
        texts_before=[(b"Title", b"first"), (b"Author", b"someone")],
        texts_after=[(b"Title", b"second"), (b"Empty", b"")],
        extra_before_idat=[(b"zTXt", b"Hidden\0\0" + zlib.compress(b"compressed")),
                           (b"iTXt", b"Intl\0\0\0\0\0text")])
    whole = files["comments.png"]
    files["bad-no-iend.png"] = whole[:-12]
    # A tEXt chunk whose length runs past the end of the file.
    files["bad-text-length.png"] = whole[:33] + struct.pack(">I", 0x7FFFFFF0) + b"tEXtKey\0value"
    return files


def bad_pngs():
    good, _ = rgb_case(16, 16, 8, alpha=True)
    files = {}
    # Ends inside the image data.
    files["bad-truncated.png"] = good[:len(good) - 40]
    files["bad-signature.png"] = b"\x89PNX" + good[4:]
    # A header claiming 100000 x 100000 pixels in front of a few bytes of data.
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)
    files["bad-huge.png"] = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                             chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b""))
    # An ancillary chunk claiming nearly 2 GiB in a file of a few hundred bytes.
    ihdr_end = good.index(b"IDAT") - 4
    files["bad-chunk-length.png"] = good[:ihdr_end] + struct.pack(">I", 0x7FFFFFF0) + b"zTXtHidden\0\0" + bytes(64)
    # A bit depth that RGB does not have.
    ihdr = struct.pack(">IIBBBBB", 4, 4, 4, 2, 0, 0, 0)
    files["bad-depth.png"] = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                              chunk(b"IDAT", zlib.compress(b"\0" * 12)) + chunk(b"IEND", b""))
    # Image data that inflates to garbage.
    body = good[:good.index(b"IDAT") + 4]
    files["bad-data.png"] = body + b"\x55" * 200
    return files


# ---------------------------------------------------------------------------------------------------------
# PSD


def packbits(data):
    """PackBits as PSD writers use it: runs of 3 or more repeat, the rest is copied literally."""
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 3:
            out += bytes([257 - run, data[i]])
            i += run
            continue
        start = i
        while i < len(data) and i - start < 128:
            if i + 2 < len(data) and data[i] == data[i + 1] == data[i + 2]:
                break
            i += 1
        out += bytes([i - start - 1]) + data[start:i]
    return bytes(out)


def trunc_div(n, d):
    q = abs(n) // abs(d)
    return q if (n >= 0) == (d > 0) else -q


def finish_pixels(pixels, has_alpha):
    """The loader's matte removal and opacity rules, applied to rows of [b, g, r, a]."""
    if has_alpha and any(p[3] for row in pixels for p in row):
        for row in pixels:
            for p in row:
                a = p[3]
                if 1 <= a <= 254:
                    for c in range(3):
                        p[c] = max(0, min(255, trunc_div((p[c] - 255) * 256, a) + 255))
    else:
        for row in pixels:
            for p in row:
                p[3] = 255
    return [b"".join(bytes(p) for p in row) for row in pixels]


CHANNEL_BYTE = {0: 2, 1: 1, 2: 0, 3: 3, -1: 3, -2: 3}


def psd_header(channels, width, height, depth=8, mode=3):
    return (b"8BPS" + struct.pack(">H", 1) + b"\0" * 6 + struct.pack(">HIIHH", channels, height, width, depth, mode) +
            struct.pack(">I", 0) + struct.pack(">I", 4) + b"resx")


def channel_planes(width, height, channels, seed):
    planes = []
    for c in range(channels):
        plane = bytearray()
        for y in range(height):
            for x in range(width):
                # Flat stretches, so that PackBits has runs to repeat.
                plane.append(((x // 3) * 40 + y * 17 + c * 71 + seed) % 256)
        planes.append(bytes(plane))
    return planes


def merged_psd(width, height, planes, rle, ids=None):
    channels = len(planes)
    out = psd_header(channels, width, height) + struct.pack(">I", 0)
    if rle:
        rows = [[packbits(p[y * width:(y + 1) * width]) for y in range(height)] for p in planes]
        out += struct.pack(">H", 1)
        out += b"".join(struct.pack(">H", len(r)) for channel in rows for r in channel)
        out += b"".join(r for channel in rows for r in channel)
    else:
        out += struct.pack(">H", 0) + b"".join(planes)
    pixels = [[[0, 0, 0, 0] for _ in range(width)] for _ in range(height)]
    for c, plane in enumerate(planes):
        byte = CHANNEL_BYTE[(ids or list(range(channels)))[c]]
        for y in range(height):
            for x in range(width):
                pixels[y][x][byte] = plane[y * width + x]
    return out, pixels


def psd_cases():
    cases = {}
    w, h = 150, 4  # wider than one PackBits run
    planes = channel_planes(w, h, 3, 0)
    data, pixels = merged_psd(w, h, planes, rle=False)
    cases["merged-raw-rgb"] = (data, expect(w, h, 1, finish_pixels(pixels, False)))
    data, pixels = merged_psd(w, h, planes, rle=True)
    cases["merged-rle-rgb"] = (data, expect(w, h, 1, finish_pixels(pixels, False)))

    w, h = 5, 3
    planes = [bytearray(p) for p in channel_planes(w, h, 4, 9)]
    # The worked example: alpha 128 with stored colour 255 stays 255, with 128 becomes 1.
    planes[0][0], planes[1][0], planes[2][0], planes[3][0] = 255, 128, 0, 128
    planes[3][1] = 0
    planes[3][2] = 255
    planes = [bytes(p) for p in planes]
    data, pixels = merged_psd(w, h, planes, rle=True)
    cases["merged-rle-alpha"] = (data, expect(w, h, 2, finish_pixels(pixels, True)))

    planes = channel_planes(w, h, 3, 4) + [bytes(w * h)]
    data, pixels = merged_psd(w, h, planes, rle=False)
    cases["merged-all-transparent"] = (data, expect(w, h, 2, finish_pixels(pixels, True)))
    return cases


def layer_record(top, left, bottom, right, channels, key, opacity, name, extra_blocks=b"", mask_data=b""):
    record = struct.pack(">iiiiH", top, left, bottom, right, len(channels))
    for channel_id, data in channels:
        record += struct.pack(">hI", channel_id, len(data))
    record += b"8BIM" + key + bytes([opacity, 0, 0, 0])
    name_field = bytes([len(name)]) + name
    name_field += b"\0" * ((4 - len(name_field) % 4) % 4)
    extra = struct.pack(">I", len(mask_data)) + mask_data + struct.pack(">I", 0) + name_field + extra_blocks
    return record + struct.pack(">I", len(extra)) + extra


def channel_data(plane, width, height, rle):
    if not rle:
        return struct.pack(">H", 0) + plane
    rows = [packbits(plane[y * width:(y + 1) * width]) for y in range(height)]
    return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(r)) for r in rows) + b"".join(rows)


def layered_psd(layers, count_sign=1, width=40, height=30):
    records = b""
    data = b""
    for layer in layers:
        records += layer_record(*layer["record"])
        data += b"".join(d for _, d in layer["record"][4])
    info = struct.pack(">h", count_sign * len(layers)) + records + data
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    merged = struct.pack(">H", 0) + bytes(3 * width * height)
    return psd_header(3, width, height) + struct.pack(">I", len(section)) + section + merged


def layer_with_pixels(top, left, width, height, ids, key, opacity, name, rle, seed, extra=b"", mask_data=b""):
    planes = channel_planes(width, height, len(ids), seed)
    if -1 in ids:
        alpha = bytearray(planes[ids.index(-1)])
        alpha[0], alpha[1] = 128, 0
        planes[ids.index(-1)] = bytes(alpha)
    channels = [(i, channel_data(p, width, height, rle)) for i, p in zip(ids, planes)]
    pixels = [[[0, 0, 0, 0] for _ in range(width)] for _ in range(height)]
    for i, plane in zip(ids, planes):
        for y in range(height):
            for x in range(width):
                pixels[y][x][CHANNEL_BYTE[i]] = plane[y * width + x]
    surface_type = 1 if len(ids) == 3 else 2
    rows = finish_pixels(pixels, len(ids) == 4)
    return {"record": (top, left, top + height, left + width, channels, key, opacity, name, extra, mask_data),
            "expect": expect(width, height, surface_type, rows)}


def psd_layer_files():
    files = {}
    one = layer_with_pixels(3, 5, 7, 4, [-1, 0, 1, 2], b"mul ", 128, b"layer one", True, 1,
                            extra=b"8BIMluni" + struct.pack(">I", 4) + b"\0\0\0\0")
    two = layer_with_pixels(-2, 10, 130, 2, [0, 1, 2], b"scrn", 255, b"second", False, 2,
                            mask_data=bytes(20))
    empty = {"record": (0, 0, 0, 0, [(i, struct.pack(">H", 0)) for i in (-1, 0, 1, 2)], b"norm", 0, b"", b"",
                        b"")}
    files["layers.psd"] = layered_psd([one, two, empty], count_sign=-1)
    # Cut inside the second layer's channel data.
    files["bad-layers-truncated.psd"] = files["layers.psd"][:-(3 * 40 * 30 + 40 + 260)]
    files["layers-1.expect"] = one["expect"]
    files["layers-2.expect"] = two["expect"]
    masked = layer_with_pixels(0, 0, 3, 3, [-1, 0, 1, 2, -2], b"norm", 255, b"masked", False, 3)
    files["bad-layers-mask.psd"] = layered_psd([one, masked])
    wrong = layer_with_pixels(0, 0, 3, 3, [0, 1, 2], b"norm", 255, b"zip", False, 4)
    record = list(wrong["record"])
    record[4] = [(i, struct.pack(">H", 2) + d[2:]) for i, d in record[4]]
    wrong["record"] = tuple(record)
    files["bad-layers-compression.psd"] = layered_psd([one, wrong])
    # A layer claiming 30000 x 30000 pixels with a few bytes of channel data.
    huge = {"record": (0, 0, 30000, 30000, [(i, struct.pack(">H", 1) + bytes(8)) for i in (0, 1, 2)], b"norm", 255,
                       b"huge", b"", b"")}
    files["bad-layers-huge.psd"] = layered_psd([huge])
    return files


def bad_psds():
    files = {}
    planes = channel_planes(6, 6, 3, 0)
    good, _ = merged_psd(6, 6, planes, rle=True)
    files["bad-truncated.psd"] = good[:-10]
    files["bad-depth.psd"] = psd_header(3, 6, 6, depth=16) + struct.pack(">I", 0) + struct.pack(">H", 0) + bytes(216)
    files["bad-mode.psd"] = psd_header(3, 6, 6, mode=4) + struct.pack(">I", 0) + struct.pack(">H", 0) + bytes(108)
    files["bad-channels.psd"] = psd_header(2, 6, 6) + struct.pack(">I", 0) + struct.pack(">H", 0) + bytes(72)
    files["bad-compression.psd"] = psd_header(3, 6, 6) + struct.pack(">I", 0) + struct.pack(">H", 2) + bytes(108)
    # 100000 x 100000 pixels claimed by a file of a few hundred bytes.
    files["bad-huge.psd"] = (psd_header(4, 100000, 100000) + struct.pack(">I", 0) + struct.pack(">H", 1) +
                             bytes(400))
    return files


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (image, expected) in png_cases().items():
        write(folder, name + ".png", image)
        write(folder, name + ".expect", expected)
    for name, (image, expected) in psd_cases().items():
        write(folder, name + ".psd", image)
        write(folder, name + ".expect", expected)
    for files in (png_comment_files(), bad_pngs(), psd_layer_files(), bad_psds()):
        for name, data in files.items():
            write(folder, name, data)
    write(folder, "stamp", b"")


if __name__ == "__main__":
    main()
