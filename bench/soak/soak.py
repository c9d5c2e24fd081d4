#!/usr/bin/python3
"""A soak of the real service: many clients at once, each starting, adding,
duplicating and removing references, pinging, reconnecting and touching its
media files in the watched folder, for a given time. It counts operations and
replies, and samples the service's descriptors, threads and resident memory
(at the start, at the peak, and after every client has left).

Used by the CI soak test (tests/faults/soak) and, run longer, as a
benchmark:

    soak.py [--seconds 300] [--clients 20] [--shows 4] [--binary PATH]

The binary defaults to TESSARY_BINARY; pictory must be beside it."""
import argparse
import os
import random
import shutil
import sys
import threading
import time
import uuid as uuidlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
for folder in (os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests", "faults", "support")):
    if folder not in sys.path:
        sys.path.insert(0, folder)

import faults  # noqa: E402
import harness  # noqa: E402
from client import error_of  # noqa: E402

# Relative weights of the operations a client picks from.
OPERATIONS = (("add", 25), ("duplicate", 15), ("remove", 15), ("ping", 20), ("reconnect", 10), ("touch", 15))
# Each touch renders every snapshot of the file again, and a render takes far
# longer than any request: a client touches a file at most this often (in
# seconds), so that renders keep pace instead of queueing up without end.
TOUCH_INTERVAL = 2.0


class Figures:
    """Descriptors, threads and resident memory (KiB) of one process."""

    def __init__(self, pid):
        self.descriptors = faults.descriptors(pid)
        self.threads = faults.threads(pid)
        self.rss_kib = faults.rss_kib(pid)

    def as_tuple(self):
        return self.descriptors, self.threads, self.rss_kib


class Sampler(threading.Thread):
    """Samples the service every `period` seconds and keeps the peak of each figure."""

    def __init__(self, pid, period=0.05):
        super().__init__(daemon=True)
        self.pid = pid
        self.period = period
        self.peak = Figures(pid)
        self._halt = threading.Event()

    def run(self):
        while not self._halt.wait(self.period):
            try:
                now = Figures(self.pid)
            except (FileNotFoundError, ProcessLookupError):
                return
            self.peak.descriptors = max(self.peak.descriptors, now.descriptors)
            self.peak.threads = max(self.peak.threads, now.threads)
            self.peak.rss_kib = max(self.peak.rss_kib, now.rss_kib)

    def stop(self):
        self._halt.set()
        self.join()


class SoakClient(threading.Thread):
    """One client's loop until the deadline. Every request must be answered
    without error: each client works on media files of its own, so no other
    client's removal can take its references away. Each file keeps one
    reference (its anchor) that only a purge removes, so that additions and
    removals mostly find its snapshot there and renders stay few: files are
    rendered when first added, after a purge and after a touch."""

    def __init__(self, service, show, files, deadline, seed):
        super().__init__(daemon=True)
        self.service = service
        self.show = show
        self.files = files
        self.deadline = deadline
        self.random = random.Random(seed)
        self.references = {}  # uuid -> media file
        self.anchors = {}  # media file -> uuid
        self.sent = 0
        self.replied = 0
        self.operations = 0
        self.failures = []
        self.connection = None
        self.last_touch = 0.0

    def call(self, method, *args):
        self.sent += 1
        reply = method(*args)
        self.replied += 1
        error = error_of(reply)
        if error:
            self.failures.append("%s%r: %r" % (method.__name__, args, error))
        return reply

    def connect(self):
        if self.connection:
            self.connection.close()
        self.connection = self.service.connect()
        started = self.call(self.connection.start, self.show)
        listed = {item.uuid for item in started.body.start.items}
        missing = set(self.references) - listed
        if missing:
            self.failures.append("references missing after a reconnect: %s" % sorted(missing))

    def run(self):
        names = [name for name, _ in OPERATIONS]
        weights = [weight for _, weight in OPERATIONS]
        try:
            self.connect()
            for media in self.files:
                self.add_anchor(media)
            while time.monotonic() < self.deadline:
                getattr(self, "do_" + self.random.choices(names, weights)[0])()
                self.operations += 1
        except Exception as error:  # a lost reply or a closed connection
            self.failures.append("%s: %s" % (type(error).__name__, error))
        finally:
            if self.connection:
                self.connection.close()

    def add_anchor(self, media):
        anchor = str(uuidlib.uuid4())
        self.call(self.connection.add, anchor, media)
        self.references[anchor] = media
        self.anchors[media] = anchor

    def do_add(self):
        reference = str(uuidlib.uuid4())
        media = self.random.choice(self.files)
        self.call(self.connection.add, reference, media)
        self.references[reference] = media

    def do_duplicate(self):
        if not self.references:
            return self.do_add()
        source = self.random.choice(sorted(self.references))
        dest = str(uuidlib.uuid4())
        self.call(self.connection.duplicate, source, dest)
        self.references[dest] = self.references[source]

    def do_remove(self):
        if self.random.random() < 0.05:
            # Everything of one file goes, its anchor too, which comes back.
            media = self.random.choice(self.files)
            self.call(self.connection.remove, [self.anchors[media]], True)
            for reference in [r for r, m in self.references.items() if m == media]:
                del self.references[reference]
            return self.add_anchor(media)
        removable = sorted(set(self.references) - set(self.anchors.values()))
        if not removable:
            return self.do_add()
        chosen = self.random.sample(removable, min(2, len(removable)))
        self.call(self.connection.remove, chosen, False)
        for reference in chosen:
            del self.references[reference]

    def do_ping(self):
        value = self.random.randrange(1 << 30)
        reply = self.call(self.connection.ping, value)
        if reply.body.ping.value != value:
            self.failures.append("ping %d answered %d" % (value, reply.body.ping.value))

    def do_reconnect(self):
        self.connect()

    def do_touch(self):
        now = time.monotonic()
        if now - self.last_touch < TOUCH_INTERVAL:
            return self.do_ping()
        self.last_touch = now
        # An attribute change is reported as a modification: every snapshot of
        # the file's asset is rendered again.
        os.utime(self.random.choice(self.files))


class Soak:
    """The whole run: media, show directories, the service, the clients."""

    def __init__(self, seconds, clients, shows, binary=None):
        self.seconds = seconds
        self.client_count = clients
        self.show_count = shows
        self.binary = binary
        self.tmp = harness.temporary_folder("tessary-soak-")
        self.service = None

    def close(self):
        if self.service:
            self.service.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def make_media(self):
        sources = os.path.join(self.tmp, "sources")
        os.makedirs(sources)
        picture = os.path.join(sources, "picture.jpg")
        harness.make_media(picture, "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1")
        video = harness.make_video(os.path.join(sources, "video.mp4"), 160, 120, seconds=1)
        shows = [harness.make_show(os.path.join(self.tmp, "show%d" % i)) for i in range(self.show_count)]
        files = []
        for index in range(self.client_count):
            assets = os.path.join(shows[index % len(shows)], "Media", "Assets", "client%d" % index)
            os.makedirs(assets)
            mine = [os.path.join(assets, "picture.jpg"), os.path.join(assets, "video.mp4")]
            shutil.copyfile(picture, mine[0])
            shutil.copyfile(video, mine[1])
            files.append(mine)
        return shows, files

    def settle(self, timeout=30.0):
        """Waits until the service's descriptors and threads hold still for a
        second (every workspace closed, every render done); its figures then."""
        pid = self.service.process.pid
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = Figures(pid)
            if last and (now.descriptors, now.threads) == (last.descriptors, last.threads):
                if time.monotonic() - since >= 1.0:
                    return now
            else:
                last, since = now, time.monotonic()
            time.sleep(0.05)
        return Figures(pid)

    def wait_back_to(self, baseline, timeout=120.0):
        """Figures once descriptors and threads are back at the baseline (or
        the last ones seen when they never are). The renders still queued
        when the clients leave hold their workspaces open until they are done."""
        pid = self.service.process.pid

        def back():
            now = Figures(pid)
            return now if now.descriptors <= baseline.descriptors and now.threads <= baseline.threads else None

        return faults.wait_until(back, timeout) or Figures(pid)

    def run(self):
        shows, files = self.make_media()
        self.service = faults.start_service(self.binary)
        pid = self.service.process.pid

        # Warm-up: each show directory opened once and a file rendered, so
        # that the baseline holds what stays for the service's life.
        for show, mine in zip(shows, files):
            with self.service.connect() as c:
                warm = str(uuidlib.uuid4())
                c.start(show)
                c.add(warm, mine[0])
                c.wait_item(warm)
                c.remove([warm], True)
        self.start = self.settle()

        sampler = Sampler(pid)
        sampler.start()
        began = time.monotonic()
        deadline = began + self.seconds
        clients = [SoakClient(self.service, shows[i % len(shows)], files[i], deadline, seed=i)
                   for i in range(self.client_count)]
        for c in clients:
            c.start()
        for c in clients:
            c.join(self.seconds + 120)
        self.elapsed = time.monotonic() - began
        self.end = self.wait_back_to(self.start)
        sampler.stop()
        self.peak = sampler.peak
        self.clients = clients
        self.hung_clients = [c for c in clients if c.is_alive()]

        # The service still answers on every show directory afterwards.
        self.answering = True
        for show in shows:
            with self.service.connect() as c:
                self.answering &= error_of(c.start(show)) is None and c.ping(1).body.ping.value == 1
        return self

    @property
    def operations(self):
        return sum(c.operations for c in self.clients)

    def failures(self):
        found = ["client %d: %s" % (i, f) for i, c in enumerate(self.clients) for f in c.failures]
        found += ["client %d: sent %d requests, got %d replies" % (i, c.sent, c.replied)
                  for i, c in enumerate(self.clients) if c.sent != c.replied]
        found += ["client %d never finished" % self.clients.index(c) for c in self.hung_clients]
        if not self.answering:
            found.append("the service no longer answers")
        if self.service.process.poll() is not None:
            found.append("the service ended with status %s" % self.service.process.returncode)
        return found

    def report(self):
        mib = 1024.0
        lines = [
            "soak: %d clients on %d show directories for %.0f s" % (self.client_count, self.show_count,
                                                                     self.elapsed),
            "operations: %d (%.0f/s); requests answered: %d of %d" % (
                self.operations, self.operations / self.elapsed, sum(c.replied for c in self.clients),
                sum(c.sent for c in self.clients)),
            "%-12s %10s %10s %10s" % ("", "start", "peak", "after"),
            "%-12s %10d %10d %10d" % ("descriptors", self.start.descriptors, self.peak.descriptors,
                                      self.end.descriptors),
            "%-12s %10d %10d %10d" % ("threads", self.start.threads, self.peak.threads, self.end.threads),
            "%-12s %10.1f %10.1f %10.1f" % ("RSS (MiB)", self.start.rss_kib / mib, self.peak.rss_kib / mib,
                                            self.end.rss_kib / mib),
        ]
        return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--shows", type=int, default=4)
    parser.add_argument("--binary", default=None)
    args = parser.parse_args(argv[1:])
    soak = Soak(args.seconds, args.clients, args.shows, args.binary)
    try:
        soak.run()
        print(soak.report())
        failures = soak.failures()
        for failure in failures[:20]:
            print("FAILURE:", failure)
        return 1 if failures else 0
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
