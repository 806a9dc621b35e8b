"""The asynchronous operations are coroutines written in C++: coroutine
functions to inspect and async-lru, coroutine objects to asyncio, with the
protocol of Python's own coroutines (send, throw, close, cancellation)."""

import asyncio
import gc
import inspect
import warnings

import pytest
from async_lru import alru_cache

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.common.security.authenticator import (
    Authenticator,
    CloudTokenAuthenticator,
    ZEMTokenAuthenticator,
)
from halden_tessel_utils.common.security.trevisk import TaskCredentialsClient

from security_support import KEYS_PATH, run_bounded
from tokens import claims

pytestmark = pytest.mark.filterwarnings("ignore::async_lru.AlruCacheLoopResetWarning")

COROUTINE_FUNCTIONS = [
    Authenticator.authenticate_async,
    CloudTokenAuthenticator.validate_async,
    ZEMTokenAuthenticator.validate_async,
    TaskCredentialsClient.get_apikey_async,
    authenticator.get_cloud_pubkey_async.__wrapped__,
    authenticator.get_zem_pubkey_async.__wrapped__,
]


@pytest.mark.parametrize("function", COROUTINE_FUNCTIONS, ids=lambda f: f.__qualname__)
def test_coroutine_functions_are_recognised(function):
    assert inspect.iscoroutinefunction(function)
    assert inspect.iscoroutinefunction(alru_cache(maxsize=4)(function))
    assert function.__module__.startswith("halden_tessel_utils.common.security.")


def test_bound_methods_are_coroutine_functions(zem):
    front = Authenticator("Bearer qorra-5ecret")
    assert inspect.ismethod(front.authenticate_async)
    assert inspect.iscoroutinefunction(front.authenticate_async)
    assert front.authenticate_async.__self__ is front


def test_coroutine_object_runs_as_a_task(zem):
    coroutine = Authenticator("Bearer qorra-5ecret").authenticate_async()
    assert asyncio.iscoroutine(coroutine) and inspect.isawaitable(coroutine)
    assert coroutine.__qualname__ == "Authenticator.authenticate_async"
    assert "Authenticator.authenticate_async" in repr(coroutine)

    async def as_task():
        task = asyncio.create_task(coroutine)
        return await task

    assert run_bounded(as_task())["name"] == "internal-service"


def test_coroutine_runs_once(zem):
    coroutine = Authenticator("Bearer qorra-5ecret").authenticate_async()
    run_bounded(coroutine)
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        run_bounded(coroutine)


def test_first_send_must_be_none(zem):
    coroutine = Authenticator("Bearer qorra-5ecret").authenticate_async()
    with pytest.raises(TypeError, match="can't send non-None value to a just-started coroutine"):
        coroutine.send(1)
    coroutine.close()


def test_throw_before_start_raises_and_ends_it(zem):
    coroutine = Authenticator("Bearer qorra-5ecret").authenticate_async()
    with pytest.raises(KeyError, match="stop"):
        coroutine.throw(KeyError("stop"))
    with pytest.raises(RuntimeError, match="cannot reuse"):
        coroutine.send(None)


def test_never_awaited_coroutine_is_reported(zem):
    with pytest.warns(RuntimeWarning,
                      match="coroutine 'Authenticator.authenticate_async' was never awaited"):
        Authenticator("Bearer qorra-5ecret").authenticate_async()
        gc.collect()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Authenticator("Bearer qorra-5ecret").authenticate_async().close()  # closed: no report


def test_cancelled_validation_ends_cleanly(cloud, rsa_key, leak_check):
    cloud.hold()
    header = "Bearer " + rsa_key.sign(claims())

    async def cancel_while_fetching():
        task = asyncio.create_task(Authenticator(header).authenticate_async())
        assert await asyncio.to_thread(cloud.arrived.wait, 30)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        cloud.release()
        # Nothing of the cancelled fetch was cached: the next call fetches.
        return await Authenticator(header).authenticate_async()

    with leak_check():
        assert run_bounded(cancel_while_fetching())["sub"] == "user-7"
    assert cloud.count(KEYS_PATH) == 2
