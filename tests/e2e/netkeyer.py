"""The real keyer as a network keyer: `zor --headless` on a UDP port of its own.

No X server and no clipboard, as at a remote station: the keyer is started in
a scratch directory with the line shim on COM2 (lines.py) and a ZOR.INI that
names a free loopback port, so tests and the benchmark may run side by side
(none uses 6789, cwdaemon's and the loggers' default, but in a network
namespace of its own: `wrap` runs the keyer inside one). A logger is a plain UDP
socket here (Logger), or the real TLF in a terminal of its own (test_network).
"""

import os
import socket
import subprocess
import tempfile
import time

import lines
import morse
from harness import read_log, terminate, wait_until

ESC = b"\x1b"


def free_udp_port():
    """A loopback UDP port nothing listens on at this moment."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def udp_port_bound(port, pid="self"):
    """Whether some socket in the network namespace of process pid is bound to the UDP port (IPv4)."""
    with open(f"/proc/{pid}/net/udp") as f:
        next(f)
        return any(int(line.split()[1].split(":")[1], 16) == port for line in f)


class Logger:
    """A logger's socket: sends requests to the keyer, receives its replies."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))

    def send(self, data):
        """Sends one datagram; returns time.monotonic() just before."""
        t = time.monotonic()
        self.sock.sendto(data if isinstance(data, bytes) else data.encode("latin-1"), ("127.0.0.1", self.port))
        return t

    def reply(self, timeout=10.0):
        """(time, bytes) of the next reply, or None after timeout seconds."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(1024)
        except socket.timeout:
            return None
        return time.monotonic(), data

    def close(self):
        self.sock.close()


class HeadlessKeyer:
    """zor --headless with COM2 on the shim and the network on a port of its own."""

    def __init__(self, ini="", port=None, env=None, wrap=()):
        self.binary = os.environ.get("ZOR_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise AssertionError("ZOR_BIN does not name the built zor program")
        self.port = port or free_udp_port()
        self.dir = tempfile.mkdtemp(prefix="zor-net-")
        self.lines = lines.ShimLines(self.dir).attach_com()
        with open(os.path.join(self.dir, "ZOR.INI"), "wb") as f:
            f.write((f"UdpPort={self.port}\r\n" + ini).encode("cp1252"))
        self.env = dict(os.environ, **self.lines.env)
        self.env.pop("DISPLAY", None)
        if env:
            self.env.update(env)
        self.wrap = list(wrap)  # a command that runs it (nsenter into a network of its own)
        self.proc = None

    def start(self):
        self.stderr = open(os.path.join(self.dir, "zor.stderr"), "w+")
        self.proc = subprocess.Popen(self.wrap + [self.binary, "--headless"], cwd=self.dir, env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError(f"zor exited early with {self.proc.returncode}: {self.stderr_text()}")
            return udp_port_bound(self.port, self.proc.pid) and self.lines.serial_events()

        wait_until(listening, timeout=15, what=f"the keyer listening on UDP {self.port}")
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stderr_text(self):
        return read_log(self.stderr)

    def stop(self):
        if self.proc:
            terminate(self.proc)
        if getattr(self, "stderr", None):
            self.stderr.close()
        self.lines.close()
        subprocess.run(["rm", "-rf", self.dir], check=False)


def at_rest(events):
    """Whether the last write left DTR and RTS low (key up, PTT off)."""
    serial = [e for e in events if isinstance(e, lines.SerialEvent)]
    return bool(serial) and serial[-1].dtr == 0 and serial[-1].rts == 0


# International Morse, written here on its own (as morse.py, with what
# loggers send beyond letters and digits).
MORSE = dict(morse.CODE)
MORSE.update({"/": "-..-.", "?": "..--..", "=": "-...-"})
DECODE = {code: ch for ch, code in MORSE.items()}


def decode(marks):
    """Text of key-down spans [(down, up)], the unit taken from the shortest mark.

    Marks under two units are dots; spaces under two units are inside a
    character, under five between characters, longer between words.
    """
    if not marks:
        return "", 0.0
    unit = min(up - down for down, up in marks)
    text, code = "", ""
    for i, (down, up) in enumerate(marks):
        if i:
            space = down - marks[i - 1][1]
            if space >= 2 * unit:
                text += DECODE.get(code, "#")
                code = ""
                if space >= 5 * unit:
                    text += " "
        code += "." if up - down < 2 * unit else "-"
    return text + DECODE.get(code, "#"), unit
