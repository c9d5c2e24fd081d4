"""Clients that hold the service's resources without using them: connected
and silent, or trickling a packet they never finish. Run against a test build
whose limits are 1 s for the handshake and 2 s for a packet; each such client
is closed with an Error line, the service keeps answering, and its descriptors
and memory come back to where they were."""
import os
import socket
import struct
import unittest

import faults
import harness
from client import error_of

BRIEF = os.environ.get("TESSARY_BRIEF_LIMITS_BINARY")
# A sanitizer's allocator keeps freed memory in quarantine, so memory that is
# given back does not show in the resident size there.
SANITIZED = os.environ.get("TESSARY_SANITIZED") == "1"
HANDSHAKE_LINE = "did not complete the version handshake within 1000 ms"
PACKET_LINE = "began a packet and did not finish it: Packet not complete 2000 ms after its first byte"


class ClientLimitsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temporary_folder("tessary-faults-clients-")
        self.service = faults.start_service(BRIEF)
        self.show = harness.make_show(os.path.join(self.tmp, "show"))
        self.sockets = []

    def tearDown(self):
        harness.end_test(self, [self.service], self.sockets)

    def raw(self, sent=b""):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.service.socket_path)
        if sent:
            s.sendall(sent)
        self.sockets.append(s)
        return s

    def answers(self, value):
        with self.service.connect() as c:
            return error_of(c.start(self.show)) is None and c.ping(value).body.ping.value == value

    def closed_by_service(self, s):
        """True once the service has closed `s` (reading gives end of input)."""
        s.settimeout(harness.WAIT)
        try:
            while s.recv(4096):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def test_clients_that_never_complete_the_handshake_are_closed_and_their_descriptors_given_back(self):
        self.assertTrue(self.answers(1))
        pid = self.service.process.pid
        baseline = faults.descriptors(pid)
        silent = [self.raw() for _ in range(30)]
        halfway = [self.raw(b"tqv") for _ in range(10)]
        self.assertTrue(self.service.wait_for_log(HANDSHAKE_LINE, occurrences=40), self.service.log())
        for s in silent + halfway:
            self.assertTrue(self.closed_by_service(s))
        self.assertTrue(faults.wait_until(lambda: faults.descriptors(pid) <= baseline),
                        "descriptors: %d, baseline %d" % (faults.descriptors(pid), baseline))
        self.assertTrue(self.answers(2))

    def test_clients_that_begin_a_packet_and_stall_are_closed_having_held_only_what_they_sent(self):
        pid = self.service.process.pid
        idle = self.service.connect()  # served before the stalls, then silent between packets
        self.assertIsNone(error_of(idle.start(self.show)))
        baseline_fds = faults.descriptors(pid)
        baseline_rss = faults.rss_kib(pid)
        peak_before = faults.status_field(pid, "VmHWM")

        handshake = b"tqver" + bytes([1, 0, 0])
        announced = 1 << 20
        stalled = []
        for count in range(40):
            # Each announces the largest packet allowed and sends a little of it.
            s = self.raw(handshake + struct.pack("<Q", announced) + b"\x0a" * (1 + count))
            stalled.append(s)
        for s in stalled:
            self.assertEqual(s.recv(8)[:5], b"tqvac")
        self.assertTrue(self.service.wait_for_log("New connection accepted", occurrences=41))
        self.assertTrue(self.service.wait_for_log(PACKET_LINE, occurrences=40), self.service.log())
        peak = faults.status_field(pid, "VmHWM")
        for s in stalled:
            self.assertTrue(self.closed_by_service(s))

        self.assertTrue(faults.wait_until(lambda: faults.descriptors(pid) <= baseline_fds),
                        "descriptors: %d, baseline %d" % (faults.descriptors(pid), baseline_fds))
        if not SANITIZED:
            # 40 MiB were announced and about 1 KiB sent: the service held
            # what arrived, not what was announced (a few MiB allow for each
            # connection's own buffers and the allocator).
            self.assertLess(peak, max(peak_before, baseline_rss) + 8 * 1024,
                            "peak %d KiB, before %d KiB" % (peak, max(peak_before, baseline_rss)))
            self.assertTrue(faults.wait_until(lambda: faults.rss_kib(pid) < baseline_rss + 8 * 1024),
                            "RSS %d KiB, baseline %d KiB" % (faults.rss_kib(pid), baseline_rss))
        # Silence between packets is not limited: the idle client still answers.
        self.assertEqual(idle.ping(9).body.ping.value, 9)
        idle.close()
        self.assertTrue(self.answers(3))


if __name__ == "__main__":
    unittest.main()
