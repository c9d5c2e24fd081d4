#!/usr/bin/python3
"""Peak memory and time of one thumbnail per file, through a fresh pictory.

Makes each case's file (Pillow, tiffcp, heif-enc, ffmpeg, a few lines of
Python for the byte-level cases; cached in <build>/bench-memory-media), then
for each case starts the real pictory, asks it for one 480x270 thumbnail at
the default position (one request packet on its stdin, as tessary sends it),
closes its input and reads its peak resident memory from wait4's ru_maxrss.
Every case runs --rounds times, interleaved; the table gives the range over
the rounds. Refusals are answers too: the reply is printed beside them.

  bench/render/memory_bench.py --build build [--rounds 3] [--only NAME ...]
      [--before LABEL=PICTORY ...]

With --before, an earlier pictory takes its turn beside today's in every
round, and the table gives its peak and time in columns of its own.

With --resident FILES, one pictory per case and round takes FILES distinct
files one after another (hard links of the case's file under new names, each
opened anew, as when users add them): its peak over all of them, and the
mean time per file.
"""
import argparse
import os
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "vxapi"))
import limit_fixtures  # noqa: E402
import render_bench  # noqa: E402

PADDED = 1 << 30


def ffmpeg(out, *arguments):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *arguments, out], check=True)


def padded(source, out):
    """`source` with a hole to 1 GiB behind it: no disk, all of it readable."""
    with open(source, "rb") as f, open(out, "wb") as g:
        g.write(f.read())
    os.truncate(out, PADDED)


def make_cases(folder):
    """(name, what it is, goal in MB, maker) per case; each maker writes its path."""
    photo = os.path.join(folder, "photo.png")

    def make_photo(path):
        ffmpeg(path, "-f", "lavfi", "-i", "mandelbrot=s=4000x3000", "-frames:v", "1")

    def small(kind):
        def maker(path):
            limit_fixtures.make(kind, path)
        return maker

    def still(tool):
        def maker(path):
            if not os.path.exists(photo):
                make_photo(photo)
            tool(path)
        return maker

    def small_source(extension, tool):
        source = os.path.join(folder, "small." + extension)

        def maker(path):
            limit_fixtures.pattern(source + ".png", 640, 480)
            tool(source + ".png", source)
            padded(source, path)
        return maker

    def heif_enc(options):
        return lambda png, out: subprocess.run(["heif-enc", "-q", "85", *options, png, "-o", out], check=True,
                                               stdout=subprocess.DEVNULL)

    def hevc_4k(transfer):
        def maker(path):
            ffmpeg(path, "-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=25:d=4", "-pix_fmt", "yuv420p10le",
                   "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                   f"log-level=error:keyint=50:{transfer}")
        return maker

    return [
        ("tiff_huge_tiles", "64×48 float TIFF, 16384×16384 tiles (174 B)", 300, small("tiff_huge_tiles")),
        ("heic_grid_beyond_ispe", "HEIC, `ispe` 64×48, grid 30000×30000 (1 KB)", 300,
         small("heic_grid_beyond_ispe")),
        ("heic_grid_of_many_tiles", "HEIC grid of 255×255 references to one tile (131 KB)", 300,
         small("heic_grid_of_many_tiles")),
        ("jpeg_padded", "640×480 JPEG padded to 1 GiB", 300,
         small_source("jpg", lambda png, out: ffmpeg(out, "-i", png, "-q:v", "3"))),
        ("heic_padded", "640×480 HEIC padded to 1 GiB", 300, small_source("heic", heif_enc([]))),
        ("jxl_padded", "640×480 JPEG XL padded to 1 GiB", 300,
         small_source("jxl", lambda png, out: subprocess.run(["cjxl", "-q", "90", png, out], check=True,
                                                             stdout=subprocess.DEVNULL,
                                                             stderr=subprocess.DEVNULL))),
        ("tiff_100mp", "100 MP RGB TIFF (10000×10000, deflate strips)", 640, small("tiff_100mp")),
        ("tiff_float_rgba_100mp", "100 MP float RGBA TIFF", 640, small("tiff_float_rgba_100mp")),
        ("png_rgba64_100mp", "100 MP 16-bit RGBA PNG", 640,
         lambda path: ffmpeg(path, "-f", "lavfi", "-i", "gradients=s=10000x10000:n=3", "-frames:v", "1",
                             "-pix_fmt", "rgba64be", "-compression_level", "1")),
        ("png_rgba64_interlaced_100mp", "100 MP 16-bit RGBA PNG, interlaced", 640,
         lambda path: ffmpeg(path, "-f", "lavfi", "-i", "gradients=s=10000x10000:n=3", "-frames:v", "1",
                             "-pix_fmt", "rgba64be", "-compression_level", "1", "-flags", "+ildct")),
        ("avif_12mp", "12 MP AVIF (4000×3000)", 200,
         still(lambda path: subprocess.run(["heif-enc", "-A", "-q", "85", "-p", "speed=8", photo, "-o", path],
                                           check=True, stdout=subprocess.DEVNULL))),
        ("heic_12mp", "12 MP HEIC (4000×3000)", 200,
         still(lambda path: subprocess.run(["heif-enc", "-q", "85", photo, "-o", path], check=True,
                                           stdout=subprocess.DEVNULL))),
        ("uhd_h264", "4K 8-bit H.264 clip", 200,
         lambda path: ffmpeg(path, "-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=25:d=4", "-c:v", "libx264",
                             "-preset", "veryfast", "-pix_fmt", "yuv420p")),
        ("uhd_hevc10", "4K 10-bit HEVC clip (SDR)", 200, hevc_4k("colorprim=bt709:transfer=bt709")),
        ("uhd_hevc10_pq", "4K 10-bit HEVC clip (PQ)", 200,
         hevc_4k("colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:max-cll=1000,400")),
    ]


EXTENSIONS = {"tiff": "tif", "heic": "heic", "jpeg": "jpg", "jxl": "jxl", "png": "png", "avif": "avif",
              "uhd": "mkv"}


def case_path(folder, name):
    extension = EXTENSIONS[name.split("_")[0]]
    return os.path.join(folder, f"{name}.{extension}")


def one_thumbnail(binary, messages, media, output):
    """A fresh pictory asked for one thumbnail: (seconds, peak RSS MB, reply)."""
    return thumbnails(binary, messages, [media], output)


def thumbnails(binary, messages, medias, output):
    """A fresh pictory asked for one thumbnail of each of `medias` in turn:
    (mean seconds per file, peak RSS MB, replies)."""
    pb, _ = messages
    process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               cwd=os.path.dirname(binary))
    def thumbnail_request(media):
        request = pb.Request(input=media, output=output)
        t = request.transformation
        t.position, t.width, t.height = -1, 480, 270
        t.alpha_type = 1
        t.use_default_native_rotation = True
        return request

    def ask(request):
        payload = request.SerializeToString()
        process.stdin.write(struct.pack("<Q", len(payload)) + payload)
        process.stdin.flush()
        length = struct.unpack("<Q", render_bench.read_exact(process.stdout, 8))[0]
        return pb.ResponseEnvelope.FromString(render_bench.read_exact(process.stdout, length))
    # Start-up is not the thumbnail's: a request for a file that is not there
    # is answered once pictory is up, at no cost in memory.
    ask(pb.Request(input=os.path.join(os.path.dirname(output), "absent.jpg"), output=output))
    started = time.perf_counter()
    replies = [ask(thumbnail_request(media)) for media in medias]
    elapsed = (time.perf_counter() - started) / len(medias)
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    answers = set()
    for reply in replies:
        if reply.WhichOneof("result") == "response":
            answers.add("thumbnail")
        else:
            answers.add("refused: " + str(reply.error).replace("\n", " ").strip())
    return elapsed, usage.ru_maxrss / 1024, " / ".join(sorted(answers))


def spread(values, unit, digits=0):
    low, high = min(values), max(values)
    if round(low, digits) == round(high, digits):
        return f"{low:,.{digits}f} {unit}"
    return f"{low:,.{digits}f}–{high:,.{digits}f} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", nargs="*")
    parser.add_argument("--before", action="append", default=[], metavar="LABEL=PICTORY",
                        help="an earlier pictory binary, run in the same rounds as today's (may be repeated)")
    parser.add_argument("--resident", type=int, default=0, metavar="FILES",
                        help="one pictory takes FILES distinct files of each case in a row")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    binaries = {"": os.path.join(build, "bin", "pictory")}
    for before in arguments.before:
        label, _, path = before.partition("=")
        binaries[label] = os.path.abspath(path)
    folder = os.path.join(build, "bench-memory-media")
    os.makedirs(folder, exist_ok=True)
    messages = render_bench.compile_messages(os.path.join(build, "bench-render-messages"))
    cases = [c for c in make_cases(folder) if not arguments.only or c[0] in arguments.only]
    for name, _, _, maker in cases:
        path = case_path(folder, name)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            part = path + ".part." + path.split(".")[-1]  # ffmpeg picks its format by the extension
            maker(part)
            os.rename(part, path)
    results = {(label, name): ([], [], set()) for label in binaries for name, _, _, _ in cases}
    for round_index in range(arguments.rounds):
        for name, _, _, _ in cases:  # interleaved: each round visits every case with every binary
            labels = list(binaries) if round_index % 2 == 0 else list(reversed(binaries))
            for label in labels:
                links = (render_bench.distinct_links(case_path(folder, name), os.path.join(folder, "links"),
                                                     arguments.resident, name) if arguments.resident > 1 else [])
                try:
                    elapsed, peak, answer = thumbnails(binaries[label], messages, links or [case_path(folder, name)],
                                                       os.path.join(folder, f"{name}.out.jpg"))
                finally:
                    for link in links:
                        os.unlink(link)
                times, peaks, answers = results[(label, name)]
                times.append(elapsed)
                peaks.append(peak)
                answers.add(answer)
    befores = [label for label in binaries if label]
    how = (f"one pictory per case taking {arguments.resident} distinct files in a row" if arguments.resident else
           "a fresh pictory per thumbnail")
    print(f"# {render_bench.machine()}; {arguments.rounds} rounds, {how}")
    print("| file | answer | peak RSS | time | goal |" + "".join(f" `{b}`: peak RSS | `{b}`: time |" for b in befores))
    print("|---|---|---|---|---|" + "---|---|" * len(befores))
    for name, what, goal, _ in cases:
        times, peaks, answers = results[("", name)]
        verdict = "ok" if max(peaks) <= goal else "over"
        row = (f"| {what} | {' / '.join(sorted(answers))} | {spread(peaks, 'MB')} | "
               f"{spread([t * 1000 for t in times], 'ms')} | ≤ {goal} MB ({verdict}) |")
        for label in befores:
            before_times, before_peaks, _ = results[(label, name)]
            row += f" {spread(before_peaks, 'MB')} | {spread([t * 1000 for t in before_times], 'ms')} |"
        print(row)

if __name__ == "__main__":
    main()
