"""Twenty clients for twenty seconds against the real service: starting,
adding, duplicating and removing references, pinging, reconnecting (leaving
with notifications still on their way) and touching their files in the
watched folder. Every request must be answered without error, and once every
client has left the service must hold no more descriptors or threads than
before they came, and (where no sanitizer inflates it) about as much memory."""
import os
import sys
import unittest

sys.path.insert(0, os.environ.get("SOAK_FOLDER", os.path.join(os.path.dirname(__file__), "..", "..", "..",
                                                              "bench", "soak")))
import soak  # noqa: E402

SANITIZED = os.environ.get("TESSARY_SANITIZED") == "1"
# What the allocator may keep after the last workspace closed (about 2 MiB
# in practice); what twenty clients used for twenty seconds, kept, is far
# beyond it.
RSS_SLACK_KIB = 24 * 1024


class SoakTest(unittest.TestCase):
    def test_twenty_clients_for_twenty_seconds_leave_nothing_behind(self):
        run = soak.Soak(seconds=20, clients=20, shows=4)
        try:
            run.run()
            report = run.report()
            print("\n" + report)
            self.assertEqual(run.failures(), [], report + "\n--- tessary log (tail) ---\n" +
                             "\n".join(run.service.log().splitlines()[-60:]))
            self.assertGreater(run.operations, 20 * 20, report)  # every client kept working
            self.assertLessEqual(run.end.descriptors, run.start.descriptors, report)
            self.assertLessEqual(run.end.threads, run.start.threads, report)
            if not SANITIZED:
                self.assertLessEqual(run.end.rss_kib, run.start.rss_kib + RSS_SLACK_KIB, report)
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main()
