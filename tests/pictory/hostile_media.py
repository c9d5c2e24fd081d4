#!/usr/bin/python3
"""Awkward and hostile media for the renderer's tests and benchmarks, made
from valid files byte by byte where a demuxer or decoder must not trust them.

  hostile_media.py many-samples COUNT SOURCE OUT
      OUT is the MP4 SOURCE (made by ffmpeg: one video track, its index after
      its data) with its video track claiming COUNT one-byte samples, one
      tick each, all in its first chunk
  hostile_media.py strip WIDTH HEIGHT OUT
      OUT is a blue WIDTH x HEIGHT PNG (48, 96, 192)
  hostile_media.py turned-tiff WIDTH HEIGHT OUT
      OUT is the same picture as a TIFF whose Orientation turns it a quarter
      clockwise (6)
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def parse(data):
    """The boxes of `data` as [kind, children or body]."""
    found, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + size]
        found.append([kind, parse(body) if kind in CONTAINERS else body])
        at += size
    return found


def serialise(boxes):
    out = b""
    for kind, content in boxes:
        body = serialise(content) if isinstance(content, list) else content
        out += struct.pack(">I4s", len(body) + 8, kind) + body
    return out


def child(boxes, kind):
    return next(content for k, content in boxes if k == kind)


def many_samples(count, source, out):
    boxes = parse(open(source, "rb").read())
    for trak in (content for kind, content in child(boxes, b"moov") if kind == b"trak"):
        mdia = child(trak, b"mdia")
        if child(mdia, b"hdlr")[8:12] != b"vide":
            continue
        stbl = child(child(mdia, b"minf"), b"stbl")
        claims = {
            b"stsz": struct.pack(">III", 0, 1, count),  # every sample one byte
            b"stsc": struct.pack(">IIIII", 0, 1, 1, count, 1),  # all in chunk 1
            b"stts": struct.pack(">IIII", 0, 1, count, 1),  # one tick each
        }
        # The sync samples stay as they were: the first samples, or all.
        stbl[:] = [[k, claims.get(k, c)] for k, c in stbl if k != b"ctts"]
    open(out, "wb").write(serialise(boxes))


def plain(width, height):
    from PIL import Image

    return Image.new("RGB", (width, height), (48, 96, 192))


if __name__ == "__main__":
    kind, arguments = sys.argv[1], sys.argv[2:]
    if kind == "many-samples":
        many_samples(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "strip":
        plain(int(arguments[0]), int(arguments[1])).save(arguments[2], "PNG")
    elif kind == "turned-tiff":
        plain(int(arguments[0]), int(arguments[1])).save(arguments[2], "TIFF", tiffinfo={274: 6})
    else:
        sys.exit("unknown fixture " + kind)
