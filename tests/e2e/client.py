#!/usr/bin/python3
"""A small client of the tessary service, for people and for the end-to-end tests.

It speaks the service's protocol through python3-protobuf: the schemas in
proto/*.proto are compiled with protoc into a cache folder the first time they
are needed (again whenever a schema changes).

Try the running service (tessary must be running as the same user):

    client.py ping  SHOW_DIR                     # Start, then a round trip
    client.py list  SHOW_DIR
    client.py add   SHOW_DIR MEDIA_FILE [UUID]   # waits for the item's notification
    client.py watch SHOW_DIR                     # prints notifications until Ctrl-C
    client.py remove SHOW_DIR UUID... [--purge]

SHOW_DIR must hold the folder Media/Assets. Items are printed one per line;
a rendered item shows its media details and the path of its JPEG snapshot.
"""
import hashlib
import importlib
import os
import pwd
import socket
import struct
import subprocess
import sys
import tempfile
import uuid as uuidlib

PROTO_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "proto"))
SCHEMAS = ("qk_data.proto", "pictory.proto", "tessary.proto")
PACKET_LIMIT = 1_048_576


def _load_modules():
    digest = hashlib.sha256()
    for name in SCHEMAS:
        with open(os.path.join(PROTO_DIR, name), "rb") as schema:
            digest.update(schema.read())
    out = os.path.join(tempfile.gettempdir(), "tessary-client-%d-%s" % (os.geteuid(), digest.hexdigest()[:16]))
    if not os.path.exists(os.path.join(out, "tessary_pb2.py")):
        staging = tempfile.mkdtemp(prefix="tessary-client-")
        subprocess.run(["protoc", "-I" + PROTO_DIR, "--python_out=" + staging] +
                       [os.path.join(PROTO_DIR, name) for name in SCHEMAS], check=True)
        try:
            os.rename(staging, out)
        except OSError:  # another process compiled them first
            pass
    if out not in sys.path:
        sys.path.insert(0, out)
    return importlib.import_module("tessary_pb2")


pb = _load_modules()


def socket_name():
    """The service's abstract socket name for the current user."""
    try:
        user = pwd.getpwuid(os.geteuid()).pw_name
    except KeyError:
        user = "unknown"
    return "qk_tq_%s.sock" % user


class ServiceClosed(Exception):
    pass


class Client:
    """One connection to the service. Everything the service sends is kept in
    `received` in arrival order, as ("reply", ReplyEnvelope) or
    ("notification", Item)."""

    def __init__(self, timeout=30.0, name=None):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect("\0" + (name or socket_name()))
        self.sock.sendall(b"tqver" + bytes([1, 0, 0]))
        answer = self._read_exactly(8)
        if answer[:5] != b"tqvac":
            raise ServiceClosed("version refused: %r" % answer)
        self.received = []
        self._next_id = 0
        self._buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- sending ----

    def envelope(self, kind=None, request_id=None, **fields):
        """A ClientMessage with a header (unless request_id is False) and the
        request member `kind` set from `fields`."""
        message = pb.ClientMessage()
        envelope = message.request
        if request_id is not False:
            if request_id is None:
                self._next_id += 1
                request_id = "r%d" % self._next_id
            envelope.header.id = request_id
        if kind is not None:
            member = getattr(envelope, kind)
            member.SetInParent()
            for key, value in fields.items():
                target = getattr(member, key)
                if isinstance(value, list):
                    target.extend(value)
                elif hasattr(target, "CopyFrom"):
                    target.CopyFrom(value)
                else:
                    setattr(member, key, value)
        return message, request_id

    @staticmethod
    def frame(payload):
        return struct.pack("<Q", len(payload)) + payload

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, kind=None, request_id=None, **fields):
        """Sends one request; returns its header id."""
        message, request_id = self.envelope(kind, request_id, **fields)
        self.send_raw(self.frame(message.SerializeToString()))
        return request_id

    # ---- receiving ----

    def _read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ServiceClosed("the service closed the connection")
            data += chunk
        return data

    def read_message(self):
        """Reads one ServerMessage and records it."""
        (length,) = struct.unpack("<Q", self._read_exactly(8))
        if length > PACKET_LIMIT:
            raise ServiceClosed("packet too big: %d" % length)
        message = pb.ServerMessage.FromString(self._read_exactly(length))
        which = message.WhichOneof("payload")
        if which == "response":
            self.received.append(("reply", message.response))
        elif which == "notification":
            self.received.append(("notification", message.notification.item))
        else:
            self.received.append(("empty", message))
        return self.received[-1]

    def reply(self, request_id):
        """Reads until the reply to `request_id` arrives and returns it."""
        for kind, value in self.received:
            if kind == "reply" and value.header.id == request_id:
                return value
        while True:
            kind, value = self.read_message()
            if kind == "reply" and value.header.id == request_id:
                return value

    def notifications(self):
        return [value for kind, value in self.received if kind == "notification"]

    def wait_notifications(self, count):
        """Reads until at least `count` notifications have arrived in total."""
        while len(self.notifications()) < count:
            self.read_message()
        return self.notifications()

    def wait_item(self, uuid, predicate=lambda item: item.WhichOneof("state") != "pending"):
        """Reads until a notification of `uuid` satisfying `predicate` arrives."""
        seen = 0
        while True:
            found = [item for item in self.notifications() if item.uuid == uuid]
            for item in found[seen:]:
                if predicate(item):
                    return item
            seen = len(found)
            self.read_message()

    # ---- requests, each waiting for its reply ----

    def call(self, kind=None, **fields):
        return self.reply(self.send(kind, **fields))

    def start(self, show_directory):
        info = pb.ProductInformation(product_name="client.py", major_version="1", minor_version="0",
                                     patch_version="0", build_number="1")
        return self.call("start", product_info=info, show_directory=str(show_directory))

    def ping(self, value):
        return self.call("ping", id=value)

    def add(self, uuid, url):
        return self.call("add_media_reference", uuid=str(uuid), url=str(url))

    def duplicate(self, source, dest):
        return self.call("duplicate_media_reference", source_uuid=str(source), dest_uuid=str(dest))

    def remove(self, uuids, purge_asset=False):
        return self.call("remove_media_references", uuid=[str(u) for u in uuids], purge_asset=purge_asset)


def error_of(reply):
    """(code, message) of an error reply, or None for a success."""
    if reply.WhichOneof("result") != "error":
        return None
    return reply.error.code, reply.error.message


def describe(item):
    state = item.WhichOneof("state")
    if state == "media":
        info = item.media.metadata
        return "%s  %dx%d %s %.2fs  snapshot: %s" % (item.uuid, info.width, info.height, info.codec, info.duration,
                                                     item.media.snapshot_url.value)
    if state == "error_code":
        return "%s  error %d" % (item.uuid, item.error_code.value)
    return "%s  %s" % (item.uuid, state or "no state")


def _check(reply):
    error = error_of(reply)
    if error:
        sys.exit("error %d: %s" % error)
    return reply


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    command = argv[1]
    if len(argv) < 3:
        sys.exit("missing SHOW_DIR")
    with Client(timeout=None) as client:
        # Every connection must start on a show directory before anything else.
        started = _check(client.start(os.path.abspath(argv[2])))
        if command == "ping":
            print("pong", _check(client.ping(1)).body.ping.value)
        elif command == "list":
            for item in started.body.start.items:
                print(describe(item))
        elif command == "add":
            reference = argv[4] if len(argv) > 4 else str(uuidlib.uuid4())
            _check(client.add(reference, os.path.abspath(argv[3])))
            print("added", reference, "- waiting for its notification")
            print(describe(client.wait_item(reference)))
        elif command == "remove":
            uuids = [a for a in argv[3:] if a != "--purge"]
            _check(client.remove(uuids, purge_asset="--purge" in argv))
            print("removed", len(uuids))
        elif command == "watch":
            print("watching; Ctrl-C ends")
            try:
                while True:
                    kind, value = client.read_message()
                    if kind == "notification":
                        print(describe(value), flush=True)
            except KeyboardInterrupt:
                pass
        else:
            sys.exit("unknown command: " + command)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
