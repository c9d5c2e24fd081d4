"""client.py as a person runs it: one line and a status for every mistake,
never a traceback."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import client
import harness

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client.py")


def run_client(args, runtime_dir):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
    return subprocess.run([sys.executable, CLIENT] + args, capture_output=True, text=True, env=env,
                          timeout=harness.WAIT)


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessary-client-test-")
        self.show = harness.make_show(os.path.join(self.tmp, "show"))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_a_missing_service_is_one_line_and_status_1(self):
        empty = os.path.join(self.tmp, "runtime")
        os.mkdir(empty, 0o700)
        for command in (["ping", self.show], ["list", self.show], ["add", self.show, "/no/such.mp4"]):
            with self.subTest(command=command[0]):
                run = run_client(command, empty)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stderr, "tessary is not running: no socket at %s\n"
                                 % os.path.join(empty, client.socket_name()))
                self.assertEqual(run.stdout, "")

    def test_argument_mistakes_give_the_usage_line_and_status_2(self):
        for args in ([], ["frobnicate", self.show], ["ping"], ["add", self.show], ["list", self.show, "extra"],
                     ["remove", self.show, "--purge"]):
            with self.subTest(args=args):
                run = run_client(args, self.tmp)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("usage: client.py "), run.stderr)

    def test_pings_a_running_service_found_by_the_runtime_folder_rule(self):
        service = harness.Tessary()
        try:
            run = run_client(["ping", self.show], service.runtime_dir)
            self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "pong 1\n", ""))
            # A show directory the service refuses is an error line, not a traceback.
            run = run_client(["ping", os.path.join(self.tmp, "none")], service.runtime_dir)
            self.assertEqual(run.returncode, 1)
            self.assertTrue(run.stderr.startswith("error "), run.stderr)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        finally:
            service.kill()


if __name__ == "__main__":
    unittest.main()
