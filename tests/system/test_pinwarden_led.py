"""pinwarden's signal LED on a simulated device follows the status record: the
test changes the record in place and sees the new pattern after the next
re-read (about once a minute). The pattern of every table row is covered by
the unit tables; here two records prove the real loop, files and timing."""

import statistics
import time

from conftest import status_record, wait_until

LED = 9
TICK = 0.2


class LedWatch:
    """Polls the LED line and keeps the times at which its level changed."""

    def __init__(self, device):
        self.device = device
        self.changes = []  # (monotonic time, "0" or "1")

    def poll(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            level = self.device.gpio(LED)
            # A read racing the daemon's rewrite can see an empty file.
            if level in ("0", "1") and (not self.changes or self.changes[-1][1] != level):
                self.changes.append((time.monotonic(), level))
            time.sleep(0.01)

    def runs(self, since=0.0):
        """Complete runs after `since` as (level, ticks)."""
        changes = [c for c in self.changes if c[0] >= since]
        return [(level, round((end - start) / TICK))
                for (start, level), (end, _) in zip(changes, changes[1:])]

    def pattern(self, since, seconds):
        """Median ticks on and off per cycle over the next `seconds`."""
        self.poll(seconds)
        runs = self.runs(since)
        on = [ticks for level, ticks in runs if level == "1"]
        off = [ticks for level, ticks in runs if level == "0"]
        assert len(on) >= 3 and len(off) >= 3, runs
        return statistics.median_low(on), statistics.median_low(off)


def test_led_pattern_follows_the_status_record(device):
    device.write_status(status_record(signal_quality=25))  # 9 on, 1 off
    device.set_gpio(LED, 0)
    warden = device.start("pinwarden")
    watch = LedWatch(device)
    wait_until(lambda: device.gpio(LED) == "1", 5.0, what="the LED lit by the first tick")

    # The new record is written at once but only read at the next re-read.
    device.write_status(status_record(signal_quality=5))  # 4 on, 6 off
    started = time.monotonic()
    watch.poll(2.5)  # past the longer first cycle
    assert watch.pattern(time.monotonic(), 8.0) == (9, 1)

    def new_pattern_seen():
        watch.poll(0.5)
        return any(level == "1" and ticks <= 5 for level, ticks in watch.runs(started))

    wait_until(new_pattern_seen, 80.0, interval=0, what="the LED pattern of the new record")
    watch.poll(1.0)
    assert watch.pattern(time.monotonic(), 8.0) == (4, 6)
    assert warden.running()
    assert warden.stderr() == ""
