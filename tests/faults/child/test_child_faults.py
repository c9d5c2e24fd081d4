"""Faults of the renderer child, injected into the real service: a child
killed while it waits for work, and renders that never end. Each test ends by
proving that the service still answers and lost nothing."""
import os
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of

# The test build of the service: a render time limit of 2 s, and the
# generator's test child as its "pictory" (it hangs on the input "hang" and
# answers any other input with made-up metadata, writing no file).
BRIEF_LIMIT = os.environ.get("TESSARY_BRIEF_LIMIT_BINARY")
FAILED = "Generator failed with an error: Thumbnail generation error: Input output error "
TIMED_OUT = FAILED + "Timed out after 2 s without a reply from pictory"


def new_uuid():
    return str(uuidlib.uuid4())


def state(item):
    return item.WhichOneof("state")


def outcomes(client, reference):
    return [(state(item), item.error_code.value if state(item) == "error_code" else None)
            for item in client.notifications() if item.uuid == reference]


class ChildFaultTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-child-")
        self.service = None
        self.clients = []

    def tearDown(self):
        harness.end_test(self, [self.service], self.clients)

    def show(self, name):
        return harness.make_show(os.path.join(self.tmp, name))

    def connect(self, show):
        c = self.service.connect()
        self.clients.append(c)
        self.assertIsNone(error_of(c.start(show)))
        return c

    def test_a_renderer_killed_while_idle_costs_no_attempt_and_the_thumbnail_arrives(self):
        self.service = faults.start_service()
        show = self.show("show")
        wide = harness.make_video(os.path.join(self.tmp, "wide.mp4"), 640, 360)
        small = harness.make_video(os.path.join(self.tmp, "small.mp4"), 320, 240)
        c = self.connect(show)
        first = new_uuid()
        self.assertIsNone(error_of(c.add(first, wide)))
        self.assertEqual(state(c.wait_item(first)), "media")

        idle = faults.renderer(self.service)
        self.assertTrue(faults.kill(idle))

        # The next request meets the dead child's pipe, which no render
        # tried: a new child is started at once and renders it, no attempt
        # spent.
        second = new_uuid()
        self.assertIsNone(error_of(c.add(second, small)))
        item = c.wait_item(second, lambda item: state(item) == "media")
        self.assertEqual(outcomes(c, second), [("media", None)])
        self.assertTrue(os.path.isfile(item.media.snapshot_url.value))
        self.assertEqual(item.media.metadata.width, 320)
        self.assertEqual(self.service.count(FAILED), 0)
        self.assertNotEqual(faults.renderer(self.service), idle)

        # The service lives on and kept everything.
        self.assertIsNone(self.service.process.poll())
        self.assertEqual(c.ping(9).body.ping.value, 9)
        with self.service.connect() as other:
            listed = {i.uuid: state(i) for i in other.start(show).body.start.items}
        self.assertEqual(listed, {first: "media", second: "media"})

    @unittest.skipUnless(BRIEF_LIMIT, "needs the test build of the service (TESSARY_BRIEF_LIMIT_BINARY)")
    def test_a_render_that_hangs_every_child_ends_failed_while_other_show_directories_go_on(self):
        self.service = faults.start_service(BRIEF_LIMIT)
        hung_show, other_show = self.show("hung"), self.show("other")
        hung_client, other_client = self.connect(hung_show), self.connect(other_show)

        hung = new_uuid()
        self.assertIsNone(error_of(hung_client.add(hung, "hang")))
        self.assertTrue(self.service.wait_for_log("[test child] ", 1))
        stuck = faults.renderer(self.service)
        # Another show directory's thumbnail waits behind the hung render.
        waiting = new_uuid()
        self.assertIsNone(error_of(other_client.add(waiting, "waiting.mp4")))

        # Killed from outside: the first attempt fails at once; each retry
        # hangs its new child again, until the limit kills it.
        self.assertTrue(faults.kill(stuck))
        hung_client.wait_item(hung, lambda item: len(outcomes(hung_client, hung)) == 4)
        self.assertEqual(outcomes(hung_client, hung), [("error_code", 500)] * 4)
        # Each failure is logged before its notification is sent, but the log
        # comes on another stream: the last line may not have arrived yet.
        self.assertTrue(self.service.wait_for_log(FAILED + "End of file", 1))
        self.assertTrue(self.service.wait_for_log(TIMED_OUT, 3))

        # The other show directory got its thumbnail meanwhile and goes on.
        self.assertEqual(state(other_client.wait_item(waiting)), "media")
        after = new_uuid()
        self.assertIsNone(error_of(other_client.add(after, "after.mp4")))
        self.assertEqual(state(other_client.wait_item(after)), "media")

        # Four attempts and no more: a later rendering is the barrier. The
        # service and its children share one log stream, so once the child's
        # line for that rendering has arrived, every line before it has too.
        self.assertTrue(self.service.wait_for_log(" read after.mp4"))
        self.assertEqual(self.service.count(" read hang"), 4)
        self.assertEqual(self.service.count(FAILED + "End of file"), 1)
        self.assertEqual(self.service.count(TIMED_OUT), 3)
        self.assertEqual(hung_client.ping(3).body.ping.value, 3)
        with self.service.connect() as c:
            listed = {i.uuid: (state(i), i.error_code.value) for i in c.start(hung_show).body.start.items}
        self.assertEqual(listed, {hung: ("error_code", 500)})


if __name__ == "__main__":
    unittest.main()
