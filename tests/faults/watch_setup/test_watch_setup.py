"""A show directory whose Assets folder holds thousands of folders.
Watching them all takes a while; meanwhile the service opens other show
directories and answers their clients, and a file added in a folder made
while the watches were being set up is still noticed.

That the other show is served while the deep tree is still being watched is
made certain rather than likely: the watcher's opening of one of the deep
tree's folders is held (a fanotify permission event, which needs
CAP_SYS_ADMIN) until the other show has been served. Without that privilege
the rest is still checked."""
import ctypes
import os
import select
import shutil
import struct
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of

BRANCHES = 100
LEAVES = 60


def watching_line(log, assets):
    """Index of the line saying every folder below `assets` is watched, and
    the number of folders it gives; (None, None) when there is none yet."""
    markers = ('folders below "%s"' % assets, 'folder below "%s"' % assets)
    for index, line in enumerate(log.splitlines()):
        if "Watching " in line and line.endswith(markers):
            return index, int(line.split("Watching ")[1].split()[0])
    return None, None


class OpenGate:
    """Holds every opening of one folder (by any process) until released;
    closing the gate lets every held opening go on."""
    FAN_CLASS_CONTENT = 0x4
    FAN_CLOEXEC = 0x1
    FAN_MARK_ADD = 0x1
    FAN_OPEN_PERM = 0x10000
    FAN_ONDIR = 0x40000000
    AT_FDCWD = -100
    EVENT = struct.Struct("=IBBHQii")

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init: " + os.strerror(ctypes.get_errno()))
        if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_OPEN_PERM | self.FAN_ONDIR, self.AT_FDCWD,
                              os.fsencode(folder)) != 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, "fanotify_mark: " + os.strerror(error))
        self.held = []

    def wait_held(self, timeout):
        """True once an opening of the folder is being held."""
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        if not poller.poll(timeout * 1000):
            return False
        data = os.read(self.fd, 4096)
        for offset in range(0, len(data), self.EVENT.size):
            self.held.append(self.EVENT.unpack_from(data, offset)[5])
        return bool(self.held)

    def release(self):
        if self.fd < 0:
            return
        os.close(self.fd)
        self.fd = -1
        for fd in self.held:
            os.close(fd)
        self.held = []


def open_gate(folder):
    try:
        return OpenGate(folder), None
    except OSError as error:
        return None, str(error)


class WatchSetupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-watch-")
        self.service = faults.start_service()
        self.clients = []
        self.gate = None

    def tearDown(self):
        # First: removing the temporary folder opens the held folder too.
        if self.gate:
            self.gate.release()
        harness.end_test(self, [self.service], self.clients)

    def connect(self):
        c = self.service.connect()
        self.clients.append(c)
        return c

    def test_other_clients_are_answered_while_a_deep_tree_is_being_watched(self):
        deep = harness.make_show(os.path.join(self.tmp, "deep"))
        deep_assets = os.path.join(deep, "Media", "Assets")
        for branch in range(BRANCHES):
            for leaf in range(LEAVES):
                os.makedirs(os.path.join(deep_assets, "b%d" % branch, "l%d" % leaf))
        small = harness.make_show(os.path.join(self.tmp, "small"))
        small_assets = os.path.join(small, "Media", "Assets")
        clip = harness.make_video(os.path.join(self.tmp, "clip.mp4"), 320, 240)

        gate, why_not = open_gate(os.path.join(deep_assets, "b%d" % (BRANCHES // 2)))
        self.gate = gate
        if not gate:
            print("The deep tree's set-up is not held (%s): the other show may be served after it" % why_not)

        first = self.connect()
        self.assertIsNone(error_of(first.start(deep)))
        # The deep tree's watcher has reached the held folder and waits there.
        if gate:
            self.assertTrue(gate.wait_held(faults.WAIT), self.service.log()[-5000:])
        # A folder made while the watches are being set up, and a file in it.
        late_folder = os.path.join(deep_assets, "b0", "made-during-set-up")
        os.mkdir(late_folder)
        late_clip = os.path.join(late_folder, "clip.mp4")
        shutil.copy(clip, late_clip)

        second = self.connect()
        self.assertIsNone(error_of(second.start(small)))
        for value in range(5):
            self.assertEqual(second.ping(value).body.ping.value, value)
        self.assertTrue(self.service.wait_for_log('1 folder below "%s"' % small_assets))
        if gate:
            self.assertEqual(watching_line(self.service.log(), deep_assets), (None, None),
                             "the deep tree's set-up was held, yet it was said to be done")
            gate.release()

        self.assertTrue(self.service.wait_for_log('folders below "%s"' % deep_assets), self.service.log()[-5000:])
        log = self.service.log()
        _, deep_count = watching_line(log, deep_assets)
        _, small_count = watching_line(log, small_assets)
        self.assertEqual(small_count, 1)
        self.assertGreaterEqual(deep_count, 1 + BRANCHES + BRANCHES * LEAVES)

        # The file made during the set-up is noticed: adding it renders it, and
        # a change to it afterwards is reported to its subscriber.
        uuid = str(uuidlib.uuid4())
        self.assertIsNone(error_of(first.add(uuid, late_clip)))
        self.assertEqual(first.wait_item(uuid).WhichOneof("state"), "media")
        before = len(first.notifications())
        harness.make_video(late_clip + ".tmp.mp4", 320, 240, colour_source="smptebars")
        os.replace(late_clip + ".tmp.mp4", late_clip)
        changed = first.wait_notifications(before + 1)[before:]
        self.assertIn(uuid, [n.uuid for n in changed])
        self.assertEqual(second.ping(9).body.ping.value, 9)


if __name__ == "__main__":
    unittest.main()
