"""A Windows contest logger under Wine keys the real keyer through its WinKeyer line.

The user's set-up: a link COM9 in the Wine prefix's dosdevices naming the
keyer's WINKEY, and the logger told its WinKeyer is on COM9. The logger is a
stand-in built with mingw-w64 (wine_winkey_host.c) doing what N1MM Logger+
does: the port at 1200 baud 8N2 with DTR and RTS raised, null commands, echo
test, host open, load defaults with serial echo, a message, the status bytes
watched, clear buffer. It reports each Win32 call on the port; the pty answers
no modem-line ioctl, so some fail (README names them), and the stand-in goes on
as far as the keyer can be driven without them.
"""

import os
import re
import sys
import unittest

import lines
import netkeyer
from harness import DesktopTest, terminate, wait_until
from test_wine_logger import LoggerOutput, Wine

WPM = 28
MESSAGE = "CQ TEST DL1ABC"
LONG_MESSAGE = "DL1ABC DL1ABC DL1ABC DL1ABC"
# The calls a logger cannot do without on any line: speed and framing, read timeouts, purge, the event mask.
NEEDED = ("CreateFile", "GetCommState", "SetCommState", "SetCommTimeouts", "PurgeComm", "SetCommMask")


def character_ends(marks, unit):
    """The time each character's last element ends, from key-down spans (gaps of two units and more part them)."""
    return [up for i, (_, up) in enumerate(marks) if i + 1 == len(marks) or marks[i + 1][0] - up >= 2 * unit]


class WineWinkeyTest(DesktopTest):
    def test_a_windows_logger_keys_with_serial_echo_and_clear_buffer_stops_it(self):
        wine = Wine(self.xvfb.display, "wine_winkey_host", ())
        self.addCleanup(wine.stop)
        keyer, radio = lines.start_keyer(self, ini="WinKeyer=on\nUdpPort=0\n")
        winkey = os.path.join(keyer.dir, "WINKEY")
        wait_until(lambda: os.path.islink(winkey), what="the keyer's WINKEY link")
        os.symlink(winkey, os.path.join(wine.prefix, "dosdevices", "com9"))

        proc = wine.start("COM9", str(WPM), MESSAGE, LONG_MESSAGE)
        self.addCleanup(lambda: (terminate(proc), proc.stdout.close()))
        out = LoggerOutput(proc)
        wait_until(lambda: out.has("done") or any(line.startswith("error") for line in out.lines), timeout=180,
                   step=0.1, what="the stand-in logger's end")
        calls = dict(re.fullmatch(r"call (.+?) (ok|fail \d+|timeout)", line).groups()
                     for line in out.lines if line.startswith("call "))
        print(f"Win32 calls on WINKEY: {calls}", file=sys.stderr)
        self.assertNotIn("error", " ".join(out.lines), out.lines)
        for name in NEEDED:
            self.assertEqual(calls.get(name), "ok", f"{name}: {calls}")
        self.assertIn("version 31", out.lines)
        self.assertIn("status C4", out.lines, "busy while sending")

        at = {line: t for t, line in out.timed}
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=10, what="PTT off")
        marks = lines.key_down_spans(events)
        first = [m for m in marks if m[1] < at["sent"]]
        text, unit = netkeyer.decode(first)
        self.assertEqual(text, MESSAGE)
        self.assertAlmostEqual(unit, 1.2 / WPM, delta=0.003)
        # Serial echo: each character once it has been sent, not when it was taken in.
        echoes = [(t, line[5:]) for t, line in out.timed if line.startswith("echo ") and t < at["sent"]]
        self.assertEqual("".join(ch for _, ch in echoes), MESSAGE)
        sent_echoes = [t for t, ch in echoes if ch != " "]
        for n, (echo, end) in enumerate(zip(sent_echoes, character_ends(first, unit))):
            self.assertGreater(echo, end, f"echo {n} before its character's end")

        # Clear buffer in the dah of the long message's second character:
        # keying stops within that element. Keying the character out would
        # take six units more; the bound is one dah and a loaded machine's
        # delay.
        later = [m for m in marks if m[0] > at["sent"]]
        cut, _ = netkeyer.decode(later)
        self.assertTrue(cut.startswith(LONG_MESSAGE[0]) and len(cut) <= 2, f"keyed after clear buffer: {cut!r}")
        stop = later[-1][1] - at["clear"]
        print(f"clear buffer to the last key up: {stop * 1000:.1f} ms", file=sys.stderr)
        self.assertLess(stop, 3 * 1.2 / WPM + 0.1)
        ptt = lines.ptt_intervals(events)
        self.assertTrue(all(any(on < down and up < off for on, off in ptt) for down, up in marks),
                        "every element inside PTT")
        self.assertTrue(netkeyer.at_rest(events))


if __name__ == "__main__":
    unittest.main()
