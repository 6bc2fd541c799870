"""The real keyer under Xvfb: its window, compact and tall.

The ways it ends are in test_mission, with PTT on and the volume to put back.
"""

import unittest

from harness import LIME, STATUS_POINT, DesktopTest, wait_until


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


if __name__ == "__main__":
    unittest.main()
