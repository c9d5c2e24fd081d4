#!/usr/bin/python3
"""Still pictures for the renderer's tests, with an independent reference.

  still_fixtures.py make KIND OUT REF   writes the fixture OUT and REF, a PNG of
                                        the picture as a viewer sees it, made
                                        by Pillow (or by the tool's own source)
  still_fixtures.py psnr RAW W H REF [box]
                                        PSNR in dB of the BGRA snapshot RAW
                                        (W x H, straight alpha) against REF
                                        scaled by Pillow (bilinear, or the
                                        box average), over the colour
                                        channels; both over white when REF
                                        has alpha
"""
import io
import struct
import subprocess
import sys
import zlib

import numpy
from PIL import Image, ImageCms, ImageOps, ImageSequence


def base(width=480, height=270):
    """Ramps and one blue quadrant: any turn or mirror changes it."""
    x = numpy.linspace(0, 255, width)[None, :].repeat(height, 0)
    y = numpy.linspace(0, 255, height)[:, None].repeat(width, 1)
    blue = numpy.zeros((height, width))
    blue[: height // 2, : width // 2] = 255
    return Image.fromarray(numpy.dstack([x, y, blue]).round().astype(numpy.uint8), "RGB")


def grey_ramp(width=512, height=64):
    """Stripes 0, 16 ... 240, each 32 pixels wide."""
    levels = (numpy.arange(width) // (width // 16) * 16).astype(numpy.uint8)
    return Image.fromarray(levels[None, :].repeat(height, 0), "L")


def exif(orientation):
    data = Image.Exif()
    data[0x0112] = orientation
    return data.tobytes()


def boxes(data):
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield at, size, kind
        at += size


def add_heif_property(path, kind, payload):
    """Gives the primary item of a HEIF file one more property (irot, imir),
    growing the boxes around it and moving the data offsets behind it."""
    data = bytearray(open(path, "rb").read())
    meta = next((at, size) for at, size, k in boxes(data) if k == b"meta")
    inserted = 0
    child_at = meta[0] + 12
    meta_end = meta[0] + meta[1]
    edits = []  # (position, bytes) applied from the back
    sizes = [meta[0]]
    while child_at < meta_end:
        size, k = struct.unpack(">I4s", data[child_at:child_at + 8])
        if k == b"iprp":
            sizes.append(child_at)
            for at, s, kk in boxes(data[child_at + 8:child_at + size]):
                at += child_at + 8
                if kk == b"ipco":
                    sizes.append(at)
                    count = sum(1 for _ in boxes(data[at + 8:at + s]))
                    box = struct.pack(">I4s", 8 + len(payload), kind) + payload
                    edits.append((at + s, bytes(box), [at]))
                    index = count + 1
                elif kk == b"ipma":
                    ipma_at, ipma_size = at, s
        elif k == b"iloc":
            iloc_at = child_at
        child_at += size
    # One more association for the primary item (the first entry).
    version, flags = data[ipma_at + 8], int.from_bytes(data[ipma_at + 9:ipma_at + 12], "big")
    id_bytes = 2 if version < 1 else 4
    entry = ipma_at + 16
    count_at = entry + id_bytes
    assert not flags & 1
    edits.append((count_at + 1 + data[count_at], bytes([0x80 | index]), [ipma_at]))
    data[count_at] += 1
    grow = sum(len(b) for _, b, _ in edits)
    for at, insert, _ in sorted(edits, key=lambda e: -e[0]):
        data[at:at] = insert
    # Sizes: meta, iprp, ipco grow by everything; ipma and ipco by their own.
    for at in sizes:
        struct.pack_into(">I", data, at, struct.unpack(">I", data[at:at + 4])[0] + grow)
    box_len = len(edits[0][1])
    ipco_at = sizes[2]
    struct.pack_into(">I", data, ipco_at, struct.unpack(">I", data[ipco_at:ipco_at + 4])[0] - grow + box_len)
    ipma_new = ipma_at + box_len if ipma_at > ipco_at else ipma_at
    struct.pack_into(">I", data, ipma_new, struct.unpack(">I", data[ipma_new:ipma_new + 4])[0] + 1)
    # The item data lies behind meta: its offsets move by what was added.
    at = iloc_at + (grow if iloc_at > ipco_at else 0)
    version = data[at + 8]
    sizes_byte, base_byte = data[at + 12], data[at + 13]
    offset_size, length_size, base_size = sizes_byte >> 4, sizes_byte & 15, base_byte >> 4
    index_size = base_byte & 15 if version in (1, 2) else 0
    at += 14
    count = struct.unpack(">H", data[at:at + 2])[0] if version < 2 else struct.unpack(">I", data[at:at + 4])[0]
    at += 2 if version < 2 else 4

    def shift(position, size):
        if size:
            value = int.from_bytes(data[position:position + size], "big")
            data[position:position + size] = (value + grow).to_bytes(size, "big")

    for _ in range(count):
        at += 2 if version < 2 else 4
        if version in (1, 2):
            at += 2
        at += 2
        shift(at, base_size)
        based = base_size and int.from_bytes(data[at:at + base_size], "big")
        at += base_size
        extents = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        for _ in range(extents):
            at += index_size
            if not based:
                shift(at, offset_size)
            at += offset_size + length_size
    open(path, "wb").write(data)


D50 = (0.9642, 1.0, 0.8249)
D65 = (0.3127, 0.3290)
SRGB = ((0.640, 0.330), (0.300, 0.600), (0.150, 0.060))
P3 = ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060))
ADOBE_RGB = ((0.640, 0.330), (0.210, 0.710), (0.150, 0.060))
REC2020 = ((0.708, 0.292), (0.170, 0.797), (0.131, 0.046))
ACES_AP1 = ((0.713, 0.293), (0.165, 0.830), (0.128, 0.044))
ACES_WHITE = (0.32168, 0.33767)
SRGB_CURVE = (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)


def xyz(x, y):
    return numpy.array([x / y, 1.0, (1 - x - y) / y])


def rgb_to_xyz(primaries, white):
    """The matrix taking linear RGB in these primaries to XYZ of the white."""
    columns = numpy.stack([xyz(*p) for p in primaries], 1)
    return columns * numpy.linalg.solve(columns, xyz(*white))


def to_d50(matrix, white):
    """Bradford adaptation of an RGB to XYZ matrix from `white` to D50, as
    ICC profiles store their colorants."""
    bradford = numpy.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
    cone = numpy.diag((bradford @ numpy.array(D50)) / (bradford @ xyz(*white)))
    return numpy.linalg.inv(bradford) @ cone @ bradford @ matrix


def icc_profile(primaries, white=D65, curve=SRGB_CURVE, swap_red_blue=False):
    """A small ICC v2 display profile: three colorants and one tone curve
    (a gamma, or the sRGB curve's parameters)."""
    colorants = to_d50(rgb_to_xyz(primaries, white), white)
    if swap_red_blue:  # stored red is the colour blue and the other way round
        colorants = colorants[:, ::-1]

    def s15(values):
        return b"".join(struct.pack(">i", round(v * 65536)) for v in values)

    def text(kind, value):
        if kind == b"desc":
            return b"desc" + bytes(4) + struct.pack(">I", len(value) + 1) + value + bytes(1 + 12 + 67)
        return b"text" + bytes(4) + value + bytes(1)

    if isinstance(curve, tuple):
        g, a, b, c, d = curve
        trc = b"para" + bytes(4) + struct.pack(">HH", 3, 0) + s15((g, a, b, c, d))
    else:
        trc = b"curv" + bytes(4) + struct.pack(">IH", 1, round(curve * 256)) + bytes(2)
    tags = [
        (b"desc", text(b"desc", b"test profile")),
        (b"cprt", text(b"text", b"none")),
        (b"wtpt", b"XYZ " + bytes(4) + s15(D50)),
        (b"rXYZ", b"XYZ " + bytes(4) + s15(colorants[:, 0])),
        (b"gXYZ", b"XYZ " + bytes(4) + s15(colorants[:, 1])),
        (b"bXYZ", b"XYZ " + bytes(4) + s15(colorants[:, 2])),
        (b"rTRC", trc),
        (b"gTRC", trc),
        (b"bTRC", trc),
    ]
    table, body = b"", b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, data in tags:
        data += bytes(-len(data) % 4)
        table += struct.pack(">4sII", signature, offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack(">I4sI4s4s4s12s4s", size, b"lcms", 0x02100000, b"mntr", b"RGB ", b"XYZ ", bytes(12), b"acsp")
    header += bytes(4 + 4 + 4 + 4 + 8 + 4) + s15(D50) + bytes(4 + 16 + 28)
    return header + struct.pack(">I", len(tags)) + table + body


def cms(profile):
    return ImageCms.ImageCmsProfile(io.BytesIO(profile))


def into_profile(picture, profile):
    """The sRGB picture's colours stored in `profile`'s space."""
    return ImageCms.profileToProfile(picture, ImageCms.createProfile("sRGB"), cms(profile))


def seen_through(picture, profile):
    """What a colour-managed viewer shows of pixels stored in `profile`."""
    return ImageCms.profileToProfile(picture, cms(profile), ImageCms.createProfile("sRGB"))


def linear_light(picture, primaries, white=D65):
    """An sRGB picture as 16-bit linear light in other primaries."""
    encoded = numpy.asarray(picture, numpy.float64) / 255.0
    light = numpy.where(encoded <= 0.04045, encoded / 12.92, ((encoded + 0.055) / 1.055) ** 2.4)
    into = numpy.linalg.inv(to_d50(rgb_to_xyz(primaries, white), white)) @ to_d50(rgb_to_xyz(SRGB, D65), D65)
    return (numpy.clip(light @ into.T, 0, 1) * 65535).round().astype(">u2")


def png16(path, samples, icc=None, after_pixels=b""):
    """A 16-bit RGB or RGBA PNG, with `icc` before its pixels and the chunks
    `after_pixels` behind them (Pillow writes no 16-bit colour)."""
    height, width, channels = samples.shape
    rows = b"".join(b"\0" + samples[y].tobytes() for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6 if channels == 4 else 2, 0, 0, 0)))
        if icc is not None:
            out.write(png_chunk(b"iCCP", b"test\0\0" + zlib.compress(icc)))
        out.write(png_chunk(b"IDAT", zlib.compress(rows)))
        out.write(after_pixels)
        out.write(png_chunk(b"IEND", b""))


# Adam7: (first row, first column, row step, column step) of each pass.
ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]


def packed_rows(samples, depth):
    """Rows of `samples` (height x width x channels) as a PNG stores them,
    each behind filter byte 0; samples below 8 bits packed from the left."""
    if depth == 16:
        return b"".join(b"\0" + row.astype(">u2").tobytes() for row in samples)
    if depth == 8:
        return b"".join(b"\0" + row.astype(numpy.uint8).tobytes() for row in samples)
    per_byte = 8 // depth
    rows = []
    for row in samples.reshape(samples.shape[0], -1).astype(numpy.uint8):
        padded = numpy.concatenate([row, numpy.zeros(-len(row) % per_byte, numpy.uint8)]).reshape(-1, per_byte)
        shifts = numpy.arange(per_byte - 1, -1, -1) * depth
        rows.append(b"\0" + (padded << shifts).sum(1).astype(numpy.uint8).tobytes())
    return b"".join(rows)


def interlaced_png(path, samples, colour_type, depth, before_pixels=b"", after_pixels=b""):
    """An Adam7 PNG of `samples` (height x width x channels, or palette
    indices for colour type 3), each pass's rows stored one after the other
    (Pillow writes no interlaced PNG). `before_pixels` holds chunks such as
    "PLTE", "tRNS" and "iCCP"."""
    if samples.ndim == 2:
        samples = samples[:, :, None]
    height, width = samples.shape[:2]
    passes = b"".join(packed_rows(samples[top::dy, left::dx], depth)
                      for top, left, dy, dx in ADAM7 if top < height and left < width)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1)))
        out.write(before_pixels)
        out.write(png_chunk(b"IDAT", zlib.compress(passes)))
        out.write(after_pixels)
        out.write(png_chunk(b"IEND", b""))


def combed(picture):
    """`picture` with every other row of its lower half inverted: detail only
    the passes together hold, which any pixel put in the wrong place or
    missed shows."""
    samples = numpy.array(picture)
    half = samples.shape[0] // 2
    samples[half::2] = 255 - samples[half::2]
    return Image.fromarray(samples, picture.mode)


def make_interlaced(kind, out, ref):
    """The interlaced PNGs, each judged against Pillow's decode of it."""
    picture = combed(base(304, 200))  # whole at 1/2, 1/4 and 1/8
    rgb = numpy.asarray(picture)
    if kind == "png_interlaced_rgb":
        interlaced_png(out, rgb, 2, 8)
    elif kind == "png_interlaced_rgba":
        alpha = numpy.full(rgb.shape[:2] + (1,), 255, numpy.uint8)
        alpha[150:, 224:] = 0
        alpha[:40, 220:] = 128
        interlaced_png(out, numpy.dstack([rgb, alpha]), 6, 8)
    elif kind == "png_interlaced_rgba16_exif_after_pixels":
        deep = numpy.dstack([rgb.astype(numpy.uint16) * 257 + 128, numpy.full(rgb.shape[:2], 65535, numpy.uint16)])
        deep[:40, 224:, 3] = 32768
        interlaced_png(out, deep, 6, 16, after_pixels=png_chunk(b"eXIf", exif(6)[6:]))
    elif kind == "png_interlaced_palette_trns":
        # 64 colours in blocks, the last eight entries half or wholly transparent.
        palette = numpy.asarray(base(8, 8)).reshape(64, 3)
        y, x = numpy.mgrid[0:200, 0:304]
        indices = (y // 25 * 8 + x // 38).astype(numpy.uint8)
        indices[150::2] ^= 1  # combed, as the others are
        trns = bytes([255] * 56 + [0, 64, 128, 192] * 2)
        interlaced_png(out, indices, 3, 8, png_chunk(b"PLTE", palette.tobytes()) + png_chunk(b"tRNS", trns))
    elif kind == "png_interlaced_grey16":
        grey = numpy.asarray(picture.convert("L"), numpy.uint16) * 257 + 77
        interlaced_png(out, grey, 0, 16)
        decoded = numpy.asarray(Image.open(out), numpy.uint32)  # Pillow keeps the 16 bits: bring them to 8
        Image.fromarray((decoded >> 8).astype(numpy.uint8), "L").convert("RGB").save(ref, "PNG")
        return
    elif kind == "png_interlaced_grey1":
        interlaced_png(out, (numpy.asarray(picture.convert("L")) >= 128).astype(numpy.uint8), 0, 1)
    elif kind == "png_interlaced_adobe_rgb":
        # Not combed: a profile's curve turns the average of a row and its
        # inverse into another level than the average of what each shows.
        profile = icc_profile(ADOBE_RGB, curve=563 / 256)
        interlaced_png(out, numpy.asarray(into_profile(base(304, 200), profile)), 2, 8,
                       png_chunk(b"iCCP", b"test\0\0" + zlib.compress(profile)))
        seen_through(Image.open(out).convert("RGB"), profile).save(ref, "PNG")
        return
    elif kind == "png_interlaced_tiny":
        # 5 x 3: passes without a pixel, passes of one column.
        interlaced_png(out, rgb[100:103, 10:15], 2, 8)
    else:
        raise SystemExit("unknown kind " + kind)
    seen = Image.open(out)
    if kind.endswith("_exif_after_pixels"):
        seen = seen.transpose(Image.Transpose.ROTATE_270)  # orientation 6: a quarter turn clockwise
    has_alpha = seen.mode in ("RGBA", "LA", "PA") or "transparency" in seen.info
    seen.convert("RGBA" if has_alpha else "RGB").save(ref, "PNG")  # alpha kept: judged over white


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def clap(left, top, width, height, full_width, full_height):
    """A clean aperture box body keeping the given rectangle."""
    # The offsets move the centre: twice over, to stay in whole halves.
    horizontal = 2 * left + width - full_width
    vertical = 2 * top + height - full_height
    return struct.pack(">IIIIiIiI", width, 1, height, 1, horizontal, 2, vertical, 2)
def djpeg(path):
    """libjpeg's own decode of a JPEG, the reference for every layout it reads."""
    decoded = subprocess.run(["djpeg", "-ppm", path], capture_output=True)
    if decoded.returncode not in (0, 2):  # 2: decoded with warnings
        raise SystemExit("djpeg cannot read " + path)
    return Image.open(io.BytesIO(decoded.stdout))


def scans(data):
    """(start, end) of each scan of a JPEG: its SOS segment and the entropy-coded
    data up to the next marker that is not a restart."""
    found = []
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        end = at + 2 + length
        if marker == 0xDA:
            while not (data[end] == 0xFF and data[end + 1] not in (0x00, *range(0xD0, 0xD8))):
                end += 1
            found.append((at, end))
        at = end
    return found


def write_12bit_tiff(path, samples):
    """An uncompressed little-endian TIFF of 12-bit samples (grey H x W or RGB
    H x W x 3), one strip, each row packed high bits first and padded to a
    byte, as the format stores any depth that is not a whole byte."""
    height, width = samples.shape[:2]
    channels = 1 if samples.ndim == 2 else samples.shape[2]
    rows = samples.reshape(height, width * channels).astype(numpy.uint32)
    row_bytes = (width * channels * 12 + 7) // 8
    if rows.shape[1] % 2:
        rows = numpy.hstack([rows, numpy.zeros((height, 1), numpy.uint32)])
    first, second = rows[:, 0::2], rows[:, 1::2]
    packed = numpy.dstack([first >> 4, ((first & 15) << 4) | (second >> 8), second & 255]).astype(numpy.uint8)
    data = packed.reshape(height, -1)[:, :row_bytes].tobytes()
    entries = []  # (tag, type, count, value or bytes)
    bits = struct.pack("<%dH" % channels, *[12] * channels)
    entries += [(256, 4, 1, width), (257, 4, 1, height), (258, 3, channels, bits), (259, 3, 1, 1),
                (262, 3, 1, 2 if channels == 3 else 1), (273, 4, 1, None), (277, 3, 1, channels),
                (278, 4, 1, height), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_size = 2 + 12 * len(entries) + 4
    extra_at = 8 + ifd_size
    extra = bits if channels > 2 else b""
    data_at = extra_at + len(extra)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_at
        if isinstance(value, bytes):
            field = struct.pack("<I", extra_at) if len(value) > 4 else value.ljust(4, b"\0")
        elif kind == 3:
            field = struct.pack("<HH", value, 0)
        else:
            field = struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + field
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as written:
        written.write(b"II*\0" + struct.pack("<I", 8) + ifd + extra + data)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(kind, out, ref):
    if kind.startswith("png_interlaced_"):
        return make_interlaced(kind, out, ref)
    picture = base()
    seen = None  # the reference, when it is not Pillow's decode of `out`
    if kind == "png_orientation_6":
        picture.save(out, "PNG", exif=exif(6))
    elif kind == "webp_orientation_6":
        picture.save(out, "WEBP", lossless=True, exif=exif(6))
    elif kind.startswith("webp_animated_"):
        # Two frames; the first has a transparent block that shows white.
        first = picture.convert("RGBA")
        first.paste((0, 0, 0, 0), (360, 200, 480, 270))
        second = ImageOps.invert(picture).convert("RGBA")
        options = {"lossless": True, "exif": exif(6)} if kind == "webp_animated_orientation_6" else {"quality": 90}
        first.save(out, "WEBP", save_all=True, append_images=[second], duration=100, **options)
        opened = Image.open(out)
        opened.seek(0)
        seen = ImageOps.exif_transpose(opened.convert("RGBA"))
        seen.save(ref, "PNG")  # alpha kept: judged over white
        return
    elif kind == "tiff_orientation_6":
        picture.save(out, "TIFF", tiffinfo={0x0112: 6})
        seen = picture.transpose(Image.Transpose.ROTATE_270)  # a quarter turn clockwise
    elif kind == "jpeg_orientation_5":
        picture.save(out, "JPEG", quality=95, exif=exif(5))
    elif kind == "jpeg_rgb":
        source = out + ".ppm"
        picture.save(source)
        with open(out, "wb") as written:
            subprocess.run(["cjpeg", "-rgb", "-quality", "95", source], check=True, stdout=written)
    elif kind == "jpeg_cmyk":
        picture.convert("CMYK").save(out, "JPEG", quality=95)  # Adobe's inverted inks
    elif kind == "jpeg_grey":
        grey_ramp().save(out, "JPEG", quality=100)
    elif kind.startswith("jpeg_sampled_"):
        # Sampling factors per component, as cjpeg takes them: 2x1,1x2,1x1 is
        # asymmetric, 1x1,2x2,2x2 subsamples luma, 2x2,2x2,1x1 blue.
        source = out + ".ppm"
        picture.save(source)
        with open(out, "wb") as written:
            subprocess.run(["cjpeg", "-quality", "95", "-sample", kind[len("jpeg_sampled_"):], source], check=True,
                           stdout=written)
        seen = djpeg(out)
    elif kind.startswith("jpeg_progressive_repeated_"):
        # The last scan once more for each count: libjpeg reads the repeats
        # as harmless refinements, one pass over the data each.
        picture.resize((64, 36)).save(out, "JPEG", quality=90, progressive=True)
        data = open(out, "rb").read()
        last = scans(data)[-1]
        repeats = int(kind[len("jpeg_progressive_repeated_"):])
        open(out, "wb").write(data[:last[1]] + data[last[0]:last[1]] * repeats + data[last[1]:])
        seen = djpeg(out) if repeats < 100 else picture.resize((64, 36))
    elif kind.startswith("tiff_12bit_"):
        # 12-bit samples with low bits of their own: a reader that mistakes
        # the packing mixes neighbouring samples.
        light = numpy.asarray(picture if kind == "tiff_12bit_rgb" else grey_ramp(), numpy.uint16)
        deep = light * 16 + (light % 16)
        if kind == "tiff_12bit_grey_tiled":
            strips = out + ".strips.tif"
            write_12bit_tiff(strips, deep)
            run("tiffcp", "-c", "lzw", "-t", "-w", "64", "-l", "32", strips, out)
        else:
            write_12bit_tiff(out, deep)
        seen = Image.fromarray(numpy.round(deep * 255.0 / 4095.0).astype(numpy.uint8))
    elif kind == "tiff_grey":
        grey_ramp().save(out, "TIFF")
    elif kind == "tiff_tiled":
        source = out + ".strips.tif"
        picture.save(source, "TIFF")
        run("tiffcp", "-t", "-w", "64", "-l", "64", source, out)
        seen = picture
    elif kind == "tiff_float":
        light = numpy.asarray(grey_ramp(), dtype=numpy.float32) / 255.0
        Image.fromarray(light, "F").save(out, "TIFF")
        seen = grey_ramp()
    elif kind.startswith(("heic_", "avif_")) and not kind.endswith("_nclx"):
        # heif-enc writes no turns or crop: they are added to its file. The
        # reference is libheif's own decode, which applies them as viewers do.
        avifenc_options = {
            "avif_imir0": ["--imir", "0"],
            "avif_imir1": ["--imir", "1"],
            "avif_crop": ["--crop", "40,30,400,200"],
            "avif_crop_irot_imir": ["--crop", "40,30,400,200", "--irot", "1", "--imir", "0"],
        }
        source = out + ".png"
        if kind == "heic_p3":
            profile = icc_profile(P3)
            into_profile(picture, profile).save(source, icc_profile=profile)
        else:
            picture.save(source)
        if kind in avifenc_options:
            run("avifenc", "-y", "444", "--min", "0", "--max", "4", *avifenc_options[kind], source, out)
        else:
            codec = ["-A"] if kind.startswith("avif") else []
            run("heif-enc", *codec, "-q", "95", "-p", "chroma=444", source, "-o", out)
        additions = {
            "heic_turned": [(b"irot", bytes([1]))],  # a quarter turn counter-clockwise
            "heic_imir0": [(b"imir", bytes([0]))],
            "heic_irot_imir1": [(b"irot", bytes([1])), (b"imir", bytes([1]))],
            "heic_crop": [(b"clap", clap(40, 30, 400, 200, *picture.size))],
        }
        for box, payload in additions.get(kind, []):
            add_heif_property(out, box, payload)
        seen = Image.open(out + ".seen.png") if run("heif-convert", out, out + ".seen.png") is None else None
        if kind == "heic_p3":
            seen = seen_through(seen.convert("RGB"), profile)
    elif kind.endswith("_nclx"):
        primaries = {"avif_p3_nclx": (P3, 12), "avif_rec2020_nclx": (REC2020, 9)}[kind]
        profile = icc_profile(primaries[0])
        source = out + ".png"
        stored = into_profile(picture, profile)
        stored.save(source)
        # Identity matrix and lossless: the file holds exactly `stored`.
        run("avifenc", "-l", "--ignore-icc", "--cicp", "%d/13/0" % primaries[1], source, out)
        seen = seen_through(stored, profile)
    elif kind in ("jpeg_p3", "png_adobe_rgb", "webp_rec2020", "tiff_channel_swap", "jxl_p3"):
        profile = {
            "jpeg_p3": icc_profile(P3),
            "png_adobe_rgb": icc_profile(ADOBE_RGB, curve=563 / 256),
            "webp_rec2020": icc_profile(REC2020),
            "tiff_channel_swap": icc_profile(SRGB, swap_red_blue=True),
            "jxl_p3": icc_profile(P3),
        }[kind]
        stored = into_profile(picture, profile)
        if kind == "jpeg_p3":
            stored.save(out, "JPEG", quality=95, icc_profile=profile)
        elif kind == "png_adobe_rgb":
            stored.save(out, "PNG", icc_profile=profile)
        elif kind == "webp_rec2020":
            stored.save(out, "WEBP", lossless=True, icc_profile=profile)
        elif kind == "tiff_channel_swap":
            stored.save(out, "TIFF", icc_profile=profile)
        else:
            stored.save(out + ".png", icc_profile=profile)
            run("cjxl", "-d", "0", out + ".png", out)
        # The viewer's picture of what the file holds (for JPEG, after its loss).
        held = stored if kind == "jxl_p3" else Image.open(out).convert("RGB")
        seen = seen_through(held, profile)
    elif kind == "png16_acescg":
        png16(out, linear_light(picture, ACES_AP1, ACES_WHITE), icc_profile(ACES_AP1, ACES_WHITE, curve=1.0))
        seen = picture  # the linear light was made from it
    elif kind == "png16_rgba_exif_after_pixels":
        # A transparent block and a half-transparent one, whose colours must
        # not bleed into their neighbours when reduced; the orientation is
        # stated behind the pixels, as files written before "eXIf" was
        # registered do.
        samples = numpy.dstack([numpy.asarray(picture, numpy.uint16) * 257,
                                numpy.full((270, 480), 65535, numpy.uint16)])
        samples[200:, 360:] = 0
        samples[:60, 360:, 3] = 32768
        png16(out, samples.astype(">u2"), after_pixels=png_chunk(b"eXIf", exif(6)[6:]))
        stored = Image.fromarray((samples >> 8).astype(numpy.uint8), "RGBA")
        stored.transpose(Image.Transpose.ROTATE_270).save(ref, "PNG")  # alpha kept: judged over white
        return
    elif kind == "png_rgb_trns":
        # One colour made transparent by "tRNS", on an RGB picture.
        picture.paste((10, 20, 30), (360, 200, 480, 270))
        picture.save(out, "PNG", transparency=(10, 20, 30))
        Image.open(out).convert("RGBA").save(ref, "PNG")
        return
    elif kind == "jxl":
        source = out + ".png"
        picture.save(source)
        run("cjxl", "-d", "0", source, out)
        seen = picture
    else:
        raise SystemExit("unknown kind " + kind)
    if seen is None:
        seen = ImageOps.exif_transpose(Image.open(out))
    seen.convert("RGB").save(ref, "PNG")


def psnr(raw, width, height, ref, scaling="bilinear"):
    width, height = int(width), int(height)
    shot = numpy.frombuffer(open(raw, "rb").read(), numpy.uint8).reshape(height, width, 4)[:, :, 2::-1]
    expected = Image.open(ref)
    if expected.mode == "RGBA":
        # Both over white, as the thumbnail shows them.
        white = Image.new("RGBA", expected.size, (255, 255, 255, 255))
        expected = Image.alpha_composite(white, expected)
        alpha = numpy.frombuffer(open(raw, "rb").read(), numpy.uint8).reshape(height, width, 4)[:, :, 3:] / 255.0
        shot = shot * alpha + 255.0 * (1 - alpha)
    resampling = {"bilinear": Image.Resampling.BILINEAR, "box": Image.Resampling.BOX}[scaling]
    expected = expected.convert("RGB").resize((width, height), resampling)
    error = numpy.mean((shot.astype(numpy.float64) - numpy.asarray(expected, numpy.float64)) ** 2)
    print(99.0 if error == 0 else 10 * numpy.log10(255.0 ** 2 / error))


def gif_picture(boxes=(), size=(32, 24)):
    """Red, with blue (index 1) in `boxes`."""
    im = Image.new("P", size, 0)
    im.putpalette([255, 0, 0, 0, 0, 255, 0, 255, 0])
    for box in boxes:
        im.paste(1, box)
    return im


def gif_blocks(out, screen, images):
    """A GIF89a written block by block: a global table of red, blue, green
    and white; `images` as (left, top, width, height, index, transparent,
    disposal, local table or None), each one colour, coded uncompressed
    (a clear code before every pixel keeps the codes at 3 bits)."""
    table = bytes([255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255])
    data = b"GIF89a" + struct.pack("<HHBBB", screen[0], screen[1], 0xF1, 0, 0) + table
    for left, top, width, height, index, transparent, disposal, local in images:
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        data += b"\x21\xf9\x04" + bytes([flags, 10, 0, transparent or 0, 0])
        data += b"\x2c" + struct.pack("<HHHH", left, top, width, height)
        data += bytes([0x81]) + local if local else b"\x00"
        bits, count = 0, 0
        code = bytearray()
        for _ in range(width * height):
            for value in (4, index):  # clear, pixel
                bits |= value << count
                count += 3
                while count >= 8:
                    code.append(bits & 0xFF)
                    bits >>= 8
                    count -= 8
        bits |= 5 << count  # end of information
        count += 3
        while count > 0:
            code.append(bits & 0xFF)
            bits >>= 8
            count -= 8
        data += b"\x02"
        for at in range(0, len(code), 255):
            piece = code[at:at + 255]
            data += bytes([len(piece)]) + piece
        data += b"\x00"
    with open(out, "wb") as f:
        f.write(data + b"\x3b")


def gif(kind, out):
    """Writes GIF `kind` to `out` and prints 1 when Pillow, composing its
    pictures as a player does, finds any of them not opaque, else 0."""
    red, blue = gif_picture(), gif_picture([(0, 0, 8, 8)])
    if kind == "cleared":  # the first is cleared to nothing; the second's blue shows through
        red.save(out, save_all=True, append_images=[blue], transparency=1, duration=100, disposal=2)
    elif kind == "over_the_first":  # the second's blue leaves the first beneath in view
        red.save(out, save_all=True, append_images=[blue], transparency=1, duration=100, disposal=1)
    elif kind == "declared_unused":
        red.save(out, save_all=True, append_images=[gif_picture(), red], transparency=1, duration=100)
    elif kind == "local_table_later":
        # Opaque first, cleared after; the second brings its own table,
        # whose entry 2 is transparent.
        local = bytes([0, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3])
        gif_blocks(out, (32, 24), [(0, 0, 32, 24, 0, 3, 2, None), (0, 0, 32, 24, 2, 2, 0, local)])
    elif kind == "corner_on_clear_screen":
        # A first picture in a corner, transparent declared and unused: the
        # rest of the screen stays clear.
        gif_blocks(out, (32, 24), [(8, 8, 8, 8, 1, 3, 0, None)])
    else:
        raise SystemExit("unknown kind " + kind)
    shown = Image.open(out)
    print(int(any(frame.convert("RGBA").getextrema()[3][0] < 255 for frame in ImageSequence.Iterator(shown))))


if __name__ == "__main__":
    {"make": make, "psnr": psnr, "gif": gif}[sys.argv[1]](*sys.argv[2:])
