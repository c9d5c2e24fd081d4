#!/usr/bin/python3
"""Times thumbnails through a resident pictory against one-shot peer tools.

Makes its own media with ffmpeg (cached in <build>/bench-render-media), feeds
pictory one request packet at a time on its stdin (8-byte little-endian length
+ pictory.Request built with protobuf classes compiled by protoc at run time),
and runs ffmpegthumbnailer, ffmpeg and vipsthumbnail once per thumbnail.

First, one thumbnail per distinct file at the default position (hard links
under new names, so that each is a file opened anew, as when users add
files), in interleaved rounds against ffmpegthumbnailer and, given --before,
an earlier pictory. Then many times of one file, which the resident renderer
keeps open between them. Beside them runs the decoding floor (decode_floor.cpp, compiled here): one
warm process that decodes the same frames with the same decoder threads and
does nothing else. Last, the whole service: the real tessary (through the
end-to-end tests' client) is given 100 small clips and timed until each has
its settled notification, against ffmpegthumbnailer run once per clip.
Reports per-thumbnail time, peak memory, our time over each peer's and the
goal it is held to, with the machine it ran on.
"""
import argparse
import os
import random
import shutil
import statistics
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICE_CLIPS = 100


def make_media(folder, video_too=True):
    """The bench's media; without `video_too`, the 4K HDR clips are left
    out (the per-file table does not use them)."""
    os.makedirs(folder, exist_ok=True)
    recipes = {
        "hd.mp4": "-f lavfi -i testsrc2=s=1920x1080:r=25:d=60 -c:v libx264 -preset veryfast "
                  "-b:v 8M -maxrate 8M -bufsize 16M -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p",
        "uhd.mp4": "-f lavfi -i testsrc2=s=3840x2160:r=25:d=10 -c:v libx264 -preset veryfast "
                   "-b:v 30M -maxrate 30M -bufsize 60M -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p",
        "photo.jpg": "-f lavfi -i mandelbrot=s=4000x3000 -frames:v 1 -q:v 2",
        # As a phone films: picture and AAC sound, black for its first 2.5 s,
        # so that the default frame is searched for past the dark ones.
        "hd720_black.mp4": "-f lavfi -i testsrc2=s=1280x720:r=30:d=10 -f lavfi -i sine=f=440:d=10 "
                           "-vf fade=t=in:st=2.5:d=0.2 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p "
                           "-c:a aac -b:a 128k -shortest",
        "vp9_720.webm": "-f lavfi -i testsrc2=s=1280x720:r=30:d=10 -f lavfi -i sine=f=440:d=10 "
                        "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 3M -g 60 -pix_fmt yuv420p "
                        "-c:a libopus -shortest",
    }
    # The same 4K picture as 10-bit HEVC in SDR, PQ and HLG: only the colour
    # handling differs between them.
    for name, transfer, primaries, matrix, tags in (
            ("uhd_sdr.mkv", "709", "709", "709", "colorprim=bt709:transfer=bt709:colormatrix=bt709"),
            ("uhd_pq.mkv", "smpte2084", "2020", "2020_ncl",
             "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:max-cll=1000,400"),
            ("uhd_hlg.mkv", "arib-std-b67", "2020", "2020_ncl",
             "colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc")):
        recipes[name] = (
            "-f lavfi -i testsrc2=s=3840x2160:r=25:d=4 -vf format=gbrp,zscale=tin=709:pin=709:min=gbr:rin=pc:"
            f"t={transfer}:p={primaries}:m={matrix}:r=tv:npl=100,format=yuv420p10le -c:v libx265 -preset ultrafast "
            f"-x265-params log-level=error:keyint=50:min-keyint=50:scenecut=0:{tags}")
    if not video_too:
        recipes = {name: recipe for name, recipe in recipes.items() if name == "uhd_sdr.mkv" or
                   not name.endswith(".mkv")}
    harness = e2e_harness()
    paths = {}
    for name, arguments in recipes.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            harness.make_media(path + ".part." + name.split(".")[-1], *arguments.split())
            os.rename(path + ".part." + name.split(".")[-1], path)
        paths[name] = path
    # The same photo as a phone stores it, HEVC and AV1 in HEIF.
    for name, options in (("photo.heic", []), ("photo.avif", ["-A", "-p", "speed=8"])):
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print(f"making {name} ...", file=sys.stderr)
            part = path + ".part." + name.split(".")[-1]
            subprocess.run(["heif-enc", "-q", "85", *options, paths["photo.jpg"], "-o", part], check=True,
                           stdout=subprocess.DEVNULL)
            os.rename(part, path)
        paths[name] = path
    # The same photo as a phone tags it, Display P3: only its profile differs.
    path = os.path.join(folder, "photo_p3.jpg")
    if not os.path.exists(path):
        sys.path.insert(0, os.path.join(ROOT, "vxapi"))
        import still_fixtures
        profile = still_fixtures.icc_profile(still_fixtures.P3)
        segment = b"ICC_PROFILE\0\1\1" + profile
        with open(paths["photo.jpg"], "rb") as plain:
            data = plain.read()
        with open(path + ".part", "wb") as tagged:
            tagged.write(data[:2] + b"\xff\xe2" + (len(segment) + 2).to_bytes(2, "big") + segment + data[2:])
        os.rename(path + ".part", path)
    paths["photo_p3.jpg"] = path
    # An MP4 whose header is whole and whose pictures are noise: every
    # decoder refuses its packets, and the renderer has to give up.
    path = os.path.join(folder, "garbled.mp4")
    if not os.path.exists(path):
        with open(paths["hd720_black.mp4"], "rb") as whole:
            data = bytearray(whole.read())
        start, end = data.find(b"mdat") + 8, data.find(b"moov") - 4
        if start < 8 or end <= start:
            raise RuntimeError("no mdat before moov in hd720_black.mp4")
        noise = random.Random(30)
        data[start:end] = bytes(noise.getrandbits(8) for _ in range(end - start))
        with open(path + ".part", "wb") as garbled:
            garbled.write(data)
        os.rename(path + ".part", path)
    paths["garbled.mp4"] = path
    return paths


def compile_messages(folder):
    os.makedirs(folder, exist_ok=True)
    proto = os.path.join(ROOT, "proto")
    subprocess.run(["protoc", f"-I{proto}", f"--python_out={folder}",
                    os.path.join(proto, "pictory.proto"), os.path.join(proto, "qk_data.proto")], check=True)
    sys.path.insert(0, folder)
    import pictory_pb2  # noqa: E402
    import qk_data_pb2  # noqa: E402
    return pictory_pb2, qk_data_pb2


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            raise EOFError("pictory closed its output")
        data += chunk
    return data


class Pictory:
    """A resident pictory child; one request at a time."""

    def __init__(self, binary, messages):
        self.pb, self.qk = messages
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, cwd=os.path.dirname(binary))

    def thumbnail(self, media, output, position, refused=False):
        """Renders one thumbnail; a `refused` file is one the renderer turns
        down, which is its answer and no failure of the bench."""
        request = self.pb.Request(input=media, output=output)
        t = request.transformation
        t.position, t.width, t.height = position, 480, 270
        t.alpha_type = 1
        t.use_default_native_rotation = True
        payload = request.SerializeToString()
        self.process.stdin.write(struct.pack("<Q", len(payload)) + payload)
        self.process.stdin.flush()
        length = struct.unpack("<Q", read_exact(self.process.stdout, 8))[0]
        reply = self.pb.ResponseEnvelope.FromString(read_exact(self.process.stdout, length))
        if reply.WhichOneof("result") != "response" and not refused:
            raise RuntimeError(f"pictory failed on {media} at {position}: {reply}")

    def finish(self):
        """Ends the child (closing stdin ends it) and returns its peak memory in MB."""
        self.process.stdin.close()
        _, _, usage = os.wait4(self.process.pid, 0)
        self.process.returncode = 0
        return usage.ru_maxrss / 1024


def anonymous_resident_mb(pid):
    """RssAnon of a process in MB, or 0 when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def peak_resident_mb(pid):
    """VmHWM (peak RSS) of a running process in MB, or 0 when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class AnonymousPeak:
    """Samples a process's RssAnon every millisecond while it is active."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0.0, True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            self.peak = max(self.peak, anonymous_resident_mb(self.pid))
            time.sleep(0.001)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def run_pictory(binary, messages, media, positions, out):
    """Mean seconds per thumbnail, peak RSS (MB) and peak RssAnon (MB)."""
    child = Pictory(binary, messages)
    child.thumbnail(media, os.path.join(out, "warm.jpg"), positions[0])  # start-up is not per thumbnail
    anonymous = AnonymousPeak(child.process.pid)
    started = time.perf_counter()
    for i, position in enumerate(positions):
        child.thumbnail(media, os.path.join(out, f"pictory_{i}.jpg"), position)
    elapsed = time.perf_counter() - started
    anonymous_peak = anonymous.stop()
    return elapsed / len(positions), child.finish(), anonymous_peak


def distinct_links(source, folder, count, tag):
    """`count` names for the file at `source` (hard links, else copies), each
    a file the renderer has not seen under that name."""
    os.makedirs(folder, exist_ok=True)
    extension = os.path.splitext(source)[1]
    names = []
    for i in range(count):
        name = os.path.join(folder, f"{tag}_{i}{extension}")
        try:
            os.link(source, name)
        except OSError:
            shutil.copyfile(source, name)
        names.append(name)
    return names


def per_file_rounds(children, kinds, rounds, count, scratch, out):
    """One thumbnail per distinct file at the default position, as the
    service asks when files are added: for each kind, `rounds` rounds in
    which every renderer in `children` (name to resident Pictory) and the
    kind's peer take the same `count` files in turn, the order turned round
    every other round so that the load of the machine falls on each alike.
    Gives, per kind and tool, the mean seconds per file of every round."""
    times = {}
    for title, source, peer, refused in kinds:
        for round_number in range(rounds):
            files = distinct_links(source, os.path.join(scratch, "links"), count,
                                   f"{title.replace(' ', '_')}_{round_number}")
            turns = [(name, child) for name, child in children.items()]
            if peer:
                turns.append((peer, None))
            if round_number % 2:
                turns.reverse()
            for name, child in turns:
                started = time.perf_counter()
                if child is None:
                    for i, path in enumerate(files):
                        run = subprocess.run(["ffmpegthumbnailer", "-i", path, "-o", os.path.join(out, f"fp_{i}.jpg"),
                                              "-s", "480", "-q", "7"], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                        if run.returncode != 0:
                            raise RuntimeError(f"ffmpegthumbnailer failed on {path}")
                else:
                    for i, path in enumerate(files):
                        child.thumbnail(path, os.path.join(out, f"pf_{i}.jpg"), -1.0, refused)
                times.setdefault((title, name), []).append((time.perf_counter() - started) / count)
            for path in files:
                os.unlink(path)
    return times


def report_per_file(kinds, times, ours, others, rounds, count):
    """Median of the rounds and their spread; ratios taken round by round."""
    print(f"one thumbnail per distinct file, default position: {count} files a round, {rounds} rounds, "
          "median of the rounds (lowest-highest)")
    print(f"{'kind':<22} {'tool':<22} {'ms/file':>18} {'ours/tool':>18}")
    for title, _, peer, _ in kinds:
        mine = times[(title, ours)]
        for name in [ours] + others + ([peer] if peer else []):
            theirs = times.get((title, name))
            if not theirs:
                continue
            ms = [value * 1000 for value in theirs]
            cell = f"{statistics.median(ms):.0f} ({min(ms):.0f}-{max(ms):.0f})"
            ratio = ""
            if name != ours:
                ratios = [a / b for a, b in zip(mine, theirs)]
                ratio = f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})"
            print(f"{title:<22} {name:<22} {cell:>18} {ratio:>18}")


def make_clips(folder, count):
    """`count` distinct 640x360 H.264 clips of 2 s (each with its own hue),
    so that no two files are alike."""
    os.makedirs(folder, exist_ok=True)
    harness = e2e_harness()
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"clip_{i:03d}.mp4")
        if not os.path.exists(path):
            if i == 0:
                print(f"making {count} service clips ...", file=sys.stderr)
            part = path + ".part.mp4"
            harness.make_media(part, "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2",
                               "-vf", f"hue=h={i * 360.0 / count:.1f}", "-c:v", "libx264", "-pix_fmt", "yuv420p")
            os.rename(part, path)
        paths.append(path)
    return paths


def e2e_harness():
    """The end-to-end tests' harness module, which also makes their media."""
    sys.dont_write_bytecode = True
    folder = os.path.join(ROOT, "tests", "e2e")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import harness  # noqa: E402
    return harness


def e2e_modules():
    """The end-to-end tests' harness and client modules (they compile the
    service's schemas themselves)."""
    harness = e2e_harness()
    import client  # noqa: E402
    if client.pb is None:
        raise RuntimeError(f"cannot load the service's schemas: {client._LOAD_ERROR}")
    return harness, client


def run_service(binary, clips, scratch):
    """Seconds per clip from the first AddMediaReference until every clip's
    settled notification, and the service's own peak RSS in MB (its pictory
    child not counted). The clips are copied into the show's Media/Assets
    before the clock starts."""
    harness, client = e2e_modules()
    show = harness.make_show(os.path.join(scratch, "show"))
    assets = os.path.join(show, "Media", "Assets")
    files = []
    for path in clips:
        files.append(os.path.join(assets, os.path.basename(path)))
        shutil.copyfile(path, files[-1])
    service = harness.Tessary(binary=binary)  # a fresh 0700 XDG_RUNTIME_DIR of its own
    try:
        with service.connect() as connection:
            reply = connection.start(show)
            if client.error_of(reply):
                raise RuntimeError(f"Start refused: {client.error_of(reply)}")
            references = {str(uuid.uuid4()): path for path in files}
            started = time.perf_counter()
            requests = [connection.send("add_media_reference", uuid=reference, url=path)
                        for reference, path in references.items()]
            settled, failed = set(), []
            while len(settled) < len(references):
                kind, value = connection.read_message()
                if kind == "notification" and value.uuid in references and value.uuid not in settled:
                    state = value.WhichOneof("state")
                    if state != "pending":
                        settled.add(value.uuid)
                        if state != "media":
                            failed.append(f"{references[value.uuid]}: {client.describe(value)}")
            elapsed = time.perf_counter() - started
            refused = [client.error_of(connection.reply(request)) for request in requests]
            refused = [error for error in refused if error]
            if refused or failed:
                raise RuntimeError(f"service refused {len(refused)} and failed {len(failed)}: "
                                   f"{(refused + failed)[:3]}")
        peak = peak_resident_mb(service.process.pid)
        status = service.interrupt(signal.SIGTERM)
        if status != 0:
            print(f"tessary ended with {status} on SIGTERM", file=sys.stderr)
    finally:
        service.kill()
    return elapsed / len(references), peak


def build_floor(folder):
    source = os.path.join(ROOT, "bench", "render", "decode_floor.cpp")
    binary = os.path.join(folder, "decode_floor")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libavformat", "libavcodec", "libswscale",
                                "libavutil"], check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", binary, source] + flags, check=True)
    return binary


def run_floor(floor, threads, media, positions):
    """Mean seconds per position of the decoding floor, and its peak RSS."""
    command = [floor, str(threads), media, f"{positions[0]:.3f}"] + [f"{p:.3f}" for p in positions]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"decode_floor failed with {process.returncode}")
    return float(output) / 1000, usage.ru_maxrss / 1024


def decoder_threads(width, height):
    """The decoder threads pictory gives pictures of this size."""
    cores = os.cpu_count() or 1
    return min(cores, 16) if width * height <= 1920 * 1088 else min(cores, 2)


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = " ".join(f"{value:.2f}" for value in os.getloadavg())
    return f"{os.cpu_count()} cores, {model}, load average {load}"


def run_once_per_thumbnail(commands):
    """Runs each command as its own process; mean seconds and peak MB."""
    peak = 0.0
    started = time.perf_counter()
    for command in commands:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed with {process.returncode}")
        peak = max(peak, usage.ru_maxrss / 1024)
    return (time.perf_counter() - started) / len(commands), peak


def hms(seconds):
    whole = int(seconds)
    return f"{whole // 3600:02d}:{whole // 60 % 60:02d}:{whole % 60:02d}"


def thumbnailer(media, positions, out):
    return [["ffmpegthumbnailer", "-i", media, "-o", os.path.join(out, f"ft_{i}.jpg"), "-s", "480", "-q", "7",
             "-t", hms(p)] for i, p in enumerate(positions)]


def ffmpeg_cli(media, positions, out):
    return [["ffmpeg", "-nostdin", "-v", "error", "-ss", f"{p:.3f}", "-i", media, "-frames:v", "1",
             "-vf", "scale=480:-2", "-y", os.path.join(out, f"ff_{i}.jpg")] for i, p in enumerate(positions)]


def verdict(ratio, goal, below=True):
    met = ratio <= goal if below else ratio < goal
    return ("meets" if met else "MISSES") + f" <= {goal}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--positions", type=int, default=50)
    parser.add_argument("--hdr-only", action="store_true", help="only the 4K SDR / HDR rows")
    parser.add_argument("--per-file-only", action="store_true",
                        help="only the table of one thumbnail per distinct file")
    parser.add_argument("--many-times-only", action="store_true",
                        help="only the rows of many times of one file")
    parser.add_argument("--many-times-rounds", type=int, default=3, help="rounds of the many-times rows")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the per-file table")
    parser.add_argument("--files", type=int, default=8, help="distinct files per kind in each round")
    parser.add_argument("--before", action="append", default=[], metavar="LABEL=PICTORY",
                        help="an earlier pictory binary, timed in the same rounds as today's (may be repeated)")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    binary = os.path.join(build, "bin", "pictory")
    media_folder = os.path.join(build, "bench-render-media")
    media = make_media(media_folder, not (arguments.per_file_only or arguments.many_times_only))
    floor = build_floor(media_folder)
    print(f"machine: {machine()} (before)")

    with tempfile.TemporaryDirectory(prefix="render_bench_") as scratch:
        messages = compile_messages(os.path.join(scratch, "messages"))
        out = os.path.join(scratch, "out")
        os.makedirs(out)
        rows = []

        # What users meet: each file added is a file the renderer opens anew.
        kinds = [("1080p H.264", media["hd.mp4"], "ffmpegthumbnailer", False),
                 ("720p, black start", media["hd720_black.mp4"], "ffmpegthumbnailer", False),
                 ("720p VP9", media["vp9_720.webm"], "ffmpegthumbnailer", False),
                 ("4K H.264", media["uhd.mp4"], "ffmpegthumbnailer", False),
                 ("4K 10-bit HEVC", media["uhd_sdr.mkv"], "ffmpegthumbnailer", False),
                 ("garbled MP4, refused", media["garbled.mp4"], None, True),
                 ("4000x3000 photo", media["photo.jpg"], None, False)]
        if arguments.many_times_only or arguments.hdr_only:
            kinds = []
        children = {"pictory": Pictory(binary, messages)}
        for before in arguments.before:
            label, _, path = before.partition("=")
            children[f"pictory {label}"] = Pictory(os.path.abspath(path), messages)
        for child in children.values():
            child.thumbnail(media["hd.mp4"], os.path.join(out, "warm.jpg"), -1.0)
        times = per_file_rounds(children, kinds, arguments.rounds, arguments.files, scratch, out)
        peaks = {name: child.finish() for name, child in children.items()}
        if kinds:
            report_per_file(kinds, times, "pictory", [name for name in children if name != "pictory"],
                            arguments.rounds, arguments.files)
            print("peak resident memory over all of these files, one resident pictory each: " +
                  ", ".join(f"{name} {peak:.0f} MB" for name, peak in peaks.items()))
        if arguments.per_file_only:
            print(f"machine: {machine()} (after)")
            return

        # Many thumbnails of one file, which the resident renderer keeps open
        # between them: what a scrubbing client asks, not what added files cost.
        hd_positions = [0.5 + i * 58.0 / arguments.positions for i in range(arguments.positions)]
        uhd_positions = [0.3 + i * 9.0 / 10 for i in range(10)]
        sets = [
            (f"1080p, {arguments.positions} times, 1 file", media["hd.mp4"], hd_positions, decoder_threads(1920, 1080),
             [("ffmpegthumbnailer", thumbnailer, 0.15), ("ffmpeg -ss", ffmpeg_cli, None)], 1.25),
            ("4K, 10 times, 1 file", media["uhd.mp4"], uhd_positions, decoder_threads(3840, 2160),
             [("ffmpegthumbnailer", thumbnailer, 0.35), ("ffmpeg -ss", ffmpeg_cli, None)], None),
        ]
        # HDR is held to the same picture in SDR, made and decoded alike.
        hdr_positions = [0.3 + i * 3.5 / 10 for i in range(10)]
        if not arguments.many_times_only:
            sdr, sdr_peak, _ = run_pictory(binary, messages, media["uhd_sdr.mkv"], hdr_positions, out)
            rows.append(("4K SDR", "pictory (resident)", sdr, sdr_peak, "", ""))
            for title, name in (("4K HDR (PQ)", "uhd_pq.mkv"), ("4K HDR (HLG)", "uhd_hlg.mkv")):
                ours, ours_peak, _ = run_pictory(binary, messages, media[name], hdr_positions, out)
                rows.append((title, "pictory over 4K SDR", ours, ours_peak, f"{ours / sdr:.2f}",
                             verdict(ours / sdr, 1.5)))
        if arguments.hdr_only:
            sets = []
        befores = [before.partition("=") for before in arguments.before]
        for title, path, positions, threads, peers, floor_goal in sets:
            # Rounds in which pictory, the earlier ones, the floor and the
            # peers take turns, the order turned round every other round.
            turns = [("pictory (resident)", lambda: run_pictory(binary, messages, path, positions, out))]
            turns += [(f"pictory {label}", lambda where=where: run_pictory(os.path.abspath(where), messages, path,
                                                                           positions, out))
                      for label, _, where in befores]
            turns.append((f"decoding floor ({threads} thr)", lambda: run_floor(floor, threads, path, positions)))
            turns += [(name, lambda make=make: run_once_per_thumbnail(make(path, positions, out)))
                      for name, make, _ in peers]
            measured = {name: [] for name, _ in turns}
            for round_number in range(arguments.many_times_rounds):
                for name, run in (turns if round_number % 2 == 0 else list(reversed(turns))):
                    measured[name].append(run())
            ours = [result[0] for result in measured["pictory (resident)"]]
            goals = {name: goal for name, _, goal in peers}
            goals[f"decoding floor ({threads} thr)"] = floor_goal
            for name, results in measured.items():
                seconds = [result[0] for result in results]
                ratio, goal = "", ""
                if name != "pictory (resident)":
                    ratios = [a / b for a, b in zip(ours, seconds)]
                    ratio = spread(ratios, "{:.2f}")
                    if goals.get(name) is not None:
                        goal = verdict(statistics.median(ratios), goals[name])
                rows.append((title, name, seconds, max(result[1] for result in results), ratio, goal))
            if title.startswith("4K"):
                anonymous = max(result[2] for result in measured["pictory (resident)"])
                rows.append((title, "pictory RssAnon peak", 0, anonymous, "",
                             ("meets" if anonymous < 150 else "MISSES") + " < 150 MB"))

        if arguments.hdr_only or arguments.many_times_only:
            report(rows)
            return

        photo_positions = [-1.0] * 10
        ours, ours_peak, _ = run_pictory(binary, messages, media["photo.jpg"], photo_positions, out)
        rows.append(("4000x3000 photo", "pictory (resident)", ours, ours_peak, "", ""))
        vips = [["vipsthumbnail", media["photo.jpg"], "-s", "480x270", "-o", os.path.join(out, f"v_{i}.jpg[Q=70]")]
                for i in range(len(photo_positions))]
        theirs, peak = run_once_per_thumbnail(vips)
        ratio = ours / theirs
        rows.append(("4000x3000 photo", "vipsthumbnail", theirs, peak, f"{ratio:.2f}", verdict(ratio, 0.25)))
        jpeg_time = ours
        for name, title in (("photo_p3.jpg", "4000x3000 P3 photo"), ("photo.heic", "4000x3000 HEIC photo"),
                            ("photo.avif", "4000x3000 AVIF photo")):
            ours, ours_peak, _ = run_pictory(binary, messages, media[name], photo_positions, out)
            rows.append((title, "pictory (resident)", ours, ours_peak, "", ""))
            rows.append((title, "pictory on the JPEG", jpeg_time, 0, f"{ours / jpeg_time:.2f}", ""))

        service_title = f"{SERVICE_CLIPS} files added"
        clips = make_clips(os.path.join(media_folder, "service"), SERVICE_CLIPS)
        ours, ours_peak = run_service(os.path.join(build, "bin", "tessary"), clips, scratch)
        rows.append((service_title, f"tessary to {SERVICE_CLIPS} notified", ours, ours_peak, "", ""))
        commands = [["ffmpegthumbnailer", "-i", clip, "-o", os.path.join(out, f"fs_{i}.jpg"), "-s", "480", "-q", "7"]
                    for i, clip in enumerate(clips)]
        theirs, peak = run_once_per_thumbnail(commands)
        ratio = ours / theirs
        rows.append((service_title, "ffmpegthumbnailer", theirs, peak, f"{ratio:.2f}", verdict(ratio, 0.15)))

    report(rows)


def spread(values, form):
    """The median of `values` and their lowest and highest."""
    return f"{form.format(statistics.median(values))} ({form.format(min(values))}-{form.format(max(values))})"


def report(rows):
    """Rows of one run, or of rounds (a list of seconds: their median and
    spread)."""
    print(f"machine: {machine()} (after)")
    print(f"{'set':<24} {'tool':<26} {'ms/thumb':>18} {'peak MB':>8} {'ours/peer':>18}  goal")
    for title, tool, seconds, peak, ratio, goal in rows:
        if isinstance(seconds, list):
            ms = spread([value * 1000 for value in seconds], "{:.1f}")
        else:
            ms = f"{seconds * 1000:.1f}" if seconds else ""
        print(f"{title:<24} {tool:<26} {ms:>18} {peak:8.1f} {ratio:>18}  {goal}")


if __name__ == "__main__":
    main()
