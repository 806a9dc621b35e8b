from typing import Any

from halden_tessel_utils.joblib.exceptions.client_errors import (
    AuthenticationError as AuthenticationError,
    DependentServiceError as DependentServiceError,
    ObjectNotFoundError as ObjectNotFoundError
)
from halden_tessel_utils.joblib.utils.environment import (
    Environment as Env
)


def __getattr__(name: str) -> Any: ...

def __dir__() -> list[str]: ...

class TaskCredentialsClient:
    """Fetches the API key of a task's credentials from the gateway."""

    def __init__(self, bearer_token: object | None, account_id: object | None, iam_id: object | None, client_session: object | None = None) -> None:
        """Builds the credentials URL and the authorization header."""

    def get_apikey(self) -> object:
        """The API key; raises a client error on failure."""

    def _handle_status_code(self, status_code: object | None, response: object | None) -> None:
        """Raises the client error of an unsuccessful status."""

    async def get_apikey_async(self) -> object:
        """The API key, fetched on the running event loop."""
