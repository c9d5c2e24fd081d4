#!/usr/bin/python3
"""Files that state sizes beyond what they hold, made byte by byte, and large
ones made a strip at a time, for the renderer's limit tests and the memory
benchmark.

  limit_fixtures.py make KIND OUT     writes fixture KIND to OUT
  limit_fixtures.py kinds             lists the kinds
"""
import struct
import subprocess
import sys
import zlib

import numpy
from PIL import Image

# --- TIFF ---------------------------------------------------------------------

SHORT, LONG = 3, 4


def tiff(out, width, height, samples, bits, sample_format, band, tile=None, compress=True, extra_samples=None):
    """A little-endian TIFF of `band(y, rows)` arrays (rows x width x samples),
    in strips of 64 rows or in tiles of tile = (w, h), written as it goes
    so that a large picture never sits in memory whole. Deflate unless
    `compress` is false. For tiles, `band` is called per tile row."""
    photometric = 2 if samples >= 3 else 1
    chunks = []  # (offset, length)
    with open(out, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 0))  # IFD offset patched below
        if tile is None:
            step = 64
            for y in range(0, height, step):
                rows = min(step, height - y)
                chunks.append(write_chunk(f, band(y, rows), compress))
        else:
            tw, th = tile
            for y in range(0, height, th):
                rows = min(th, height - y)
                data = band(y, rows)
                for x in range(0, width, tw):
                    block = numpy.zeros((th, tw, samples), data.dtype)
                    part = data[:, x:x + tw]
                    block[:rows, :part.shape[1]] = part
                    chunks.append(write_chunk(f, block, compress))
        ifd_at = f.tell()
        ifd_at += ifd_at & 1
        tags = [(256, LONG, [width]), (257, LONG, [height]), (258, SHORT, [bits] * samples),
                (259, SHORT, [8 if compress else 1]), (262, SHORT, [photometric]),
                (277, SHORT, [samples]), (284, SHORT, [1]), (339, SHORT, [sample_format] * samples)]
        if extra_samples:
            tags.append((338, SHORT, extra_samples))
        if tile is None:
            tags += [(273, LONG, [o for o, _ in chunks]), (278, LONG, [64]), (279, LONG, [n for _, n in chunks])]
        else:
            tags += [(322, LONG, [tile[0]]), (323, LONG, [tile[1]]), (324, LONG, [o for o, _ in chunks]),
                     (325, LONG, [n for _, n in chunks])]
        write_ifd(f, ifd_at, sorted(tags))
        f.seek(4)
        f.write(struct.pack("<I", ifd_at))


def write_chunk(f, array, compress):
    data = numpy.ascontiguousarray(array).tobytes()
    if compress:
        data = zlib.compress(data, 1)
    at = f.tell()
    f.write(data)
    return at, len(data)


def write_ifd(f, at, tags):
    """The directory at `at`, with values that do not fit in 4 bytes after it."""
    f.seek(at)
    values_at = at + 2 + 12 * len(tags) + 4
    entries, values = b"", b""
    for tag, kind, items in tags:
        packed = struct.pack("<%d%s" % (len(items), "H" if kind == SHORT else "I"), *items)
        if len(packed) <= 4:
            field = packed.ljust(4, b"\0")
        else:
            field = struct.pack("<I", values_at + len(values))
            values += packed + b"\0" * (len(packed) & 1)
        entries += struct.pack("<HHI", tag, kind, len(items)) + field
    f.write(struct.pack("<H", len(tags)) + entries + struct.pack("<I", 0) + values)


def tiff_huge_tiles(out):
    """64 x 48 float grey whose one tile is said to be 16384 x 16384: the
    tile's few bytes stand for a gigabyte."""
    with open(out, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8 + 16))
        f.write(b"\0" * 16)  # the tile's data, far short of its size
        tags = [(256, LONG, [64]), (257, LONG, [48]), (258, SHORT, [32]), (259, SHORT, [1]), (262, SHORT, [1]),
                (277, SHORT, [1]), (284, SHORT, [1]), (322, LONG, [16384]), (323, LONG, [16384]),
                (324, LONG, [8]), (325, LONG, [16]), (339, SHORT, [3])]
        write_ifd(f, 24, tags)


def ramp(width, height, samples, scale, dtype):
    """Horizontal ramp in the first channel, vertical in the second, a
    constant third and, for a fourth, opaque."""
    def band(y, rows):
        xs = numpy.linspace(0, 1, width, dtype=numpy.float32)[None, :].repeat(rows, 0)
        ys = (numpy.arange(y, y + rows, dtype=numpy.float32) / max(1, height - 1))[:, None].repeat(width, 1)
        planes = [xs, ys, numpy.full_like(xs, 0.5), numpy.ones_like(xs)][:samples]
        return (numpy.dstack(planes) * scale).astype(dtype)
    return band


# --- HEIF ---------------------------------------------------------------------

def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def full_box(kind, version, body, flags=0):
    return box(kind, struct.pack(">I", version << 24 | flags) + body)


def heif_tile(png):
    """The hvcC configuration and coded picture of a one-picture HEIC made by
    heif-enc from `png`."""
    made = png + ".heic"
    subprocess.run(["heif-enc", "-q", "90", png, "-o", made], check=True, stdout=subprocess.DEVNULL)
    data = open(made, "rb").read()

    def whole_box(kind):
        at = data.index(kind) - 4
        return data[at:at + struct.unpack(">I", data[at:at + 4])[0]]
    return whole_box(b"hvcC"), whole_box(b"mdat")[8:]


def heif_grid(out, png, tile_size, rows, columns, references, output_size, stated_size):
    """A HEIC whose primary item is a grid of `rows` x `columns` with
    `references` references to the one tile coded from `png` (tile_size),
    an output of `output_size` and an "ispe" of `stated_size`."""
    hvcc, picture = heif_tile(png)
    wide = max(output_size) > 0xFFFF
    grid = struct.pack(">BBBB", 0, 1 if wide else 0, rows - 1, columns - 1)
    grid += struct.pack(">II" if wide else ">HH", *output_size)
    hdlr = full_box(b"hdlr", 0, b"\0" * 4 + b"pict" + b"\0" * 12 + b"\0")
    pitm = full_box(b"pitm", 0, struct.pack(">H", 2))
    infe_tile = full_box(b"infe", 2, struct.pack(">HH4s", 1, 0, b"hvc1") + b"\0", flags=1)  # hidden
    infe_grid = full_box(b"infe", 2, struct.pack(">HH4s", 2, 0, b"grid") + b"\0")
    iinf = full_box(b"iinf", 0, struct.pack(">H", 2) + infe_tile + infe_grid)
    iref = full_box(b"iref", 0, box(b"dimg", struct.pack(">HH", 2, references) + struct.pack(">H", 1) * references))
    idat = box(b"idat", grid)
    ispe_tile = full_box(b"ispe", 0, struct.pack(">II", *tile_size))
    ispe_grid = full_box(b"ispe", 0, struct.pack(">II", *stated_size))
    ipco = box(b"ipco", hvcc + ispe_tile + ispe_grid)
    ipma = full_box(b"ipma", 0, struct.pack(">I", 2) + struct.pack(">HBBB", 1, 2, 0x81, 0x02) +
                    struct.pack(">HBB", 2, 1, 0x03))
    iprp = box(b"iprp", ipco + ipma)
    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")

    def meta_with(tile_offset):
        # iloc v1: offset 4, length 4, base 0; the tile in the file, the grid in idat.
        iloc = full_box(b"iloc", 1, struct.pack(">BBH", 0x44, 0x00, 2) +
                        struct.pack(">HHHH", 1, 0, 0, 1) + struct.pack(">II", tile_offset, len(picture)) +
                        struct.pack(">HHHH", 2, 1, 0, 1) + struct.pack(">II", 0, len(grid)))
        return full_box(b"meta", 0, hdlr + pitm + iinf + iloc + idat + iref + iprp)

    head = ftyp + meta_with(0)
    offset = len(head) + 8
    data = ftyp + meta_with(offset) + box(b"mdat", picture)
    open(out, "wb").write(data)


def pattern(out, width, height):
    """Quadrants of distinct colours with a ramp: a misplaced tile shows."""
    x = numpy.linspace(0, 255, width)[None, :].repeat(height, 0)
    y = numpy.linspace(0, 255, height)[:, None].repeat(width, 1)
    blue = numpy.zeros((height, width))
    blue[: height // 2, : width // 2] = 255
    Image.fromarray(numpy.dstack([x, y, blue]).round().astype(numpy.uint8), "RGB").save(out)


def make(kind, out):
    if kind == "tiff_huge_tiles":
        tiff_huge_tiles(out)
    elif kind in ("heic_grid_beyond_ispe", "heic_grid_of_many_tiles", "heic_grid_2x2"):
        png = out + ".tile.png"
        pattern(png, 64, 48)
        if kind == "heic_grid_beyond_ispe":
            heif_grid(out, png, (64, 48), 1, 1, 1, (30000, 30000), (64, 48))
        elif kind == "heic_grid_of_many_tiles":
            heif_grid(out, png, (64, 48), 255, 255, 255 * 255, (4080, 3060), (4080, 3060))
        else:
            heif_grid(out, png, (64, 48), 2, 2, 4, (128, 96), (128, 96))
            tile = Image.open(png)
            seen = Image.new("RGB", (128, 96))
            for x, y in ((0, 0), (64, 0), (0, 48), (64, 48)):
                seen.paste(tile, (x, y))
            seen.save(out + ".ref.png")
    elif kind == "tiff_100mp":
        tiff(out, 10000, 10000, 3, 8, 1, ramp(10000, 10000, 3, 255, numpy.uint8))
    elif kind == "tiff_float_rgba_100mp":
        tiff(out, 10000, 10000, 4, 32, 3, ramp(10000, 10000, 4, 1.0, numpy.float32), extra_samples=[2])
    elif kind == "tiff_float_rgba_tiled":
        tiff(out, 200, 120, 4, 32, 3, ramp(200, 120, 4, 1.0, numpy.float32), tile=(64, 32), extra_samples=[2])
        band = ramp(200, 120, 4, 255.0, numpy.float32)(0, 120)
        Image.fromarray(band[:, :, :3].round().astype(numpy.uint8), "RGB").save(out + ".ref.png")
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    if sys.argv[1] == "kinds":
        print("tiff_huge_tiles heic_grid_beyond_ispe heic_grid_of_many_tiles heic_grid_2x2 tiff_100mp "
              "tiff_float_rgba_100mp tiff_float_rgba_tiled")
    else:
        make(*sys.argv[2:]) if sys.argv[1] == "make" else sys.exit("make or kinds")
