"""The python3-protobuf peer for the wire compatibility tests.

usage: python_peer.py GENERATED_DIR roundtrip IN OUT
         reads frames (type byte, 4-byte little-endian length, payload) from
         IN, parses each payload as its message type and writes the peer's
         own serialisation as frames to OUT; a payload the peer refuses is
         written with type byte 255.
       python_peer.py GENERATED_DIR examples OUT
         writes "name hex" lines of messages built through the peer's API.
"""
import struct
import sys

sys.path.insert(0, sys.argv[1])

import pictory_pb2  # noqa: E402
import qk_data_pb2  # noqa: E402
import tessary_pb2  # noqa: E402
from google.protobuf import message as pb_message  # noqa: E402

TYPES = {
    0: tessary_pb2.ClientMessage,
    1: tessary_pb2.ServerMessage,
    2: pictory_pb2.Request,
    3: pictory_pb2.ResponseEnvelope,
}


def roundtrip(source, target):
    data = open(source, "rb").read()
    out = bytearray()
    offset = 0
    while offset < len(data):
        kind, length = struct.unpack_from("<BI", data, offset)
        offset += 5
        payload = data[offset:offset + length]
        offset += length
        message = TYPES[kind]()
        try:
            message.ParseFromString(payload)
            written = message.SerializeToString(deterministic=True)
        except pb_message.DecodeError:
            kind, written = 255, b""
        out += struct.pack("<BI", kind, len(written)) + written
    open(target, "wb").write(bytes(out))


def examples(target):
    found = {}

    ping = tessary_pb2.ClientMessage()
    ping.request.header.id = "7"
    ping.request.ping.id = 5
    found["ping_request"] = ping

    reply = tessary_pb2.ServerMessage()
    reply.response.header.id = "7"
    reply.response.body.ping.value = 5
    found["ping_reply"] = reply

    pending = tessary_pb2.ServerMessage()
    pending.notification.item.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e"
    pending.notification.item.pending.SetInParent()
    found["pending_notification"] = pending

    error = tessary_pb2.ServerMessage()
    error.response.header.SetInParent()
    error.response.error.code = 500
    error.response.error.message = "Not implemented"
    found["error_reply"] = error

    empty_start = tessary_pb2.ServerMessage()
    empty_start.response.header.id = "s"
    empty_start.response.body.start.SetInParent()
    found["empty_start_reply"] = empty_start

    media = tessary_pb2.ServerMessage()
    item = media.notification.item
    item.uuid = "u"
    item.media.metadata.url = "C:\\Shows\\a.mp4"
    item.media.metadata.width = 1920
    item.media.metadata.rotation = -90
    item.media.metadata.content_type = pictory_pb2.Video
    item.media.snapshot_url.value = ""
    found["media_notification"] = media

    request = pictory_pb2.Request()
    request.input = "in.mp4"
    request.output = "out.jpg"
    t = request.transformation
    t.position = -1.0
    t.width = 480
    t.height = 270
    t.alpha_type = qk_data_pb2.Straight
    t.use_default_native_rotation = True
    effect = t.effects.add()
    effect.uuid.SetInParent()
    effect.enabled = True
    variable = effect.variables.add()
    variable.name = "tint"
    getattr(variable, "color").color.red = 1.0
    getattr(variable, "color").color.green = 0.5
    found["effect_request"] = request

    child_error = pictory_pb2.ResponseEnvelope()
    child_error.error.SetInParent()
    found["child_error"] = child_error

    with open(target, "w") as out:
        for name, message in found.items():
            out.write(name + " " + message.SerializeToString(deterministic=True).hex() + "\n")


if sys.argv[2] == "roundtrip":
    roundtrip(sys.argv[3], sys.argv[4])
else:
    examples(sys.argv[3])
