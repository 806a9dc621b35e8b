"""A C++ coroutine is "running" for the whole time it drives the iterator it
waits on, as Python's own coroutines are: code that iterator runs cannot
close, send into or throw into it (once a use-after-free). An abandoned
pending coroutine is collected with the cycle it is part of."""

import asyncio
import gc
import subprocess
import sys
import textwrap

import pytest

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.common.security.authenticator import Authenticator, CloudTokenAuthenticator

# The awaited iterator calls back into the coroutine that waits on it; the
# three re-entries are written as they reach the coroutine, so the outer
# send() sees "coroutine already executing" raised inside the iterator.
REENTRY_SCRIPT = textwrap.dedent("""
    import os
    os.environ["HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL"] = "http://127.0.0.1:9/keys"
    from halden_tessel_utils.common.security.authenticator import Authenticator

    class Reentering:
        def __init__(self, call):
            self.call = call
        def __await__(self):
            return self
        def __iter__(self):
            return self
        def __next__(self):
            self.call(coroutine)
            raise StopIteration(None)

    class Validator:
        def __init__(self, call):
            self.call = call
        def validate_async(self):
            return Reentering(self.call)

    for name, call in [("close", lambda c: c.close()), ("send", lambda c: c.send(None)),
                       ("throw", lambda c: c.throw(KeyError("inner")))]:
        front = Authenticator("Bearer abc")
        front._get_authenticator = lambda call=call: Validator(call)
        coroutine = front.authenticate_async()
        try:
            coroutine.send(None)
        except ValueError as error:
            print(name, error)
        assert not coroutine.cr_running
    """)


def test_reentry_from_the_awaited_iterator_raises_as_python_does():
    done = subprocess.run([sys.executable, "-c", REENTRY_SCRIPT], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "close coroutine already executing",
        "send coroutine already executing",
        "throw coroutine already executing",
    ]


def python_reentry_message():
    """What Python's own coroutine says in the same place."""

    class Closing:
        def __await__(self):
            return self

        def __iter__(self):
            return self

        def __next__(self):
            coroutine.close()

    async def body():
        await Closing()

    coroutine = body()
    with pytest.raises(ValueError) as raised:
        coroutine.send(None)
    return str(raised.value)


def test_the_message_is_pythons():
    assert python_reentry_message() == "coroutine already executing"


@pytest.fixture
def never_fetching(monkeypatch):
    """Key fetches that wait forever on a future of their loop."""

    async def never(*args):
        await asyncio.get_running_loop().create_future()

    monkeypatch.setattr(authenticator, "get_cloud_pubkey_async", never)
    monkeypatch.setenv("HALDEN_TESSEL_CLOUD_IAM_PUBLIC_KEYS_URL", "http://127.0.0.1:9/keys")
    monkeypatch.delenv("HALDEN_TESSEL_PLATFORM", raising=False)


def living(*types):
    return sum(isinstance(o, types) for o in gc.get_objects())


def test_abandoned_pending_validations_are_collected(never_fetching):
    gc.collect()
    before = living(CloudTokenAuthenticator, Authenticator)
    loop = asyncio.new_event_loop()
    loop.set_exception_handler(lambda loop, context: None)  # "Task was destroyed but it is pending!"
    for _ in range(200):
        loop.create_task(CloudTokenAuthenticator("t", "http://127.0.0.1:9/keys").validate_async())
        loop.create_task(Authenticator("Bearer t").authenticate_async())
    loop.run_until_complete(asyncio.sleep(0))
    loop.close()  # without cancelling: each task, coroutine and future form a cycle
    del loop
    gc.collect()
    assert living(CloudTokenAuthenticator, Authenticator) == before

