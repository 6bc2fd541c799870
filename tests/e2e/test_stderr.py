"""Standard error that is not read, or not there, and signals after the end.

The real keyer, headless on a UDP port of its own with the line shim on COM2
(netkeyer.py). A terminal paused with Ctrl-S and a log reader that stalls are
both a pipe that nobody reads: the keyer must key on time, hear ESC 4 and
SIGTERM, and end normally, whatever waits to be written. A pipe whose reader
has gone must not kill it (SIGPIPE). And a storm of signals after the
shut-down must not turn a normal end into death by a signal.

Run as a program with a keyer's path (`python3 test_stderr.py --measure
build/zor`), it prints how long a dash is held while standard error is a full
pipe and a notice falls due during the dash, how many lines a flood of 96,000
datagrams that find no room puts on standard error, and how ten storms of
signals after SIGTERM end.
"""

import os
import signal
import socket
import subprocess
import sys
import time
import unittest

import lines
import netkeyer
from harness import wait_until
from netkeyer import ESC, HeadlessKeyer, Logger


class PipedKeyer(HeadlessKeyer):
    """HeadlessKeyer with standard error on a descriptor the test hands in."""

    def start_on(self, stderr_fd):
        self.stderr = None
        self.proc = subprocess.Popen([self.binary, "--headless"], cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=stderr_fd)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError(f"zor exited early with {self.proc.returncode}")
            return netkeyer.udp_port_bound(self.port) and self.lines.serial_events()

        wait_until(listening, timeout=15, what=f"the keyer listening on UDP {self.port}")
        return self

    def stderr_text(self):
        return "(standard error is the test's pipe)"


def full_pipe():
    """A pipe filled to the brim, its write end blocking: the next write waits."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(write_end, b"x")
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def refused(port):
    """A datagram from 127.0.0.2, which UdpAllow=127.0.0.1 refuses: a notice."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.2", 0))
        s.sendto(b"E", ("127.0.0.1", port))


def drain(read_end, timeout=5.0):
    """What the pipe holds (the filling left out), read until it stays empty."""
    os.set_blocking(read_end, False)
    data, deadline, quiet_since = b"", time.monotonic() + timeout, None
    while time.monotonic() < deadline:
        try:
            chunk = os.read(read_end, 65536)
        except BlockingIOError:
            chunk = None
        if chunk:
            data += chunk
            quiet_since = None
        elif chunk == b"":
            break
        else:
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since > 0.5:
                break
            time.sleep(0.02)
    return data.lstrip(b"x").decode("utf-8", "replace")


def dash_with_a_notice(keyer, logger):
    """Sends a dash at 12 wpm (300 ms) and, once it is down, a datagram that is
    refused and told. Returns (down, up) of the dash, up None if still down
    after 10 s."""
    before = len(keyer.lines.read_events())
    logger.send(ESC + b"212")
    logger.send("T")
    events = keyer.lines.wait_events(lambda ev: lines.key_down_spans(ev[before:]), timeout=10,
                                     what="the dash's key-down")
    refused(keyer.port)
    try:
        events = keyer.lines.wait_events(lambda ev: lines.ended(lines.key_down_spans(ev[before:])), timeout=10,
                                         what="the dash's key-up")
    except AssertionError:
        pass
    return lines.key_down_spans(events[before:])[0]


class StandardErrorTest(unittest.TestCase):
    def keyer(self):
        keyer = PipedKeyer(ini="UdpAllow=127.0.0.1\r\n")
        self.addCleanup(keyer.stop)
        return keyer

    def logger(self, keyer):
        logger = Logger(keyer.port)
        self.addCleanup(logger.close)
        return logger

    def ends_normally(self, keyer):
        keyer.proc.send_signal(signal.SIGTERM)
        self.assertEqual(keyer.proc.wait(15), 0, "SIGTERM ends the keyer normally")
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()), "the lines at rest at the end")

    def test_a_pipe_nobody_reads_holds_no_key_and_stops_no_abort(self):
        read_end, write_end = full_pipe()
        self.addCleanup(os.close, read_end)
        keyer = self.keyer()
        keyer.start_on(write_end)
        os.close(write_end)
        logger = self.logger(keyer)

        down, up = dash_with_a_notice(keyer, logger)
        self.assertIsNotNone(up, "the dash came up while standard error was full")
        # 300 ms; a keyer held in write() keeps it down until the pipe is read.
        self.assertLess(up - down, 1.0, "the dash was held")

        # A long message, more notices meanwhile, and ESC 4 ends it.
        before = len(keyer.lines.read_events())
        logger.send("TTTTTTTTTTTTTTTTTTTT")
        keyer.lines.wait_events(lambda ev: lines.key_down_spans(ev[before:]), timeout=10, what="the message keyed")
        for _ in range(200):
            refused(keyer.port)
        sent = logger.send(ESC + b"4")
        events = keyer.lines.wait_events(lambda ev: netkeyer.at_rest(ev[before:]), timeout=10,
                                         what="the lines at rest after ESC 4")
        self.assertLess(events[-1].t - sent, 2.0, "ESC 4 was heard")
        self.assertLess(len(lines.key_down_spans(events[before:])), 20, "the message was cut short")

        # Read at last, the pipe tells what there was to tell (the queue's
        # worth, and how much was dropped), not one line per datagram.
        said = drain(read_end)
        self.assertIn("not in UdpAllow", said)
        self.assertLess(said.count("\n"), 100, said)
        self.ends_normally(keyer)

    def test_a_closed_pipe_kills_nothing(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        keyer = self.keyer()
        keyer.start_on(write_end)
        os.close(write_end)
        logger = self.logger(keyer)
        down, up = dash_with_a_notice(keyer, logger)
        self.assertIsNotNone(up)
        self.assertLess(up - down, 1.0)
        self.assertTrue(keyer.running(), "the keyer runs on with standard error gone")
        self.ends_normally(keyer)

    def test_a_storm_of_signals_after_the_end_leaves_a_normal_exit(self):
        keyer = self.keyer()
        err = open(os.path.join(keyer.dir, "zor.stderr"), "w+")
        self.addCleanup(err.close)
        keyer.start_on(err.fileno())
        pid = keyer.proc.pid
        sent = 0
        # Keep sending until the process has ended: the last ones come after
        # the keyer's shut-down, when the program is on its way out.
        deadline = time.monotonic() + 60
        while keyer.proc.poll() is None:
            self.assertLess(time.monotonic(), deadline, f"still running after {sent} signals")
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                try:
                    os.kill(pid, sig)
                    sent += 1
                except ProcessLookupError:
                    break
        self.assertGreater(sent, 3)
        self.assertEqual(keyer.proc.returncode, 0, f"after {sent} signals")
        self.assertTrue(netkeyer.at_rest(keyer.lines.read_events()))


def measure(binary, runs=3):
    os.environ["ZOR_BIN"] = binary
    for n in range(runs):
        read_end, write_end = full_pipe()
        keyer = PipedKeyer(ini="UdpAllow=127.0.0.1\r\n")
        try:
            keyer.start_on(write_end)
            os.close(write_end)
            logger = Logger(keyer.port)
            down, up = dash_with_a_notice(keyer, logger)
            held = f"{(up - down) * 1000:.1f} ms" if up else "still down after 10 s"
            # With the pipe read, a keyer held in write() goes on.
            drain(read_end, timeout=2)
            if not up:
                events = keyer.lines.wait_events(lambda ev: lines.ended(lines.key_down_spans(ev)), timeout=10)
                up = lines.key_down_spans(events)[-1][1]
                held += f" (up {(up - down) * 1000:.0f} ms after down, once the pipe was read)"
            print(f"run {n + 1}: dash of 300 ms held {held}")
            logger.close()
        finally:
            keyer.stop()
            os.close(read_end)


def measure_flood(binary, datagrams=96000):
    os.environ["ZOR_BIN"] = binary
    keyer = HeadlessKeyer(ini="TXDelayOn=1\r\n")
    try:
        keyer.start()
        logger = Logger(keyer.port)
        logger.send(ESC + b"260")
        for _ in range(16):
            logger.send("E" * 250)  # the queue full: 4000 characters
        time.sleep(0.2)
        for n in range(datagrams):
            logger.send("E")
            if n % 2000 == 0:
                time.sleep(0.002)  # room in the socket's buffer
        time.sleep(2)
        logger.send(ESC + b"4")
        time.sleep(0.5)
        told = [line for line in keyer.stderr_text().splitlines() if "dropped" in line or "more" in line]
        print(f"flood of {datagrams} datagrams finding no room: {len(told)} lines on standard error, "
              f"the last: {told[-1] if told else None}")
        logger.close()
    finally:
        keyer.stop()


def measure_storm(binary, runs=10):
    os.environ["ZOR_BIN"] = binary
    ends = {}
    for _ in range(runs):
        keyer = PipedKeyer()
        err = open(os.path.join(keyer.dir, "zor.stderr"), "w+")
        try:
            keyer.start_on(err.fileno())
            while keyer.proc.poll() is None:
                for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                    try:
                        os.kill(keyer.proc.pid, sig)
                    except ProcessLookupError:
                        break
            ends[keyer.proc.returncode] = ends.get(keyer.proc.returncode, 0) + 1
        finally:
            err.close()
            keyer.stop()
    print(f"signal storms: exit status: runs {ends}")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--measure":
        if not os.environ.get("ZOR_SHIM"):
            os.environ["ZOR_SHIM"] = os.path.join(os.path.dirname(os.path.abspath(sys.argv[2])),
                                                  "tests", "e2e", "shim", "zor-line-shim.so")
        measure(sys.argv[2])
        measure_flood(sys.argv[2])
        measure_storm(sys.argv[2])
    else:
        unittest.main()
