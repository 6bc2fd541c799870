"""fldigi keys the real keyer through its WinKeyer interface on WINKEY.

fldigi (Debian's) runs on the keyer's display with a configuration of its own
in a private HOME: CW, its WinKeyer on the keyer's WINKEY link, connected at
start. It is driven through its XML-RPC interface as its transmit pane is by
an operator: text added, transmit, abort. fldigi hands the keyer one
character at a time, never a space (it makes word gaps by waiting), and its
abort sends the keyer nothing: it stops feeding, so the character the keyer
holds is the last one keyed.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xmlrpc.client

import lines
import netkeyer
import test_network
from harness import DesktopTest, require, terminate, wait_until

WPM = 28
CALL = "DL1ABC"


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Fldigi:
    """fldigi with CW through its WinKeyer interface on `port`, at `wpm`."""

    def __init__(self, display, port, wpm):
        require("fldigi")
        self.home = tempfile.mkdtemp(prefix="zor-fldigi-")
        config = os.path.join(self.home, ".fldigi")
        os.makedirs(config)
        # fldigi_def.xml holds the options; tags left out keep their defaults.
        # AUDIOIO 3 is its File I/O sound, no sound card; CWSPEED is the
        # speed it gives the WinKeyer too.
        with open(os.path.join(config, "fldigi_def.xml"), "w") as f:
            f.write(f"<FLDIGI_DEFS>\n<CONFIRMEXIT>0</CONFIRMEXIT>\n<SAVECONFIG>0</SAVECONFIG>\n<MYCALL>{CALL}</MYCALL>\n"
                    f"<AUDIOIO>3</AUDIOIO>\n<CWSPEED>{wpm}</CWSPEED>\n</FLDIGI_DEFS>\n")
        # fldigi.prefs (FLTK preferences) holds its state, the WinKeyer's
        # port and connection among it; fldigi reads it only when it has
        # `dual_channels`, as every file it writes has.
        with open(os.path.join(config, "fldigi.prefs"), "w") as f:
            f.write("; FLTK preferences file format 1.0\n; vendor: w1hkj.com\n; application: fldigi\n\n[.]\n\n"
                    f"version:4.1.23\ndual_channels:YES\nmode_name:CW\nWK_serial_port_name:{port}\nWK_online:1\n")
        self.port = port
        xmlrpc_port = free_tcp_port()
        self.log = open(os.path.join(self.home, "fldigi.log"), "w+")
        env = dict(os.environ, HOME=self.home, DISPLAY=display)
        for name in ("LD_PRELOAD", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        self.proc = subprocess.Popen(
            ["fldigi", "--config-dir", config + "/", "--home-dir", self.home + "/",
             "--xmlrpc-server-address", "127.0.0.1", "--xmlrpc-server-port", str(xmlrpc_port),
             "--arq-server-address", "127.0.0.1", "--arq-server-port", str(free_tcp_port())],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.rpc = xmlrpc.client.ServerProxy(f"http://127.0.0.1:{xmlrpc_port}")
        wait_until(self._answers, timeout=60, step=0.1, what="fldigi's XML-RPC interface")
        # After reset, nulls, echo test, host open and load defaults, fldigi
        # writes the keyer's version to its receive pane.
        wait_until(lambda: "Connected to Winkeyer h/w version" in self.received(), timeout=30, step=0.1,
                   what=f"fldigi connected to the WinKeyer on {port}")

    def _answers(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"fldigi ended ({self.proc.returncode})")
        try:
            return self.rpc.fldigi.version()
        except OSError:
            return None

    def received(self):
        """The text of fldigi's receive pane."""
        return self.rpc.text.get_rx(0, self.rpc.text.get_rx_length()).data.decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.rpc.fldigi.terminate(0)
                self.proc.wait(15)
            except (OSError, xmlrpc.client.Error, subprocess.TimeoutExpired):
                pass
        terminate(self.proc)
        self.log.close()
        subprocess.run(["rm", "-rf", self.home], check=False)


class FldigiTest(DesktopTest):
    assertDotsAt = test_network.NetworkTest.assertDotsAt

    def start(self):
        keyer, radio = lines.start_keyer(self, ini="WinKeyer=on\nUdpPort=0\n")
        winkey = os.path.join(keyer.dir, "WINKEY")
        wait_until(lambda: os.path.islink(winkey), what="the keyer's WINKEY link")
        fldigi = Fldigi(self.xvfb.display, winkey, WPM)
        self.addCleanup(fldigi.stop)
        return fldigi, radio

    def test_a_cq_from_the_transmit_pane_decodes_at_fldigis_speed_inside_ptt(self):
        fldigi, radio = self.start()
        message = f"CQ CQ DE {CALL} {CALL} K"
        fldigi.rpc.text.add_tx(message + "^r")  # ^r: back to receive once sent
        fldigi.rpc.main.tx()
        expected = sum(len(netkeyer.MORSE[ch]) for ch in message if ch != " ")  # elements
        events = radio.wait_events(lambda ev: len(lines.key_down_spans(ev)) >= expected
                                   and lines.ended(lines.ptt_intervals(ev)), timeout=60,
                                   what="fldigi's CQ keyed and PTT off")
        marks = lines.key_down_spans(events)
        ptt = lines.ptt_intervals(events)
        text, unit = netkeyer.decode(marks)
        gaps = " ".join(f"{(down - marks[i][1]) / unit:.1f}" for i, (down, _) in enumerate(marks[1:]))
        self.assertEqual(text, message, f"spaces in units: {gaps}; PTT {ptt}")
        self.assertDotsAt(marks, WPM)
        self.assertTrue(all(any(on < down and up < off for on, off in ptt) for down, up in marks),
                        "every element inside PTT")
        print(f"fldigi's CQ: {len(ptt)} PTT span(s), first element {1000 * (marks[0][0] - ptt[0][0]):.1f} ms "
              f"after PTT on, PTT off {1000 * (ptt[-1][1] - marks[-1][1]):.1f} ms after the last", file=sys.stderr)
        wait_until(lambda: fldigi.rpc.main.get_trx_status() == "rx", timeout=10, what="fldigi back to receive")
        self.assertTrue(netkeyer.at_rest(radio.read_events()))

    def test_abort_ends_keying_with_the_character_the_keyer_holds(self):
        fldigi, radio = self.start()
        message = f"CQ CQ CQ DE {CALL} {CALL} {CALL} K"
        fldigi.rpc.text.add_tx(message)
        fldigi.rpc.main.tx()
        # C Q C: 12 elements; the abort comes in the first element of the next Q.
        radio.wait_events(lambda ev: len(lines.key_down_spans(ev)) >= 13, timeout=60, what="fldigi's CQ under way")
        aborted = time.monotonic()
        fldigi.rpc.main.abort()
        radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=30, what="PTT off")
        time.sleep(1.0)  # nothing more may come
        events = radio.read_events()
        marks = lines.key_down_spans(events)
        text, unit = netkeyer.decode(marks)
        self.assertTrue(message.replace(" ", "").startswith(text.replace(" ", "")), text)
        after, _ = netkeyer.decode([m for m in marks if m[1] > aborted])
        # The character under way at the abort may end, and one fldigi
        # had handed over just before it; nothing later.
        self.assertLessEqual(len(after.replace(" ", "")), 2, f"keyed after the abort: {after!r}")
        stop = marks[-1][1] - aborted
        print(f"fldigi's abort to the last key up: {1000 * stop:.1f} ms ({stop / unit:.1f} units at {WPM} wpm), "
              f"keyed after it: {after!r}", file=sys.stderr)
        self.assertTrue(lines.ended(lines.ptt_intervals(events)), "PTT left on")
        self.assertTrue(netkeyer.at_rest(events))


if __name__ == "__main__":
    unittest.main()
