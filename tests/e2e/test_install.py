"""The installed layout works on its own: `cmake --install` into a temporary
prefix, then the installed tessary (through P/bin/tessary) renders a
thumbnail with the installed pictory and answers a Ping, by hand and as the
systemd user unit under a user manager of the test's own; `uninstall` takes
back everything the manifest lists.

The tests install the one component that holds everything, so their manifest
is not the build's own install_manifest.txt, which keeps naming what its
owner installed; each test moves its manifest into its temporary folder."""
import os
import shutil
import signal
import subprocess
import unittest
import uuid as uuidlib

import harness
import user_manager
from client import error_of

BUILD_DIR = os.environ.get("TESSARY_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
COMPONENT = "tessary"
UNINSTALL_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "uninstall.cmake")


def build_manifest():
    """The bytes of the build's own manifest, or None when there is none."""
    try:
        with open(os.path.join(BUILD_DIR, "install_manifest.txt"), "rb") as manifest:
            return manifest.read()
    except FileNotFoundError:
        return None


@unittest.skipIf(not BUILD_DIR, "TESSARY_BUILD_DIR names no build to install")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-install-test-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.manifest = self.install(self.prefix)

    def install(self, prefix):
        """Installs into `prefix`; the path of that install's manifest."""
        run = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix, "--component", COMPONENT],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        manifest = prefix + ".manifest"
        os.replace(os.path.join(BUILD_DIR, "install_manifest_%s.txt" % COMPONENT), manifest)
        return manifest

    def uninstall(self, manifest):
        """What the `uninstall` target runs, with this install's manifest."""
        run = subprocess.run([CMAKE, "-DMANIFEST=" + manifest, "-DOWN_FOLDER=lib/tessary", "-P", UNINSTALL_SCRIPT],
                             capture_output=True, text=True)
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
        for setting in ("Type=notify", "NoNewPrivileges=yes", "RestrictAddressFamilies=AF_UNIX",
                        "MemoryDenyWriteExecute=yes", "Restart=on-failure", "KillSignal=SIGTERM",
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

    def test_the_manifest_lists_every_installed_entry_and_uninstall_takes_them_back(self):
        with open(self.manifest) as manifest:
            listed = set(manifest.read().split())
        installed = set()
        for folder, folders, files in os.walk(self.prefix):
            installed.update(os.path.join(folder, name) for name in files)
            installed.update(os.path.join(folder, name) + ("" if os.path.islink(os.path.join(folder, name)) else "/")
                             for name in folders)
        # The prefix did not exist: the install made it and every folder in it.
        self.assertEqual(installed | {self.prefix + "/"}, listed)
        self.assertIn(os.path.join(self.prefix, "bin", "tessary"), listed)
        self.assertTrue(any(path.endswith("/systemd/user/tessary.service") for path in listed), listed)

        self.uninstall(self.manifest)
        self.assertEqual(os.listdir(self.tmp), [os.path.basename(self.manifest)])

    def test_uninstall_leaves_the_folders_it_found_and_what_others_put_there(self):
        prefix = os.path.join(self.tmp, "used-prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "lib", "systemd", "user"))
        with open(os.path.join(prefix, "bin", "other-program"), "w"):
            pass
        with open(os.path.join(prefix, "lib", "systemd", "user", "other.service"), "w"):
            pass
        manifest = self.install(prefix)
        self.uninstall(manifest)
        left = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                      for folder, folders, files in os.walk(prefix) for name in folders + files)
        self.assertEqual(left, ["bin", "bin/other-program", "lib", "lib/systemd", "lib/systemd/user",
                                "lib/systemd/user/other.service"])

    def test_the_tests_installs_leave_the_builds_own_manifest_as_it_was(self):
        # What a person installed from this build stays theirs to uninstall.
        before = build_manifest()
        manifest = self.install(os.path.join(self.tmp, "again"))
        self.uninstall(manifest)
        self.assertEqual(build_manifest(), before)
        self.assertFalse(os.path.exists(os.path.join(BUILD_DIR, "install_manifest_%s.txt" % COMPONENT)))

    def test_the_unit_verifies_and_renders_under_a_user_manager(self):
        unit = os.path.join(self.prefix, "lib", "systemd", "user", "tessary.service")
        verify_runtime = os.path.join(self.tmp, "verify-runtime")
        os.mkdir(verify_runtime, 0o700)
        run = subprocess.run(["systemd-analyze", "--user", "verify", unit], capture_output=True, text=True,
                             env=dict(os.environ, XDG_RUNTIME_DIR=verify_runtime))
        self.assertEqual((run.returncode, run.stderr), (0, ""), run.stdout)

        why_not = user_manager.unavailable()
        if why_not:
            self.skipTest(why_not)
        manager = user_manager.UserManager(self.tmp)
        try:
            self.assertEqual(manager.systemctl("link", unit).returncode, 0)
            started = manager.systemctl("start", "tessary.service")
            self.assertEqual(started.returncode, 0, started.stderr)
            # Type=notify: start returns once the socket listens, not before.
            socket_path = os.path.join(manager.runtime_dir, harness.client.socket_name())
            self.assertTrue(os.path.exists(socket_path))
            state = manager.show("tessary.service", "ActiveState", "MainPID")
            self.assertEqual(state["ActiveState"], "active")
            status = manager.inside("cat", "/proc/%s/status" % state["MainPID"]).stdout
            fields = dict(line.split(":", 1) for line in status.splitlines())
            self.assertEqual(fields["NoNewPrivs"].strip(), "1")
            self.assertEqual(fields["Seccomp"].strip(), "2")

            show = harness.make_show(os.path.join(self.tmp, "show"))
            video = harness.make_video(os.path.join(show, "Media", "Assets", "clip.mp4"), 320, 240)
            with harness.client.Client(timeout=harness.WAIT, path=socket_path) as client:
                self.assertIsNone(error_of(client.start(show)))
                reference = str(uuidlib.uuid4())
                self.assertIsNone(error_of(client.add(reference, video)))
                item = client.wait_item(reference)
                self.assertEqual(item.WhichOneof("state"), "media", item)
                self.assertEqual((item.media.metadata.width, item.media.metadata.height), (320, 240))
                self.assertTrue(os.path.isfile(item.media.snapshot_url.value))

            stopped = manager.systemctl("stop", "tessary.service")
            self.assertEqual(stopped.returncode, 0, stopped.stderr)
            self.assertEqual(manager.show("tessary.service", "Result", "ExecMainStatus"),
                             {"Result": "success", "ExecMainStatus": "0"})
            self.assertFalse(os.path.exists(socket_path))
        except AssertionError:
            print(manager.close())
            raise
        finally:
            manager.close()


if __name__ == "__main__":
    unittest.main()
