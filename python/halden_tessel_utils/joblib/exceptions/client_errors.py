"""Errors of a request that another service refused."""


class ClientError(Exception):
    """A refused request: the message and the response that refused it."""

    def __init__(self, message, response=None):
        super().__init__(message)
        self.message = message
        self.response = response

    @property
    def status_code(self):
        return getattr(self.response, "status_code", None)


class AuthenticationError(ClientError):
    """The credentials of the request were not accepted."""


class ObjectNotFoundError(ClientError):
    """The requested object does not exist."""


class DependentServiceError(ClientError):
    """A service this one depends on failed."""
