"""Order statistics for the benchmark's figures."""

import statistics


def percentile(values, p):
    """The p-th percentile (0..100) with linear interpolation between ranks.

    With 50 samples the 99th percentile lies between the largest two; it is
    not a figure of the tail beyond them, and the table says how many samples
    each figure rests on.
    """
    ordered = sorted(values)
    if not ordered:
        raise ValueError("no samples")
    rank = (len(ordered) - 1) * p / 100.0
    low = int(rank)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (rank - low)


def median(values):
    return statistics.median(values)
