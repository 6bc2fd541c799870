"""The real keyer under Xvfb: its window, and the three ways it ends."""

import signal
import unittest

from harness import EXIT_BUTTON, LIME, STATUS_POINT, DesktopTest, wait_until


class WindowTest(DesktopTest):
    def test_window_appears_compact_with_caption_and_rx(self):
        k = self.keyer()
        wait_until(lambda: k.title() == "Quorin ZOR", what="caption Quorin ZOR")
        _, _, width, height = k.geometry()
        self.assertEqual((width, height), (269, 64))
        wait_until(lambda: k.pixel(*STATUS_POINT) == LIME, what="RX on lime")

    def test_details_setting_gives_the_tall_window(self):
        k = self.keyer(ini="ShowDetails=1\r\n")
        wait_until(lambda: k.geometry()[2:] == (269, 196), what="269 x 196 client area")

    def assert_ends_with_volume_back(self, end):
        self.pulse.set_volume(26214, 39321)  # 40 % / 60 %, what the operator had
        found = self.pulse.volume()
        k = self.keyer()
        # The operator moves the slider while the keyer runs; exit must put back
        # what the keyer found, not what it last saw.
        self.pulse.set_volume(60000, 60000)
        end(k)
        self.assertEqual(k.wait_exit(), 0, k.stderr_text())
        self.assertEqual(self.pulse.volume(), found)

    def test_exit_button_ends_with_code_0_and_volume_back(self):
        self.assert_ends_with_volume_back(lambda k: k.click(*EXIT_BUTTON))

    def test_sigterm_ends_with_code_0_and_volume_back(self):
        self.assert_ends_with_volume_back(lambda k: k.signal(signal.SIGTERM))

    def test_sighup_and_sigint_run_the_same_shutdown(self):
        for sig in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.assert_ends_with_volume_back(lambda k: k.signal(sig))


if __name__ == "__main__":
    unittest.main()
