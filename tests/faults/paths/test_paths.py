"""Paths holding a NUL byte. The system takes a path only up to its first NUL,
so "<show>\\0/../../etc" would open <show>, and a media path would render
another file: each is refused with the path error of its request instead, and
the service goes on."""
import os
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of


def state(item):
    return item.WhichOneof("state")


def path_error(sent):
    return (500, "Workspace error: Path (%s) error: file name contained an unexpected NUL byte" % sent)


class NulPathTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-paths-")
        self.service = faults.start_service()
        self.clients = []

    def tearDown(self):
        harness.end_test(self, [self.service], self.clients)

    def connect(self):
        c = self.service.connect()
        self.clients.append(c)
        return c

    def test_a_show_directory_holding_a_nul_byte_is_refused_not_cut_short(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        c = self.connect()
        for sent in (show + "\0/../../etc", show + "\0", "\0" + show):
            with self.subTest(sent=sent):
                self.assertEqual(error_of(c.start(sent)), path_error(sent))
        self.assertFalse(os.path.exists(os.path.join(show, "Media", "Database")), "the show was opened")

        # The same connection starts on the proper directory afterwards.
        started = c.start(show)
        self.assertIsNone(error_of(started))
        self.assertEqual(list(started.body.start.items), [])
        self.assertEqual(c.ping(2).body.ping.value, 2)

    def test_a_media_path_holding_a_nul_byte_is_refused_and_nothing_is_stored(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        clip = harness.make_video(os.path.join(self.tmp, "clip.mp4"), 320, 240)
        c = self.connect()
        self.assertIsNone(error_of(c.start(show)))
        refused = str(uuidlib.uuid4())
        for sent in (clip + "\0.png", clip + "\0/../../../etc/passwd"):
            with self.subTest(sent=sent):
                self.assertEqual(error_of(c.add(refused, sent)), path_error(sent))
        self.assertFalse(os.path.exists(os.path.join(show, "Thumbnails")))

        # Nothing was stored under the uuid: it can be added properly now.
        self.assertIsNone(error_of(c.add(refused, clip)))
        item = c.wait_item(refused)
        self.assertEqual(state(item), "media")
        self.assertEqual(item.media.metadata.url, clip)
        self.assertEqual([n.uuid for n in c.notifications()], [refused])
        with self.service.connect() as other:
            listed = [i.uuid for i in other.start(show).body.start.items]
        self.assertEqual(listed, [refused])


if __name__ == "__main__":
    unittest.main()
