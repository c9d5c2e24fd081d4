"""client.py as a person runs it: one line and a status for every mistake,
never a traceback."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid as uuidlib

import client
import harness
from client import error_of

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client.py")


def run_client(args, runtime_dir, cache_dir=None):
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
    if cache_dir:
        env["XDG_CACHE_HOME"] = cache_dir
    return subprocess.run([sys.executable, CLIENT] + args, capture_output=True, text=True, env=env,
                          timeout=harness.WAIT)


class ClientTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-client-test-")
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
            broken = harness.make_show(os.path.join(self.tmp, "broken"))
            with open(os.path.join(broken, "Media", "Database"), "w"):
                pass
            run = run_client(["ping", broken], service.runtime_dir)
            self.assertEqual(run.returncode, 1)
            self.assertTrue(run.stderr.startswith("error "), run.stderr)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        finally:
            service.kill()

    def test_remove_prints_the_references_that_went_and_those_that_were_not_there(self):
        service = harness.Tessary()
        try:
            clip = harness.make_video(os.path.join(self.show, "Media", "Assets", "clip.mp4"), 320, 240)
            other = harness.make_video(os.path.join(self.show, "Media", "Assets", "other.mp4"), 320, 240)
            first, second, third, kept, absent = (str(uuidlib.uuid4()) for _ in range(5))
            with service.connect() as c:
                self.assertIsNone(error_of(c.start(self.show)))
                for reference, path in ((first, clip), (second, clip), (third, clip), (kept, other)):
                    self.assertIsNone(error_of(c.add(reference, path)))

            run = run_client(["remove", self.show, first.upper(), absent], service.runtime_dir)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertEqual(run.stdout, "removed %s\nnot in the library: %s\n" % (first, absent))

            # --purge takes the other references to the same media along.
            run = run_client(["remove", self.show, "--purge", second], service.runtime_dir)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertEqual(run.stdout, "removed %s\nremoved %s\n" % (second, third))
            with service.connect() as c:
                self.assertEqual([item.uuid for item in c.start(self.show).body.start.items], [kept])
        finally:
            service.kill()

    def test_a_folder_without_media_assets_is_refused_and_left_as_it_was(self):
        service = harness.Tessary()
        try:
            plain = os.path.join(self.tmp, "plain")
            os.makedirs(os.path.join(plain, "Media"))
            for command in ("ping", "list", "watch"):
                for folder in (plain, os.path.join(self.tmp, "absent")):
                    with self.subTest(command=command, folder=folder):
                        run = run_client([command, folder], service.runtime_dir)
                        self.assertEqual(run.returncode, 1, run.stderr)
                        self.assertEqual(run.stderr, "%s is not a show directory: it has no Media/Assets "
                                         "(make it with: mkdir -p %s)\n"
                                         % (folder, os.path.join(folder, "Media", "Assets")))
                        self.assertEqual(sorted(os.listdir(self.tmp)), ["plain", "show"])
                        self.assertEqual(os.listdir(plain), ["Media"])
                        self.assertEqual(os.listdir(os.path.join(plain, "Media")), [])
        finally:
            service.kill()

    def test_the_schema_cache_is_made_private_and_a_planted_one_is_refused(self):
        digest = client.schema_digest()
        empty_runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(empty_runtime, 0o700)

        def plant(cache, mode, owner=None, link=False):
            """A tessary-client folder in `cache` whose module would leave a mark if imported."""
            folder = os.path.join(cache, "tessary-client")
            target = os.path.join(self.tmp, "elsewhere") if link else folder
            os.makedirs(os.path.join(target, digest))
            with open(os.path.join(target, digest, "tessary_pb2.py"), "w") as module:
                module.write("open(%r, 'w').close()\n" % os.path.join(self.tmp, "planted-code-ran"))
            os.chmod(target, mode)
            if owner is not None:
                os.chown(target, owner, -1)
            if link:
                os.symlink(target, folder)

        plants = [("open to others", dict(mode=0o777)), ("a link", dict(mode=0o700, link=True))]
        if os.geteuid() == 0:
            plants.append(("another user's", dict(mode=0o700, owner=65534)))
        for name, how in plants:
            with self.subTest(plant=name):
                cache = tempfile.mkdtemp(dir=self.tmp)
                plant(cache, **how)
                run = run_client(["ping", self.show], empty_runtime, cache)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertTrue(run.stderr.startswith("refusing the schema cache: "), run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "planted-code-ran")))
                shutil.rmtree(os.path.join(self.tmp, "elsewhere"), ignore_errors=True)

        # An empty cache is made 0700 and holds the compiled modules only.
        cache = os.path.join(self.tmp, "fresh-cache")
        run = run_client(["ping", self.show], empty_runtime, cache)
        self.assertTrue(run.stderr.startswith("tessary is not running"), run.stderr)
        folder = os.path.join(cache, "tessary-client")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.listdir(folder), [digest])
        self.assertTrue(os.path.exists(os.path.join(folder, digest, "tessary_pb2.py")))


if __name__ == "__main__":
    unittest.main()
