"""Wall-clock time for the elapsed times that the fairness jobs log."""

import time


class DateUtil:
    @classmethod
    def current_milli_time(cls):
        """The current time in whole milliseconds since the epoch; elapsed
        seconds are (end - start) / 1000."""
        return time.time_ns() // 1_000_000
