"""The service killed (SIGKILL) while a render is in flight, then started
again: the snapshot left Scheduled is requested again when its show directory
is opened, and the reference ends with its thumbnail, the client doing
nothing but start."""
import os
import signal
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of


def state(item):
    return item.WhichOneof("state")


class RestartTest(faults.RestartingTest):
    folder_prefix = "tessary-faults-restart-"

    def test_a_render_in_flight_when_the_service_is_killed_is_done_after_the_restart(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        # Outside the watched folder: only the restart can bring it back.
        clip = harness.make_video(os.path.join(self.tmp, "clip.mp4"), 320, 240)
        done = harness.make_video(os.path.join(self.tmp, "done.mp4"), 480, 270)

        first = self.start()
        c, _ = self.connect(first, show)
        finished = str(uuidlib.uuid4())
        self.assertIsNone(error_of(c.add(finished, done)))
        self.assertEqual(state(c.wait_item(finished)), "media")

        # The renderer is stopped, so the request written to it stays
        # unanswered: the render is in flight for certain when the service dies.
        renderer = faults.renderer(first)
        os.kill(renderer, signal.SIGSTOP)
        in_flight = str(uuidlib.uuid4())
        self.assertIsNone(error_of(c.add(in_flight, clip)))
        self.assertTrue(faults.wait_until(lambda: faults.pipe_pending(renderer, 0) > 0))
        os.kill(first.process.pid, signal.SIGKILL)
        self.assertEqual(first.process.wait(timeout=faults.WAIT), -signal.SIGKILL)
        self.assertTrue(faults.wait_ended(renderer))  # its parent's death took it along
        self.assertEqual(faults.children(first.process.pid), [])

        second = self.start()
        c, listed = self.connect(second, show)
        self.assertEqual(set(listed), {finished, in_flight})
        self.assertEqual(state(listed[finished]), "media")
        item = listed[in_flight]
        if state(item) != "media":
            self.assertEqual(state(item), "pending")
            item = c.wait_item(in_flight)
        self.assertEqual(state(item), "media")
        self.assertTrue(os.path.isfile(item.media.snapshot_url.value))
        self.assertEqual((item.media.metadata.width, item.media.metadata.height), (320, 240))
        self.assertTrue(second.wait_for_log("Requesting 1 unfinished snapshots again"))

        # The finished snapshot was not rendered again, and the service answers.
        self.assertEqual([n.uuid for n in c.notifications()].count(finished), 0)
        self.assertEqual(c.ping(5).body.ping.value, 5)


if __name__ == "__main__":
    unittest.main()
