"""A Spark session in local mode for tests, demos and benchmarks.

One place holds the settings, so that every caller on this machine gets the
same small session: a fixed number of cores, few shuffle partitions (the
frames here are small and every extra partition is a task), no web UI, the
driver bound to the loopback address, and the workers running this very
interpreter.
"""

import os
import sys


def local_session(app_name="halden-tessel", cores=2, shuffle_partitions=2, driver_memory="1g"):
    """Returns the process's Spark session, creating it in local mode when
    there is none. A session that already runs is returned unchanged (Spark
    allows one per process), whatever the arguments."""
    # The Python workers must run the interpreter that holds this package.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable
    from pyspark.sql import SparkSession

    settings = {
        "spark.sql.shuffle.partitions": str(shuffle_partitions),
        "spark.default.parallelism": str(cores),
        "spark.driver.memory": driver_memory,
        "spark.driver.host": "127.0.0.1",
        "spark.driver.bindAddress": "127.0.0.1",
        "spark.ui.enabled": "false",
        "spark.ui.showConsoleProgress": "false",
        "spark.sql.session.timeZone": "UTC",
        "spark.sql.execution.arrow.pyspark.enabled": "true",
    }
    builder = SparkSession.builder.master("local[{}]".format(cores)).appName(app_name)
    for key, value in settings.items():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    session.sparkContext.setLogLevel("ERROR")
    return session
