"""The keyer's radio lines, watched without a radio.

The real `zor` program runs unchanged with zor-line-shim preloaded
(LD_PRELOAD). The shim gives a pseudo-terminal the modem lines it lacks and a
regular file the registers of a ppdev parallel port:

* COM2 (or any COMn) in the keyer's working directory is a symlink to the slave
  of a pty pair this module opens. The shim answers TIOCMGET, TIOCMSET,
  TIOCMBIS, TIOCMBIC and TIOCGICOUNT for every pty slave; all other calls,
  termios and the transmit-register byte included, reach the pty. A fresh open
  has DTR and RTS up, as a UART's driver leaves them; the keyer must drop them.
* LPT1 (or any LPTn) is a symlink to a regular file named by ZOR_SHIM_PARPORT.
  ppdev calls on it behave as the kernel's: PPEXCL before PPCLAIM, register
  access only while claimed (else EINVAL), the control register reads back its
  low four bits.

The shim appends one line per write of a line to the log (ZOR_SHIM_LOG), with
write(2) on an O_APPEND descriptor, so a line is there the moment the keyer's
call returns. Every write counts, also one that changes nothing:

    <CLOCK_MONOTONIC ns> serial dtr D rts R
    <CLOCK_MONOTONIC ns> control 0xVV
    <CLOCK_MONOTONIC ns> data 0xVV

CLOCK_MONOTONIC is the clock of time.monotonic(), so times compare directly
with the test's own.

Inputs go through the control file (ZOR_SHIM_CONTROL), rewritten by rename:
"<CTS changes so far> <error 0|1>". A serial descriptor delivers new CTS
changes on its next TIOCMGET or TIOCGICOUNT: the change counter grows by the
difference and CTS toggles once per change. Changes made before the keyer
opened the port are not counted for it. The error number is bit 3 (0x08) of
the parallel status register.
"""

import collections
import os
import select
import tempfile
import threading
import time

from harness import Keyer, wait_until

SerialEvent = collections.namedtuple("SerialEvent", "t dtr rts")
ByteEvent = collections.namedtuple("ByteEvent", "t register value")

# Parallel control register: bits 0 and 2 carry PTT, bit 3 lifts the key.
PARALLEL_PTT_BITS = 0x05
PARALLEL_KEY_UP_BIT = 0x08


def shim_path():
    path = os.environ.get("ZOR_SHIM")
    if not path or not os.path.isfile(path):
        raise AssertionError("ZOR_SHIM does not name the built zor-line-shim library")
    return path


def probe_path():
    path = os.path.join(os.path.dirname(shim_path()), "zor-shim-probe")
    if not os.access(path, os.X_OK):
        raise AssertionError(f"zor-shim-probe not found beside the shim: {path}")
    return path


class ShimLines:
    """The radio ports of one keyer run: pty, parallel file, log and control file."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.log_path = os.path.join(workdir, "shim.log")
        self.control_path = os.path.join(workdir, "shim.control")
        self.parport_path = None
        self.master = None
        self.slave = None
        self._cts = 0
        self._error = False
        self._received = []
        self._received_lock = threading.Lock()
        self._stop = threading.Event()
        self._drainer = None
        open(self.log_path, "wb").close()
        self._write_control()

    @property
    def env(self):
        """What the keyer's environment needs for the shim."""
        env = {"LD_PRELOAD": shim_path(), "ZOR_SHIM_LOG": self.log_path, "ZOR_SHIM_CONTROL": self.control_path}
        if self.parport_path:
            env["ZOR_SHIM_PARPORT"] = self.parport_path
        return env

    def attach_com(self, name="COM2"):
        """A pty pair with `name` -> its slave; the master is drained for the run."""
        if self.master is not None:
            raise AssertionError("one serial port per ShimLines")
        self.master, self.slave = os.openpty()
        # The test keeps its slave descriptor too: with no slave open, reads on
        # the master fail with EIO and the drain loop would spin.
        os.symlink(os.ttyname(self.slave), os.path.join(self.workdir, name))
        self._drainer = threading.Thread(target=self._drain, name="pty-drain", daemon=True)
        self._drainer.start()
        return self

    def attach_lpt(self, name="LPT1", file_name="lpt1.dev"):
        """A regular file standing for the parallel port, `name` -> it."""
        self.parport_path = os.path.join(self.workdir, file_name)
        open(self.parport_path, "wb").close()
        os.symlink(file_name, os.path.join(self.workdir, name))
        return self

    def _drain(self):
        # The keyer writes a zero byte to the transmit register at each PTT
        # on; a pty's buffer is finite and a full one would block it.
        while not self._stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            with self._received_lock:
                self._received.append((time.monotonic(), data))

    def received(self):
        """Bytes the keyer wrote to the serial port: [(t_seconds, bytes)] as drained."""
        with self._received_lock:
            return list(self._received)

    def _write_control(self):
        temp = self.control_path + ".new"
        with open(temp, "w") as f:
            f.write(f"{self._cts} {1 if self._error else 0}\n")
        os.replace(temp, self.control_path)

    def cts_change(self, count=1):
        """The PTT-detect input (CTS) changes count times."""
        self._cts += count
        self._write_control()

    def error_input(self, on):
        """The parallel port's error input (status bit 3) on or off."""
        self._error = bool(on)
        self._write_control()

    def log_lines(self):
        """The complete lines: a read can meet a line the shim is still writing."""
        with open(self.log_path) as f:
            text = f.read()
        return text[:text.rfind("\n") + 1].splitlines()

    def read_events(self):
        """The log so far: SerialEvent(t, dtr, rts) and ByteEvent(t, register, value), t in seconds."""
        events = []
        for line in self.log_lines():
            fields = line.split()
            t = int(fields[0]) / 1e9
            if fields[1] == "serial":
                events.append(SerialEvent(t, int(fields[3]), int(fields[5])))
            else:
                events.append(ByteEvent(t, fields[1], int(fields[2], 16)))
        return events

    def serial_events(self):
        return [e for e in self.read_events() if isinstance(e, SerialEvent)]

    def control_events(self):
        return [e for e in self.read_events() if isinstance(e, ByteEvent) and e.register == "control"]

    def wait_events(self, predicate, timeout=5.0, what="line events"):
        """Waits until predicate(read_events()) is true; returns the events."""
        found = []

        def check():
            events = self.read_events()
            if predicate(events):
                found.append(events)
                return True
            return False

        wait_until(check, timeout=timeout, what=what)
        return found[0]

    def close(self):
        self._stop.set()
        if self._drainer:
            self._drainer.join(2)
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None


def spans(levels):
    """[(start, end)] of the spans where a level sequence [(t, high)] is high.

    The level is taken as low before the first sample; a span still high at
    the end has end None. Repeated samples of the same level change nothing.
    """
    result = []
    start = None
    for t, high in levels:
        if high and start is None:
            start = t
        elif not high and start is not None:
            result.append((start, t))
            start = None
    if start is not None:
        result.append((start, None))
    return result


def ended(spans):
    """Whether the last of the spans is over: a transmission has ended and no other has begun."""
    return bool(spans) and spans[-1][1] is not None


def ptt_intervals(events):
    """Serial PTT: the spans with RTS high."""
    return spans([(e.t, e.rts == 1) for e in events if isinstance(e, SerialEvent)])


def key_down_spans(events):
    """Serial key: the spans with DTR high while RTS is high."""
    return spans([(e.t, e.dtr == 1 and e.rts == 1) for e in events if isinstance(e, SerialEvent)])


def parallel_ptt_intervals(events):
    """Parallel PTT: the spans with control bits 0 and 2 both set."""
    return spans([(e.t, e.value & PARALLEL_PTT_BITS == PARALLEL_PTT_BITS)
                  for e in events if isinstance(e, ByteEvent) and e.register == "control"])


def parallel_key_down_spans(events):
    """Parallel key: PTT on with bit 3 clear."""
    return spans([(e.t, e.value & PARALLEL_PTT_BITS == PARALLEL_PTT_BITS and not e.value & PARALLEL_KEY_UP_BIT)
                  for e in events if isinstance(e, ByteEvent) and e.register == "control"])


def start_keyer(test, ini=None, com="COM2", lpt=None, env=None, user=None):
    """A keyer of a DesktopTest with the shim in place: returns (keyer, lines).

    The ports exist before the keyer starts, since it opens them at start-up.
    Read the events before the test ends: the keyer's cleanup removes its
    working directory, the log with it. env adds to the keyer's environment;
    user is a (uid, gid) to run it as.
    """
    workdir = tempfile.mkdtemp(prefix="zor-run-")
    lines = ShimLines(workdir)
    test.addCleanup(lines.close)
    if com:
        lines.attach_com(com)
    if lpt:
        lines.attach_lpt(lpt)
    if ini is not None:
        with open(os.path.join(workdir, "ZOR.INI"), "wb") as f:
            f.write(ini.encode("cp1252"))
    keyer = Keyer(test.xvfb, test.pulse, workdir=workdir, env=dict(lines.env, **(env or {})), user=user)
    test.addCleanup(keyer.stop)
    return keyer.start(), lines
