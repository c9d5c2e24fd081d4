"""What the fault tests need beyond tests/e2e/harness.py: the service's
renderer child, waiting for a process to end, and the service's resources as
/proc shows them. Nothing here sleeps a fixed time: waits poll with a
deadline, or wait on a pidfd."""
import os
import select
import signal
import time
import unittest

import harness
from client import error_of

WAIT = 30.0


def start_service(binary=None):
    """harness.Tessary on `binary` (a build of the service in another folder,
    with its own child beside it), or on TESSARY_BINARY."""
    saved = harness.TESSARY
    harness.TESSARY = binary or saved
    try:
        return harness.Tessary()
    finally:
        harness.TESSARY = saved


def children(pid):
    """The pids of the live children of `pid`."""
    found = []
    task_root = "/proc/%d/task" % pid
    try:
        tasks = os.listdir(task_root)
    except FileNotFoundError:
        return found
    for task in tasks:
        try:
            with open(os.path.join(task_root, task, "children")) as listing:
                found.extend(int(child) for child in listing.read().split())
        except FileNotFoundError:
            pass
    return found


def renderer(service, timeout=WAIT):
    """The pid of the service's renderer child (waiting for one to exist)."""
    return wait_until(lambda: (children(service.process.pid) or [None])[0], timeout)


def wait_until(probe, timeout=WAIT, step=0.02):
    """Polls `probe` until it gives a true value, which is returned; None on
    timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


def wait_ended(pid, timeout=WAIT):
    """True once `pid` has ended (reaped or not)."""
    try:
        pidfd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        poller = select.poll()
        poller.register(pidfd, select.POLLIN)
        return bool(poller.poll(timeout * 1000))
    finally:
        os.close(pidfd)


def kill(pid):
    """SIGKILL, then waits until the process has ended."""
    os.kill(pid, signal.SIGKILL)
    return wait_ended(pid)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def status_field(pid, name):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def threads(pid):
    return status_field(pid, "Threads")


def rss_kib(pid):
    return status_field(pid, "VmRSS")


def pipe_pending(pid, fd):
    """Bytes waiting in the pipe that is descriptor `fd` of process `pid`."""
    import fcntl
    import struct
    import termios
    with open("/proc/%d/fd/%d" % (pid, fd), "rb", buffering=0) as pipe:
        return struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


class RestartingTest(unittest.TestCase):
    """A test that starts services on one show folder, killing and starting
    them again; every service and client it made is ended with it."""

    folder_prefix = "tessary-faults-"

    def setUp(self):
        self.tmp = harness.temporary_folder(self.folder_prefix)
        self.services = []
        self.clients = []

    def tearDown(self):
        harness.end_test(self, self.services, self.clients)

    def start(self):
        service = start_service()
        self.services.append(service)
        return service

    def connect(self, service, show):
        """A client started on `show`, and the items its Start listed by uuid."""
        c = service.connect()
        self.clients.append(c)
        started = c.start(show)
        self.assertIsNone(error_of(started))
        return c, {item.uuid: item for item in started.body.start.items}
