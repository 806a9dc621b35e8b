"""One Spark job per aggregation.

With adaptive query execution on, Spark runs the shuffle of a grouped
aggregation as a job of its own before the job that collects the result, so
each small count that the batch learners collect costs two jobs. The counts
are small and need none of its re-planning: the learners switch it off for
the duration of their aggregation and restore the session's setting after.
The setting is the session's, so a query that another thread plans meanwhile
runs without it too.
"""

import contextlib

ADAPTIVE = "spark.sql.adaptive.enabled"


@contextlib.contextmanager
def single_job(frame):
    """Within the block, aggregations of ``frame``'s session run as one job each."""
    conf = frame.sparkSession.conf
    before = conf.get(ADAPTIVE, None)
    conf.set(ADAPTIVE, "false")
    try:
        yield
    finally:
        if before is None:
            conf.unset(ADAPTIVE)
        else:
            conf.set(ADAPTIVE, before)
