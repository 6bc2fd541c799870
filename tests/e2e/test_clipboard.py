"""The real keyer driven through the real X clipboard, as a logger drives it."""

import time
import unittest

from harness import LIME, RED, STATUS_POINT, DesktopTest, wait_until


class ClipboardTest(DesktopTest):
    def test_cw_command_transmits_empties_the_clipboard_and_returns_to_rx(self):
        k = self.keyer()
        wait_until(lambda: k.title() == "Quorin ZOR", what="start-up")
        k.set_clipboard("{$QuorinZOR;1;1;TEST;100;0}")
        # Generous bounds: this proves the path, the benchmark measures it.
        wait_until(lambda: k.title() == "Quorin ZOR - CW", timeout=2, what="the CW caption")
        wait_until(lambda: k.pixel(*STATUS_POINT) == RED, timeout=2, what="TX on red")
        self.assertEqual(k.clipboard() or "", "")
        wait_until(lambda: k.title() == "Quorin ZOR", timeout=5, what="back to RX")
        wait_until(lambda: k.pixel(*STATUS_POINT) == LIME, timeout=2, what="RX on lime")

    def test_text_that_is_not_a_command_stays_untouched(self):
        k = self.keyer()
        for text in ("DL1ABC 599 001", "{$QuorinZOR", "{$quorinzor;1;4;}"):
            with self.subTest(text=text):
                k.set_clipboard(text)
                time.sleep(0.3)  # six ticks of the keyer
                self.assertEqual(k.clipboard(), text)
                self.assertEqual(k.title(), "Quorin ZOR")


if __name__ == "__main__":
    unittest.main()
