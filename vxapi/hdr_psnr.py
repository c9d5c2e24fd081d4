"""PSNR of tone-mapped snapshots against the SDR picture an HDR clip was made from.

Usage: hdr_psnr.py SOURCE.png WIDTH HEIGHT PICTURE...
Each PICTURE is a raw BGRA file of WIDTH x HEIGHT or an image file that Pillow
reads. The source is resized by Pillow to WIDTH x HEIGHT; one PSNR (dB, over
R, G and B) is printed per picture, and its mean brightness relative to the
source's after it.
"""
import sys

import numpy
from PIL import Image


def load(path, width, height):
    if path.endswith(".bgra"):
        with open(path, "rb") as raw:
            pixels = numpy.frombuffer(raw.read(), dtype=numpy.uint8).reshape(height, width, 4)
        return pixels[:, :, 2::-1].astype(numpy.float64)
    picture = Image.open(path).convert("RGB").resize((width, height), Image.BILINEAR)
    return numpy.asarray(picture, dtype=numpy.float64)


def main():
    source_path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    source = load(source_path, width, height)
    for path in sys.argv[4:]:
        picture = load(path, width, height)
        error = numpy.mean((picture - source) ** 2)
        psnr = 99.0 if error == 0 else 10 * numpy.log10(255.0**2 / error)
        print(f"{psnr:.3f} {picture.mean() / max(source.mean(), 1e-9):.3f}")


main()
