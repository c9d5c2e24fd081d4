#!/usr/bin/python3
"""An AVI of MPEG-4 with B-frames packed as DivX and Xvid write it.

  packed_avi.py IN OUT [--delay N] [--placeholder BYTES] [--sound]

IN is a raw MPEG-4 stream in decoding order (one VOP per picture, B-frames
unpacked). OUT holds one chunk per slot on screen at 24000/1001 per second:
a P- or I-picture shares its chunk with the first B-picture shown before it,
further B-pictures have chunks of their own, and a placeholder chunk (a VOP
that is not coded) takes the slot of the P-picture. The stream's user data
says it is packed ("DivX503b1393p"). --delay leaves N empty chunks after the
first picture, the delay frames of an encoder that waits for the picture its
B-frames refer to; --sound interleaves silence as a second stream. Chunk k is
on screen from k * 1001/24000 s.
"""
import argparse
import re
import struct

VOP = b"\x00\x00\x01\xb6"
USER_DATA = b"\x00\x00\x01\xb2"
WIDTH = HEIGHT = 64
RATE, SCALE = 24000, 1001
SOUND_RATE = 8000


def kind(vop):
    return "IPBS"[vop[4] >> 6]


def placeholder(size):
    """A P-VOP that is not coded: time increment 0 in 15 bits (a resolution
    of 24000), stuffing to the byte, padded to `size` bytes."""
    bits = "01" + "0" + "1" + "0" * 15 + "1" + "0"
    bits += "0" + "1" * ((8 - (len(bits) + 1) % 8) % 8)
    vop = VOP + int(bits, 2).to_bytes(len(bits) // 8, "big")
    return vop + b"\x7f" * max(0, size - len(vop))


def chunks(stream, delay, placeholder_size):
    starts = [m.start() for m in re.finditer(re.escape(VOP), stream)]
    headers = stream[: starts[0]]
    # The headers up to the first user data, then the packed marker.
    marker = headers.find(USER_DATA)
    headers = (headers[:marker] if marker >= 0 else headers) + USER_DATA + b"DivX503b1393p"
    vops = [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]
    out = []
    i = 0
    while i < len(vops):
        j = i + 1
        while j < len(vops) and kind(vops[j]) == "B":
            j += 1
        bs = vops[i + 1 : j]
        if bs:
            out += [vops[i] + bs[0]] + bs[1:] + [placeholder(placeholder_size)]
        else:
            out.append(vops[i])
        if i == 0:
            out += [b""] * delay
        i = j
    out[0] = headers + out[0]
    return out


def riff(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + b"\0" * (len(data) & 1)


def avi(pictures, sound):
    n = len(pictures)
    samples = [(k + 1) * SOUND_RATE * SCALE // RATE - k * SOUND_RATE * SCALE // RATE for k in range(n)]
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"XVID", 0, 0, 0, 0, SCALE, RATE, 0, n,
                       1 << 16, 0xFFFFFFFF, 0, 0, 0, WIDTH, HEIGHT)
    strf = struct.pack("<IiiHH4sIiiII", 40, WIDTH, HEIGHT, 1, 24, b"XVID", WIDTH * HEIGHT * 3, 0, 0, 0, 0)
    streams = riff(b"LIST", b"strl" + riff(b"strh", strh) + riff(b"strf", strf))
    if sound:
        strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"auds", b"\0\0\0\0", 0, 0, 0, 0, 2, 2 * SOUND_RATE, 0,
                           sum(samples), 1 << 14, 0xFFFFFFFF, 2, 0, 0, 0, 0)
        strf = struct.pack("<HHIIHHH", 1, 1, SOUND_RATE, 2 * SOUND_RATE, 2, 16, 0)
        streams += riff(b"LIST", b"strl" + riff(b"strh", strh) + riff(b"strf", strf))
    avih = struct.pack("<IIIIIIIIII4I", 1000000 * SCALE // RATE, 0, 0, 0x110, n, 0, 2 if sound else 1,
                       1 << 16, WIDTH, HEIGHT, 0, 0, 0, 0)
    header = riff(b"LIST", b"hdrl" + riff(b"avih", avih) + streams)
    movi, index = b"", b""
    for k, picture in enumerate(pictures):
        if sound:
            silence = b"\0\0" * samples[k]
            index += struct.pack("<4sIII", b"01wb", 0x10, 4 + len(movi), len(silence))
            movi += riff(b"01wb", silence)
        key = 0x10 if picture and kind(picture[picture.find(VOP):]) == "I" else 0
        index += struct.pack("<4sIII", b"00dc", key, 4 + len(movi), len(picture))
        movi += riff(b"00dc", picture)
    body = header + riff(b"LIST", b"movi" + movi) + riff(b"idx1", index)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"AVI " + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--delay", type=int, default=0)
    parser.add_argument("--placeholder", type=int, default=7)
    parser.add_argument("--sound", action="store_true")
    args = parser.parse_args()
    with open(args.input, "rb") as f:
        stream = f.read()
    with open(args.output, "wb") as f:
        f.write(avi(chunks(stream, args.delay, args.placeholder), args.sound))


if __name__ == "__main__":
    main()
