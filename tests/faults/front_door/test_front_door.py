"""Faults a launcher or the file system bring to the service's start: closed
standard streams, a file that is not a socket where the socket goes, a second
service, and a database folder that cannot be made. Each ends either in a
service that answers or in an exit that names what is in the way."""
import os
import socket
import subprocess
import unittest
import uuid as uuidlib

import client
import faults
import harness
from client import error_of


def run_to_end(runtime_dir):
    """Starts tessary in `runtime_dir` expecting it to give up; its status and
    standard error."""
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
    run = subprocess.run([harness.TESSARY], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, env=env, timeout=harness.WAIT)
    return run.returncode, run.stderr


def answers(service, show, value):
    """Whether a new client of `service` is served: Start on `show`, then a
    Ping of `value`."""
    with service.connect() as c:
        return error_of(c.start(show)) is None and c.ping(value).body.ping.value == value


def lines_before(log, last):
    """The log's lines up to and including the first holding `last`."""
    lines = log.splitlines()
    for index, line in enumerate(lines):
        if last in line:
            return lines[:index + 1]
    return lines


class FrontDoorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-front-")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self.socket_path = os.path.join(self.runtime_dir, client.socket_name())
        self.service = None

    def tearDown(self):
        harness.end_test(self, [self.service])

    def test_with_its_standard_streams_closed_it_renders_and_no_log_reaches_a_client_or_the_database(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        clip = harness.make_video(os.path.join(show, "Media", "Assets", "clip.mp4"), 320, 240)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)

        def close_standard_streams():
            for fd in (0, 1, 2):
                os.close(fd)

        process = subprocess.Popen([harness.TESSARY], env=env, preexec_fn=close_standard_streams)
        try:
            self.assertTrue(faults.wait_until(lambda: os.path.exists(self.socket_path)), "no socket appeared")
            null = os.stat("/dev/null")
            for fd in (0, 1, 2):
                opened = os.stat("/proc/%d/fd/%d" % (process.pid, fd))
                self.assertEqual((opened.st_dev, opened.st_ino), (null.st_dev, null.st_ino), "descriptor %d" % fd)

            # The first render is the one whose request pipe the log used to share.
            with client.Client(timeout=harness.WAIT, path=self.socket_path) as c:
                self.assertIsNone(error_of(c.start(show)))
                uuid = str(uuidlib.uuid4())
                self.assertIsNone(error_of(c.add(uuid, clip)))
                item = c.wait_item(uuid)
                self.assertEqual(item.WhichOneof("state"), "media", item)
                for value in range(20):
                    self.assertEqual(c.ping(value).body.ping.value, value)
                # Nothing arrived that no request asked for: every byte
                # received so far was a reply or a notification.
                c.sock.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    c.sock.recv(1)

            with open(os.path.join(show, "Media", "Database", "LOG"), errors="replace") as rocksdb_log:
                self.assertNotIn("tessary", rocksdb_log.read())
        finally:
            process.kill()
            process.wait(timeout=harness.WAIT)

    def test_a_file_other_than_a_socket_at_the_socket_path_is_left_alone_and_named(self):
        def regular_file(path):
            with open(path, "w") as f:
                f.write("someone's notes")

        def stale_socket_behind_a_link(path):
            target = path + ".target"
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(target)
            s.close()
            os.symlink(target, path)

        cases = {
            "regular file": regular_file,
            "folder": os.mkdir,
            "link to a stale socket": stale_socket_behind_a_link,
        }
        for what, make in cases.items():
            with self.subTest(what=what):
                make(self.socket_path)
                before = os.lstat(self.socket_path)
                status, log = run_to_end(self.runtime_dir)
                self.assertEqual(status, 1, log)
                lines = [line for line in log.splitlines() if self.socket_path in line]
                self.assertTrue(any("Cannot listen on socket" in line for line in lines), log)
                # The listener's error, as for every other failure to listen.
                self.assertTrue(log.splitlines()[-1].startswith("Error: IO(Os { code: 17, kind: AlreadyExists"), log)
                after = os.lstat(self.socket_path)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                if os.path.isdir(self.socket_path) and not os.path.islink(self.socket_path):
                    os.rmdir(self.socket_path)
                else:
                    os.unlink(self.socket_path)

        # Once the path is free the service starts there and answers.
        self.service = harness.Tessary(runtime_dir=self.runtime_dir)
        self.assertTrue(answers(self.service, harness.make_show(os.path.join(self.tmp, "show")), 7))

    def test_a_second_service_names_the_socket_the_first_one_holds_before_its_error(self):
        self.service = harness.Tessary(runtime_dir=self.runtime_dir)
        status, log = run_to_end(self.runtime_dir)
        self.assertEqual(status, 1, log)
        lines = log.splitlines()
        self.assertTrue(lines[-1].startswith("Error: IO(Os { code: 98, kind: AddrInUse"), log)
        naming = [line for line in lines[:-1] if "Cannot listen on socket" in line]
        self.assertEqual(len(naming), 1, log)
        self.assertIn('"%s"' % self.socket_path, naming[0])
        self.assertIn("another tessary is running", naming[0])
        # The first service was not disturbed.
        self.assertTrue(answers(self.service, harness.make_show(os.path.join(self.tmp, "show")), 3))

    def test_a_database_folder_that_cannot_be_made_is_named_before_the_error(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        # A file where the database folder goes: refused even to root.
        with open(os.path.join(show, "Media", "Database"), "w") as blocker:
            blocker.write("not a folder")
        self.service = harness.Tessary(runtime_dir=self.runtime_dir)
        with self.service.connect() as c:
            refused = error_of(c.start(show))
        self.assertIsNotNone(refused)
        self.assertIn("Failed to create RocksDB directory", refused[1])
        # The reply says what failed; the log line before it says where.
        self.assertTrue(self.service.wait_for_log("Cannot create the database folder"), self.service.log())
        naming = [line for line in self.service.log().splitlines() if "Cannot create the database folder" in line]
        self.assertEqual(len(naming), 1, self.service.log())
        self.assertIn('"%s"' % os.path.join(show, "Media", "Database"), naming[0])
        self.assertTrue(answers(self.service, harness.make_show(os.path.join(self.tmp, "other")), 5))


if __name__ == "__main__":
    unittest.main()
