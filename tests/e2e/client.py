#!/usr/bin/python3
"""A small client of the tessary service, for people and for the end-to-end tests.

It speaks the service's protocol through python3-protobuf: the schemas in
proto/*.proto are compiled with protoc the first time they are needed (again
whenever a schema changes) into $XDG_CACHE_HOME/tessary-client, else
~/.cache/tessary-client, a folder it refuses unless it is yours and closed to
others.

Try the running service (tessary must be running as the same user; its
socket is qk_tq_<user>.sock in $XDG_RUNTIME_DIR, else in /tmp/qk_tq-<uid>):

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
import shlex
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import uuid as uuidlib

PROTO_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "proto"))
SCHEMAS = ("qk_data.proto", "pictory.proto", "tessary.proto")
PACKET_LIMIT = 1_048_576


class UnsafeCache(Exception):
    """The cache folder could have been written by someone else."""


def _cache_folder():
    """The user's own folder for the compiled schemas: tessary-client in
    $XDG_CACHE_HOME, else in ~/.cache. Modules imported from it run as this
    user, so it must be a real folder of this user that nobody else may
    write to, and so must the folder holding it (or that one is sticky)."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    os.makedirs(base, mode=0o700, exist_ok=True)
    folder = os.path.join(base, "tessary-client")
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    for path, strict in ((base, False), (folder, True)):
        status = os.lstat(path)
        if not stat.S_ISDIR(status.st_mode):
            raise UnsafeCache("%s is not a folder" % path)
        if status.st_uid not in (os.geteuid(), 0) or (strict and status.st_uid != os.geteuid()):
            raise UnsafeCache("%s belongs to uid %d, not to you" % (path, status.st_uid))
        open_to = status.st_mode & (0o077 if strict else 0o022)
        if open_to and not (not strict and status.st_mode & stat.S_ISVTX):
            raise UnsafeCache("%s is open to others (mode %o)" % (path, stat.S_IMODE(status.st_mode)))
    return folder


def schema_digest():
    """The name of the compiled modules' folder: it changes with any schema."""
    digest = hashlib.sha256()
    for name in SCHEMAS:
        with open(os.path.join(PROTO_DIR, name), "rb") as schema:
            digest.update(schema.read())
    return digest.hexdigest()[:16]


def _load_modules():
    cache = _cache_folder()
    out = os.path.join(cache, schema_digest())
    if not os.path.exists(os.path.join(out, "tessary_pb2.py")):
        # Compiled beside the final place and renamed into it, so a reader
        # never sees half the modules; a loser of that race removes its copy.
        staging = tempfile.mkdtemp(prefix="staging-", dir=cache)
        try:
            subprocess.run(["protoc", "-I" + PROTO_DIR, "--python_out=" + staging] +
                           [os.path.join(PROTO_DIR, name) for name in SCHEMAS], check=True)
            os.rename(staging, out)
        except OSError:
            if not os.path.exists(os.path.join(out, "tessary_pb2.py")):
                raise
        finally:
            shutil.rmtree(staging, ignore_errors=True)
    if out not in sys.path:
        sys.path.insert(0, out)
    return importlib.import_module("tessary_pb2")


try:
    pb = _load_modules()
    _LOAD_ERROR = None
except UnsafeCache as unsafe:
    pb = None
    _LOAD_ERROR = "refusing the schema cache: %s" % unsafe
except (OSError, subprocess.CalledProcessError, ImportError) as load_error:  # protoc or python3-protobuf missing
    pb = None
    _LOAD_ERROR = "cannot load the message schemas (protoc and python3-protobuf are needed): %s" % load_error


def socket_name():
    """The service's socket file name for the current user."""
    try:
        user = pwd.getpwuid(os.geteuid()).pw_name
        user.encode("utf-8")  # names that are not valid UTF-8 arrive with surrogate escapes
    except (KeyError, UnicodeEncodeError):
        user = "unknown"
    return "qk_tq_%s.sock" % user


def runtime_folder():
    """The user's private runtime folder, where the service puts its socket."""
    return os.environ.get("XDG_RUNTIME_DIR") or "/tmp/qk_tq-%d" % os.geteuid()


def socket_path():
    return os.path.join(runtime_folder(), socket_name())


class ServiceClosed(Exception):
    pass


class NotRunning(Exception):
    """No service listens on the socket path."""


class Client:
    """One connection to the service. Everything the service sends is kept in
    `received` in arrival order, as ("reply", ReplyEnvelope) or
    ("notification", Item)."""

    def __init__(self, timeout=30.0, name=None, path=None):
        """Connects to the socket at `path`, or to the socket file `name` in
        the runtime folder, or to the user's service."""
        path = path or (os.path.join(runtime_folder(), name) if name else socket_path())
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except (FileNotFoundError, ConnectionRefusedError) as error:
            self.sock.close()
            raise NotRunning(path) from error
        except OSError:
            self.sock.close()
            raise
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


USAGE = "usage: client.py {ping|list|watch} SHOW_DIR | add SHOW_DIR MEDIA_FILE [UUID] | remove SHOW_DIR UUID... [--purge]"
ARGUMENTS = {"ping": (0, 0), "list": (0, 0), "watch": (0, 0), "add": (1, 2), "remove": (1, None)}


class UsageError(Exception):
    pass


def _check(reply):
    error = error_of(reply)
    if error:
        raise SystemExit("error %d: %s" % error)
    return reply


def _parse(argv):
    """(command, show directory, the rest); UsageError for a mistake."""
    if len(argv) < 3 or argv[1] not in ARGUMENTS:
        raise UsageError()
    command, rest = argv[1], argv[3:]
    least, most = ARGUMENTS[command]
    if command == "remove":
        rest_uuids = [a for a in rest if a != "--purge"]
        if len(rest_uuids) < least:
            raise UsageError()
    elif len(rest) < least or (most is not None and len(rest) > most):
        raise UsageError()
    return command, argv[2], rest


def _listed(started):
    return {item.uuid for item in started.body.start.items}


def remove(client, show, uuids, purge, started):
    """Removes the references `uuids` and prints each reference that went (with
    --purge, others that shared their media go too) and each given one that
    was not in the library; the reply itself says neither."""
    _check(client.remove(uuids, purge_asset=purge))
    before = _listed(started)
    with Client(timeout=None) as again:
        after = _listed(_check(again.start(os.path.abspath(show))))
    given = [str(uuidlib.UUID(u)) for u in uuids]
    gone = before - after
    for reference in [u for u in dict.fromkeys(given) if u in gone] + sorted(gone - set(given)):
        print("removed", reference)
    for reference in dict.fromkeys(given):
        if reference not in before:
            print("not in the library:", reference)


def run(command, show, rest):
    with Client(timeout=None) as client:
        # Every connection must start on a show directory before anything else.
        started = _check(client.start(os.path.abspath(show)))
        if command == "ping":
            print("pong", _check(client.ping(1)).body.ping.value)
        elif command == "list":
            for item in started.body.start.items:
                print(describe(item))
        elif command == "add":
            reference = rest[1] if len(rest) > 1 else str(uuidlib.uuid4())
            _check(client.add(reference, os.path.abspath(rest[0])))
            print("added", reference, "- waiting for its notification", flush=True)
            print(describe(client.wait_item(reference)))
        elif command == "remove":
            remove(client, show, [a for a in rest if a != "--purge"], "--purge" in rest, started)
        elif command == "watch":
            print("watching; Ctrl-C ends", flush=True)
            while True:
                kind, value = client.read_message()
                if kind == "notification":
                    print(describe(value), flush=True)


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    try:
        command, show, rest = _parse(argv)
    except UsageError:
        print(USAGE, file=sys.stderr)
        return 2
    if pb is None:
        print(_LOAD_ERROR, file=sys.stderr)
        return 1
    # The service makes Media/Database in any folder it is started on; a
    # mistyped path would be left holding one.
    assets = os.path.join(show, "Media", "Assets")
    if not os.path.isdir(assets):
        print("%s is not a show directory: it has no Media/Assets (make it with: mkdir -p %s)"
              % (show, shlex.quote(assets)), file=sys.stderr)
        return 1
    try:
        run(command, show, rest)
    except NotRunning as missing:
        print("tessary is not running: no socket at %s" % missing, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 0
    except ServiceClosed as closed:
        print("tessary closed the connection: %s" % closed, file=sys.stderr)
        return 1
    except OSError as error:
        print("cannot talk to tessary at %s: %s" % (socket_path(), error.strerror or error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
