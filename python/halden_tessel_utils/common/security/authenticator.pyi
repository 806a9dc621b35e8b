import _thread
import re
from typing import Any

import async_lru
import cachetools._cached

from halden_tessel_utils.joblib.utils.environment import (
    Environment as Env
)


SERVICE_ID: str = 'ServiceId'

def __getattr__(name: str) -> Any: ...

def __dir__() -> list[str]: ...

ALL_ASYMMETRIC_ALGORITHMS: list = ...

INTERNAL_SERVICE: str = 'internal-service'

QORRA_SERVICE_CREDENTIALS_PATH: str = '/snq/.fvxhdnk/tbq-eum'

_BEARER_PATTERN: re.Pattern = ...

class Authenticator:
    """
    Validates the bearer token of a request on the platform the service runs on.
    """

    def __init__(self, bearer_token: object | None, verify_exp: object | None = True, client_session: object | None = None) -> None:
        """
        Takes the token from the header value and the key URL from the platform.
        """

    @property
    def access_token(self) -> object:
        """The token without its Bearer prefix."""

    @access_token.setter
    def access_token(self, value: object | None) -> None: ...

    @property
    def iam_public_keys_url(self) -> object:
        """Where the public keys are fetched from."""

    @iam_public_keys_url.setter
    def iam_public_keys_url(self, value: object | None) -> None: ...

    def _get_authenticator(self) -> object:
        """A fresh validator of the platform for this token."""

    def authenticate(self) -> object:
        """Validates the token and returns its identity."""

    async def authenticate_async(self) -> object:
        """Validates the token on the running event loop."""

class CloudTokenAuthenticator:
    """Verifies a token against the cloud identity service's key set."""

    def __init__(self, access_token: object | None, iam_public_keys_url: object | None, verify_exp: object | None = True, client_session: object | None = None) -> None:
        """
        Keeps the token, the key URL, the expiry check and the caller's session.
        """

    def _jwt_decode(self, pubkey: object | None) -> object:
        """The token's claims, its signature verified with pubkey."""

    def validate(self) -> object:
        """The token's claims."""

    async def validate_async(self) -> object:
        """The token's claims, fetched on the running event loop."""

class ZEMTokenAuthenticator:
    """
    Validates a service credential or a user token on the on-premises platform.
    """

    def __init__(self, access_token: object | None, iam_public_keys_url: object | None, verify_exp: object | None = True, client_session: object | None = None) -> None:
        """
        Keeps the token, the key URL, the expiry check and the caller's session.
        """

    def _validate_service_credentials(self, service_creds: object | None) -> dict:
        """The service identity when the token equals service_creds."""

    def _validate_jwt_token(self, pubkey: object | None) -> dict:
        """The user identity of the token, its signature verified with pubkey."""

    def validate(self) -> object:
        """The identity of the token."""

    async def validate_async(self) -> object:
        """The identity of the token, found on the running event loop."""

def _parse_kid_from_access_token(access_token: object | None) -> object:
    """The key id in the token's header."""

def _parse_cloud_pubkey(fetched_resp: object | None, kid: object | None) -> object:
    """The public key of the key set's first key with this key id."""

get_cloud_pubkey: cachetools._cached._ConditionWrapper = ...

get_cloud_pubkey_async: async_lru._LRUCacheWrapper = ...

get_zem_pubkey: cachetools._cached._ConditionWrapper = ...

get_zem_pubkey_async: async_lru._LRUCacheWrapper = ...

cloud_pubkey_cache_lock: _thread.RLock = ...

zem_pubkey_cache_lock: _thread.RLock = ...
