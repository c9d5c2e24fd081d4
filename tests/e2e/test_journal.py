"""The service's log as the journal receives it: the real tessary with its
standard error on a pipe that JOURNAL_STREAM names, as systemd does."""
import os
import signal
import subprocess
import unittest

import harness


class JournalTest(unittest.TestCase):
    """Standard error as the journal's stream: systemd names it in
    JOURNAL_STREAM as device:inode, and each line then carries its priority."""

    def setUp(self):
        self.runtime_dir = harness.temporary_folder("tessary-journal-")

    def run_service(self, journal, until_ready):
        """The service's standard error, with JOURNAL_STREAM naming that pipe
        (or another file when `journal` is False); until_ready stops it with
        SIGTERM once it listens, else it is left to end by itself."""
        read_end, write_end = os.pipe()
        named = os.fstat(write_end if journal else 0)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, NO_COLOR="1",
                   JOURNAL_STREAM="%d:%d" % (named.st_dev, named.st_ino))
        process = subprocess.Popen([harness.TESSARY], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=write_end, env=env)
        os.close(write_end)
        lines = []
        with os.fdopen(read_end, errors="replace") as stream:
            for line in stream:
                lines.append(line.rstrip("\n"))
                if until_ready and harness.READY_LINE in line:
                    process.send_signal(signal.SIGTERM)
        process.wait(timeout=harness.WAIT)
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


if __name__ == "__main__":
    unittest.main()
