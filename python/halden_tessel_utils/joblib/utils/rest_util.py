"""Synchronous HTTP sessions with time-outs and, on request, retries."""

import requests
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

# Seconds to connect and to wait for a response.
TIMEOUT = (5, 30)

# Connection failures and passing server troubles are tried twice more,
# briefly: the callers answer an incoming request and must not hang on a dead
# service.
RETRY = Retry(
    total=2,
    backoff_factor=0.1,
    status_forcelist=(429, 500, 502, 503, 504),
    raise_on_status=False,
)


class _Session(requests.Session):
    """A session whose requests time out unless the caller says otherwise,
    and whose certificate setting holds: requests lets REQUESTS_CA_BUNDLE or
    CURL_CA_BUNDLE override a session's `verify`, turning a refused check
    (or a chosen CA bundle) back into the system's CAs."""

    def request(self, method, url, **kwargs):
        kwargs.setdefault("timeout", TIMEOUT)
        kwargs.setdefault("verify", self.verify)
        return super().request(method, url, **kwargs)


class RestUtil:
    @staticmethod
    def request() -> requests.Session:
        """A session without retries; the caller closes it."""
        return _Session()

    @staticmethod
    def request_with_retry(verify_ssl=True) -> requests.Session:
        """A session that retries; `verify_ssl` is True (the system's CAs),
        False (no certificate check) or the path of a CA bundle."""
        session = _Session()
        adapter = HTTPAdapter(max_retries=RETRY)
        session.mount("http://", adapter)
        session.mount("https://", adapter)
        session.verify = verify_ssl
        return session
