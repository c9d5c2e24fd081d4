#!/usr/bin/python3
"""Times pictory on hostile and awkward files: wall time and peak memory per file.

Makes its files itself (ffmpeg, Pillow and tests/pictory/hostile_media.py) in
a temporary folder, starts one pictory per file (so that each peak is that
file's own), sends it one default thumbnail request and waits at most
--limit seconds for the answer. Prints one row per file: what came back (a
thumbnail, an error reply, the program's end, or nothing in time), the wall
time of the request and the peak resident memory of the process.

  hostile_bench.py [--pictory build/bin/pictory] [--limit 60]
"""
import argparse
import os
import select
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOSTILE = os.path.join(ROOT, "tests", "pictory", "hostile_media.py")


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *arguments], check=True)


def script(*arguments):
    subprocess.run(["/usr/bin/python3", HOSTILE, *map(str, arguments)], check=True)


def make_files(folder):
    """(name, path) of each case, made in `folder`."""
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(path("one.jxl"), "wb") as f:
        f.write(b"x")
    with open(path("seven.jxl"), "wb") as f:
        f.write(b"0123456")
    source = path("source.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=4", "-c:v", "libx265", "-preset", "ultrafast",
           "-x265-params", "log-level=error", "-tag:v", "hvc1", source)
    per_byte = os.path.getsize(source) - 2000
    for count in (per_byte, 200_000, 80_000_000):
        script("many-samples", count, source, path(f"claims_{count}.mp4"))
    # The same claim behind 70 MB of padding (a hole: no disk taken), so that
    # it passes the bytes rule: its edit list discards all but the first
    # 51,200 of the entries, a run FFmpeg's index search would crawl over.
    script("padded-tail", 70_000_000, path("claims_200000.mp4"), path("claims_200000_padded.mp4"))
    fragmented = path("fragmented.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
           "-movflags", "frag_keyframe+empty_moov", fragmented)
    for count in (200_000, 80_000_000):
        script("fragment-samples", count, fragmented, path(f"fragment_{count}.mp4"))
    script("padded-moov", 70_000_000, path("claims_80000000.mp4"), path("large_index.mp4"))
    for count in (1_900_000, 2_100_000):
        script("many-boxes", count, source, path(f"boxes_{count}.mp4"))
    script("strip", 20000, 1, path("strip.png"))
    script("turned-tiff", 32768, 48, path("turned.tif"))
    ffmpeg("-f", "lavfi", "-i", "color=c=0x0c0c0c:s=640x360:d=0.12:r=25,drawbox=x=300:y=160:w=6:h=6:c=white:t=fill",
           "-vf", "format=gbrp,zscale=tin=709:pin=709:min=gbr:rin=pc:t=smpte2084:p=2020:m=2020_ncl:r=tv:npl=100,"
           "format=yuv420p10le", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
           "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:range=limited",
           path("night_pq.mkv"))
    names = ["one.jxl", "seven.jxl", f"claims_{per_byte}.mp4", "claims_200000.mp4", "claims_200000_padded.mp4",
             "claims_80000000.mp4",
             "fragmented.mp4", "fragment_200000.mp4", "fragment_80000000.mp4", "large_index.mp4",
             "boxes_1900000.mp4", "boxes_2100000.mp4", "strip.png",
             "turned.tif", "night_pq.mkv"]
    return [(name, path(name)) for name in names]


def compile_messages(folder):
    proto = os.path.join(ROOT, "proto")
    subprocess.run(["protoc", f"-I{proto}", f"--python_out={folder}", os.path.join(proto, "pictory.proto"),
                    os.path.join(proto, "qk_data.proto")], check=True)
    sys.path.insert(0, folder)
    import pictory_pb2  # noqa: E402
    return pictory_pb2


def read_exact(fd, count, deadline):
    data = b""
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, count - len(data))
        if not chunk:
            return b""
        data += chunk
    return data


def run_case(binary, messages, media, output, limit):
    """(outcome, seconds, peak MB) of one default thumbnail by a fresh pictory."""
    process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               cwd=os.path.dirname(binary))
    payload = messages.Request(input=media, output=output).SerializeToString()
    started = time.monotonic()
    process.stdin.write(struct.pack("<Q", len(payload)) + payload)
    process.stdin.flush()
    deadline = started + limit
    header = read_exact(process.stdout.fileno(), 8, deadline)
    if header is None:
        outcome = f"no answer in {limit} s"
        process.kill()
    elif header == b"":
        outcome = "program ended"
    else:
        body = read_exact(process.stdout.fileno(), struct.unpack("<Q", header)[0], deadline)
        reply = messages.ResponseEnvelope.FromString(body or b"")
        kind = reply.WhichOneof("result")
        outcome = "thumbnail" if kind == "response" else f"error: {reply.error.message}"
    seconds = time.monotonic() - started
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    return outcome, seconds, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pictory", default=os.path.join(ROOT, "build", "bin", "pictory"))
    parser.add_argument("--limit", type=float, default=60.0, help="seconds to wait for one answer")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="hostile-bench-") as folder:
        messages = compile_messages(folder)
        print(f"{'file':<22} {'answer':<40} {'seconds':>8} {'peak MB':>8}")
        for name, media in make_files(folder):
            outcome, seconds, peak = run_case(os.path.abspath(arguments.pictory), messages, media,
                                              os.path.join(folder, name + ".jpg"), arguments.limit)
            print(f"{name:<22} {outcome[:40]:<40} {seconds:8.2f} {peak:8.0f}", flush=True)


if __name__ == "__main__":
    main()
