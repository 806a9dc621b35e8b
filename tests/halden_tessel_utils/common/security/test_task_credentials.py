"""TaskCredentialsClient against a credentials endpoint on 127.0.0.1: the
URL and header it builds, the key it returns, and its status handling in the
synchronous and asynchronous paths."""

from urllib.parse import parse_qs, unquote

import aiohttp
import pytest

from halden_tessel_utils.common.security.trevisk import TaskCredentialsClient
from halden_tessel_utils.joblib.exceptions.client_errors import (
    AuthenticationError,
    DependentServiceError,
    ObjectNotFoundError,
)
from halden_tessel_utils.joblib.utils import environment

from key_server import KeyServer, json_reply, text_reply
from security_support import run_bounded

CREDENTIALS = "/corvida/v2/credentials/acc1"


@pytest.fixture
def gateway(server, monkeypatch):
    monkeypatch.setenv(environment.GATEWAY_URL, server.url("") + "/")
    return server


@pytest.fixture(params=["sync", "async"])
def fetch(request):
    def run(client):
        if request.param == "sync":
            return client.get_apikey()
        return run_bounded(client.get_apikey_async())

    run.mode = request.param
    return run


def test_client_state(gateway):
    session = object()
    client = TaskCredentialsClient("tok-1", "acc1", "iam1", client_session=session)
    assert client.bearer_token == "tok-1"
    assert client.apikey_url == gateway.url("/corvida/v2/credentials/acc1?iam_id=iam1")
    assert client._headers == {"Authorization": "bearer tok-1"}
    assert client._client_session is session


@pytest.mark.parametrize(
    "account_id, iam_id",
    [
        ("acc.1_~-", "."),
        (42, "IBMid-55"),
        ("../../admin", "x"),
        ("acc1?iam_id=other#", "i"),
        ("acc1", "iam1&iam_id=root"),
        ("a/b%2Fc", "i#j"),
        ("ac c", "ï"),
    ],
)
def test_identifiers_stay_in_their_place(gateway, fetch, account_id, iam_id):
    account = str(account_id)
    gateway.replies(f"/corvida/v2/credentials/{account}", json_reply({"api_key": "k"}))
    assert fetch(TaskCredentialsClient("tok", account_id, iam_id)) == "k"
    (request,) = gateway.requests
    path, _, query = request.path.partition("?")
    assert [unquote(segment) for segment in path.split("/")] == [
        "", "corvida", "v2", "credentials", account]
    assert parse_qs(query) == {"iam_id": [iam_id]}


@pytest.mark.parametrize("account_id", [".", ".."])
def test_dot_segment_account_is_refused(gateway, account_id):
    with pytest.raises(ValueError, match=r"^The account identifier must not be '\.' or '\.\.'\.$"):
        TaskCredentialsClient("tok", account_id, "iam1")


def test_request_carries_the_bearer_header(gateway, fetch):
    gateway.replies(CREDENTIALS, json_reply({"api_key": "secret-key"}))
    assert fetch(TaskCredentialsClient("tok-9", "acc1", "iam1")) == "secret-key"
    assert gateway.requests[0].headers["Authorization"] == "bearer tok-9"


def test_body_without_api_key_gives_none(gateway, fetch):
    gateway.replies(CREDENTIALS, json_reply({"other": 1}))
    assert fetch(TaskCredentialsClient("tok", "acc1", "iam1")) is None


@pytest.mark.parametrize(
    "status, error, message",
    [
        (401, AuthenticationError, "The credentials provided to get apiKey are invalid."),
        (403, DependentServiceError, "Getting apiKey has failed"),
        (404, ObjectNotFoundError, "ApiKey is not found"),
        (500, DependentServiceError, "Getting apiKey has failed"),
    ],
)
def test_synchronous_status_handling(gateway, status, error, message):
    gateway.replies(CREDENTIALS, json_reply({"error": "x"}, status))
    with pytest.raises(error) as raised:
        TaskCredentialsClient("tok", "acc1", "iam1").get_apikey()
    assert (str(raised.value), raised.value.message) == (message, message)
    assert raised.value.response.status_code == status
    assert gateway.count(CREDENTIALS) == 1  # the synchronous client does not retry


@pytest.mark.parametrize(
    "status, reason, attempts",
    [(401, "Unauthorized", 1), (404, "Not Found", 1), (500, "Internal Server Error", 3)],
)
def test_asynchronous_status_handling(gateway, status, reason, attempts):
    gateway.replies(CREDENTIALS, json_reply({"error": "x"}, status))
    with pytest.raises(Exception) as raised:
        run_bounded(TaskCredentialsClient("tok", "acc1", "iam1").get_apikey_async())
    assert type(raised.value) is Exception
    assert str(raised.value) == (
        f"Failed to get task credentials api key. Status: {status}, Response: {reason}")
    assert isinstance(raised.value.__context__, aiohttp.ClientResponseError)
    assert gateway.count(CREDENTIALS) == attempts  # server errors are tried again


@pytest.mark.parametrize(
    "reply, context, message",
    [
        (text_reply("not json"), aiohttp.ContentTypeError,
         "Status: 200, Response: Attempt to decode JSON with unexpected mimetype: text/plain"),
        (json_reply(["api_key"]), AttributeError, "'list' object has no attribute 'get'"),
    ],
)
def test_asynchronous_failure_of_a_body(gateway, reply, context, message):
    gateway.replies(CREDENTIALS, reply)
    with pytest.raises(Exception) as raised:
        run_bounded(TaskCredentialsClient("tok", "acc1", "iam1").get_apikey_async())
    assert isinstance(raised.value.__context__, context)
    assert str(raised.value) == f"Failed to get task credentials api key. {message}"


def test_unreachable_gateway(monkeypatch, fetch):
    closed = KeyServer()
    url = closed.url("")
    closed.close()
    monkeypatch.setenv(environment.GATEWAY_URL, url)
    client = TaskCredentialsClient("tok", "acc1", "iam1")
    if fetch.mode == "sync":
        import requests

        with pytest.raises(requests.ConnectionError):
            fetch(client)
    else:
        with pytest.raises(Exception, match="^Failed to get task credentials api key. Cannot"):
            fetch(client)


@pytest.mark.parametrize("status", [200, 404])
def test_sessions_of_the_asynchronous_fetch(gateway, leak_check, status):
    gateway.replies(CREDENTIALS, json_reply({"api_key": "k"}, status))

    async def with_and_without_session():
        outcomes = []
        async with aiohttp.ClientSession() as session:
            for client_session in (session, None):
                client = TaskCredentialsClient("tok", "acc1", "iam1", client_session)
                try:
                    outcomes.append(await client.get_apikey_async())
                except Exception as error:
                    outcomes.append(type(error))
            assert not session.closed
        return outcomes

    with leak_check():
        outcomes = run_bounded(with_and_without_session())
    assert outcomes == (["k", "k"] if status == 200 else [Exception, Exception])
