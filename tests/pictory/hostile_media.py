#!/usr/bin/python3
"""Awkward and hostile media for the renderer's tests and benchmarks, made
from valid files byte by byte where a demuxer or decoder must not trust them.

  hostile_media.py many-samples COUNT SOURCE OUT
      OUT is the MP4 SOURCE (made by ffmpeg: one video track, its index after
      its data) with its video track claiming COUNT one-byte samples, one
      tick each, all in its first chunk
  hostile_media.py fragment-samples COUNT SOURCE OUT
      OUT is the fragmented MP4 SOURCE (made by ffmpeg with
      -movflags frag_keyframe+empty_moov) with its first fragment claiming
      COUNT samples, one byte and one tick each by its defaults, none of them
      stated one by one
  hostile_media.py table-entries KIND COUNT SOURCE OUT
      OUT is the MP4 SOURCE with its video track's table KIND (elst, stts,
      ctts, stsc, stco, stss) claiming COUNT entries and holding one
  hostile_media.py padded-moov BYTES SOURCE OUT
      OUT is the MP4 SOURCE with BYTES of padding in its "moov" box ahead of
      its tracks
  hostile_media.py padded-tail BYTES SOURCE OUT
      OUT is the MP4 SOURCE followed by a "free" box of BYTES bytes, a hole
      that takes no disk
  hostile_media.py many-boxes COUNT SOURCE OUT
      OUT is the MP4 SOURCE with COUNT empty "free" boxes ahead of its index
  hostile_media.py strip WIDTH HEIGHT OUT
      OUT is a blue WIDTH x HEIGHT PNG (48, 96, 192)
  hostile_media.py turned-tiff WIDTH HEIGHT OUT
      OUT is the same picture as a TIFF whose Orientation turns it a quarter
      clockwise (6)
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"mvex", b"moof", b"traf", b"mfra"}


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


def video_tables(boxes):
    """The sample tables of the video track of `boxes`."""
    for trak in (content for kind, content in child(boxes, b"moov") if kind == b"trak"):
        mdia = child(trak, b"mdia")
        if child(mdia, b"hdlr")[8:12] == b"vide":
            return trak, child(child(mdia, b"minf"), b"stbl")
    raise ValueError("no video track")


def fragment_samples(count, source, out):
    boxes = parse(open(source, "rb").read())
    moof = child(boxes, b"moof")
    traf = child(moof, b"traf")
    track = struct.unpack(">I", child(traf, b"tfhd")[4:8])[0]
    # Based on the fragment, each sample one tick, one byte and a key frame.
    tfhd = struct.pack(">IIIII", 0x020000 | 0x08 | 0x10 | 0x20, track, 1, 1, 0)
    trun = struct.pack(">IIi", 0x01, count, 0)
    traf[:] = [[k, tfhd if k == b"tfhd" else trun if k == b"trun" else c] for k, c in traf]
    # The data begins right after the fragment's header, in its media data.
    size = len(serialise([[b"moof", moof]]))
    traf[:] = [[k, struct.pack(">IIi", 0x01, count, size + 8) if k == b"trun" else c] for k, c in traf]
    open(out, "wb").write(serialise(boxes))


def table_entries(kind, count, source, out):
    boxes = parse(open(source, "rb").read())
    trak, stbl = video_tables(boxes)
    one = {
        b"elst": struct.pack(">IIii", 1000, 0, 0, 0x10000),  # duration, media time, rate
        b"stts": struct.pack(">II", 1, 1),
        b"ctts": struct.pack(">II", 1, 0),
        b"stsc": struct.pack(">III", 1, 1, 1),
        b"stco": struct.pack(">I", 0),
        b"stss": struct.pack(">I", 1),
    }[kind]
    table = struct.pack(">II", 0, count) + one
    if kind == b"elst":
        trak[:] = [[k, c] for k, c in trak if k != b"edts"] + [[b"edts", [[b"elst", table]]]]
    else:
        stbl[:] = [[k, c] for k, c in stbl if k != kind] + [[kind, table]]
    open(out, "wb").write(serialise(boxes))


def padded_moov(padding, source, out):
    boxes = parse(open(source, "rb").read())
    moov = child(boxes, b"moov")
    moov.insert(1, [b"free", bytes(padding)])
    open(out, "wb").write(serialise(boxes))


def padded_tail(padding, source, out):
    with open(out, "wb") as f:
        f.write(open(source, "rb").read() + struct.pack(">I4s", padding, b"free"))
        f.truncate(f.tell() + padding - 8)


def many_boxes(count, source, out):
    boxes = parse(open(source, "rb").read())
    at = next(i for i, (kind, _) in enumerate(boxes) if kind == b"moov")
    with open(out, "wb") as f:
        f.write(serialise(boxes[:at]) + struct.pack(">I4s", 8, b"free") * count + serialise(boxes[at:]))


def plain(width, height):
    from PIL import Image

    return Image.new("RGB", (width, height), (48, 96, 192))


if __name__ == "__main__":
    kind, arguments = sys.argv[1], sys.argv[2:]
    if kind == "many-samples":
        many_samples(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "fragment-samples":
        fragment_samples(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "table-entries":
        table_entries(arguments[0].encode(), int(arguments[1]), arguments[2], arguments[3])
    elif kind == "padded-moov":
        padded_moov(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "padded-tail":
        padded_tail(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "many-boxes":
        many_boxes(int(arguments[0]), arguments[1], arguments[2])
    elif kind == "strip":
        plain(int(arguments[0]), int(arguments[1])).save(arguments[2], "PNG")
    elif kind == "turned-tiff":
        plain(int(arguments[0]), int(arguments[1])).save(arguments[2], "TIFF", tiffinfo={274: 6})
    else:
        sys.exit("unknown fixture " + kind)
