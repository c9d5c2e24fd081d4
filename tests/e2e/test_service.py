"""End-to-end tests: the real tessary with its real pictory child, an
independent client (python3-protobuf) over the real socket, media made by
ffmpeg. Every test starts its own service and show directory."""
import os
import shutil
import struct
import unittest
import uuid as uuidlib

import client
import harness
from client import error_of

FIRST_REQUEST = "Invalid request: First request must be SelectShowDirectory"


def new_uuid():
    return str(uuidlib.uuid4())


def state(item):
    return item.WhichOneof("state")


class Media:
    """Media shared by all tests of this module, made once."""
    folder = None

    @classmethod
    def make(cls):
        if cls.folder is None:
            cls.folder = harness.temporary_folder("tessary-e2e-media-")
            cls.wide = harness.make_video(os.path.join(cls.folder, "wide.mp4"), 640, 360)
            cls.small = harness.make_video(os.path.join(cls.folder, "small.mp4"), 320, 240, colour_source="smptebars")
            cls.other = harness.make_video(os.path.join(cls.folder, "other.mp4"), 480, 480,
                                           colour_source="rgbtestsrc")
            cls.broken = os.path.join(cls.folder, "broken.mp4")
            with open(cls.broken, "wb") as out:
                out.write(b"\x00\x00\x00\x18ftypisom" + os.urandom(4096))
        return cls


class ServiceTest(unittest.TestCase):
    def setUp(self):
        self.media = Media.make()
        self.tmp = harness.temporary_folder("tessary-e2e-")
        self.show = harness.make_show(os.path.join(self.tmp, "show"))
        self.service = harness.Tessary()
        self.clients = []

    def tearDown(self):
        harness.end_test(self, [self.service], self.clients)

    def connect(self, start=True):
        c = self.service.connect()
        self.clients.append(c)
        if start:
            reply = c.start(self.show)
            self.assertIsNone(error_of(reply), reply)
        return c

    def add_and_render(self, c, reference, path):
        reply = c.add(reference, path)
        self.assertIsNone(error_of(reply), reply)
        item = c.wait_item(reference)
        self.assertEqual(state(item), "media", item)
        return item

    def listing(self):
        with self.service.connect() as c:
            reply = c.start(self.show)
            self.assertIsNone(error_of(reply))
            return {item.uuid: item for item in reply.body.start.items}

    def assertThumbnail(self, item, width, height):
        """The item's snapshot is a JPEG that decodes and fits 480x270, filling one side."""
        path = item.media.snapshot_url.value
        self.assertTrue(os.path.isfile(path), path)
        self.assertTrue(harness.decodes(path), path)
        w, h, codec = harness.probe(path)
        self.assertEqual(codec, "mjpeg")
        self.assertLessEqual(w, 480)
        self.assertLessEqual(h, 270)
        self.assertTrue(w == 480 or h == 270, (w, h))
        self.assertAlmostEqual(w / h, width / height, delta=0.05)
        info = item.media.metadata
        self.assertEqual((info.width, info.height, info.codec), (width, height, "h264"))

    # ---- protocol rules ----

    def test_first_request_rules_and_replies_that_need_no_library(self):
        c = self.connect(start=False)
        pinged = c.ping(5)
        self.assertEqual(pinged.header.id, "r1")
        self.assertEqual(error_of(pinged), (500, FIRST_REQUEST))
        self.assertEqual(error_of(c.call()), (500, "Request is empty"))

        no_assets = os.path.join(self.tmp, "no-assets")
        os.makedirs(no_assets)
        refused = error_of(c.start(no_assets))
        self.assertEqual(refused[0], 500)
        self.assertTrue(refused[1].startswith("Workspace error: File System Watcher error: "), refused)
        self.assertTrue(os.path.isdir(os.path.join(no_assets, "Media", "Database")))
        missing = os.path.join(self.tmp, "missing")
        self.assertTrue(error_of(c.start(missing))[1].startswith("Workspace error: Path (%s) error: " % missing))
        self.assertTrue(self.service.wait_for_log("Connecttion initialization attempt failed, error sent to client", 4))

        started = c.start(self.show)
        self.assertIsNone(error_of(started))
        self.assertEqual(list(started.body.start.items), [])

        for value in (7, 0):
            reply = c.ping(value)
            self.assertEqual(reply.body.WhichOneof("reply"), "ping")
            self.assertEqual(reply.body.ping.value, value)
        cases = [
            (("start",), dict(show_directory=self.show), "Invalid request: Start can't be called second time"),
            (("change_show_directory",), dict(path=self.tmp), "Not implemented"),
            (("apply_transformation",), dict(uuid=new_uuid()), "Not implemented"),
            ((None,), {}, "Request is empty"),
            (("add_media_reference",), dict(uuid="123", url=self.media.wide),
             "Uuid error: invalid length: expected length 32 for simple format, found 3"),
            (("add_media_reference",), dict(uuid="0123456-89ab-cdef-0123-456789abcdef0", url=self.media.wide),
             "Uuid error: invalid group length in group 0: expected 8, found 7"),
            (("duplicate_media_reference",), dict(source_uuid="x", dest_uuid="{}"),
             "Uuid error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
             "found `x` at 1"),
            (("remove_media_references",), dict(uuid=[new_uuid(), "urn:uuid:12"]),
             "Uuid error: invalid group count: expected 5, found 1"),
        ]
        for (kind,), fields, text in cases:
            with self.subTest(kind=kind, text=text):
                self.assertEqual(error_of(c.call(kind, **fields)), (500, text))
        # The connection stayed bound to its directory and nothing was stored.
        self.assertEqual(self.listing(), {})
        self.assertFalse(os.path.exists(os.path.join(self.show, "Thumbnails")))

    def test_the_watched_folders_are_counted_in_words_that_read_right(self):
        self.connect()
        assets = os.path.join(self.show, "Media", "Assets")
        self.assertTrue(self.service.wait_for_log('Watching 1 folder below "%s"' % assets), self.service.log())
        deeper = harness.make_show(os.path.join(self.tmp, "deeper"))
        os.makedirs(os.path.join(deeper, "Media", "Assets", "day one", "takes"))
        # The library stays open, and its folders watched, while a client is on it.
        with self.service.connect() as c:
            self.assertIsNone(error_of(c.start(deeper)))
            self.assertTrue(self.service.wait_for_log('Watching 3 folders below "%s"'
                                                      % os.path.join(deeper, "Media", "Assets")), self.service.log())

    def test_unusable_packets_get_no_reply_and_the_connection_goes_on(self):
        c = self.connect()
        c.send("ping", request_id=False, id=3)                     # no header
        c.send_raw(c.frame(b""))                                    # no payload
        c.send_raw(c.frame(b"\x0a\x05\x01"))                        # undecodable
        after = c.ping(4)
        self.assertEqual(after.body.ping.value, 4)
        self.assertEqual([kind for kind, _ in c.received], ["reply", "reply"])  # Start's and this one
        for text in ("Header is empty", "Payload is empty", "Protobuf decode error: "):
            self.assertTrue(self.service.wait_for_log("Error processing request: " + text), text)
            self.assertEqual(self.service.count("Error processing request: " + text), 1, text)

        # A length above the limit ends the connection's reading for good.
        c.send_raw(struct.pack("<Q", 2_000_000))
        with self.assertRaises(client.ServiceClosed):
            c.read_message()
        self.assertTrue(self.service.wait_for_log(
            "Connection closed: Size is suspiciously big: 2000000. Limit is 1048576 bytes"))
        self.assertTrue(self.service.wait_for_log("Stopped serving connection"))

    # ---- the library end to end ----

    def test_added_video_is_rendered_and_a_second_reference_reuses_its_snapshot(self):
        c = self.connect()
        first = new_uuid()
        reply = c.add(first.upper(), self.media.wide)   # any uuid form; items use the canonical one
        self.assertEqual(reply.body.WhichOneof("reply"), "add_media_reference")
        item = c.wait_item(first)
        self.assertEqual(c.received[1][0], "reply")     # the reply came before any notification
        self.assertEqual(state(item), "media")
        self.assertThumbnail(item, 640, 360)
        snapshot = item.media.snapshot_url.value
        self.assertEqual(os.path.dirname(snapshot), os.path.join(os.path.realpath(self.show), "Thumbnails"))
        written = os.stat(snapshot).st_mtime_ns

        second = new_uuid()
        c.add("{%s}" % second, self.media.wide)
        again = c.wait_item(second)
        self.assertEqual(again.media, item.media)
        # A later rendering of another file is the barrier: a new rendering of
        # the first file would have been queued before it.
        self.add_and_render(c, new_uuid(), self.media.small)
        self.assertEqual([n.uuid for n in c.notifications()].count(first), 1)
        self.assertEqual([n.uuid for n in c.notifications()].count(second), 1)
        self.assertEqual(os.stat(snapshot).st_mtime_ns, written)

    def test_a_file_that_cannot_be_rendered_fails_four_times_and_then_rests(self):
        c = self.connect()
        broken = new_uuid()
        self.assertIsNone(error_of(c.add(broken, self.media.broken)))
        c.wait_item(broken, lambda item: sum(n.uuid == broken for n in c.notifications()) == 4)
        self.add_and_render(c, new_uuid(), self.media.small)
        failures = [n for n in c.notifications() if n.uuid == broken]
        self.assertEqual(len(failures), 4)
        for item in failures:
            self.assertEqual((state(item), item.error_code.value), ("error_code", 500))
        self.assertEqual(state(self.listing()[broken]), "error_code")

    def test_a_changed_file_in_assets_is_rendered_again_and_notified(self):
        c = self.connect()
        clip = os.path.join(self.show, "Media", "Assets", "clip.mp4")
        shutil.copyfile(self.media.wide, clip)
        reference = new_uuid()
        before = self.add_and_render(c, reference, clip)
        self.assertThumbnail(before, 640, 360)

        shutil.copyfile(self.media.small, clip)
        after = c.wait_item(reference, lambda item: state(item) == "media" and item.media.metadata.width == 320)
        self.assertThumbnail(after, 320, 240)
        self.assertEqual(after.media.snapshot_url, before.media.snapshot_url)

    def test_duplicate_and_remove_with_and_without_purge(self):
        c = self.connect()
        source, copy = new_uuid(), new_uuid()
        item = self.add_and_render(c, source, self.media.wide)
        snapshot = item.media.snapshot_url.value
        reply = c.duplicate(source, copy)
        self.assertEqual(reply.body.WhichOneof("reply"), "duplicate_media_reference")
        c.ping(1)
        self.assertNotIn(copy, [n.uuid for n in c.notifications()])
        listed = self.listing()
        self.assertEqual(set(listed), {source, copy})
        self.assertEqual(listed[copy].media, listed[source].media)

        # A malformed second uuid removes nothing.
        self.assertEqual(error_of(c.remove([source, "12"]))[1],
                         "Uuid error: invalid length: expected length 32 for simple format, found 2")
        self.assertEqual(set(self.listing()), {source, copy})

        self.assertEqual(c.remove([copy]).body.WhichOneof("reply"), "remove_media_references")
        self.assertTrue(os.path.isfile(snapshot))       # still shown by the source reference
        c.remove([source])
        self.assertFalse(os.path.exists(snapshot))      # its last reference went
        self.assertEqual(self.listing(), {})

        kept, purged, other = new_uuid(), new_uuid(), new_uuid()
        snapshot = self.add_and_render(c, kept, self.media.wide).media.snapshot_url.value
        c.add(purged, self.media.wide)
        c.wait_item(purged)
        other_snapshot = self.add_and_render(c, other, self.media.small).media.snapshot_url.value
        self.assertIsNone(error_of(c.remove([purged], purge_asset=True)))
        self.assertFalse(os.path.exists(snapshot))
        self.assertTrue(os.path.isfile(other_snapshot))
        self.assertEqual(set(self.listing()), {other})

    # ---- several clients ----

    def test_two_clients_on_one_directory_each_receive_every_notification_once(self):
        first, second = self.connect(), self.connect()
        a, b = new_uuid(), new_uuid()
        self.add_and_render(first, a, self.media.wide)
        second.wait_item(a)
        self.add_and_render(second, b, self.media.small)
        first.wait_item(b)
        for c in (first, second):
            self.assertEqual(sorted(n.uuid for n in c.notifications()), sorted([a, b]))

    def test_a_client_leaving_mid_request_does_not_disturb_the_others(self):
        stays = self.connect()
        leaves = self.connect()
        reference = new_uuid()
        leaves.send("add_media_reference", uuid=reference, url=self.media.wide)
        leaves.close()
        item = stays.wait_item(reference)
        self.assertEqual(state(item), "media")
        self.assertEqual(stays.ping(11).body.ping.value, 11)
        # The request was finished all the same, and the connection stopped.
        # The leaving is noticed where it is met first: the reply fails to be
        # written, or (on a busy machine, where the request is still running)
        # the next read finds the connection gone and the reply is dropped.
        self.assertTrue(self.service.wait_for_log("Stopped serving connection"))
        noticed = (self.service.count("Error processing request: I/O error: Broken pipe")
                   + self.service.count("Connection closed: "))
        self.assertGreaterEqual(noticed, 1, self.service.log())
        self.assertIn(reference, self.listing())

    def test_requests_sent_back_to_back_are_answered_in_order_with_notifications_after_their_reply(self):
        c = self.connect()
        first = new_uuid()
        self.add_and_render(c, first, self.media.wide)
        second, third = new_uuid(), new_uuid()
        batch = [c.envelope("add_media_reference", uuid=second, url=self.media.wide),
                 c.envelope("ping", id=9),
                 c.envelope("add_media_reference", uuid=third, url=self.media.wide)]
        c.send_raw(b"".join(c.frame(message.SerializeToString()) for message, _ in batch))
        ids = [request_id for _, request_id in batch]
        c.reply(ids[-1])
        c.wait_item(third)
        events = [(kind, value.header.id if kind == "reply" else value.uuid) for kind, value in c.received]
        replies = [name for kind, name in events if kind == "reply" and name in ids]
        self.assertEqual(replies, ids)
        self.assertGreater(events.index(("notification", second)), events.index(("reply", ids[0])))
        self.assertGreater(events.index(("notification", third)), events.index(("reply", ids[2])))

    # ---- stops ----

    def test_after_sigint_a_new_service_finds_the_library_as_it_was(self):
        c = self.connect()
        reference = new_uuid()
        item = self.add_and_render(c, reference, self.media.wide)
        self.assertEqual(self.service.interrupt(), 0)
        self.assertIn("Exiting due to Ctrl-C input", self.service.log())

        self.service = harness.Tessary()
        listed = self.listing()
        self.assertEqual(list(listed), [reference])
        self.assertEqual(listed[reference].media, item.media)
        self.assertTrue(os.path.isfile(item.media.snapshot_url.value))

    def test_sigkill_during_additions_loses_no_acknowledged_one_and_leaves_none_half_stored(self):
        c = self.connect()
        first = new_uuid()
        self.add_and_render(c, first, self.media.small)
        files = [self.media.wide, self.media.other, self.media.small]
        uuid_of_request = {}
        stream = b""
        for i in range(400):
            reference = new_uuid()
            message, request_id = c.envelope("add_media_reference", uuid=reference, url=files[i % 3])
            uuid_of_request[request_id] = reference
            stream += c.frame(message.SerializeToString())
        c.send_raw(stream)
        acknowledged = set()
        while len(acknowledged) < 40:
            kind, value = c.read_message()
            if kind == "reply" and value.header.id in uuid_of_request:
                self.assertIsNone(error_of(value), value)
                acknowledged.add(uuid_of_request[value.header.id])
        self.service.kill()

        self.service = harness.Tessary()
        listed = self.listing()
        self.assertLessEqual(acknowledged, set(listed))
        self.assertLessEqual(set(listed), set(uuid_of_request.values()) | {first})
        for reference, item in listed.items():
            # A reference stored without its snapshot would list as error 500.
            self.assertIn(state(item), ("media", "pending"), (reference, item))


if __name__ == "__main__":
    unittest.main()
