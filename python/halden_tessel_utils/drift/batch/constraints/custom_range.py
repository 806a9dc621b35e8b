"""Value ranges with row counts, and how neighbouring ranges merge.

A ``Range`` is a closed interval [min, max] of a numeric column with the
number of training rows it holds. ``merge_ranges`` joins ranges that overlap
or touch (one starts where or before the other ends) into one range whose
count is the sum; the rule lives in the engine's numeric range family, which
the compiled numeric range constraint calls directly.
"""

from halden_tessel_utils.drift.batch import _batch_kernels as _kernels


class Range:
    """A closed interval [``min``, ``max``] holding ``count`` rows."""

    def __init__(self, bounds=None, count=0):
        lower, upper = bounds if bounds is not None else (None, None)
        self.min = lower
        self.max = upper
        self.count = count

    def __repr__(self):
        return "Range(bounds=({!r}, {!r}), count={!r})".format(self.min, self.max, self.count)

    def __eq__(self, other):
        if not isinstance(other, Range):
            return NotImplemented
        return (self.min, self.max, self.count) == (other.min, other.max, other.count)

    def to_json(self):
        """{"min", "max", "count"}."""
        return {"min": self.min, "max": self.max, "count": self.count}

    @classmethod
    def from_json(cls, range_json):
        return cls(bounds=(range_json["min"], range_json["max"]), count=range_json["count"])


def merge_ranges(ranges, discard=True):
    """Merges ranges that overlap or touch, in ascending order of ``min``.

    Ranges are sorted by ``min`` first; a range that starts at or before the
    end of the range being built joins it (the bounds widen to cover both, the
    counts add up). With ``discard`` true, merged ranges that hold no row
    (count 0 or less) are dropped, so only ranges that training rows occupied
    remain; a range with rows is never dropped. Returns a new list of
    ``Range``; the given ones are not changed."""
    merged = _kernels.merge_ranges([(float(r.min), float(r.max), int(r.count)) for r in ranges], bool(discard))
    return [Range(bounds=(lower, upper), count=count) for lower, upper, count in merged]
