"""A contest evening on the real keyer, from the logger's side and the radio's.

The logger puts commands on the clipboard (xclip), the operator clicks (xdotool),
the radio's lines are watched through the line shim, and the sound server is a
PulseAudio daemon with a null sink. Every check is on what a station would see:
the key and PTT lines, the window, ZOR.INI and the desktop's volume.
"""

import ctypes
import itertools
import os
import signal
import struct
import time
import unittest

import keyer_volume
import lines
import morse
from harness import ABORT_BUTTON, CLEAR_BUTTON, EXIT_BUTTON, LAMPS_SENDING, WHITE, DesktopTest, wait_until

UNIT_100 = 0.060  # one Morse unit at 100 characters a minute
UNIT_200 = 0.030
TIMING = 0.015  # key edges: the benchmarks measure them, this only keeps them honest
DELAY = 0.060  # the on- and off-delays


def keying(text):
    """The key-down lengths and the gaps between them, in units, that text gives."""
    downs, gaps = [], []
    for down, run in itertools.groupby(morse.units(text)):
        (downs if down else gaps).append(len(list(run)))
    return downs, gaps


def gaps_of(spans):
    return [(end, start) for (_, end), (start, _) in zip(spans, spans[1:])]


def serial_levels(events):
    return [(e.dtr, e.rts) for e in events if isinstance(e, lines.SerialEvent)]


def send_delete_window(display, window):
    """What a window manager sends when the close box is clicked: WM_DELETE_WINDOW.

    No window manager runs on the test's X server, so the ClientMessage is sent
    straight to the window through libxcb (by ctypes: no extra program).
    """
    xcb = ctypes.CDLL("libxcb.so.1")
    libc = ctypes.CDLL(None)

    class Cookie(ctypes.Structure):
        _fields_ = [("sequence", ctypes.c_uint)]

    class AtomReply(ctypes.Structure):
        _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("sequence", ctypes.c_uint16),
                    ("length", ctypes.c_uint32), ("atom", ctypes.c_uint32)]

    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
    xcb.xcb_intern_atom.restype = Cookie
    xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
    xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(AtomReply)
    xcb.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
    xcb.xcb_send_event_checked.restype = Cookie
    xcb.xcb_send_event_checked.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                           ctypes.c_char_p]
    xcb.xcb_request_check.restype = ctypes.c_void_p
    xcb.xcb_request_check.argtypes = [ctypes.c_void_p, Cookie]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    libc.free.argtypes = [ctypes.c_void_p]

    conn = xcb.xcb_connect(display.encode(), None)
    try:
        if xcb.xcb_connection_has_error(conn):
            raise AssertionError(f"cannot connect to X display {display}")

        def atom(name):
            reply = xcb.xcb_intern_atom_reply(conn, xcb.xcb_intern_atom(conn, 0, len(name), name), None)
            if not reply:
                raise AssertionError(f"no atom {name!r}")
            value = reply.contents.atom
            libc.free(ctypes.cast(reply, ctypes.c_void_p))
            return value

        protocols, delete = atom(b"WM_PROTOCOLS"), atom(b"WM_DELETE_WINDOW")
        # xcb_client_message_event_t: type 33, format 32, window, type, data[5].
        event = struct.pack("=BBHII5I", 33, 32, 0, int(window), protocols, delete, 0, 0, 0, 0)
        error = xcb.xcb_request_check(conn, xcb.xcb_send_event_checked(conn, 0, int(window), 0, event))
        if error:
            libc.free(error)
            raise AssertionError("the X server refused the WM_DELETE_WINDOW message")
    finally:
        xcb.xcb_disconnect(conn)


class MissionTest(DesktopTest):
    def assert_near(self, measured, expected, delta, what):
        self.assertAlmostEqual(measured, expected, delta=delta,
                               msg=f"{what}: {measured * 1000:.1f} ms, not {expected * 1000:.0f} ms")

    def test_cq_test_keys_its_morse_inside_one_ptt_span(self):
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard("{$QuorinZOR;1;1;CQ TEST;100;0}")
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=10, what="PTT off")
        (ptt_on, ptt_off), = lines.ptt_intervals(events)
        spans = lines.key_down_spans(events)
        downs, gaps = keying("CQ TEST")
        self.assertEqual(len(spans), len(downs), spans)
        for number, ((start, end), units) in enumerate(zip(spans, downs)):
            self.assert_near(end - start, units * UNIT_100, TIMING, f"key-down {number}")
        for number, ((end, start), units) in enumerate(zip(gaps_of(spans), gaps)):
            self.assert_near(start - end, units * UNIT_100, TIMING, f"gap {number}")
        self.assertLess(ptt_on, spans[0][0])
        self.assert_near(spans[0][0] - ptt_on, 0.250, DELAY, "on-delay")
        # Two off-delays of 250 ms after the key is lifted.
        self.assert_near(ptt_off - spans[-1][1], 0.500, DELAY, "PTT held after the last key up")

    def test_abort_button_ends_a_loop_after_its_third_transmission(self):
        keyer, radio = lines.start_keyer(self)
        # 25 transmissions two seconds apart: a pause long enough to be caught
        # and clicked in on a busy machine.
        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;2}")
        radio.wait_events(lambda ev: len(lines.ptt_intervals(ev)) == 3 and lines.ended(lines.ptt_intervals(ev)),
                          timeout=15, what="the third transmission over")
        wait_until(lambda: keyer.title() == "Quorin ZOR - Loop", timeout=2, what="the loop pause")
        clicked = time.monotonic()
        keyer.click(*ABORT_BUTTON)
        wait_until(lambda: keyer.title() == "Quorin ZOR", timeout=2, what="the caption back to Quorin ZOR")
        time.sleep(3.5)  # longer than a pause and a transmission: a loop still running would show
        events = radio.read_events()
        spans = lines.ptt_intervals(events)
        self.assertIn(len(spans), (3, 4), spans)
        if len(spans) == 4:
            self.assertLess(spans[3][0], clicked, "a fourth transmission is only the one Abort cut")
        self.assertEqual(serial_levels(events)[-1], (0, 0), "Abort leaves RTS and DTR off")
        self.assertGreater(events[-1].t, clicked, "Abort writes PTT off, also in the pause")
        self.assertEqual(keyer.title(), "Quorin ZOR")

    def test_speed_command_halves_the_unit_without_restarting_the_message(self):
        text = "TEST TEST TEST TEST"
        keyer, radio = lines.start_keyer(self)
        keyer.set_clipboard("{$QuorinZOR;1;1;%s;100;0}" % text)
        radio.wait_events(lambda ev: len(lines.key_down_spans(ev)) >= 7, timeout=5, what="the first TEST sent")
        sent = time.monotonic()
        keyer.set_clipboard("{$QuorinZOR;1;3;200}")
        wait_until(lambda: (keyer.clipboard() or "") == "", timeout=2, what="the speed command taken")
        taken = time.monotonic()
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=10, what="PTT off")
        spans = lines.key_down_spans(events)
        downs, gaps = keying(text)
        self.assertEqual(len(spans), len(downs), "a restarted message would key its first TEST again")

        def check(intervals, units_list, kind):
            before = after = 0
            for number, ((start, end), units) in enumerate(zip(intervals, units_list)):
                if end < sent:
                    before += 1
                    self.assert_near(end - start, units * UNIT_100, TIMING, f"{kind} {number} before the command")
                elif start > taken:
                    after += 1
                    self.assert_near(end - start, units * UNIT_200, TIMING, f"{kind} {number} after the command")
            self.assertGreaterEqual(before, 5, f"{kind}s at speed 100")
            self.assertGreaterEqual(after, 10, f"{kind}s at speed 200")

        check(spans, downs, "key-down")
        check(gaps_of(spans), gaps, "gap")
        units_total = sum(downs) + sum(gaps)
        self.assertLess(spans[-1][1] - spans[0][0], units_total * UNIT_100 - 1.5,
                        "the rest of the message went out at the new speed")

    def test_clear_button_releases_the_ptt_a_command_raised(self):
        keyer, radio = lines.start_keyer(self, ini="ShowDetails=1\r\n")
        wait_until(lambda: keyer.title() == "Quorin ZOR", what="start-up")
        at_start = len(radio.serial_events())
        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        wait_until(lambda: keyer.title() == "Quorin ZOR - PTT", timeout=2, what="the PTT caption")
        radio.wait_events(lambda ev: serial_levels(ev)[-1] == (0, 1), timeout=2, what="RTS up")
        keyer.click(*CLEAR_BUTTON)
        radio.wait_events(lambda ev: serial_levels(ev)[-1] == (0, 0), timeout=2, what="both lines off")
        time.sleep(0.2)
        self.assertEqual(serial_levels(radio.read_events())[at_start:], [(0, 1), (0, 0)])
        # Clear tests the lines only; the status display is the sequencer's.
        self.assertEqual(keyer.title(), "Quorin ZOR - PTT")

    def test_configuration_command_moves_keying_to_lpt1(self):
        keyer, radio = lines.start_keyer(self, com="COM2", lpt="LPT1")
        keyer.set_clipboard("{$QuorinZOR;1;4;}")
        radio.wait_events(lambda ev: serial_levels(ev)[-1] == (0, 1), timeout=2, what="serial PTT on")
        keyer.set_clipboard("{$QuorinZOR;1;0;250;250;2;1}")
        events = radio.wait_events(lambda ev: serial_levels(ev)[-1] == (0, 0), timeout=2,
                                   what="the serial PTT released")
        serial_count = len(serial_levels(events))
        # The keyer saves the settings in the same tick, just after the release.
        def saved():
            with open(os.path.join(keyer.dir, "ZOR.INI"), "rb") as f:
                ini = f.read().decode("cp1252").split("\r\n")
            return "InterfaceMode=2" in ini and "InterfaceAddress=1" in ini
        wait_until(saved, timeout=2, what="ZOR.INI naming LPT1")

        keyer.set_clipboard("{$QuorinZOR;1;1;E;100;0}")
        events = radio.wait_events(lambda ev: lines.ended(lines.parallel_ptt_intervals(ev)), timeout=5,
                                   what="a parallel PTT span, ended")
        (key_down, key_up), = lines.parallel_key_down_spans(events)
        self.assert_near(key_up - key_down, UNIT_100, TIMING, "the E on the control register")
        self.assertEqual(len(serial_levels(events)), serial_count, "nothing more on the serial port")

    def test_cts_change_aborts_a_loop_message(self):
        keyer, radio = lines.start_keyer(self, ini="PTTDetect=1\r\n")
        keyer.set_clipboard("{$QuorinZOR;1;1;TEST TEST;100;1}")
        radio.wait_events(lambda ev: len(lines.key_down_spans(ev)) >= 3, timeout=5, what="keying under way")
        changed = time.monotonic()
        radio.cts_change()
        events = radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=3, what="PTT off")
        key_up, ptt_off = events[-2:]
        self.assertEqual([(e.dtr, e.rts) for e in (key_up, ptt_off)], [(0, 1), (0, 0)],
                         "the key lifted, then PTT off")
        self.assertLess(key_up.t - changed, 0.150, "seen at the next 50 ms tick")
        self.assert_near(ptt_off.t - key_up.t, 0.250, DELAY, "the off-delay before PTT drops")
        time.sleep(2.0)  # past the one-second loop pause
        self.assertEqual(len(lines.ptt_intervals(radio.read_events())), 1, "the loop does not go on")
        self.assertEqual(keyer.title(), "Quorin ZOR")

    def test_lamps_are_red_along_a_transmission_and_white_when_idle(self):
        keyer, radio = lines.start_keyer(self, ini="ShowDetails=1\r\n")
        wait_until(lambda: keyer.geometry()[2:] == (269, 196), what="the tall window")

        lamps = keyer.lamps
        idle = [WHITE] * 8
        wait_until(lambda: lamps() == idle, timeout=2, what="all lamps white at rest")
        keyer.set_clipboard("{$QuorinZOR;1;1;TEST TEST TEST;100;0}")
        radio.wait_events(lambda ev: lines.key_down_spans(ev), timeout=3, what="the first key down")
        sending = LAMPS_SENDING
        seen = []
        wait_until(lambda: seen.append(lamps()) or seen[-1] == sending, timeout=2,
                   what=f"lamps 1 to 5 red while sending (last seen {seen[-1:]})")
        radio.wait_events(lambda ev: lines.ended(lines.ptt_intervals(ev)), timeout=10, what="PTT off")
        wait_until(lambda: lamps() == idle, timeout=2, what="all lamps white after the transmission")

    def test_every_way_out_with_ptt_on_leaves_the_lines_off_and_the_volume_back(self):
        ways = {
            "exit command": lambda k: k.set_clipboard("{$QuorinZOR;1;9;}"),
            "Exit button": lambda k: k.click(*EXIT_BUTTON),
            "close box": lambda k: send_delete_window(k.xvfb.display, k.window),
            "SIGTERM": lambda k: k.signal(signal.SIGTERM),
            "SIGHUP": lambda k: k.signal(signal.SIGHUP),
            "SIGINT": lambda k: k.signal(signal.SIGINT),
        }
        self.pulse.set_volume(45000, 30000)  # the desktop's own, never the keyer's to change
        sink = self.pulse.volume()
        for name, leave in ways.items():
            with self.subTest(way=name):
                # The keyer's own volume as its last run left it; Wave= changes
                # it while the keyer runs, and exit must put it back.
                keyer_volume.set_entry(self.pulse, 26214, 39321)
                keyer, radio = lines.start_keyer(self, ini="Wave=16384\r\n")
                wait_until(lambda: keyer_volume.near(keyer_volume.entry(self.pulse), (16384, 16384)),
                           what="the Wave volume as the keyer's own")
                keyer.set_clipboard("{$QuorinZOR;1;4;}")
                radio.wait_events(lambda ev: serial_levels(ev)[-1] == (0, 1), timeout=2, what="PTT on")
                leave(keyer)
                self.assertEqual(keyer.wait_exit(), 0, keyer.stderr_text())
                # A command left behind would be obeyed by the next start: an
                # exit command would end it at once.
                self.assertIsNone(keyer.clipboard(), "every command taken, none left on the clipboard")
                self.assertEqual(serial_levels(radio.read_events())[-1], (0, 0))
                found = keyer_volume.entry(self.pulse)
                self.assertTrue(keyer_volume.near(found, (26214, 39321)), found)
                self.assertEqual(self.pulse.volume(), sink)


if __name__ == "__main__":
    unittest.main()
