"""Clients that announce the largest packet and send all of it but its last
byte, more of them than the service's bound on what it holds for all clients
together (24 MiB in this test build): the service holds what arrived, counts
it with unread replies, and closes the clients holding the most once the sum
passes the bound, so that its memory stays bounded and it keeps answering."""
import os
import socket
import struct
import unittest

import faults
import harness
from client import error_of

SMALL_BOUND = os.environ.get("TESSARY_SMALL_BOUND_BINARY")
SANITIZED = os.environ.get("TESSARY_SANITIZED") == "1"
BOUND_KIB = 24 * 1024
ANNOUNCED = 1 << 20
CLIENTS = 64
CUT_OFF = "Closing a connection whose client began a packet that holds "


class BegunPacketsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-begun-")
        self.service = faults.start_service(SMALL_BOUND)
        self.show = harness.make_show(os.path.join(self.tmp, "show"))
        self.sockets = []

    def tearDown(self):
        harness.end_test(self, [self.service], self.sockets)

    def begin_packet(self):
        """A client that has exchanged versions, announced ANNOUNCED bytes and
        sent all but one of them; False when the service closed it meanwhile."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.service.socket_path)
        self.sockets.append(s)
        s.sendall(b"tqver" + bytes([1, 0, 0]))
        self.assertEqual(s.recv(8)[:5], b"tqvac")
        try:
            s.sendall(struct.pack("<Q", ANNOUNCED) + b"\x0a" * (ANNOUNCED - 1))
        except (BrokenPipeError, ConnectionResetError):
            return False
        return True

    def closed_by_service(self, s):
        s.setblocking(False)
        try:
            return s.recv(16) == b""
        except BlockingIOError:
            return False
        except ConnectionResetError:
            return True

    def test_clients_past_the_shared_bound_with_packets_begun_are_closed_and_memory_stays_bounded(self):
        pid = self.service.process.pid
        idle = self.service.connect()
        self.sockets.append(idle)
        self.assertIsNone(error_of(idle.start(self.show)))
        baseline_kib = faults.rss_kib(pid)

        for _ in range(CLIENTS):
            self.begin_packet()
        begun = self.sockets[1:]
        expected_cuts = CLIENTS - BOUND_KIB // 1024
        self.assertTrue(self.service.wait_for_log(CUT_OFF, occurrences=expected_cuts), self.service.log()[-4000:])
        count_closed = lambda: sum(self.closed_by_service(s) for s in begun)
        self.assertTrue(faults.wait_until(lambda: count_closed() >= expected_cuts))
        closed = count_closed()
        # Those left each hold one packet: under the bound together.
        self.assertLessEqual(closed, expected_cuts + 1, self.service.log()[-4000:])
        line = [l for l in self.service.log().splitlines() if CUT_OFF in l][0]
        self.assertTrue(line.endswith("(the limit over all connections is 25165824 bytes)"), line)
        if not SANITIZED:
            # The peak, with room for the allocator and the clients' other
            # buffers; the packets as announced would be 64 MiB.
            peak_kib = faults.status_field(pid, "VmHWM")
            self.assertLess(peak_kib - baseline_kib, BOUND_KIB + 16 * 1024,
                            "peak %d KiB, baseline %d KiB" % (peak_kib, baseline_kib))
        # The service goes on answering.
        self.assertEqual(idle.ping(5).body.ping.value, 5)


if __name__ == "__main__":
    unittest.main()
