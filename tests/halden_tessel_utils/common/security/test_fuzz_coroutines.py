"""Fuzzer: sequences of send, throw and close drive a C++ coroutine and the
`async def` of the same shape side by side; every step must give the same
yielded value, return value or exception, and neither may be left running.
Brief in the test command; `--hypothesis-profile=fuzz` runs it longer (see
the README)."""

import types

import pytest
from hypothesis import given
from hypothesis import strategies as st

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.common.security.authenticator import CloudTokenAuthenticator


@types.coroutine
def key_fetch(steps, catches):
    """Yields `steps` times, then returns a key; a KeyError thrown in is
    answered with one more yield when `catches`, else passed on."""
    for step in range(steps):
        try:
            sent = yield ("step", step)
        except KeyError as error:
            if not catches:
                raise
            sent = yield ("caught", str(error))
        if sent is not None:
            yield ("got", sent)
    return ("key", steps)


def reference(fetch):
    """The C++ CloudTokenAuthenticator.validate_async, written in Python."""

    async def validate_async(self):
        pubkey = await fetch(self.access_token, self.iam_public_keys_url, self._client_session)
        return self._jwt_decode(pubkey)

    return validate_async


OPERATIONS = st.sampled_from([
    ("send", None), ("send", 1), ("send", "x"), ("close", None),
    ("throw", KeyError), ("throw", ValueError), ("throw", StopIteration), ("throw", GeneratorExit),
    ("throw_type", KeyError),
])


def apply(coroutine, operation):
    kind, argument = operation
    try:
        if kind == "send":
            return ("yield", coroutine.send(argument))
        if kind == "close":
            return ("closed", coroutine.close())
        if kind == "throw_type":  # the older throw(type, value) form, deprecated alike
            with pytest.warns(DeprecationWarning, match="signature of throw"):
                return ("yield", coroutine.throw(argument, argument("old form")))
        return ("yield", coroutine.throw(argument("thrown")))
    except StopIteration as stop:
        return ("return", stop.value)
    except BaseException as error:  # GeneratorExit included
        return ("raise", type(error).__name__, str(error))


def validator():
    checked = CloudTokenAuthenticator("token", "http://127.0.0.1:9/keys")
    checked._jwt_decode = lambda key: {"decoded": key}
    return checked


@given(steps=st.integers(0, 3), catches=st.booleans(), operations=st.lists(OPERATIONS, max_size=8))
def test_a_cpp_coroutine_steps_as_an_async_def_does(steps, catches, operations):
    def fetch(*args):
        return key_fetch(steps, catches)

    saved = authenticator.get_cloud_pubkey_async
    authenticator.get_cloud_pubkey_async = fetch
    try:
        ours = validator().validate_async()
        theirs = reference(fetch)(validator())
        for operation in operations:
            assert apply(ours, operation) == apply(theirs, operation), operation
            assert not ours.cr_running
            assert (ours.cr_await is None) == (theirs.cr_await is None)
        ours.close()
        theirs.close()
    finally:
        authenticator.get_cloud_pubkey_async = saved
