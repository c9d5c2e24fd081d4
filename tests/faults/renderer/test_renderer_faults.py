"""The renderer child and the files it writes, against the real service and
the real pictory: every orderly stop ends with the service's own last line;
a renderer whose program is briefly gone comes back; a missing program is
named with the places searched; links planted in a show directory are never
written through nor followed when a thumbnail is deleted. Each test ends by
proving that the service still answers, with its descriptors as before."""
import ctypes
import os
import shutil
import signal
import subprocess
import time
import unittest
import uuid as uuidlib

import faults
import harness
from client import error_of

PICTORY = os.environ.get("PICTORY_BINARY")
LAST_LINE = "Tessary is finished"
STOPS = 20
PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans(on):
    """Makes this process the one that inherits the orphans of its
    descendants (or no longer), so that a renderer that outlives the
    service becomes this process's child and can be told apart from one the
    service reaped itself."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1 if on else 0, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def outlived_its_parent(pid):
    """Whether `pid` was handed to this process as an orphan (waits for it to
    end); False when the service had already reaped it."""
    try:
        os.waitpid(pid, 0)
        return True
    except ChildProcessError:
        return False


def new_uuid():
    return str(uuidlib.uuid4())


def state(item):
    return item.WhichOneof("state")


def outcomes(client, reference):
    return [state(item) for item in client.notifications() if item.uuid == reference]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fitted(width, height, box=(480, 270)):
    """The size a picture of width × height takes in the default box, its
    proportions kept."""
    scale = min(box[0] / width, box[1] / height)
    return round(width * scale), round(height * scale)


class RendererFaultTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-renderer-")
        self.services = []
        self.clients = []

    def tearDown(self):
        harness.end_test(self, self.services, self.clients)

    def start(self, binary=None):
        service = faults.start_service(binary)
        self.services.append(service)
        return service

    def connect(self, service, show):
        c = service.connect()
        self.clients.append(c)
        self.assertIsNone(error_of(c.start(show)))
        return c

    def assert_thumbnail(self, path, size):
        """A whole JPEG of `size`, as ffmpeg's own decoder reads it."""
        self.assertEqual(harness.probe(path), size + ("mjpeg",))
        self.assertTrue(harness.decodes(path))

    def private_install(self):
        """A folder of the test's own holding a copy of tessary and, beside
        it, `pictory` as a link to the built renderer (which finds its
        resources beside the real file): the link can be taken away and put
        back without touching the build."""
        folder = os.path.join(self.tmp, "install")
        os.mkdir(folder)
        service = os.path.join(folder, "tessary")
        shutil.copy2(harness.TESSARY, service)
        renderer = os.path.join(folder, "pictory")
        os.symlink(os.path.realpath(PICTORY), renderer)
        return service, renderer

    def test_every_orderly_stop_ends_with_the_services_last_line_and_no_renderer_left(self):
        adopt_orphans(True)
        self.addCleanup(adopt_orphans, False)
        for number in range(STOPS):
            how = (signal.SIGINT, signal.SIGTERM)[number % 2]
            with self.subTest(stop=number, signal=how.name):
                service = self.start()
                child = faults.renderer(service)
                self.assertIsNotNone(child)
                self.assertEqual(service.interrupt(how), 0)
                # interrupt() has read standard error to its end, which the
                # renderer shares: anything it wrote is in the log.
                self.assertTrue(service.lines, "no log at all")
                self.assertTrue(service.lines[-1].endswith(LAST_LINE), "\n".join(service.lines[-3:]))
                self.assertEqual(service.count("Error: IO("), 0)
                # Killed and reaped by the service before its last line,
                # rather than by the kernel once the service was gone (when
                # its input may already have ended).
                self.assertFalse(outlived_its_parent(child))
                self.services.remove(service)

    @unittest.skipUnless(PICTORY, "needs the renderer's path (PICTORY_BINARY)")
    def test_a_renderer_whose_program_was_away_renders_again_once_it_is_back(self):
        binary, renderer = self.private_install()
        service = self.start(binary)
        show = harness.make_show(os.path.join(self.tmp, "show"))
        clips = {name: harness.make_video(os.path.join(self.tmp, name + ".mp4"), 320, 240)
                 for name in ("first", "away", "back")}
        c = self.connect(service, show)
        first = new_uuid()
        self.assertIsNone(error_of(c.add(first, clips["first"])))
        self.assertEqual(state(c.wait_item(first)), "media")
        baseline = faults.descriptors(service.process.pid)

        # An upgrade takes the program away while the renderer dies; a
        # thumbnail asked for meanwhile waits for the program rather than
        # spending its tries on starts that cannot succeed.
        os.rename(renderer, renderer + ".away")
        self.assertTrue(faults.kill(faults.renderer(service)))
        away = new_uuid()
        self.assertIsNone(error_of(c.add(away, clips["away"])))
        self.assertTrue(service.wait_for_log("Can't restart pictory with bin: pictory", timeout=10))
        time.sleep(2)
        self.assertEqual(c.ping(4).body.ping.value, 4)
        self.assertEqual(outcomes(c, away), [])

        # Back: the waiting thumbnail is rendered, not failed.
        os.rename(renderer + ".away", renderer)
        item = c.wait_item(away)
        self.assertEqual(state(item), "media")
        self.assert_thumbnail(item.media.snapshot_url.value, fitted(320, 240))
        self.assertEqual(outcomes(c, away), ["media"])
        self.assertIsNotNone(faults.renderer(service))
        back = new_uuid()
        self.assertIsNone(error_of(c.add(back, clips["back"])))
        item = c.wait_item(back)
        self.assertEqual(state(item), "media")
        self.assert_thumbnail(item.media.snapshot_url.value, fitted(320, 240))

        self.assertEqual(service.count("Generator failed with an error"), 0)
        self.assertEqual(service.count("Can't restart pictory with bin: pictory"), 1)
        self.assertEqual(service.count("Can't find pictory beside %s or on PATH" % binary), 1)
        self.assertEqual(service.count("Mailbox has closed"), 0)
        self.assertEqual(c.ping(5).body.ping.value, 5)
        self.assertEqual(faults.descriptors(service.process.pid), baseline)

    def test_a_missing_renderer_is_named_with_where_it_was_looked_for(self):
        folder = os.path.join(self.tmp, "alone")
        os.mkdir(folder)
        binary = os.path.join(folder, "tessary")
        shutil.copy2(harness.TESSARY, binary)
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        run = subprocess.run([binary], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, XDG_RUNTIME_DIR=runtime, PATH=folder, NO_COLOR="1"))
        self.assertEqual(run.returncode, 101, run.stderr)
        lines = run.stderr.splitlines()
        self.assertEqual(lines[-2], "tessary::generator: ERROR - Can't find pictory beside %s or on PATH" % binary)
        self.assertEqual(lines[-1], "Can't start generator: Failed(\"Input output error No such file or directory\")")

    def test_a_link_planted_at_a_thumbnail_is_replaced_when_written_and_removed_when_deleted(self):
        service = self.start()
        show = harness.make_show(os.path.join(self.tmp, "show"))
        clip = harness.make_video(os.path.join(show, "Media", "Assets", "clip.mp4"), 320, 240)
        victim = os.path.join(self.tmp, "victim.txt")
        with open(victim, "w") as f:
            f.write("the user's own words")
        c = self.connect(service, show)
        reference = new_uuid()
        self.assertIsNone(error_of(c.add(reference, clip)))
        thumbnail = c.wait_item(reference).media.snapshot_url.value
        baseline = faults.descriptors(service.process.pid)

        # A link to the user's file where the thumbnail is, and the clip
        # changed: the new thumbnail replaces the link.
        os.unlink(thumbnail)
        os.symlink(victim, thumbnail)
        rendered = len(outcomes(c, reference))
        harness.make_video(os.path.join(self.tmp, "new.mp4"), 640, 360)
        os.rename(os.path.join(self.tmp, "new.mp4"), clip)
        item = c.wait_item(reference, lambda item: len(outcomes(c, reference)) > rendered and state(item) != "pending")
        self.assertEqual(state(item), "media")
        self.assertEqual(read(victim), b"the user's own words")
        self.assertFalse(os.path.islink(thumbnail))
        self.assert_thumbnail(thumbnail, fitted(640, 360))
        self.assertEqual(sorted(os.listdir(os.path.dirname(thumbnail))), [os.path.basename(thumbnail)])

        # Deleting the thumbnail removes a link found there, not its target.
        os.unlink(thumbnail)
        os.symlink(victim, thumbnail)
        self.assertIsNone(error_of(c.remove([reference], purge_asset=True)))
        self.assertFalse(os.path.lexists(thumbnail))
        self.assertEqual(read(victim), b"the user's own words")

        self.assertEqual(c.ping(6).body.ping.value, 6)
        self.assertEqual(faults.descriptors(service.process.pid), baseline)

    def test_a_thumbnails_folder_that_is_a_link_is_neither_written_into_nor_emptied(self):
        service = self.start()
        show = harness.make_show(os.path.join(self.tmp, "show"))
        clip = harness.make_video(os.path.join(show, "Media", "Assets", "clip.mp4"), 320, 240)
        c = self.connect(service, show)
        reference = new_uuid()
        self.assertIsNone(error_of(c.add(reference, clip)))
        thumbnail = c.wait_item(reference).media.snapshot_url.value
        baseline = faults.descriptors(service.process.pid)

        # The show directory now carries "Thumbnails" as a link to a folder
        # elsewhere, holding a file of the thumbnail's name.
        folder = os.path.dirname(thumbnail)
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.rename(folder, elsewhere)
        os.symlink(elsewhere, folder)
        kept = os.path.join(elsewhere, os.path.basename(thumbnail))
        before = read(kept)

        rendered = len(outcomes(c, reference))
        harness.make_video(os.path.join(self.tmp, "new.mp4"), 640, 360)
        os.rename(os.path.join(self.tmp, "new.mp4"), clip)
        c.wait_item(reference, lambda item: len(outcomes(c, reference)) >= rendered + 4)
        self.assertEqual(outcomes(c, reference)[rendered:], ["error_code"] * 4)
        self.assertEqual(read(kept), before)
        self.assertEqual(os.listdir(elsewhere), [os.path.basename(thumbnail)])

        self.assertIsNone(error_of(c.remove([reference], purge_asset=True)))
        self.assertTrue(service.wait_for_log("Can't delete snapshot: Not a directory"))
        self.assertEqual(read(kept), before)

        self.assertIsNotNone(faults.renderer(service))
        self.assertEqual(c.ping(7).body.ping.value, 7)
        self.assertEqual(faults.descriptors(service.process.pid), baseline)


if __name__ == "__main__":
    unittest.main()
