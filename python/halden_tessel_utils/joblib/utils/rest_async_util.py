"""Asynchronous HTTP clients that retry, built on aiohttp."""

import aiohttp
from aiohttp_retry import ExponentialRetry, RetryClient

TIMEOUT = aiohttp.ClientTimeout(total=30, connect=5)

# Connection failures and passing server troubles (any 5xx, and 429) are tried
# again, briefly: after 0.1 s, then 0.2 s.
RETRY_OPTIONS = ExponentialRetry(
    attempts=3,
    start_timeout=0.05,
    statuses={429},
    exceptions={aiohttp.ClientConnectionError},
)


class RestAsyncUtil:
    @staticmethod
    def get_retry_client(client_session: aiohttp.ClientSession | None = None) -> RetryClient:
        """A retrying client on the caller's session, or on a session of its
        own. Closing the client closes its session: callers close it only when
        they passed no session."""
        if client_session is not None:
            return RetryClient(client_session=client_session, retry_options=RETRY_OPTIONS)
        return RetryClient(retry_options=RETRY_OPTIONS, timeout=TIMEOUT)
