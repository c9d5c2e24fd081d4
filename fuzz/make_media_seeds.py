#!/usr/bin/python3
"""Writes the seed corpora of the media fuzzers under fuzz/corpus/: tiny valid
files of each format the renderer reads (Pillow, heif-enc, cjxl, tiffcp,
ffmpeg), and inputs for the fuzzers that read their values through libFuzzer's
FuzzedDataProvider, laid out the way it consumes them.

  fuzz/make_media_seeds.py    (from the top of the tree; rewrites the seeds)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vxapi"))
from still_fixtures import add_heif_property, base, exif  # noqa: E402

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")

# open_media_fuzzer: the extension its last byte picks (low three bits).
EXTENSIONS = ["", ".jpg", ".png", ".webp", ".tif", ".heic", ".avif", ".jxl"]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def media_files(folder):
    """name -> bytes of each tiny file; every picture is 8 x 8 or smaller."""
    picture = base(8, 8)
    plain = os.path.join(folder, "plain.png")
    picture.save(plain)
    made = {}

    def keep(name, path=None):
        made[name] = open(path or os.path.join(folder, name), "rb").read()

    picture.save(os.path.join(folder, "orientation_6.jpg"), "JPEG", quality=50, exif=exif(6))
    picture.save(os.path.join(folder, "progressive.jpg"), "JPEG", quality=50, progressive=True)
    picture.save(os.path.join(folder, "orientation_6.png"), "PNG", exif=exif(6))
    Image.fromarray(numpy.arange(64, dtype=numpy.uint16).reshape(8, 8) * 1000).save(
        os.path.join(folder, "grey_16.png"))
    picture.save(os.path.join(folder, "orientation_6.webp"), "WEBP", lossless=True, exif=exif(6))
    # RIFF pads a chunk of odd length (this EXIF, this last XMP) with a byte it
    # does not count.
    picture.save(os.path.join(folder, "odd_exif.webp"), "WEBP", quality=30, exif=exif(6) + b"\0")
    picture.save(os.path.join(folder, "odd_xmp_last.webp"), "WEBP", quality=30,
                 xmp=b'<x:xmpmeta xmlns:x="adobe:ns:meta/"/>')
    picture.save(os.path.join(folder, "orientation_8.tif"), "TIFF", tiffinfo={0x0112: 8})
    run("tiffcp", "-t", "-w", "16", "-l", "16", os.path.join(folder, "orientation_8.tif"),
        os.path.join(folder, "tiled.tif"))
    Image.fromarray(numpy.linspace(0, 1, 16, dtype=numpy.float32).reshape(4, 4), "F").save(
        os.path.join(folder, "float.tif"), "TIFF")
    picture.save(os.path.join(folder, "still.gif"), "GIF")
    picture.save(os.path.join(folder, "still.bmp"), "BMP")
    for name, codec, prop in (("turned.heic", [], (b"irot", bytes([1]))),
                              ("mirrored.avif", ["-A"], (b"imir", bytes([0])))):
        out = os.path.join(folder, name)
        run("heif-enc", *codec, "-q", "30", plain, "-o", out)
        add_heif_property(out, *prop)
    run("cjxl", "-d", "0", plain, os.path.join(folder, "lossless.jxl"))
    run("cjxl", "-d", "1", "--container=1", plain, os.path.join(folder, "boxed.jxl"))
    # x264 states its settings in a message of its own; only the picture stays.
    run("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16:r=1:d=1", "-c:v", "libx264",
        "-preset", "ultrafast", "-bsf:v", "filter_units=remove_types=6", "-fflags", "+bitexact",
        os.path.join(folder, "one_frame.mp4"))
    for name in sorted(os.listdir(folder)):
        if name != "plain.png":
            keep(name)
    return made


def exif_blobs():
    """EXIF as other containers carry it: a bare TIFF header, with and without
    the "Exif" prefix, in both byte orders."""
    little = b"II*\x00" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + b"\0\0\0\0"
    return {"exif_little.bin": little, "exif_big.bin": exif(3)[6:], "exif_prefixed.bin": exif(7)}


class Provider:
    """Lays values out for FuzzedDataProvider, which takes integers from the
    end of its input, the last byte being the most significant."""

    def __init__(self):
        self.chunks = []

    def integral(self, value, low, high):
        span = high - low
        size = max(1, (span.bit_length() + 7) // 8)
        self.chunks.append(((value - low) % (1 << (8 * size))).to_bytes(size, "little"))

    def boolean(self, value):
        self.integral(int(value), 0, 255)

    def u16(self, value):
        self.integral(value, 0, 0xFFFF)

    def u32(self, value):
        self.integral(value & 0xFFFFFFFF, 0, 0xFFFFFFFF)

    def i32(self, value):
        self.integral(value, -(1 << 31), (1 << 31) - 1)

    def f32(self, value):
        self.u32(struct.unpack("<I", struct.pack("<f", value))[0])

    def bytes(self):
        return b"".join(reversed(self.chunks))


def tone_map_seeds():
    """10-bit 4:2:0 (format 3) and 8-bit 4:4:4 (format 2) HDR frames: a
    gradient with a bright corner, under several metadata."""
    cases = {
        "pq_10bit_maxcll_1000": (3, True, (1000, 400), None, 16, 12),
        "pq_10bit_mastering_4000": (3, True, None, (True, 4000, 1), 12, 12),
        "hlg_8bit_no_metadata": (2, False, None, None, 8, 8),
        "pq_10bit_cropped": (3, True, (4000, 1000), (True, 1000, 1), 10, 10),
    }
    seeds = {}
    for name, (format_index, pq, light, mastering, width, height) in cases.items():
        p = Provider()
        p.integral(format_index, 0, 15)
        p.integral(width, 1, 48)
        p.integral(height, 1, 48)
        p.boolean(pq)
        p.integral(9, 0, 17)  # BT.2020 non-constant
        p.integral(9, 0, 22)  # BT.2020
        p.integral(1, 0, 2)  # limited range
        p.integral(0, 0, 6)  # left
        p.integral(2 if name.endswith("cropped") else 0, 0, 3)
        p.integral(width // 2, 0, 48)
        p.integral(height // 2, 0, 48)
        p.boolean(light is not None)
        if light:
            p.u16(light[0])
            p.u16(light[1])
        p.boolean(mastering is not None)
        if mastering:
            p.boolean(mastering[0])
            for value in (mastering[1], mastering[2], 1, 10000):
                p.i32(value)
        ten_bit = format_index == 3
        full = 1023 if ten_bit else 255
        for y in range(height):
            for x in range(width):
                p.u16(full if x + y >= width + height - 3 else (64 + (x + y) * 12) % full)
        chroma = (width + 1) // 2 * ((height + 1) // 2) if ten_bit else width * height
        for _ in range(2 * chroma):
            p.u16(full // 2 + 1)
        seeds[name] = p.bytes()
    return seeds


def fit_seeds():
    cases = {
        "wide_into_wide": (1920, 1080, 0, (0, 0, 0, 0), 480, 270),
        "turned_with_insets": (1920, 1080, 90, (10, 20, 10, 20), 160, 90),
        "square_into_odd": (1000, 1000, 0, (0, 0, 0, 0), 500, 271),
        "nan_insets": (640, 480, 270, (0, float("nan"), -1, float("inf")), 320, 180),
    }
    seeds = {}
    for name, (width, height, rotation, insets, out_w, out_h) in cases.items():
        p = Provider()
        p.u32(width)
        p.u32(height)
        p.boolean(True)
        p.integral([0, 90, 180, 270].index(rotation), 0, 3)
        for inset in insets:
            p.f32(inset)
        p.u32(out_w)
        p.u32(out_h)
        seeds[name] = p.bytes()
    return seeds


def media_selector(name):
    """The last byte open_media_fuzzer takes off: the file's own extension,
    a reduction of 1/2 for the JPEGs."""
    extension = os.path.splitext(name)[1]
    index = EXTENSIONS.index(extension) if extension in EXTENSIONS else 0
    return bytes([index | (1 << 3 if extension == ".jpg" else 0)])


def write(fuzzer, seeds):
    folder = os.path.join(CORPUS, fuzzer)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def main():
    with tempfile.TemporaryDirectory() as folder:
        media = media_files(folder)
    write("still_headers_fuzzer", {**media, **exif_blobs()})
    write("open_media_fuzzer", {name: data + media_selector(name) for name, data in media.items()})
    write("tone_map_fuzzer", tone_map_seeds())
    write("fit_snapshot_fuzzer", fit_seeds())


if __name__ == "__main__":
    main()
