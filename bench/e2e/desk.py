"""The operator's desktop for the benchmark, built from the end-to-end harness.

The harness modules live in tests/e2e and are imported from there, so the
benchmark drives the very same Xvfb, sound server, xclip and line shim as the
tests do. `Desk` stands in for a DesktopTest: lines.start_keyer() wants only
its xvfb, pulse and addCleanup.
"""

import contextlib
import os
import sys

E2E_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e")
sys.path.insert(0, os.path.normpath(E2E_TESTS))

import harness  # noqa: E402
import lines  # noqa: E402


class Desk:
    """One X server and one sound server for the whole run; cleanups per keyer."""

    def __init__(self):
        harness.require(*harness.TOOLS, "parec", "xev", "stdbuf")
        self.xvfb = harness.Xvfb()
        try:
            self.pulse = harness.Pulse()
        except BaseException:
            self.xvfb.stop()
            raise
        self._cleanups = contextlib.ExitStack()

    def addCleanup(self, function, *args, **kwargs):
        self._cleanups.callback(function, *args, **kwargs)

    def keyer(self, ini=None, env=None, user=None):
        """A keyer on COM2 through the shim: (keyer, lines), running until release().

        env adds to its environment; user is a (uid, gid) to run it as.
        """
        return lines.start_keyer(self, ini=ini, env=env, user=user)

    def release(self):
        """Stops every keyer started since the last release."""
        self._cleanups.close()
        self._cleanups = contextlib.ExitStack()

    def close(self):
        self.release()
        self.pulse.stop()
        self.xvfb.stop()


def ini_text(**settings):
    """A ZOR.INI in the keyer's own line ends."""
    return "".join(f"{key}={value}\r\n" for key, value in settings.items())


def wait_started(keyer, shim):
    """Until start-up has dropped the lines: from then on the keyer is idle."""
    harness.wait_until(lambda: shim.serial_events(), what="start-up's line writes")
