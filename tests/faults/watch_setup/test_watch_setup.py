"""A show directory whose Assets folder holds thousands of folders.
Watching them all takes a while; meanwhile the service opens other show
directories and answers their clients, and a file added in a folder made
while the watches were being set up is still noticed."""
import os
import shutil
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
    marker = 'folders below "%s"' % assets
    for index, line in enumerate(log.splitlines()):
        if "Watching " in line and line.endswith(marker):
            return index, int(line.split("Watching ")[1].split()[0])
    return None, None


class WatchSetupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-watch-")
        self.service = faults.start_service()
        self.clients = []

    def tearDown(self):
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

        first = self.connect()
        self.assertIsNone(error_of(first.start(deep)))
        # A folder made while the watches are being set up, and a file in it.
        late_folder = os.path.join(deep_assets, "b0", "made-during-set-up")
        os.mkdir(late_folder)
        late_clip = os.path.join(late_folder, "clip.mp4")
        shutil.copy(clip, late_clip)

        second = self.connect()
        self.assertIsNone(error_of(second.start(small)))
        for value in range(5):
            self.assertEqual(second.ping(value).body.ping.value, value)

        self.assertTrue(self.service.wait_for_log('folders below "%s"' % deep_assets), self.service.log()[-5000:])
        self.assertTrue(self.service.wait_for_log('folders below "%s"' % small_assets))
        log = self.service.log()
        deep_index, deep_count = watching_line(log, deep_assets)
        small_index, small_count = watching_line(log, small_assets)
        self.assertEqual(small_count, 1)
        self.assertGreaterEqual(deep_count, 1 + BRANCHES + BRANCHES * LEAVES)
        self.assertLess(small_index, deep_index, "the small show waited for the deep tree's watches")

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
