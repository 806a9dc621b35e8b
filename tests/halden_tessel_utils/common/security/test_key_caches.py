"""The memoised public keys: one fetch per key and URL for two hours, one
fetch for many concurrent first calls, nothing stored by a failing fetch;
and the client sessions of the asynchronous fetches."""

import asyncio
import threading

import aiohttp
import pytest

from halden_tessel_utils.common.security import authenticator
from halden_tessel_utils.common.security.authenticator import Authenticator

from key_server import json_reply, text_reply
from security_support import KEYS_PATH, PEM_PATH, run_bounded
from tokens import claims

pytestmark = pytest.mark.filterwarnings("ignore::async_lru.AlruCacheLoopResetWarning")

PLATFORMS = {"cloud": KEYS_PATH, "zem": PEM_PATH}


@pytest.fixture(params=["sync", "async"])
def mode(request):
    return request.param


@pytest.fixture(params=list(PLATFORMS))
def platform(request):
    """Either platform, with its key path; serves the RSA key."""
    server = request.getfixturevalue(request.param)
    return request.param, server, PLATFORMS[request.param]


def _in_turn(mode, *headers):
    """Validates the headers one after the other, on one event loop when
    asynchronous (a cache of coroutines serves one loop); an error is
    returned in place of its identity."""

    def outcome(validate):
        try:
            return validate()
        except Exception as error:
            return error

    if mode == "sync":
        return [outcome(Authenticator(h).authenticate) for h in headers]

    async def one_loop():
        results = []
        for header in headers:
            try:
                results.append(await Authenticator(header).authenticate_async())
            except Exception as error:
                results.append(error)
        return results

    return run_bounded(one_loop())


def _validate_many(header, count):
    async def all_at_once():
        return await asyncio.gather(
            *(Authenticator(header).authenticate_async() for _ in range(count)))

    return run_bounded(all_at_once())


def test_same_token_is_fetched_once(platform, mode, rsa_key):
    _, server, path = platform
    header = "Bearer " + rsa_key.sign(claims())
    first, second = _in_turn(mode, header, header)
    assert first == second and first["sub"] == "user-7"
    assert server.count(path) == 1


@pytest.mark.parametrize("platform_name, requests", [("cloud", 2), ("zem", 1)])
def test_tokens_sharing_a_kid(request, mode, rsa_key, platform_name, requests):
    # The cloud key is memoised per token, the on-premises key per URL.
    server = request.getfixturevalue(platform_name)
    identities = _in_turn(mode, *("Bearer " + rsa_key.sign(claims(sub=s)) for s in "ab"))
    assert [identity["sub"] for identity in identities] == ["a", "b"]
    assert server.count(PLATFORMS[platform_name]) == requests


@pytest.mark.parametrize("status", [404, 500])
def test_failing_fetch_stores_nothing(platform, mode, rsa_key, status):
    name, server, path = platform
    good = (json_reply({"keys": [rsa_key.jwk()]}) if name == "cloud" else text_reply(rsa_key.pem))
    failures = 1 if status == 404 else 3  # both clients retry a server error twice
    failure = json_reply({"error": "down"}, status)
    server.replies(path, *[failure] * failures, good)
    header = "Bearer " + rsa_key.sign(claims())
    failed, *identities = _in_turn(mode, header, header, header)
    assert str(failed) == "Failed while getting IAM public keys."
    assert [identity["sub"] for identity in identities] == ["user-7", "user-7"]
    assert server.count(path) == failures + 1


def test_threads_validating_one_token_fetch_once(platform, rsa_key):
    _, server, path = platform
    server.hold()  # the first fetch waits until every thread has asked
    header = "Bearer " + rsa_key.sign(claims())
    threads, rounds = 8, 1000
    start = threading.Barrier(threads)
    results, errors = [], []

    def validate():
        try:
            start.wait(timeout=30)
            for _ in range(rounds):
                results.append(Authenticator(header).authenticate()["sub"])
        except Exception as error:  # reported below, in the test's thread
            errors.append(error)

    workers = [threading.Thread(target=validate) for _ in range(threads)]
    for worker in workers:
        worker.start()
    assert server.arrived.wait(timeout=30)
    server.release()
    for worker in workers:
        worker.join(timeout=120)
    assert errors == []
    assert not any(worker.is_alive() for worker in workers)
    assert results == ["user-7"] * (threads * rounds)
    assert server.count(path) == 1


def test_concurrent_validations_on_a_loop_fetch_once(platform, rsa_key):
    _, server, path = platform
    results = _validate_many("Bearer " + rsa_key.sign(claims()), 1000)
    assert [identity["sub"] for identity in results] == ["user-7"] * 1000
    assert server.count(path) == 1


def test_own_sessions_are_closed(platform, rsa_key, leak_check):
    _, server, path = platform
    with leak_check():
        _validate_many("Bearer " + rsa_key.sign(claims()), 20)
        server.replies(path, json_reply({"error": "down"}, 404))
        with pytest.raises(Exception, match="^Failed while getting IAM public keys.$"):
            _validate_many("Bearer " + rsa_key.sign(claims(sub="other")), 20)


@pytest.mark.parametrize("fails", [False, True])
def test_caller_session_stays_open(platform, rsa_key, leak_check, fails):
    _, server, path = platform
    if fails:
        server.replies(path, json_reply({"error": "down"}, 404))

    async def validate_with_session():
        async with aiohttp.ClientSession() as session:
            front = Authenticator("Bearer " + rsa_key.sign(claims()), client_session=session)
            try:
                await front.authenticate_async()
            except Exception as error:
                assert fails, error
            assert not session.closed
            async with session.get(server.url(path)) as response:  # still usable
                await response.read()

    with leak_check():
        run_bounded(validate_with_session())


def test_sessions_are_part_of_the_asynchronous_cache_key(cloud, rsa_key):
    header = "Bearer " + rsa_key.sign(claims())

    async def validate_per_session():
        for _ in range(2):
            async with aiohttp.ClientSession() as session:
                await Authenticator(header, client_session=session).authenticate_async()
                await Authenticator(header, client_session=session).authenticate_async()

    run_bounded(validate_per_session())
    assert cloud.count(KEYS_PATH) == 2


def test_caches_are_the_documented_decorators():
    for name, lock in [("get_cloud_pubkey", "cloud_pubkey_cache_lock"),
                       ("get_zem_pubkey", "zem_pubkey_cache_lock")]:
        cached = getattr(authenticator, name)
        assert cached.cache_lock is getattr(authenticator, lock)
        assert (cached.cache.maxsize, cached.cache.ttl) == (1024, 7200)
    for name in ("get_cloud_pubkey_async", "get_zem_pubkey_async"):
        assert getattr(authenticator, name).cache_parameters()["maxsize"] == 1024
