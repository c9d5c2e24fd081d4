"""The installed layout works on its own: `cmake --install` into a temporary
prefix, then the installed tessary (through P/bin/tessary) renders a
thumbnail with the installed pictory and answers a Ping."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import uuid as uuidlib

import harness
from client import error_of

BUILD_DIR = os.environ.get("TESSARY_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


@unittest.skipIf(not BUILD_DIR, "TESSARY_BUILD_DIR names no build to install")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessary-install-test-")
        self.prefix = os.path.join(self.tmp, "prefix")
        run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", self.prefix], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_installed_layout_and_user_unit(self):
        programs = os.path.join(self.prefix, "lib", "tessary")
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "tessary")), "../lib/tessary/tessary")
        for program in ("tessary", "pictory"):
            self.assertTrue(os.access(os.path.join(programs, program), os.X_OK), program)
        self.assertTrue(os.path.isdir(os.path.join(programs, "GLSL")))
        self.assertTrue(any(name.startswith("libvxapi.so.") for name in os.listdir(programs)), os.listdir(programs))

        with open(os.path.join(self.prefix, "lib", "systemd", "user", "tessary.service")) as unit:
            lines = [line.strip() for line in unit if line.strip() and not line.startswith("#")]
        for setting in ("Type=simple", "Restart=on-failure", "KillSignal=SIGTERM",
                        "ExecStart=" + os.path.join(programs, "tessary"), "WantedBy=default.target"):
            self.assertIn(setting, lines)

    def test_installed_service_renders_and_answers_a_ping(self):
        show = harness.make_show(os.path.join(self.tmp, "show"))
        video = harness.make_video(os.path.join(self.tmp, "clip.mp4"), 320, 240)
        service = harness.Tessary(binary=os.path.join(self.prefix, "bin", "tessary"))
        try:
            with service.connect() as client:
                self.assertIsNone(error_of(client.start(show)))
                reference = str(uuidlib.uuid4())
                self.assertIsNone(error_of(client.add(reference, video)))
                item = client.wait_item(reference)
                self.assertEqual(item.WhichOneof("state"), "media", item)
                self.assertTrue(os.path.isfile(item.media.snapshot_url.value))
                self.assertEqual(client.ping(5).body.ping.value, 5)
            self.assertEqual(service.interrupt(signal.SIGTERM), 0)
            self.assertIn("Tessary is finished", service.log())
        finally:
            service.kill()


if __name__ == "__main__":
    unittest.main()
