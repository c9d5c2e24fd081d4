"""The service's log as the journal receives it: the real tessary with its
standard error on a pipe that JOURNAL_STREAM names, as systemd does."""
import os
import signal
import subprocess
import threading
import unittest
import uuid as uuidlib

import harness
from client import error_of


class JournalTest(unittest.TestCase):
    """Standard error as the journal's stream: systemd names it in
    JOURNAL_STREAM as device:inode, and each line then carries its priority."""

    def setUp(self):
        self.runtime_dir = harness.temporary_folder("tessary-journal-")
        self.tmp = harness.temporary_folder("tessary-journal-media-")

    def run_service(self, journal, until_ready, while_running=None):
        """The service's standard error, with JOURNAL_STREAM naming that pipe
        (or another file when `journal` is False); until_ready stops it with
        SIGTERM once it listens, after `while_running(socket_path)` has
        returned when given, else it is left to end by itself."""
        read_end, write_end = os.pipe()
        named = os.fstat(write_end if journal else 0)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, NO_COLOR="1",
                   JOURNAL_STREAM="%d:%d" % (named.st_dev, named.st_ino))
        process = subprocess.Popen([harness.TESSARY], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=write_end, env=env)
        os.close(write_end)

        def stop():
            try:
                if while_running:
                    while_running(os.path.join(self.runtime_dir, harness.client.socket_name()))
            finally:
                process.send_signal(signal.SIGTERM)

        # The log is read meanwhile, so that a full pipe never holds the service.
        stopper = threading.Thread(target=stop)
        lines = []
        with os.fdopen(read_end, errors="replace") as stream:
            for line in stream:
                lines.append(line.rstrip("\n"))
                if until_ready and harness.READY_LINE in line:
                    stopper.start()
        process.wait(timeout=harness.WAIT)
        if stopper.ident is not None:
            stopper.join(timeout=harness.WAIT)
        return [line for line in lines if not line.startswith("[pictory]")]

    def test_each_line_carries_its_priority_only_when_standard_error_is_the_journal(self):
        lines = self.run_service(journal=True, until_ready=True)
        self.assertIn("<6>tessary: INFO - Tessary is finished", lines)
        self.assertTrue(all(line.startswith("<6>tessary") for line in lines), lines)
        plain = self.run_service(journal=False, until_ready=True)
        self.assertEqual(plain, [line[len("<6>"):] for line in lines])

        # An error: the runtime folder open to others is refused at start-up.
        os.chmod(self.runtime_dir, 0o755)
        lines = self.run_service(journal=True, until_ready=False)
        self.assertTrue(lines[-1].startswith("<3>Error: "), lines)

    def test_the_renderers_and_its_librarys_failures_are_errors(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        # Cut before its index: FFmpeg complains, the library reports the
        # failure, the renderer says it could not open the file.
        clip = harness.make_video(os.path.join(self.tmp, "whole.mp4"), 320, 240)
        cut = os.path.join(show, "Media", "Assets", "cut.mp4")
        with open(clip, "rb") as whole, open(cut, "wb") as part:
            part.write(whole.read(os.path.getsize(clip) // 2))
        outcome = {}

        def render_the_cut_file(socket_path):
            with harness.client.Client(timeout=harness.WAIT, path=socket_path) as c:
                self.assertIsNone(error_of(c.start(show)))
                reference = str(uuidlib.uuid4())
                self.assertIsNone(error_of(c.add(reference, cut)))
                outcome["item"] = c.wait_item(reference)

        lines = self.run_service(journal=True, until_ready=True, while_running=render_the_cut_file)
        self.assertEqual(outcome["item"].WhichOneof("state"), "error_code", outcome["item"])
        failures = {
            "FFmpeg": "moov atom not found",
            "the library": "[vxapi] error: ",
            "the renderer": "error opening media file: ",
        }
        for whose, text in failures.items():
            with self.subTest(whose=whose):
                found = [line for line in lines if text in line]
                self.assertTrue(found, lines)
                self.assertTrue(all(line.startswith("<3>") for line in found), found)
        # The renderer's routine lines stay info.
        self.assertIn("<6>[vxapi] info: effect_list size: 0", lines)


if __name__ == "__main__":
    unittest.main()
