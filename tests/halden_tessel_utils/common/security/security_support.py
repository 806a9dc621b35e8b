"""What the security tests share: the served paths, a bounded event-loop
run and a check that no client session is left open."""

import asyncio
import gc
import logging
import warnings
from contextlib import contextmanager

KEYS_PATH = "/identity/keys"
PEM_PATH = "/zem/public.pem"


def run_bounded(awaitable, seconds=60):
    """Runs on a new event loop; a hang fails the test instead of the run."""
    return asyncio.run(asyncio.wait_for(awaitable, seconds))


@contextmanager
def no_leaked_clients(caplog):
    """Fails when a client session made by the code under test is left open:
    aiohttp warns of unclosed sessions when they are collected, the retry
    client logs it."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with caplog.at_level(logging.WARNING, logger="aiohttp_retry"):
            yield
            gc.collect()
    leaks = [str(w.message) for w in caught if "Unclosed" in str(w.message)]
    leaks += [r.getMessage() for r in caplog.records if "not closed" in r.getMessage()]
    assert leaks == []
