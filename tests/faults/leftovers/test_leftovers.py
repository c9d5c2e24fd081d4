"""A service killed while a removed reference's JPEG appears, or between
naming a rendering's hidden file and renaming it, leaves files that no record
names. They are removed when the library next opens; files of any other name
or kind, which a show folder received from someone else may hold, stay."""
import os
import signal
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of

SWEPT = "that no record names, left by a rendering or removal cut short: "


def snapshot_name(asset, transformation="00000000-0000-0000-0000-000000000000"):
    return "%s-%s.jpg" % (asset, transformation)


class LeftoversTest(faults.RestartingTest):
    folder_prefix = "tessary-faults-leftovers-"

    def test_files_of_ours_that_no_record_names_are_removed_as_the_library_opens_and_nothing_else(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        thumbnails = os.path.join(show, "Thumbnails")
        clip = harness.make_video(os.path.join(self.tmp, "clip.mp4"), 320, 240)

        first = self.start()
        c, _ = self.connect(first, show)
        kept = str(uuidlib.uuid4())
        self.assertIsNone(error_of(c.add(kept, clip)))
        self.assertEqual(c.wait_item(kept).WhichOneof("state"), "media")
        recorded = os.listdir(thumbnails)
        self.assertEqual(len(recorded), 1)
        os.kill(first.process.pid, signal.SIGKILL)
        self.assertEqual(first.process.wait(timeout=faults.WAIT), -signal.SIGKILL)

        # What a kill leaves: a JPEG of a snapshot removed meanwhile, and
        # hidden files of renderings, of a removed snapshot and of a stored one.
        orphan = snapshot_name(uuidlib.uuid4(), uuidlib.uuid4())
        ours = [orphan,
                "." + orphan + ".0123456789abcdef.tmp",
                "." + recorded[0] + ".fedcba9876543210.tmp"]
        for name in ours:
            with open(os.path.join(thumbnails, name), "wb") as f:
                f.write(b"\xff\xd8 cut short")
        # What may not be touched: other names (close to ours), a folder and
        # links with our names, the links' targets.
        outside = os.path.join(self.tmp, "outside.jpg")
        with open(outside, "wb") as f:
            f.write(b"someone else's")
        upper = snapshot_name(str(uuidlib.uuid4()).upper())
        others = ["notes.txt", upper, orphan + ".bak", "." + orphan + ".0123456789abcde.tmp",
                  "." + orphan + ".0123456789ABCDEF.tmp", "." + orphan + ".tmp"]
        for name in others:
            with open(os.path.join(thumbnails, name), "wb") as f:
                f.write(b"keep")
        folder = snapshot_name(uuidlib.uuid4())
        os.mkdir(os.path.join(thumbnails, folder))
        link = snapshot_name(uuidlib.uuid4())
        os.symlink(outside, os.path.join(thumbnails, link))
        hidden_link = "." + snapshot_name(uuidlib.uuid4()) + ".00000000000000aa.tmp"
        os.symlink(outside, os.path.join(thumbnails, hidden_link))

        second = self.start()
        _, items = self.connect(second, show)
        self.assertTrue(second.wait_for_log(SWEPT), second.log())
        self.assertEqual(sorted(os.listdir(thumbnails)),
                         sorted(recorded + others + [folder, link, hidden_link]))
        self.assertTrue(os.path.isfile(outside))
        line = [l for l in second.log().splitlines() if SWEPT in l][0]
        self.assertIn('Removed 3 files from "%s"' % thumbnails, line)
        for name in ours:
            self.assertIn('"%s"' % name, line)
        # The reference kept its thumbnail.
        self.assertEqual(items[kept].WhichOneof("state"), "media")


if __name__ == "__main__":
    unittest.main()
