#!/usr/bin/env python3
"""What a host's close does to a pseudo-terminal's master: with no slave open
the master polls POLLHUP (16) and reads EIO without end, so a loop watching it
never sleeps; while another descriptor of the slave stays open it does not."""

import os
import select
import time


def wakes(master, seconds=0.1):
    poll = select.poll()
    poll.register(master, select.POLLIN)
    count, start = 0, time.monotonic()
    while time.monotonic() - start < seconds:
        count += len(poll.poll(100))
    return count, poll.poll(0)


master, slave = os.openpty()
name = os.ttyname(slave)
os.close(slave)
count, events = wakes(master)
try:
    os.read(master, 1)
    error = "none"
except OSError as e:
    error = e.strerror
print(f"no slave open: {count} wake-ups in 100 ms, poll {events}, read: {error}")
keeper = os.open(name, os.O_RDWR | os.O_NOCTTY)
host = os.open(name, os.O_RDWR | os.O_NOCTTY)
os.close(host)
count, events = wakes(master)
print(f"a host opened and closed, the keeper's slave open: {count} wake-ups in 100 ms, poll {events}")
