"""The real tessary (with its real pictory child) and real media for the
end-to-end tests. The binary comes from TESSARY_BINARY; media are made with the
ffmpeg command-line tools."""
import atexit
import json
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import client

TESSARY = os.environ.get("TESSARY_BINARY", "tessary")


# A child the test started (ffmpeg, say) may still write into the folder for
# a moment after the test is gone; the removal is tried again for 10 s.
_REMOVE_AT_END = ("trap '' INT TERM HUP; cat >/dev/null; tries=0; "
                  "while [ -e \"$1\" ] && [ $tries -lt 50 ]; do rm -rf -- \"$1\" 2>/dev/null || sleep 0.2; "
                  "tries=$((tries + 1)); done")


def temporary_folder(prefix):
    """A new folder in the system's temporary folder that is removed when this
    test process ends, however it ends (Ctrl-C, SIGTERM, killed outright): a
    shell in a session of its own, deaf to those signals, waits for the end of
    a pipe only this process writes to, then removes the folder. Removing it
    earlier (tearDown) is fine."""
    folder = tempfile.mkdtemp(prefix=prefix)
    # The writing end is not inherited (Python's default), so a service the
    # test started cannot keep the folder alive.
    watcher = subprocess.Popen(["sh", "-c", _REMOVE_AT_END, "sh", folder],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    _watchers.append(watcher)
    return folder


_watchers = []


@atexit.register
def _remove_temporary_folders():
    # An orderly exit waits for the removals; a killed process leaves them to
    # the watchers alone.
    for watcher in _watchers:
        watcher.stdin.close()
    for watcher in _watchers:
        watcher.wait()
READY_LINE = "!!!!!Started listening!!!!!"
WAIT = 30.0


class Tessary:
    """tessary as a child process; its standard error is collected line by line.

    Each service gets a runtime folder of its own (XDG_RUNTIME_DIR pointing to
    a fresh 0700 temporary folder, removed by kill()), so services of different
    tests never meet; pass `runtime_dir` to start in a given folder instead.
    `env` adds settings to the child's environment; `binary` runs another
    tessary (an installed one, for instance)."""

    def __init__(self, runtime_dir=None, env=None, binary=None):
        self._owns_runtime_dir = runtime_dir is None
        self.runtime_dir = runtime_dir or temporary_folder("tessary-runtime-")
        self.socket_path = os.path.join(self.runtime_dir, client.socket_name())
        environment = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        environment.update(env or {})
        self.process = subprocess.Popen([binary or TESSARY], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=environment)
        self.lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._stdout = threading.Thread(target=self.process.stdout.read, daemon=True)
        self._stdout.start()
        if not self.wait_for_log(READY_LINE):
            self.kill()
            raise RuntimeError("tessary did not start:\n" + self.log())

    def _read(self):
        for line in self.process.stderr:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def log(self):
        with self._changed:
            return "\n".join(self.lines)

    def count(self, text):
        with self._changed:
            return sum(text in line for line in self.lines)

    def wait_for_log(self, text, occurrences=1, timeout=WAIT):
        """Waits until `text` has appeared in `occurrences` lines (woken by each new line)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while sum(text in line for line in self.lines) < occurrences:
                left = deadline - time.monotonic()
                if left <= 0 or (not self._reader.is_alive() and self.process.poll() is not None):
                    return False
                self._changed.wait(left)
            return True

    def interrupt(self, signal_number=signal.SIGINT):
        """SIGINT (or another signal); the exit status. The runtime folder
        the service owned goes with it."""
        self.process.send_signal(signal_number)
        status = self.process.wait(timeout=WAIT)
        self.kill()
        return status

    def kill(self):
        """Ends the process at once and removes the runtime folder it owns."""
        self._close()
        if self._owns_runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def _close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=WAIT)
        self._reader.join(timeout=WAIT)
        self._stdout.join(timeout=WAIT)
        self.process.stderr.close()
        self.process.stdout.close()

    def connect(self):
        return client.Client(timeout=WAIT, path=self.socket_path)


def make_media(path, *arguments):
    """Runs ffmpeg with `arguments` writing `path` and returns `path`; when
    ffmpeg fails, raises an error holding the command and what ffmpeg said."""
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *arguments, str(path)]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        raise RuntimeError("%s failed (status %d):\n%s" % (shlex.join(command), run.returncode, run.stderr.strip()))
    return path


def make_video(path, width=640, height=360, seconds=2, colour_source="testsrc"):
    """A short H.264 clip in yuv420p at 25 frames a second."""
    return make_media(path, "-f", "lavfi", "-i", "%s=size=%dx%d:rate=25" % (colour_source, width, height),
                      "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p")


def probe(path):
    """Width, height and codec of the first video stream of `path`."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,codec_name", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    stream = json.loads(out)["streams"][0]
    return stream["width"], stream["height"], stream["codec_name"]


def decodes(path):
    """True when ffmpeg decodes the whole file without a complaint."""
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "null", "-"],
                         capture_output=True, text=True)
    return run.returncode == 0 and not run.stderr.strip()


def make_show(root):
    """A show directory with its Media/Assets folder."""
    os.makedirs(os.path.join(root, "Media", "Assets"))
    return root


def test_failed(case):
    """Whether the running unittest.TestCase `case` has failed so far; for a
    tearDown that shows the service's log only when it is needed."""
    result = case._outcome.result
    return any(test is case for test, _ in result.errors + result.failures)


def end_test(case, services, closing=()):
    """What a service test's tearDown does: closes the connections in
    `closing`, ends each service in `services` (None stands for one never
    started), shows their logs when the test failed, and removes the test's
    temporary folder `case.tmp`."""
    for connection in closing:
        connection.close()
    started = [service for service in services if service is not None]
    failed = test_failed(case)
    for number, service in enumerate(started):
        service.kill()
        if failed:
            title = "tessary log" if len(started) == 1 else "tessary log (run %d)" % (number + 1)
            print("\n--- %s ---\n%s" % (title, service.log()))
    shutil.rmtree(case.tmp, ignore_errors=True)
